/*
 * Fills an archive with scalars, text, a time, a null, an image and a nested archive, passes it
 * through toData and fromData, and checks that the copy returns the same values, class name and
 * version.
 */
#include <VLMedia/platform/VLArchive.h>

#include <gtest/gtest.h>

TEST(PlatformArchiveTest, RoundTripKeepsTypesClassAndEmptySlots)
{
    VLArchive archive(QStringLiteral("VLChapter"), 2);
    archive.setBool("b", true);
    archive.setInt("i", -42);
    archive.setString("s", QStringLiteral("Kapitel ä"));
    archive.setTime("t", VLTime::make(1001, 30000));
    archive.setNull("slot");
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    archive.setImage("img", image);
    VLArchive child(QStringLiteral("Child"), 1);
    child.setInt("n", 7);
    archive.setObject("child", child);

    const VLArchive read = VLArchive::fromData(archive.toData());
    EXPECT_EQ(read.className(), QStringLiteral("VLChapter"));
    EXPECT_EQ(read.version(), 2);
    EXPECT_TRUE(read.boolValue("b"));
    EXPECT_EQ(read.intValue("i"), -42);
    EXPECT_EQ(read.stringValue("s"), QStringLiteral("Kapitel ä"));
    EXPECT_EQ(read.timeValue("t"), VLTime::make(1001, 30000));
    // An explicitly stored null differs from an absent key: the slot reports null, the unknown key
    // does not.
    EXPECT_TRUE(read.isNullValue("slot"));
    EXPECT_FALSE(read.isNullValue("missing"));
    EXPECT_EQ(read.imageValue("img").size(), QSize(3, 2));
    EXPECT_EQ(read.objectValue("child").intValue("n"), 7);
    // A wrong type reads as the default.
    EXPECT_EQ(read.intValue("s", 5), 5);
    // Bytes that cannot be parsed yield a null archive, which callers detect with isNull.
    EXPECT_TRUE(VLArchive::fromData("not cbor").isNull());
}
