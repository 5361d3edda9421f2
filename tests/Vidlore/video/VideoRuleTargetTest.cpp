// A video as the rules read and change it: values in their own types, the
// writable options and tags, and the operations of the rule actions.
#include "core/video/VLVideo.h"
#include "core/video/VLVideoRuleTarget.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLPreset.h>

#include <QDateTime>
#include <QUrl>

#include <gtest/gtest.h>

TEST(VideoRuleTarget, ReadsValuesInTheirOwnTypes)
{
    const auto video = VLVideo::init();
    // The year of this date shows up again in the expected title, "Heat (1995)".
    const QDateTime released(QDate(1995, 12, 15), QTime(12, 0), Qt::UTC);
    video->metaData()->setName(QStringLiteral("Heat"));
    video->metaData()->setReleaseDate(released);
    video->setDestination(QUrl::fromLocalFile(QStringLiteral("/out")));
    VLVideoRuleTarget target(*video);

    struct Case {
        const char *keyPath;
        QVariant expected;
    };
    // The "self." prefix is optional, as the second row shows. A key whose value is nil or empty
    // still counts as found, which sets "track" apart from an unknown key.
    const Case cases[] = {
        {"metaData.name", QStringLiteral("Heat")},
        {"self.metaData.releaseDate", released},
        {"destination", QUrl::fromLocalFile(QStringLiteral("/out"))},
        {"preset.identifier", QString::fromLatin1(VLPresetPassthrough)},
        {"title", QStringLiteral("Heat (1995)")},
        {"optimize", false},
        // No library track: nil, which "track == 0" rules test.
        {"track", QVariant()},
        {"trackMetadata.name", QString()},
    };
    for (const Case &c : cases) {
        bool found = false;
        const QVariant value = target.valueForKeyPath(QString::fromLatin1(c.keyPath), &found);
        EXPECT_TRUE(found) << c.keyPath;
        EXPECT_EQ(value, c.expected) << c.keyPath;
    }
    // Starts as true, so the call has to clear it for an unknown key.
    bool found = true;
    target.valueForKeyPath(QStringLiteral("noSuchKey"), &found);
    EXPECT_FALSE(found);
    // A path cannot go on below a plain string.
    target.valueForKeyPath(QStringLiteral("metaData.name.length"), &found);
    EXPECT_FALSE(found);
}

TEST(VideoRuleTarget, SetsOptionsTagsAndPresetOrFails)
{
    const auto video = VLVideo::init();
    VLVideoRuleTarget target(*video);
    QString error;
    // The number 1 is taken for a boolean option.
    EXPECT_TRUE(target.setValueForKeyPath(QVariant(1), QStringLiteral("self.autostart"), &error));
    EXPECT_TRUE(video->autostart());
    // A plain path is turned into a file URL.
    EXPECT_TRUE(target.setValueForKeyPath(QStringLiteral("/movies/out"), QStringLiteral("self.destination"), &error));
    EXPECT_EQ(video->destination(), QUrl::fromLocalFile(QStringLiteral("/movies/out")));
    EXPECT_TRUE(target.setValueForKeyPath(QVariant(), QStringLiteral("self.destination"), &error));
    EXPECT_TRUE(video->destination().isEmpty()) << "nil puts the output beside the source";
    // Also prepares the content rating checks at the end, which depend on the kind of the video.
    EXPECT_TRUE(target.setValueForKeyPath(QVariant(qlonglong(10)), QStringLiteral("self.metaData.videoKind"), &error));
    EXPECT_EQ(video->metaData()->videoKind(), 10);
    // This key is for writing a preset by its identifier; the result is read back through
    // presetIdentifier.
    EXPECT_TRUE(target.setValueForKeyPath(QString::fromLatin1(VLPresetUpdate), QStringLiteral("self.presetWithIdentifier"),
                                          &error));
    EXPECT_EQ(video->presetIdentifier(), QString::fromLatin1(VLPresetUpdate));

    // Unknown presets, read-only values and unknown keys are errors.
    for (const char *keyPath : {"self.presetWithIdentifier", "self.title", "self.noSuchKey", "self.metaData"}) {
        // Cleared in each round, so the message must come from this call and not from the key path
        // before it.
        error.clear();
        EXPECT_FALSE(target.setValueForKeyPath(QStringLiteral("x"), QString::fromLatin1(keyPath), &error)) << keyPath;
        EXPECT_FALSE(error.isEmpty()) << keyPath;
    }
    // The refused identifier "x" left the earlier preset in place.
    EXPECT_EQ(video->presetIdentifier(), QString::fromLatin1(VLPresetUpdate));

    // A rating the catalogue does not hold for the video (a TV show of the
    // US, above) is refused as over D-Bus; one it holds is taken.
    error.clear();
    EXPECT_FALSE(target.setValueForKeyPath(QVariant(999999), QStringLiteral("self.metaData.contentRating"), &error));
    // The message names the refused number, so the user of a rule can tell which value was wrong.
    EXPECT_TRUE(error.contains(QStringLiteral("999999"))) << error.toStdString();
    EXPECT_TRUE(target.setValueForKeyPath(QVariant(700), QStringLiteral("self.metaData.contentRating"), &error));
    EXPECT_EQ(video->metaData()->contentRating(), 700u);
}

TEST(VideoRuleTarget, PerformsTheRuleActionsOperations)
{
    const auto video = VLVideo::init();
    // Gives the removal something to remove; a new video's empty list would pass without any work
    // done.
    video->chapters()->addChapterWithTimestamp(QStringLiteral("One"), VLTime::zero());
    VLVideoRuleTarget target(*video);
    QString error;
    // Names follow the selector style: a closing colon marks an operation that takes an argument,
    // as "downloadSubtitles:" does and "removeChapters" does not.
    EXPECT_TRUE(target.respondsToOperation(QStringLiteral("removeChapters")));
    EXPECT_TRUE(target.performOperation(QStringLiteral("removeChapters"), QVariant(), &error));
    EXPECT_TRUE(video->chapters()->chapters().isEmpty());
    EXPECT_TRUE(target.performOperation(QStringLiteral("downloadSubtitles:"), QStringLiteral("de"), &error));
    // The language is noted on the video as wanted, which can be checked here without any
    // download.
    EXPECT_EQ(video->wantedSubtitleLanguages(), QStringList{QStringLiteral("de")});
    // An argument where none is taken, and none where one is needed.
    EXPECT_FALSE(target.performOperation(QStringLiteral("removeChapters"), QStringLiteral("x"), &error));
    // The colon form needs its argument, so nil is refused instead of being read as an empty
    // language.
    EXPECT_FALSE(target.performOperation(QStringLiteral("downloadSubtitles:"), QVariant(), &error));
    // An unknown name is answered with false even though it has the form of an operation with an
    // argument.
    EXPECT_FALSE(target.respondsToOperation(QStringLiteral("deleteEverything:")));
}
