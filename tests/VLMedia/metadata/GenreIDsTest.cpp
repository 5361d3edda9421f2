// The store genre catalogue, through the class and through vlmedia-tool.
#include "TestSupport.h"

#include <VLMedia/metadata/VLGenreIDs.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

TEST(GenreIDs, TablesHoldEveryGenreOfTheirKind)
{
    // Stops the test if there is no table, since the next line dereferences the result. The three
    // tables hold 33, 12 and 28 genres.
    ASSERT_TRUE(VLGenreIDs::genreIDsForVideoKind(6));
    EXPECT_EQ(VLGenreIDs::genreIDsForVideoKind(6)->size(), 33);
    EXPECT_EQ(VLGenreIDs::genreIDsForVideoKind(10)->size(), 12);
    EXPECT_EQ(VLGenreIDs::genreIDsForVideoKind(9)->size(), 28);
    EXPECT_EQ(VLGenreIDs::genreIDs().size(), 3);
    EXPECT_FALSE(VLGenreIDs::genreIDsForVideoKind(0));
    // "Classic" and "Classics" are near-equal names of different kinds, so a mix-up of the tables
    // would show here.
    EXPECT_EQ(VLGenreIDs::genreIDsForVideoKind(9)->value(4428), QStringLiteral("Korean Cinema"));
    EXPECT_EQ(VLGenreIDs::genreIDsForVideoKind(10)->value(4004), QStringLiteral("Classic"));
    EXPECT_EQ(VLGenreIDs::genreIDsForVideoKind(9)->value(4403), QStringLiteral("Classics"));
}

TEST(GenreIDs, NamesMatchExactlyWithinTheirKind)
{
    struct Case {
        const char *name;
        int64_t kind;
        uint64_t id;
    };
    // "Comedy" has a different identifier in each kind, so a name means nothing without its kind.
    // Case matters, and so does the apostrophe: U+2019 matches while the ASCII one gives 0.
    // "Latino TV" exists under kind 10, so asking for it under 9 gives 0 as well.
    const Case cases[] = {
        {"Comedy", 6, 1603},
        {"Comedy", 10, 4000},
        {"Comedy", 9, 4404},
        {"comedy", 9, 0},
        {"Comedy", 0, 0},
        {"Children\u2019s Music", 6, 1604},
        {"Children's Music", 6, 0},
        {"German Folk", 6, 1634},
        {"Latino TV", 9, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VLGenreIDs::genreIDForString(QString::fromUtf8(c.name), c.kind), c.id) << c.name << " " << c.kind;
}

TEST(GenreIDs, ToolPrintsTablesAndIdentifiers)
{
    // EXPECT is used because a GoogleTest ASSERT cannot stand in a function that returns a value.
    // Trimming removes the line end from the output.
    const auto run = [](const QStringList &arguments) {
        const vltest::ProcessResult r = vltest::runTool(arguments);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r.out.trimmed();
    };
    EXPECT_EQ(run({QStringLiteral("genres"), QStringLiteral("6"), QStringLiteral("Comedy")}), "1603");
    EXPECT_EQ(run({QStringLiteral("genres"), QStringLiteral("10"), QStringLiteral("Comedy")}), "4000");
    EXPECT_EQ(run({QStringLiteral("genres"), QStringLiteral("9"), QStringLiteral("Comedy")}), "4404");
    EXPECT_EQ(run({QStringLiteral("genres"), QStringLiteral("6"), QString::fromUtf8("Children\u2019s Music")}), "1604");
    EXPECT_EQ(run({QStringLiteral("genres"), QStringLiteral("0")}), "null");
    // JSON object keys are strings, so the identifier 4011 is looked up as "4011".
    const QJsonObject tv = QJsonDocument::fromJson(run({QStringLiteral("genres"), QStringLiteral("10")})).object();
    EXPECT_EQ(tv.size(), 12);
    EXPECT_EQ(tv.value(QStringLiteral("4011")).toString(), QStringLiteral("Latino TV"));
}

} // namespace
