/*
 * Builds FFmpeg tag dictionaries in memory and checks what VLMetaData::initWithDictionary makes of
 * them. Tests pass key and value pairs to readEntries, which fills a dictionary, has a record read
 * from it, and frees the dictionary before handing the record back. The checks then cover how
 * names map onto record keys, which entry wins when two names share a key, how paired numbers,
 * dates, ratings and cast lists are parsed, and which unknown names reach the log.
 */
#include <VLMedia/VLMetaData.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/dict.h>
}

namespace {

// Reads a record from entries given in order.
std::shared_ptr<VLMetaData> readEntries(std::initializer_list<std::pair<const char *, const char *>> entries)
{
    // av_dict_set allocates the dictionary on its first call, so an empty list passes a null
    // dictionary to the reader.
    AVDictionary *dictionary = nullptr;
    // AV_DICT_MULTIKEY lets a repeated key add an entry instead of replacing the earlier one, so
    // the reader sees the pairs as listed and in that order.
    for (const auto &[key, value] : entries)
        av_dict_set(&dictionary, key, value, AV_DICT_MULTIKEY);
    auto record = VLMetaData::initWithDictionary(dictionary);
    // The record outlives the dictionary, so what it returns later must not point into these
    // entries.
    av_dict_free(&dictionary);
    return record;
}

} // namespace

TEST(MetaDataFFmpegReader, MapsNamesOntoKeys)
{
    struct Case {
        const char *ffmpegKey;
        const char *value;
        const char *recordKey;
        // The type held here picks the comparison below: text for a QString, a number for the
        // rest.
        QVariant expected;
    };
    // Several rows share a record key, as title and EPISODE/TITLE do. Numbers are read leniently:
    // " +007" counts as 7 and so as true, and "7th" gives 7. 9876543210 does not fit in 32 bits,
    // so it also checks the width of playlistID.
    const Case cases[] = {
        {"title", "T", "name", QStringLiteral("T")},
        {"EPISODE/TITLE", "T", "name", QStringLiteral("T")},
        {"author", "A", "artist", QStringLiteral("A")},
        {"description", "S", "shortDescription", QStringLiteral("S")},
        {"synopsis", "L", "longDescription", QStringLiteral("L")},
        {"COLLECTION/TITLE", "Sh", "show", QStringLiteral("Sh")},
        {"network", "N", "tvNetwork", QStringLiteral("N")},
        {"media_type", "10", "videoKind", qint64(10)},
        {"hd_video", "2", "hd", qint64(2)},
        {"rating", "4", "advisoryRating", qint64(4)},
        {"gapless_playback", "1", "gapless", true},
        {"gapless_playback", "yes", "gapless", true},
        {"gapless_playback", "no", "gapless", false},
        {"compilation", " +007", "compilation", true},
        {"SEASON/PART_NUMBER", "4", "seasonNumber", quint64(4)},
        {"episode_sort", "12", "episodeNumber", quint64(12)},
        {"episode_number", "7th", "episodeNumber", quint64(7)},
        {"cnID", "123456", "contentID", quint64(123456)},
        {"plID", "9876543210", "playlistID", quint64(9876543210)},
        {"sfID", "143441", "iTunesCountry", quint64(143441)},
        {"xid ", "label:isrc:X", "xid", QStringLiteral("label:isrc:X")},
        {"sdes", "Season text", "seasonDescription", QStringLiteral("Season text")},
        {"encoder", "Lavf", "encodingTool", QStringLiteral("Lavf")},
        {"account_id", "me@example.org", "iTunesAccount", QStringLiteral("me@example.org")},
    };
    for (const Case &c : cases) {
        const auto record = readEntries({{c.ffmpegKey, c.value}});
        const QVariant actual = record->value(QString::fromLatin1(c.recordKey));
        // toLongLong turns true into 1, so boolean, signed and unsigned rows can share one
        // comparison.
        if (c.expected.metaType().id() == QMetaType::QString)
            EXPECT_EQ(actual.toString(), c.expected.toString()) << c.ffmpegKey;
        else
            EXPECT_EQ(actual.toLongLong(), c.expected.toLongLong()) << c.ffmpegKey << " " << c.value;
    }
}

