// The record as metadata items and back, and vlmedia-tool items on a file.
#include "TestSupport.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMetaData.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Returns the first item with this key, or nullptr. The pointer refers into the caller's list, so
// it is valid only while that list lives and is not reassigned; assert on it before dereferencing
// where the item may be absent.
const VLMetadataItem *itemWithKey(const QList<VLMetadataItem> &items, const QString &key)
{
    for (const VLMetadataItem &item : items) {
        if (item.keyText() == key)
            return &item;
    }
    return nullptr;
}

TEST(MetadataItems, NameOnlyGivesOneItemAndTheMissingBuilders)
{
    // Has to exist before metadataItems() runs, as the warnings checked below are logged during
    // that call.
    vltest::LogCapture log;
    VLMetaData record;
    record.setName(QStringLiteral("T1"));
    const QList<VLMetadataItem> items = record.metadataItems();
    // Initial values such as the country code US produce no item; the name alone does.
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].keyText(), QString::fromUtf8("\u00A9nam"));
    EXPECT_EQ(items[0].keySpace, QStringLiteral("itsk"));
    EXPECT_EQ(items[0].value, QVariant(QStringLiteral("T1")));
    // Compares the complete list of warnings, so an additional one or another order fails too.
    // Both appear although neither key was set on this record.
    EXPECT_EQ(log.messages(VLLogFlagWarning),
              QStringList({QStringLiteral("Missing selector imvdbIdMetadataItem for imvdbId!"),
                           QStringLiteral("Missing selector includeAdultContentMetadataItem for includeAdultContent!")}));
}

TEST(MetadataItems, BuildersMakeItemsOnlyForSetValues)
{
    VLMetaData record;
    // Set explicitly, but to false and 0, which the checks below expect to give no item at all.
    record.setGapless(false);
    record.setVideoKind(0);
    record.setDiscNumber(2);
    record.setContentID(70000);
    record.setHd(1);
    record.setTrackNumber(3);
    record.setTrackCount(12);
    QList<VLMetadataItem> items = record.metadataItems();
    EXPECT_FALSE(itemWithKey(items, QStringLiteral("pgap")));
    EXPECT_FALSE(itemWithKey(items, QStringLiteral("stik")));
    EXPECT_FALSE(itemWithKey(items, QStringLiteral("com.apple.iTunes.iTunEXTC")));
    ASSERT_TRUE(itemWithKey(items, QStringLiteral("disk")));
    // Six bytes, read as big-endian 16-bit numbers: 0, disc 2, and count 0 because no disc count
    // was set.
    EXPECT_EQ(itemWithKey(items, QStringLiteral("disk"))->value.toByteArray(), QByteArray::fromHex("000000020000"));
    // Eight bytes here, two more than for discs: 0, track 3, count 12 (0x000c) and a closing 0.
    EXPECT_EQ(itemWithKey(items, QStringLiteral("trkn"))->value.toByteArray(), QByteArray::fromHex("00000003000c0000"));
    // The whole identifier, not its low 16 bits (4464).
    EXPECT_EQ(itemWithKey(items, QStringLiteral("cnID"))->value.toULongLong(), 70000u);
    const VLMetadataItem *hd = itemWithKey(items, QStringLiteral("hdvd"));
    ASSERT_TRUE(hd);
    EXPECT_EQ(hd->extraAttributes, (QVariantMap{{QStringLiteral("dataLength"), 1}, {QStringLiteral("dataType"), 21}}));

    record.setGapless(true);
    record.setVideoKind(VLVideoKindTVShow);
    // Replaces the list, so the pointer hd from above must not be used after this line.
    items = record.metadataItems();
    EXPECT_EQ(itemWithKey(items, QStringLiteral("pgap"))->value, QVariant(true));
    EXPECT_EQ(itemWithKey(items, QStringLiteral("stik"))->value.toLongLong(), 10);
}

