/*
 * Checks the free functions that split text into words, join them in different case styles and
 * tidy titles.
 */
#include "base/text/VLTextHelpers.h"

#include <gtest/gtest.h>

namespace {

TEST(TextHelpers, WordsAndCaseConversions)
{
    // Spaces and tabs separate words and runs of them collapse, but a line break stays as a word
    // of its own.
    EXPECT_EQ(componentsBySplittingOnWhitespace(QStringLiteral(" \tMy  Movie\tTitle \n")),
              QStringList({"My", "Movie", "Title", "\n"}));
    const QString words = QStringLiteral("My Movie Title");
    EXPECT_EQ(llamaCaseString(words), QStringLiteral("myMovieTitle"));
    EXPECT_EQ(camelCaseString(words), QStringLiteral("MyMovieTitle"));
    EXPECT_EQ(snakeCaseString(words), QStringLiteral("My_Movie_Title"));
    EXPECT_EQ(trainCaseString(words), QStringLiteral("My-Movie-Title"));
    EXPECT_EQ(dotCaseString(words), QStringLiteral("My.Movie.Title"));
    // Letters after the first are lowered, and accented ones change case too.
    EXPECT_EQ(camelCaseString(QStringLiteral("éLAN vital")), QStringLiteral("ÉlanVital"));
    EXPECT_EQ(capitalizedString(QStringLiteral("hello wORLD\nagain")), QStringLiteral("Hello World\nAgain"));
}

TEST(TextHelpers, StandardizedTitle)
{
    // Brackets, dots and underscores act as spaces, then the ends are trimmed.
    EXPECT_EQ(stringByStandardizingTitle(QStringLiteral("  [Show].Name_(2019) - ")), QStringLiteral("Show Name 2019"));
    EXPECT_EQ(stringByStandardizingTitle(QStringLiteral("-: Title :-")), QStringLiteral("Title"));
    EXPECT_EQ(stringByStandardizingTitle(QStringLiteral("\"A\"\t\tB")), QStringLiteral("A B"));
}

} // namespace
