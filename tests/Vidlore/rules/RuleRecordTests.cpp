/*
 * Checks VLRuleRecord as the thing rules read from and act on. Reads go by key path and report
 * through a found flag whether the key exists, apart from whether it has a value. Writes convert
 * the value to the type of the key, and operations are kept as a list that can be inspected
 * afterwards. Both return false when refused.
 */
#include "rules/target/VLRuleRecord.h"

#include <VLMedia/VLMetaData.h>

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

TEST(RuleRecord, ReadsKeyPathsLikeAVideo)
{
    QString error;
    const auto record = VLRuleRecord::fromJson(R"({"fileURL": "/tv/Some.Show.S01E02.mkv", "videoWidth": 1280,
        "audioTrackLanguages": ["eng", "und"], "preset": {"identifier": "VLPresetPassthrough"},
        "metaData": {"show": "Some Show", "releaseDate": "2019-05-03T12:00:00Z", "seasonNumber": 1}})",
                                               &error);
    // The record is dereferenced from here on, so a failed read must end the test.
    ASSERT_TRUE(record) << error.toStdString();
    bool found = false;
    // The JSON holds no such key; the file name and, below, the folder are both derived from
    // fileURL.
    EXPECT_EQ(record->valueForKeyPath(QStringLiteral("originalFilename"), &found), QStringLiteral("Some.Show.S01E02.mkv"));
    // A leading self is accepted and does not change the path.
    EXPECT_EQ(record->valueForKeyPath(QStringLiteral("self.originalPath"), &found), QStringLiteral("/tv"));
    EXPECT_EQ(record->valueForKeyPath(QStringLiteral("videoWidth"), &found).toDouble(), 1280.0);
    EXPECT_EQ(record->valueForKeyPath(QStringLiteral("preset.identifier"), &found), QStringLiteral("VLPresetPassthrough"));
    EXPECT_EQ(record->valueForKeyPath(QStringLiteral("metaData.seasonNumber"), &found).toULongLong(), 1u);
    EXPECT_EQ(record->valueForKeyPath(QStringLiteral("metaData.releaseDate"), &found).toDateTime(),
              QDateTime(QDate(2019, 5, 3), QTime(12, 0), Qt::UTC));

    // Typed keys of an absent value read as on a video; nil is not "no key".
    EXPECT_EQ(record->valueForKeyPath(QStringLiteral("metaData.trackNumber"), &found).toULongLong(), 0u);
    EXPECT_TRUE(found);
    // The whole trackMetadata object is absent here, yet its name still counts as a known key.
    EXPECT_FALSE(record->valueForKeyPath(QStringLiteral("trackMetadata.name"), &found).isValid());
    EXPECT_TRUE(found);
    EXPECT_FALSE(record->valueForKeyPath(QStringLiteral("fileName"), &found).isValid());
    EXPECT_TRUE(found);
    // Names that set a value or run an operation cannot be read, nor can a path that continues
    // past a plain text value. The flag is still true from the check before, so the first round
    // also proves that a miss clears it.
    for (const char *missing : {"foo", "presetWithIdentifier", "runScript:", "removeChapters", "preset.identifier.x"}) {
        record->valueForKeyPath(QString::fromLatin1(missing), &found);
        EXPECT_FALSE(found) << missing;
    }
}

TEST(RuleRecord, SetsWithCoercionAndRecordsOperations)
{
    VLRuleRecord record;
    QString error;
    // Numbers may arrive as doubles, as 6.0 does here, and are stored as whole numbers.
    EXPECT_TRUE(record.setValueForKeyPath(6.0, QStringLiteral("self.metaData.seasonNumber"), &error));
    EXPECT_EQ(record.metaData()->seasonNumber(), 6u);
    // An invalid value resets a numeric key to 0 and is not refused.
    EXPECT_TRUE(record.setValueForKeyPath(QVariant(), QStringLiteral("metaData.episodeNumber"), &error));
    EXPECT_EQ(record.metaData()->episodeNumber(), 0u);
    EXPECT_TRUE(record.setValueForKeyPath(QStringLiteral("VLPresetUpdate"), QStringLiteral("presetWithIdentifier"), &error));
    bool found = false;
    // The key written above is for setting only; its effect is read back through the preset.
    EXPECT_EQ(record.valueForKeyPath(QStringLiteral("preset.identifier"), &found), QStringLiteral("VLPresetUpdate"));
    EXPECT_TRUE(record.setValueForKeyPath(1, QStringLiteral("optimize"), &error));
    // The number 1 is stored as a boolean, not kept as a number.
    EXPECT_EQ(record.valueForKeyPath(QStringLiteral("optimize"), &found), QVariant(true));
    // A key that can be read is not always one that can be set.
    EXPECT_FALSE(record.setValueForKeyPath(1, QStringLiteral("videoWidth"), &error));
    EXPECT_FALSE(record.setValueForKeyPath(1, QStringLiteral("nosuch"), &error));

    EXPECT_TRUE(record.respondsToOperation(QStringLiteral("removeChapters")));
    // The trailing colon is part of the name and marks an operation that takes an argument.
    EXPECT_TRUE(record.respondsToOperation(QStringLiteral("limitArtworkSize:")));
    EXPECT_TRUE(record.respondsToOperation(QStringLiteral("addToiTunes")));
    // This one is a key to set, so it does not count as an operation.
    EXPECT_FALSE(record.respondsToOperation(QStringLiteral("presetWithIdentifier")));
    EXPECT_TRUE(record.performOperation(QStringLiteral("removeChapters"), QVariant(), &error));
    EXPECT_TRUE(record.performOperation(QStringLiteral("downloadSubtitles:"), QStringLiteral("de"), &error));
    // The colon form needs an argument. The refused call is not recorded, which is why the count
    // below stays at two.
    EXPECT_FALSE(record.performOperation(QStringLiteral("downloadSubtitles:"), QVariant(), &error));
    ASSERT_EQ(record.operations().size(), 2);
    // Operations keep the order of their calls, so the subtitles come second.
    EXPECT_EQ(record.operations()[1].argument, QStringLiteral("de"));

    const QJsonObject json = record.toJsonObject();
    EXPECT_EQ(json.value(QStringLiteral("metaData")).toObject().value(QStringLiteral("seasonNumber")).toInt(), 6);
    // The episode number was reset to 0 earlier, and such a value is left out of the JSON.
    EXPECT_FALSE(json.value(QStringLiteral("metaData")).toObject().contains(QStringLiteral("episodeNumber")));
}

} // namespace