TEST(MetaDataFFmpegReader, LaterEntriesWinAndPairsAreSplit)
{
    // Both names map onto the same key; swapping them shows that position decides, not the
    // spelling.
    EXPECT_EQ(readEntries({{"title", "A"}, {"MOVIE/TITLE", "B"}})->name(), QStringLiteral("B"));
    EXPECT_EQ(readEntries({{"MOVIE/TITLE", "B"}, {"title", "A"}})->name(), QStringLiteral("A"));

    // "3/12" splits into number 3 and count 12, while parts that are not numbers leave both at 0.
    auto record = readEntries({{"track", "3/12"}, {"disc", "x/y"}});
    EXPECT_EQ(record->trackNumber(), 3u);
    EXPECT_EQ(record->trackCount(), 12u);
    EXPECT_EQ(record->discNumber(), 0u);
    EXPECT_EQ(record->discCount(), 0u);
    // FFmpeg reports an MP4 track item without a total as one number.
    record = readEntries({{"track", "3"}, {"disc", "1/2/3"}});
    EXPECT_EQ(record->trackNumber(), 3u);
    EXPECT_EQ(record->trackCount(), 0u);
    // Three parts are not taken as a pair, so even the leading 1 is dropped.
    EXPECT_EQ(record->discNumber(), 0u);
}

TEST(MetaDataFFmpegReader, DatesRatingsAndCast)
{
    // In March Berlin is one hour ahead of UTC, so 10:00Z is 11:00 there and the day stays 4
    // March. tzset makes the C library take up the changed variable.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    auto record = readEntries({{"date", "2018-03-04T10:00:00Z"}, {"purchase_date", "garbage"}});
    qunsetenv("TZ");
    tzset();
    EXPECT_EQ(record->releaseDate().date(), QDate(2018, 3, 4));
    EXPECT_FALSE(record->purchaseDate().isValid());

    // Two fields hold no code, so the rating stays unset; the third field, 300, is what supplies
    // it.
    record = readEntries({{"iTunEXTC", "mpaa|PG-13"}});
    EXPECT_EQ(record->contentRating(), quint64(VLNoContentRating));
    record = readEntries({{"iTunEXTC", "mpaa|PG-13|300|"}});
    EXPECT_EQ(record->contentRating(), 300u);
    EXPECT_EQ(record->contentRatingAnnotation(), QString(QLatin1StringView("")));

    // cast is a dictionary where an array of dictionaries belongs, and studio is an integer where
    // text belongs. Neither mismatch may keep the well-formed directors from being read.
    const char *movieInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>cast</key><dict><key>name</key><string>X</string></dict>
<key>directors</key><array><dict><key>name</key><string>D</string></dict></array>
<key>studio</key><integer>5</integer>
</dict></plist>)";
    record = readEntries({{"iTunMOVI", movieInfo}});
    EXPECT_FALSE(record->actors().has_value());
    EXPECT_EQ(record->directors(), QStringList{QStringLiteral("D")});
    EXPECT_EQ(record->studio(), QString(QLatin1StringView("")));
    record = readEntries({{"iTunMOVI", "not a property list"}});
    EXPECT_FALSE(record->directors().has_value());
}

TEST(MetaDataFFmpegReader, UnknownNamesAreLoggedOnce)
{
    // The capture has to exist before the record is read, because the messages are logged during
    // reading.
    vltest::LogCapture log;
    // Names are matched by case, so Title is unknown although title is mapped. major_brand and
    // creation_time are passed over without a message, which leaves one line in the log.
    const auto record = readEntries({{"Title", "X"}, {"major_brand", "isom"}, {"creation_time", "2020-01-01"}});
    EXPECT_EQ(record->name(), QString(QLatin1StringView("")));
    const QStringList messages = log.messages();
    ASSERT_EQ(messages.size(), 1) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(messages.first(), QStringLiteral("Unknown metadata item Title: X"));
    // A null dictionary still yields a record, with nothing marked as changed.
    EXPECT_TRUE(VLMetaData::initWithDictionary(nullptr)->changedMetadata().isEmpty());
}
