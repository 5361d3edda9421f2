#include "base/vocabulary/VLVocabularies.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

QStringList texts(const QVariantList &list, qsizetype count)
{
    QStringList result;
    for (qsizetype i = 0; i < std::min(count, list.size()); ++i)
        result.append(list[i].isValid() ? list[i].toString() : QStringLiteral("|"));
    return result;
}

TEST(Vocabularies, LanguageMenuOrder)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QStringList preferred = {QStringLiteral("en-US"), QStringLiteral("en-GB"), QStringLiteral("de-DE"),
                                   QStringLiteral("is-IS")};
    const QVariantList metadata = VLVocabularies::sortedLanguageCodes(VLVocabularies::metadataLanguageCodes(), false, preferred);
    // One entry per two-letter code, a preferred language the list lacks
    // included, then a separator; the preferred codes are not listed again,
    // and the rest follow by display name ("Bangla" first).
    EXPECT_EQ(texts(metadata, 5), QStringList({"en", "de", "is", "|", "bn"}));
    EXPECT_EQ(metadata.count(QStringLiteral("en")), 1);
    EXPECT_EQ(metadata.count(QStringLiteral("de")), 1);

    const QVariantList tracks = VLVocabularies::sortedLanguageCodes(VLVocabularies::trackLanguageCodes(), true, preferred);
    EXPECT_EQ(texts(tracks, 3), QStringList({"und", "|", "en"}));
    // The rest by display name: "Abkhazian" (ab) before "Afar" (aa).
    const qsizetype abkhazian = tracks.indexOf(QStringLiteral("ab"));
    const qsizetype afar = tracks.indexOf(QStringLiteral("aa"));
    EXPECT_LT(abkhazian, afar);
    QLocale::setDefault(saved);
}

TEST(Vocabularies, TablesAndDisplayNames)
{
    EXPECT_EQ(VLVocabularies::trackLanguageCodes().size(), 184);
    EXPECT_TRUE(VLVocabularies::trackLanguageCodes().contains(QStringLiteral("bh")));
    EXPECT_FALSE(VLVocabularies::trackLanguageCodes().contains(QStringLiteral("sh")));
    EXPECT_EQ(VLVocabularies::genreTypes().first(), QStringLiteral("Blues"));
    EXPECT_EQ(VLVocabularies::genreTypes().last(), QStringLiteral("SynthPop"));
    EXPECT_EQ(VLVocabularies::storeFrontIDs().size(), 130);
    // Names in the windows' language, English, under a German locale too.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(VLVocabularies::languageDisplayName(QStringLiteral("en")), QStringLiteral("English"));
    EXPECT_EQ(VLVocabularies::countryDisplayName(QStringLiteral("DE")), QStringLiteral("Germany"));
    EXPECT_TRUE(VLVocabularies::languageDisplayName(QStringLiteral("zt")).isNull());
    QLocale::setDefault(saved);
}

} // namespace