TEST(MetadataItems, ItemsReadBackIntoTheRecordsValues)
{
    VLMetaData record;
    record.setName(QStringLiteral("Pilot"));
    record.setShow(QStringLiteral("Show"));
    record.setSeasonNumber(3);
    record.setEpisodeNumber(7);
    record.setDiscNumber(1);
    record.setDiscCount(2);
    // Number and count travel together in one trkn item, so reading has to split them again into 4
    // and 9. The disc pair works the same way.
    record.setTrackNumber(4);
    record.setTrackCount(9);
    record.setGapless(true);
    record.setVideoKind(VLVideoKindTVShow);
    record.setContentID(70000);
    record.setReleaseDate(QDateTime(QDate(2019, 12, 31), QTime(0, 0), Qt::UTC));
    record.setActors(QStringList{QStringLiteral("A One"), QStringLiteral("B Two")});
    QImage cover(4, 4, QImage::Format_RGB32);
    cover.fill(Qt::red);
    record.setArtwork(cover);

    const auto back = VLMetaData::initWithMetadata(record.metadataItems());
    // Compares through the generic accessor so that one loop covers texts, numbers, a flag and a
    // list; the key is streamed to name the one that failed.
    for (const char *key : {"name", "show", "seasonNumber", "episodeNumber", "discNumber", "discCount", "trackNumber",
                            "trackCount", "gapless", "videoKind", "contentID", "actors"}) {
        EXPECT_EQ(back->value(QString::fromLatin1(key)), record.value(QString::fromLatin1(key))) << key;
    }
    // Just the day is compared. The date is midnight UTC, so a conversion to a zone behind UTC
    // would already give December 30.
    EXPECT_EQ(back->releaseDate().date(), QDate(2019, 12, 31));
    // The cover is checked by its size alone; its pixels are not compared.
    EXPECT_EQ(back->artwork().size(), QSize(4, 4));
}

TEST(MetadataItems, ReadingFollowsTheKeyMap)
{
    vltest::LogCapture log;
    // The four characters packed with the first in the highest byte, 0x74767368, to stand for an
    // item whose key is a number and not a text.
    const uint32_t tvsh = 't' << 24 | 'v' << 16 | 's' << 8 | 'h';
    const auto record = VLMetaData::initWithMetadata({
        {QVariant::fromValue(tvsh), QStringLiteral("itsk"), QStringLiteral("Numeric"), {}},
        {QStringLiteral("zzzz"), QStringLiteral("itsk"), QStringLiteral("x"), {}},
        {QString::fromUtf8("\u00A9ART"), QStringLiteral("itsk"), QStringLiteral("First"), {}},
        {QString::fromUtf8("\u00A9ART"), QStringLiteral("itsk"), QStringLiteral("Second"), {}},
        {QStringLiteral("tves"), QStringLiteral("itsk"), QStringLiteral("12"), {}},
        {QStringLiteral("desc"), QStringLiteral("itsk"), 42, {}},
    });
    EXPECT_EQ(record->show(), QStringLiteral("Numeric"));
    // Two items map to artist; they are applied in list order, so the later one wins.
    EXPECT_EQ(record->artist(), QStringLiteral("Second"));
    // Values are converted to the type of the field: the text "12" becomes a number here, and the
    // number 42 becomes a text below.
    EXPECT_EQ(record->episodeNumber(), 12u);
    EXPECT_EQ(record->shortDescription(), QStringLiteral("42"));
    // An unknown key is logged at debug level and passed over, and the items after it are still
    // read.
    EXPECT_TRUE(log.contains(QStringLiteral("#: zzzz (itsk/zzzz) not found (value: x)"), VLLogFlagDebug));
    EXPECT_TRUE(log.contains(QStringLiteral("#: tvsh show - Numeric"), VLLogFlagDebug));
    // Item keys have four characters, so the short one is padded with a space that must be kept
    // for the lookup to succeed.
    EXPECT_EQ(VLMetaData::metadataMap().value(QStringLiteral("xid ")), QStringLiteral("xid"));
}

TEST(MetadataItems, ToolListsTheItemsOfAFile)
{
    vltest::TempDir dir;
    const QString movie = dir.path(QStringLiteral("t1.m4v"));
    // Generates half a second of test picture with only a title set by this command. Asserted
    // because the tool would otherwise run on a missing file.
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "0.5", "-c:v", "mpeg4",
                                "-metadata", "title=T1", "-f", "mp4", movie}));
    const vltest::ProcessResult r = vltest::runTool({QStringLiteral("items"), movie});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray items = QJsonDocument::fromJson(r.out).array();
    // Output that is not valid JSON parses to an empty array, and the loop would then check
    // nothing. This flag turns that case into a failure.
    bool named = false;
    for (const QJsonValue &item : items) {
        if (item[QStringLiteral("key")].toString() == QString::fromUtf8("\u00A9nam")) {
            named = true;
            EXPECT_EQ(item[QStringLiteral("value")].toString(), QStringLiteral("T1"));
            EXPECT_EQ(item[QStringLiteral("keySpace")].toString(), QStringLiteral("itsk"));
        }
    }
    EXPECT_TRUE(named) << r.out.toStdString();
    // Warnings go to the error stream with a W in front, which keeps standard output parseable as
    // JSON.
    EXPECT_TRUE(r.err.contains("W Missing selector imvdbIdMetadataItem for imvdbId!\n"));
}

} // namespace
