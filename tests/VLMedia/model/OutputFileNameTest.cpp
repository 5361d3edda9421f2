/*
 * Checks how VLOutputFileName builds and judges names for output files. The first test feeds base,
 * extension, number and byte limit through numbered() and compares the shortened result. The
 * second removes refused characters with validName(), then asks refusal() about names in real
 * folders. Both end on temporary folders, and the last checks need an exFAT drive, so they are
 * skipped where none can be mounted.
 */
#include "ExFatDrive.h"
#include "TestSupport.h"

#include <VLMedia/VLOutputFileName.h>

#include <QFile>

#include <gtest/gtest.h>

TEST(OutputFileNameTest, NumbersAndShortensWithinTheFileSystemsLength)
{
    // One character of four UTF-8 bytes but two UTF-16 units, so a cut by QString length could
    // split it.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xAC");
    const struct {
        QString base;
        QString extension;
        int64_t number;
        // The limit counts encoded bytes and covers suffix and extension. With 300 letters and
        // number 12, "-12" takes 3 bytes and ".m4v" 4, leaving 248. At two bytes a letter, 125
        // letters plus ".mp4" give 254, and one more would exceed 255. Number 0 adds no suffix. A
        // limit of 4 leaves no room for a base letter beside ".m4v", so the result is empty.
        int maximum;
        QString expected;
    } cases[] = {
        {QStringLiteral("Film"), QStringLiteral("m4v"), 0, 255, QStringLiteral("Film.m4v")},
        {QStringLiteral("Film"), QStringLiteral("m4v"), 2, 255, QStringLiteral("Film-2.m4v")},
        {QString(300, QLatin1Char('n')), QStringLiteral("m4v"), 0, 255, QString(251, QLatin1Char('n')) + QStringLiteral(".m4v")},
        {QString(300, QLatin1Char('n')), QStringLiteral("m4v"), 12, 255, QString(248, QLatin1Char('n')) + QStringLiteral("-12.m4v")},
        // Two bytes a letter, and four (two UTF-16 units) a picture: cut between characters.
        {QString(200, QChar(0x00e9)), QStringLiteral("mp4"), 0, 255, QString(125, QChar(0x00e9)) + QStringLiteral(".mp4")},
        {emoji.repeated(100), QStringLiteral("m4v"), 0, 255, emoji.repeated(62) + QStringLiteral(".m4v")},
        {QStringLiteral("Film"), QString(), 1, 255, QStringLiteral("Film-1")},
        {QStringLiteral("Film"), QStringLiteral("m4v"), 0, 5, QStringLiteral("F.m4v")},
        {QStringLiteral("Film"), QStringLiteral("m4v"), 0, 4, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        const QString name = VLOutputFileName::numbered(c.base, c.extension, c.number, c.maximum);
        EXPECT_EQ(name, c.expected);
        // Measured in encoded bytes, because name.size() would count UTF-16 units.
        EXPECT_LE(QFile::encodeName(name).size(), c.maximum);
    }
    // This overload takes a whole name and puts the number before the last dot, so "S01" stays in
    // the base.
    EXPECT_EQ(VLOutputFileName::numbered(QStringLiteral("Show.S01.m4v"), 1, 255), QStringLiteral("Show.S01-1.m4v"));

    vltest::TempDir dir;
    // A destination whose folders don't exist yet must give the limit of the file system it will
    // be made on.
    EXPECT_EQ(VLOutputFileName::maximumLength(dir.path(QStringLiteral("not/made/yet"))), VLOutputFileName::maximumLength(dir.root()));
    EXPECT_GT(VLOutputFileName::maximumLength(dir.root()), 0);
}

TEST(OutputFileNameTest, LeavesOutWhatTheFileSystemRefuses)
{
    const struct {
        QString name;
        bool fatNaming;
        QString valid;
    } cases[] = {
        {QStringLiteral("Who? \"Me\" <A|B\\C*>"), true, QStringLiteral("Who Me ABC")},
        {QStringLiteral("Tab\there: \u00e9t\u00e9"), true, QStringLiteral("Tabhere \u00e9t\u00e9")},
        {QStringLiteral("Who? \"Me\" <A|B\\C*>"), false, QStringLiteral("Who? \"Me\" <A|B\\C*>")},
        {QStringLiteral("AC/DC"), false, QStringLiteral("ACDC")},
        {QStringLiteral("???"), true, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Refused characters are dropped, not replaced, so "AC/DC" becomes "ACDC". The slash goes
        // even without FAT naming, and a name of nothing but refused characters comes back empty.
        EXPECT_EQ(VLOutputFileName::validName(c.name, c.fatNaming), c.valid);
    }

    vltest::TempDir dir;
    EXPECT_FALSE(VLOutputFileName::hasFATNaming(dir.root()));
    // An empty string means the name is accepted; otherwise refusal() returns the reason.
    EXPECT_TRUE(VLOutputFileName::refusal(QStringLiteral("Who? Me.m4v"), dir.root()).isEmpty());
    EXPECT_FALSE(VLOutputFileName::refusal(QStringLiteral("a/b.m4v"), dir.root()).isEmpty());
    const vltest::ExFatDrive drive(dir.path(QStringLiteral("stick")));
    // Skipping returns from the test here, so checks that need no drive must stay above.
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason().toStdString();
    // Also for a folder not made yet on it.
    const QString folder = drive.path(QStringLiteral("not/made/yet"));
    EXPECT_TRUE(VLOutputFileName::hasFATNaming(folder));
    EXPECT_EQ(VLOutputFileName::maximumLength(folder), 255);
    EXPECT_TRUE(VLOutputFileName::refusal(QStringLiteral("Who Me.m4v"), folder).isEmpty());
    EXPECT_TRUE(VLOutputFileName::refusal(QStringLiteral("Who? Me.m4v"), folder).contains(QLatin1String("characters ?")));
    EXPECT_TRUE(VLOutputFileName::refusal(QStringLiteral("Who Me."), folder).contains(QLatin1String("ending in a dot")));
}
