/*
 * Checks how a search phrase becomes several search terms, how a source's exhaustive search runs
 * them, and how results compare and copy. The term tests call the splitter directly; the search
 * test goes through a small source that counts its calls and knows one title. The two are linked
 * by the blank term: the splitter may produce one, and the exhaustive search must drop it.
 */
#include "services/search/VLMetadataSearchResult.h"
#include "services/search/VLMetadataSearchSource.h"

#include <QSet>

#include <gtest/gtest.h>

#include <atomic>

namespace {

QSet<QString> termSet(const QString &phrase)
{
    const QStringList terms = VLMetadataSearchSource::searchTermsForPhrase(phrase);
    return QSet<QString>(terms.begin(), terms.end());
}

TEST(SearchTerms, PhrasesGiveTheirWordsCleanFormsAndLatinForms)
{
    EXPECT_EQ(termSet(QStringLiteral("The Office (US)")),
              (QSet<QString>{QStringLiteral("The Office (US)"), QStringLiteral("The"), QStringLiteral("Office"),
                             QStringLiteral("US"), QStringLiteral("The Office US")}));
    // The set above would hide a repeated term, so the list's length is checked too.
    EXPECT_EQ(VLMetadataSearchSource::searchTermsForPhrase(QStringLiteral("The Office (US)")).size(), 5);
    const QSet<QString> amelie = termSet(QStringLiteral("Amélie"));
    EXPECT_TRUE(amelie.contains(QStringLiteral("Amélie")));
    EXPECT_TRUE(amelie.contains(QStringLiteral("Amelie")));
    // Cleaning "..." leaves nothing, which gives an empty term beside the phrase itself.
    EXPECT_EQ(termSet(QStringLiteral("...")), (QSet<QString>{QStringLiteral("..."), QString()}));
    const QSet<QString> moscow = termSet(QStringLiteral("Москва"));
    EXPECT_TRUE(moscow.contains(QStringLiteral("Москва")));
    EXPECT_TRUE(moscow.contains(QStringLiteral("Moskva")));
}

// Its counters are atomic, so they stay correct even if terms are searched on several threads.
class CountingSource : public VLMetadataSearchSource {
public:
    QList<VLMetadataSearchResultPtr> search(const QString &term, const QString &, const QDate &, bool) override
    {
        terms.fetch_add(1);
        if (term.trimmed().isEmpty())
            blankSearched = true;
        if (term != QStringLiteral("Office"))
            return {};
        auto result = std::make_shared<VLMetadataSearchResult>();
        result->initWithTitle(term);
        return {result};
    }
    std::atomic<int> terms = 0;
    std::atomic<bool> blankSearched = false;
};

TEST(SearchTerms, ExhaustiveSearchCollectsEveryTermButBlankOnes)
{
    CountingSource source;
    const auto results = source.exhaustiveSearch(QStringLiteral("The Office (US)"), QStringLiteral("en"), QDate(), false);
    // One call for each of the phrase's five terms, of which only "Office" finds something.
    EXPECT_EQ(source.terms, 5);
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0]->resultTitle(), QStringLiteral("Office"));
    CountingSource punctuation;
    EXPECT_TRUE(punctuation.exhaustiveSearch(QStringLiteral("..."), QStringLiteral("en"), QDate(), false).isEmpty());
    EXPECT_FALSE(punctuation.blankSearched);
}

TEST(SearchResult, EqualityAndCopies)
{
    VLMetadataSearchResult main;
    main.initWithTitle(QStringLiteral("Alien"));
    VLMetadataSearchResult alternative;
    alternative.initWithTitle(QStringLiteral("Alien"), true);
    alternative.setSimilarity(0.5);
    // The same title is not enough: being an alternative title makes two results differ.
    EXPECT_FALSE(main.isEqualToSearchResult(alternative));
    const auto copy = std::dynamic_pointer_cast<VLMetadataSearchResult>(alternative.copy());
    ASSERT_TRUE(copy);
    // A copy drops the alternative mark but keeps the similarity, so it equals the main result
    // while its source does not.
    EXPECT_FALSE(copy->isAlternativeTitle());
    EXPECT_EQ(copy->similarity(), 0.5);
    EXPECT_TRUE(copy->isEqualToSearchResult(main));
}

} // namespace
