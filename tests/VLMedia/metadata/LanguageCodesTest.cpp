/*
 * Checks the conversion of language codes between the two-letter form and the two three-letter
 * forms, then the same codes taken from locale names, then the merging of preferred language
 * lists. The last test runs the tool with a changed LANGUAGE variable and reads the same answers
 * from its JSON. A code with no counterpart gives a null string.
 */
#include "TestSupport.h"

#include <VLMedia/metadata/VLLanguageCodes.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

TEST(LanguageCodesTest, ConvertsBetweenTheThreeCodeSpaces)
{
    struct Case {
        const char *code;
        const char *alpha2;
        const char *bibliographic;
        const char *terminology;
    };
    // French and German are entered once by each of their codes, so any of the three must lead to
    // the other two. nullptr marks a form that does not exist.
    const Case cases[] = {
        {"fre", "fr", "fre", "fra"}, {"fra", "fr", "fre", "fra"}, {"fr", "fr", "fre", "fra"},
        {"ger", "de", "ger", "deu"}, {"deu", "de", "ger", "deu"}, {"de", "de", "ger", "deu"},
        {"eng", "en", "eng", "eng"}, {"chi", "zh", "chi", "zho"}, {"cze", "cs", "cze", "ces"},
        {"ast", nullptr, "ast", "ast"}, // no two-letter form
        {"und", nullptr, "und", "und"},
    };
    auto text = [](const char *s) { return s ? QString::fromLatin1(s) : QString(); };
    for (const Case &c : cases) {
        const QString code = QString::fromLatin1(c.code);
        EXPECT_EQ(VLLanguageCodes::convert(code, VLLanguageCodes::ISO639_1), text(c.alpha2)) << c.code;
        EXPECT_EQ(VLLanguageCodes::convert(code, VLLanguageCodes::ISO639_2_Bibl), text(c.bibliographic)) << c.code;
        EXPECT_EQ(VLLanguageCodes::convert(code, VLLanguageCodes::ISO639_2_Term), text(c.terminology)) << c.code;
    }
    // Checked apart because QString's comparison treats null and empty as equal, so the loop above
    // cannot tell them apart.
    EXPECT_TRUE(VLLanguageCodes::convert(QStringLiteral("ast"), VLLanguageCodes::ISO639_1).isNull());
    // Exact lower-case lookup; ranges and unknown codes have no form.
    for (const char *code : {"FRE", "Fr", "xx", "qaa", "qaa-qtz", "", "e", "engl"})
        EXPECT_TRUE(VLLanguageCodes::convert(QString::fromLatin1(code), VLLanguageCodes::ISO639_2_Term).isNull()) << code;
}

TEST(LanguageCodesTest, CodesOfALocale)
{
    // The language is the part before the first "_" or "-", so a script such as Hant and the
    // region have no effect.
    EXPECT_EQ(VLLanguageCodes::ISO639_1LanguageCode(QStringLiteral("de_DE")), QStringLiteral("de"));
    EXPECT_EQ(VLLanguageCodes::ISO639_2_Bibl_LanguageCode(QStringLiteral("de_DE")), QStringLiteral("ger"));
    EXPECT_EQ(VLLanguageCodes::ISO639_2_Term_LanguageCode(QStringLiteral("de_DE")), QStringLiteral("deu"));
    EXPECT_EQ(VLLanguageCodes::ISO639_2_Bibl_LanguageCode(QStringLiteral("fr-CA")), QStringLiteral("fre"));
    EXPECT_EQ(VLLanguageCodes::ISO639_1LanguageCode(QStringLiteral("zh_Hant_TW")), QStringLiteral("zh"));
    EXPECT_TRUE(VLLanguageCodes::ISO639_1LanguageCode(QStringLiteral("ast_ES")).isNull());
    EXPECT_TRUE(VLLanguageCodes::ISO639_1LanguageCode(QString()).isNull());
}

TEST(LanguageCodesTest, PreferredLanguagesMergeEachEntryWithItsLanguage)
{
    // Each entry is followed by its bare language unless that is already listed. "en" comes first,
    // "de-DE" brings "de", and "en-US" adds only itself because "en" is there. In the next call
    // the second "pt-BR" is dropped, and "en_GB" keeps its underscore.
    EXPECT_EQ(VLLanguageCodes::preferredLanguageCodes({"en"}, {"de-DE", "en-US"}),
              QStringList({"en", "de-DE", "de", "en-US"}));
    EXPECT_EQ(VLLanguageCodes::preferredLanguageCodes({"pt-BR", "en"}, {"pt-BR", "de", "en_GB"}),
              QStringList({"pt-BR", "pt", "en", "de", "en_GB"}));
    EXPECT_TRUE(VLLanguageCodes::preferredLanguageCodes({}, {}).isEmpty());
}

TEST(LanguageCodesTest, ToolUsesTheUsersLanguagesOnce)
{
    const QByteArray saved = qgetenv("LANGUAGE");
    // Kept apart from the value so that a variable that was unset is removed again and not left
    // set to an empty string.
    const bool wasSet = qEnvironmentVariableIsSet("LANGUAGE");
    qputenv("LANGUAGE", "de_DE:en_US");
    const vltest::ProcessResult result = vltest::runTool({"lang", "--preferred", "fr_FR"});
    // The environment is restored before the ASSERT below, so a failed run cannot leave the
    // changed value to later tests.
    if (wasSet)
        qputenv("LANGUAGE", saved);
    else
        qunsetenv("LANGUAGE");
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    const QJsonObject json = QJsonDocument::fromJson(result.out).object();
    EXPECT_EQ(json.value("ISO639_1LanguageCode").toString(), "fr");
    EXPECT_EQ(json.value("ISO639_2_Bibl_LanguageCode").toString(), "fre");
    EXPECT_EQ(json.value("ISO639_2_Term_LanguageCode").toString(), "fra");
    // The list follows LANGUAGE, with "de_DE" shown as "de-DE"; the fr_FR argument affects only
    // the three codes above.
    EXPECT_EQ(json.value("preferredLanguageCodes").toVariant().toStringList(),
              QStringList({"en", "de-DE", "de", "en-US"}));
}
