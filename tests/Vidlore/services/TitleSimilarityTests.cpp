/*
 * Pins the results of the title comparison and of two small text helpers, so that a change to
 * their formulas shows up as a changed number. The title functions are tried from the outside in:
 * the combined similarity and its yes-or-no match first, then the fuzzy score and the relevance
 * value as separate functions. Everything is a plain call with fixed input, without shared state.
 */
#include "base/text/VLTextHelpers.h"
#include "base/text/VLTitleSimilarity.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct SimilarityCase {
    const char *receiver;
    const char *other;
    double similarity;
};

TEST(TitleSimilarity, PinnedValues)
{
    const SimilarityCase cases[] = {
        {"Rocky 2", "Rocky 3", 0.928131},
        {"Amelie", "Amélie", 0.987550},
        {"The Office", "The Office (US)", 0.758362},
        {"Man of Steel", "Stalin: Man of Steel", 0.824165},
        {"2001", "2010", 0.495},
        {"Star Wars", "Star Trek", 0.459366},
        {"Fast and Furious", "Fast & Furious", 0.999999},
        {"Tom und Jerry", "Tom & Jerry", 0.999999},
        {"The Office", "the office  ", 0.999999},
        {"The Office", "", 0.0},
        {"The Office", "   ", 0.0},
    };
    for (const SimilarityCase &c : cases) {
        SCOPED_TRACE(std::string(c.receiver) + " / " + c.other);
        EXPECT_NEAR(similarityToString(QString::fromUtf8(c.receiver), QString::fromUtf8(c.other)), c.similarity, 1e-5);
    }
    EXPECT_EQ(similarityToString(QStringLiteral("Alien"), QString()), 0.0);
    // The limit for a match lies between these two pairs: 0.928131 from the table above is enough,
    // 0.758362 is not.
    EXPECT_TRUE(matchesString(QStringLiteral("Rocky 2"), QStringLiteral("Rocky 3")));
    EXPECT_FALSE(matchesString(QStringLiteral("The Office"), QStringLiteral("The Office (US)")));
}

TEST(TitleSimilarity, AndIsOnlyReplacedAsAWord)
{
    // "Andy" is no " and ": the titles stay different.
    EXPECT_LT(similarityToString(QStringLiteral("Andy"), QStringLiteral("&y")), 0.9);
    EXPECT_LT(similarityToString(QStringLiteral("Andy"), QStringLiteral("Andi")), 0.999999);
}

TEST(TitleSimilarity, FuzzyScore)
{
    EXPECT_EQ(scoreAgainst(QStringLiteral("abc"), QStringLiteral("abc")), 1.0);
    EXPECT_EQ(scoreAgainst(QStringLiteral("abc"), QStringLiteral("xyz")), 0.0);
    // Digits drop out, so these reduce to the same text.
    EXPECT_EQ(scoreAgainst(QStringLiteral("rocky 2"), QStringLiteral("rocky 3"), 0.5), 1.0);
    // Accents are decomposed and their marks dropped.
    EXPECT_EQ(scoreAgainst(QStringLiteral("amelie"), QStringLiteral("amélie"), 0.5), 1.0);
    // "abd" against "abc": a (0.2 + 0.6, start), b (0.2 + 0.6), d missing
    // (0.1, divisor 1.5): ((1.7/3) x 1 + 1.7/3) x 0.5 / 1.5, then the start bonus.
    const double expected = (1.7 / 3 + 1.7 / 3) * 0.5 / 1.5 + 0.15;
    EXPECT_NEAR(scoreAgainst(QStringLiteral("abc"), QStringLiteral("abd"), 0.5), expected, 1e-12);
    // Without its digits "2001" has no characters left to score. The result is then infinite, not
    // 0, so a caller has to expect that value.
    EXPECT_TRUE(std::isinf(scoreAgainst(QStringLiteral("2001"), QStringLiteral("abc"), 0.5)));
}

TEST(TitleSimilarity, Relevance)
{
    EXPECT_EQ(isSimilarToString(QStringLiteral("ALIEN"), QStringLiteral("alien")), 1.0f);
    // Case is ignored, but unlike in the fuzzy score the differing digit counts, so the result is
    // not 1.
    EXPECT_NEAR(isSimilarToString(QStringLiteral("Rocky 2"), QStringLiteral("rocky 3")), 0.495, 1e-6);
    EXPECT_EQ(isSimilarToString(QStringLiteral("abc"), QStringLiteral("xyz")), 0.0f);
    EXPECT_EQ(isSimilarToString(QStringLiteral("..."), QStringLiteral("abc")), 0.0f);
}

TEST(TextHelpers, TaglineFromPlot)
{
    // The first sentence has 301 characters and is too long, and the short one after it is not
    // taken in its place.
    EXPECT_EQ(taglineFromPlot(QString(300, QLatin1Char('a')) + QStringLiteral(". Short.")), QString());
    EXPECT_EQ(taglineFromPlot(QStringLiteral("One. Two! Three?")), QStringLiteral("One. Two! Three?"));
    const QString first = QString(200, QLatin1Char('a')) + QLatin1Char('.');
    // Both sentences together have 201 + 101 = 302 characters, so only the first is kept, whole
    // and with its full stop.
    EXPECT_EQ(taglineFromPlot(first + QString(100, QLatin1Char('b')) + QLatin1Char('.')), first);
    EXPECT_EQ(taglineFromPlot(QString()), QString());
}

TEST(TextHelpers, StringForTimeInterval)
{
    // 3725.9 is 3600 + 120 + 5.9 seconds; the fraction is cut off, not rounded.
    EXPECT_EQ(stringForTimeInterval(3725.9), QStringLiteral("01:02:05"));
    EXPECT_EQ(stringForTimeInterval(59.99), QStringLiteral("00:00:59"));
    EXPECT_EQ(stringForTimeInterval(0), QStringLiteral("00:00:00"));
}

} // namespace
