/*
 * Patterns reach the cache only through the evaluator here; the cache header supplies just the
 * size bound. The evaluate helper parses its text anew on each call and starts with empty
 * captures, so a result that leaks from one comparison to another must come from below the
 * predicate. One test repeats a few patterns over several rounds, the other runs more patterns
 * than the cache may hold.
 */
#include "rules/predicate/VLPredicateEvaluator.h"
#include "rules/predicate/VLPredicatePatternCache.h"
#include "rules/target/VLRuleRecord.h"

#include <gtest/gtest.h>

namespace {

std::unique_ptr<VLRuleRecord> cacheRecord(const char *json)
{
    QString error;
    auto result = VLRuleRecord::fromJson(QByteArray(json), &error);
    EXPECT_TRUE(result) << error.toStdString();
    return result;
}

// The defaults describe a predicate that does not hold, which is also what a text that fails to
// parse gives.
struct CacheOutcome {
    bool holds = false;
    VLCapturedLabels captures;
    QString error;
};

CacheOutcome evaluate(const QString &text, const VLRuleTarget &target)
{
    CacheOutcome outcome;
    QString parseError;
    const auto predicate = VLPredicate::parse(text, &parseError);
    EXPECT_TRUE(predicate) << text.toStdString() << ": " << parseError.toStdString();
    if (predicate)
        outcome.holds = VLPredicateEvaluator::evaluate(*predicate, target, &outcome.captures, nullptr, &outcome.error);
    return outcome;
}

// Patterns compiled once answer as when compiled per comparison: each keeps
// its own group names, the options that fold a LIKE pattern make another
// pattern, and a pattern that does not compile fails every time.
TEST(PredicatePatternCache, RepeatedComparisonsKeepTheirOwnPatterns)
{
    const auto video = cacheRecord(R"~({"fileURL": "/tv/Some Show S02E05.mkv", "originalFilename": "Some Show S02E05.mkv"})~");
    // The LIKE cases use one text with and without [c]: "*some show*" fails against "Some Show"
    // unless case is folded. A cache keyed by the text alone would give both the same answer.
    const struct {
        const char *predicate;
        bool holds;
        VLCapturedLabels captures;
    } cases[] = {
        {R"~(fileURL MATCHES "('show'Some Show) S('season'[0-9]+)")~", true, {{"show", "Some Show"}, {"season", "02"}}},
        // The same expression with other names captures under those.
        {R"~(fileURL MATCHES "('title'Some Show) S('number'[0-9]+)")~", true, {{"title", "Some Show"}, {"number", "02"}}},
        {R"~(fileURL MATCHES "(Some Show) S('season'[0-9]+)")~", true, {{"season", "02"}}},
        {R"~(originalFilename LIKE "*some show*")~", false, {}},
        {R"~(originalFilename LIKE[c] "*some show*")~", true, {}},
        {R"~(originalFilename LIKE "*Some Show*")~", true, {}},
    };
    // From the second round on, each pattern has been used before, so these rounds test the stored
    // form.
    for (int round = 0; round < 3; ++round) {
        for (const auto &entry : cases) {
            const CacheOutcome outcome = evaluate(QString::fromUtf8(entry.predicate), *video);
            EXPECT_EQ(outcome.holds, entry.holds) << entry.predicate << " round " << round;
            EXPECT_EQ(outcome.captures, entry.captures) << entry.predicate << " round " << round;
            EXPECT_TRUE(outcome.error.isEmpty()) << entry.predicate;
        }
        const CacheOutcome broken = evaluate(QStringLiteral(R"~(fileURL MATCHES "('show'Some")~"), *video);
        EXPECT_FALSE(broken.holds);
        // The message shows the pattern after the quoted group name was taken out: ('show'Some
        // becomes (Some, whose group is never closed.
        EXPECT_TRUE(broken.error.contains(QStringLiteral("(Some"))) << broken.error.toStdString();
    }
}

TEST(PredicatePatternCache, PatternsBeyondTheBoundAreCompiledAgain)
{
    const auto video = cacheRecord(R"~({"fileURL": "/m/Film 2019.mkv", "originalFilename": "Film 2019.mkv"})~");
    const QString first = QStringLiteral(R"~(originalFilename MATCHES "Film ('year'[0-9]{4})")~");
    EXPECT_EQ(evaluate(first, *video).captures, (VLCapturedLabels{{"year", "2019"}}));
    // Ten patterns beyond the bound ensure that the first one cannot be held together with all of
    // these. Each still has to give its own answer: 2 occurs in "Film 2019.mkv" and holds, 3 does
    // not.
    for (int i = 0; i < VLPredicatePatternCache::MaximumCount + 10; ++i) {
        const CacheOutcome outcome = evaluate(QStringLiteral(R"~(originalFilename MATCHES "('n'%1)")~").arg(i), *video);
        EXPECT_EQ(outcome.holds, QStringLiteral("Film 2019.mkv").contains(QString::number(i))) << i;
    }
    // Whether the first pattern was dropped or kept must not show: its group name and capture are
    // as before.
    EXPECT_EQ(evaluate(first, *video).captures, (VLCapturedLabels{{"year", "2019"}}));
}

} // namespace
