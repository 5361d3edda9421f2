/*
 * Checks a video through its public surface: key path values, change signals, track removals, file
 * size, scripting codes, artwork scaling and scripts. Tests that need a real file build a small
 * movie with FFmpeg in the fixture's temporary folder and open it with openVideo, which waits for
 * the video to become editable; the others start from an empty VLVideo::init(). Scripts run beside
 * the test, so they report by writing a file that the test polls. The folder of saved scripts is
 * looked up under the XDG_STATE_HOME that the fixture sets for each test.
 */
#include "VideoTestSupport.h"

#include "base/images/VLImageScaling.h"
#include "core/video/VLKeyPath.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/VLTrackJob.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>

#include "rules/store/VLRulesController.h"

#include <QJsonArray>
#include <QJsonObject>

#include <atomic>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

// POSIX leaves the declaration of this variable to the program. It is handed to posix_spawn so
// that the children inherit the environment.
extern char **environ;

namespace {

class VideoPropertiesTest : public VideoFixture {
protected:
    // A key path that is not found is reported here and the caller goes on, so a mistyped path
    // fails even where the expected text is empty.
    static QString text(const VLVideo &video, const char *keyPath)
    {
        bool found = false;
        const QVariant value = VLKeyPath::value(video, QString::fromLatin1(keyPath), &found);
        EXPECT_TRUE(found) << keyPath;
        return value.toString();
    }

    // Reads the job's output tracks, not the language list of the movie. Track jobs without a
    // destination are skipped, and a language occurs once per track, in job order.
    static QStringList destinationLanguages(const VLVideo &video, VLTrack::MediaType type)
    {
        QStringList languages;
        for (const auto &trackJob : video.job()->tracks()) {
            if (trackJob->destination() && trackJob->destination()->mediaType() == type)
                languages.append(trackJob->destination()->language());
        }
        return languages;
    }
};

// One record and the texts derived from it. The release date is ISO text, so setting it also
// exercises the conversion from a string; an empty string means no date, and 0 means no season or
// episode number.
struct TitleCase {
    const char *label;
    qint64 kind;
    const char *name;
    const char *show;
    const char *releaseDate;
    quint64 season;
    quint64 episode;
    const char *title;
    const char *imageTitle;
    const char *imageSubtitle;
};

// The script action of an active rule runs once per opened video, also while
// other threads start processes (as conversions do): the script file is never
// held open for writing by a concurrent fork when it is run.
TEST_F(VideoPropertiesTest, ScriptRuleRunsOncePerVideoBesideStartingProcesses)
{
    const QString file = makeMovie(QStringLiteral("Film.mkv"));
    ASSERT_FALSE(file.isEmpty());
    const QString out = path(QStringLiteral("runs.txt"));
    VLError error;
    // The predicate holds for any video. Each run appends one line to the output file, so the
    // number of newlines is the number of runs.
    const auto rule = VLRule::ruleWithDictionary(
        QJsonObject{{"active", true}, {"description", "script"}, {"predicate", "1 == 1"}, {"state", "VideoLoaded"},
                    {"rows", QJsonArray{QJsonObject{{"type", "script"},
                                                    {"value", QStringLiteral("#!/bin/sh\necho \"$2\" >> '%1'\n").arg(out)}}}}},
        &error);
    ASSERT_TRUE(rule);
    {
        // The store lives only in this block: the rule has to reach the videos opened below
        // without this object.
        VLRulesController store;
        ASSERT_TRUE(store.saveRules({rule}, &error)) << error.description().toStdString();
    }

    // Eight threads that keep starting short processes.
    std::atomic<bool> stop{false};
    std::vector<std::thread> spawners;
    for (int i = 0; i < 8; ++i) {
        spawners.emplace_back([&stop] {
            // The argument list takes pointers to non-const char, so the name is a local array
            // instead of a string literal.
            char program[] = "/bin/true";
            char *const arguments[] = {program, nullptr};
            while (!stop) {
                pid_t child = 0;
                // Each child is waited for before the next one starts; otherwise ended processes
                // would pile up as zombies. Every thread thus has at most one child at a time.
                if (::posix_spawn(&child, program, nullptr, nullptr, arguments, environ) == 0)
                    ::waitpid(child, nullptr, 0);
            }
        });
    }
    constexpr int Videos = 50;
    std::vector<std::shared_ptr<VLVideo>> videos;
    for (int i = 0; i < Videos; ++i) {
        // The vector keeps the videos alive until the scripts have run, since these run after
        // openVideo has returned.
        videos.push_back(openVideo(file));
        ASSERT_TRUE(videos.back());
    }
    // Opens the file anew on each call to see what was appended since. Until the first script has
    // created it, the count is 0.
    const auto lines = [&out] {
        QFile runs(out);
        return runs.open(QIODevice::ReadOnly) ? runs.readAll().count('\n') : 0;
    };
    // Waits for at least 50 lines, so a surplus line does not turn into a timeout; the exact
    // number is compared below.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("lines() >= Videos"), [&] { return lines() >= Videos; })) << lines();
    // Must be set before the joins, as the threads loop until they see it.
    stop = true;
    for (std::thread &spawner : spawners)
        spawner.join();
    // Fewer than 50 lines means a lost run, more means that a video ran its script twice.
    EXPECT_EQ(lines(), Videos);
    // Every saved script is gone once it ran.
    const QDir scripts(qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/vidlore/scripts"));
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("scripts.entryList(QDir::Files).isEmpty()"), [&] { return scripts.entryList(QDir::Files).isEmpty(); }));
    // Saves an empty list over the rule, so that it is not left in the store after this test.
    VLRulesController().saveRules({}, nullptr);
}

} // namespace

TEST_F(VideoPropertiesTest, TitleTextsFollowTheRecordThroughKeyPaths)
{
    // A title is the show, or else the name with the year. The subtitle prefers the numbers to the
    // year: "season only" has a date in 2001 but gives "Season 2". Season 0 with an episode reads
    // "Specials", while season 0 and episode 0 count as no numbers and fall back to the year.
    const TitleCase cases[] = {
        {"movie with date", 9, "Heat", "", "1995-06-15T12:00:00", 0, 0, "Heat (1995)", "Heat", "1995"},
        {"movie without date", 9, "Heat", "", "", 0, 0, "Heat", "Heat", ""},
        {"no name", 9, "", "", "", 0, 0, "(Unknown)", "", ""},
        {"episode", 10, "Pilot", "Show", "", 2, 3, "Show", "Show", "Season 2, Episode 3"},
        {"season only", 10, "Pilot", "Show", "2001-01-01T12:00:00", 2, 0, "Show", "Show", "Season 2"},
        {"specials", 10, "Pilot", "Show", "", 0, 3, "Show", "Show", "Specials, Episode 3"},
        {"episode without numbers", 10, "Pilot", "", "2001-01-01T12:00:00", 0, 0, "Pilot (2001)", "Pilot", "2001"},
    };
    for (const TitleCase &c : cases) {
        const auto video = VLVideo::init();
        for (const auto &[key, value] :
             {std::pair{"metaData.videoKind", QVariant(c.kind)}, std::pair{"metaData.name", QVariant(c.name)},
              std::pair{"metaData.show", QVariant(c.show)}, std::pair{"metaData.releaseDate", QVariant(c.releaseDate)},
              std::pair{"metaData.seasonNumber", QVariant(c.season)},
              std::pair{"metaData.episodeNumber", QVariant(c.episode)}}) {
            QString error;
            // Empty strings and zeros are set as well, so the setter has to accept an empty
            // release date.
            ASSERT_TRUE(VLKeyPath::setValue(*video, QString::fromLatin1(key), value, &error)) << key << error.toStdString();
        }
        EXPECT_EQ(text(*video, "title"), QString::fromUtf8(c.title)) << c.label;
        EXPECT_EQ(text(*video, "imageTitle"), QString::fromUtf8(c.imageTitle)) << c.label;
        EXPECT_EQ(text(*video, "imageSubtitle"), QString::fromUtf8(c.imageSubtitle)) << c.label;
        // Kind 10 is the one that counts as a TV show, even in the row that has neither show nor
        // numbers.
        EXPECT_EQ(VLKeyPath::value(*video, QStringLiteral("isTVShow")).toBool(), c.kind == 10) << c.label;
    }
}

TEST_F(VideoPropertiesTest, DependentTitlesSignalRecordChangesAndReplacedRecords)
{
    const auto video = VLVideo::init();
    int titles = 0;
    int subtitles = 0;
    // A direct connection runs the counter inside the emitting call, so the checks can read it
    // right after a setter without an event loop.
    QObject::connect(video.get(), &VLVideo::titleChanged, video.get(), [&] { ++titles; }, Qt::DirectConnection);
    QObject::connect(video.get(), &VLVideo::imageSubtitleChanged, video.get(), [&] { ++subtitles; }, Qt::DirectConnection);

    // The name is part of the title but not of the subtitle, so just one counter moves.
    video->metaData()->setName(QStringLiteral("Heat"));
    EXPECT_EQ(titles, 1);
    EXPECT_EQ(subtitles, 0);
    video->metaData()->setSeasonNumber(2);
    EXPECT_EQ(subtitles, 1);

    // After the editors replace the record, the new one is observed and the
    // old one no longer is.
    const std::shared_ptr<VLMetaData> old = video->metaData();
    video->loadMetadataFromFile();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("video->metaData() != old"), [&] { return video->metaData() != old; }));
    // Replacing the record may signal by itself, so the count is taken afresh here and not assumed
    // to be still 1.
    const int before = titles;
    old->setName(QStringLiteral("Old"));
    EXPECT_EQ(titles, before);
    video->metaData()->setName(QStringLiteral("New"));
    EXPECT_EQ(titles, before + 1);
}

TEST_F(VideoPropertiesTest, TrackValuesAndRemovalsFollowLanguagesChannelsAndCodecs)
{
    // French stereo AAC, unlabelled 5.1 AC-3, English 5.1 AAC and two subtitles.
    const QString file = path(QStringLiteral("Tracks.mp4"));
    // The -map options fix the stream order: video, three audio tracks, two subtitles. The index
    // in options such as -c:a:1 counts the audio streams of the output from 0, so 1 is the AC-3
    // track. "-ac 6" turns the sine tone into 5.1 channels.
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
                                "-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i", "sine=duration=1",
                                "-f", "lavfi", "-i", "sine=duration=1",
                                "-i", writeFile(QStringLiteral("a.srt"), srt(QStringLiteral("Hallo"))),
                                "-i", writeFile(QStringLiteral("b.srt"), srt(QStringLiteral("Hello"))),
                                "-map", "0", "-map", "1", "-map", "2", "-map", "3", "-map", "4", "-map", "5",
                                "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                "-c:a:0", "aac", "-ac:a:0", "2", "-metadata:s:a:0", "language=fre",
                                "-c:a:1", "ac3", "-ac:a:1", "6", "-metadata:s:a:1", "language=und",
                                "-c:a:2", "aac", "-ac:a:2", "6", "-metadata:s:a:2", "language=eng",
                                "-c:s", "mov_text", "-metadata:s:s:0", "language=ger", "-metadata:s:s:1", "language=eng",
                                file}));
    const auto video = openVideo(file);
    ASSERT_TRUE(video);
    const QStringList audio = VLKeyPath::value(*video, QStringLiteral("audioTrackLanguages")).toStringList();
    // Three tracks give four entries, because the list ends with an extra "und". The size is
    // asserted before the entries are indexed.
    ASSERT_EQ(audio.size(), 4) << audio.join(',').toStdString();
    const QString french = audio[0];
    const QString english = audio[2];
    // The reader may give the unlabelled track a default language.
    const QString unlabelled = audio[1];
    EXPECT_EQ(audio[3], QStringLiteral("und"));
    // Surround is judged by the channels here: the stereo French track is missing, the 5.1 AAC is
    // included, and the closing "und" is there again.
    EXPECT_EQ(video->surroundAudioTrackLanguages(), (QStringList{unlabelled, english, "und"}));
    const QStringList subtitles = video->subtitleTrackLanguages();
    // Two subtitle tracks plus the closing "und".
    ASSERT_EQ(subtitles.size(), 3);
    EXPECT_EQ(subtitles[2], QStringLiteral("und"));
    EXPECT_EQ(video->naturalSize(), QSizeF(64, 48));
    EXPECT_EQ(VLKeyPath::value(*video, QStringLiteral("videoWidth")).toDouble(), 64.0);
    EXPECT_EQ(VLKeyPath::value(*video, QStringLiteral("originalFilename")).toString(), QStringLiteral("Tracks.mp4"));
    EXPECT_EQ(VLKeyPath::value(*video, QStringLiteral("originalPath")).toString(), QFileInfo(file).absolutePath());
    EXPECT_GT(video->bitrate(), 0.0);

    // The 5.1 AAC counts as surround above but is kept: only AC-3 and E-AC-3 go.
    const auto audioDestinations = [&video](bool surroundCodec) {
        QStringList languages;
        for (const auto &trackJob : video->job()->tracks()) {
            const auto track = trackJob->destination();
            if (track && track->mediaType() == VLTrack::MediaType::Audio
                && (track->codec_id() == AV_CODEC_ID_AC3 || track->codec_id() == AV_CODEC_ID_EAC3) == surroundCodec)
                languages.append(track->language());
        }
        return languages;
    };
    const QStringList kept = audioDestinations(false);
    // Without an AC-3 output at the start, the empty list after the removal would prove nothing.
    // The next line does the same for French.
    ASSERT_FALSE(audioDestinations(true).isEmpty());
    ASSERT_TRUE(kept.contains(french));
    video->removeSurroundAudio();
    EXPECT_TRUE(audioDestinations(true).isEmpty());
    EXPECT_EQ(audioDestinations(false), kept);
    video->removeAudioTracks(french);
    // removeAll drops every French entry, as the removal by language must, and leaves the order of
    // the rest.
    QStringList expected = kept;
    expected.removeAll(french);
    EXPECT_EQ(audioDestinations(false), expected);

    const QStringList subtitleDestinations = destinationLanguages(*video, VLTrack::MediaType::Subtitle);
    // Subtitle outputs are not taken for granted; where the job has none, the removals are not
    // tried.
    if (!subtitleDestinations.isEmpty()) {
        video->removeSubtitleTracks(subtitleDestinations.first());
        EXPECT_FALSE(destinationLanguages(*video, VLTrack::MediaType::Subtitle).contains(subtitleDestinations.first()));
        video->removeSubtitles();
        EXPECT_TRUE(destinationLanguages(*video, VLTrack::MediaType::Subtitle).isEmpty());
    }
    // The movie's own list is unchanged by the job's removals.
    EXPECT_EQ(video->audioTrackLanguages(), audio);
}

TEST_F(VideoPropertiesTest, FileSizeIsWholeMebibytesRoundedDown)
{
    const QString movie = makeMovie(QStringLiteral("Small.mp4"));
    ASSERT_FALSE(movie.isEmpty());
    const qint64 length = QFileInfo(movie).size();
    // One byte below a mebibyte gives 0, exactly one gives 1.
    for (const qint64 target : {qint64(1048575), qint64(1048576)}) {
        // A trailing "free" box pads the movie to the exact size.
        const QString file = path(QStringLiteral("Padded-%1.mp4").arg(target));
        QFile::copy(movie, file);
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::Append));
        const qint64 padding = target - length;
        // A box starts with a 4-byte size and a 4-byte type, so 8 bytes is the shortest padding
        // that can be written.
        ASSERT_GE(padding, 8);
        QByteArray box(padding, '\0');
        // The size field is big-endian and counts the whole box with its header. For a movie of
        // 20000 bytes and the target 1048575 it holds 1028575.
        qToBigEndian<quint32>(static_cast<quint32>(padding), box.data());
        box.replace(4, 4, "free");
        out.write(box);
        // Closing writes out what QFile still buffers; the video opened next must see the full
        // length.
        out.close();
        const auto video = openVideo(file);
        ASSERT_TRUE(video);
        EXPECT_EQ(VLKeyPath::value(*video, QStringLiteral("fileSize")).toULongLong(), target / 1048576) << target;
    }
    // A video without a file reports 0 instead of failing.
    EXPECT_EQ(VLVideo::init()->fileSize(), 0u);
}

TEST_F(VideoPropertiesTest, ScriptingCodes)
{
    // The four characters are packed with the first in the highest byte: k, Q, u, e are 6B, 51,
    // 75, 65.
    EXPECT_EQ(VLVideo::fourCharCode(QStringLiteral("kQue")), 0x6B517565u);
    EXPECT_EQ(VLVideo::fourCharCode(QStringLiteral("kITC")), 0x6B495443u);

    const auto video = openVideo(makeMovie(QStringLiteral("Movie.m4v")));
    ASSERT_TRUE(video);
    EXPECT_EQ(video->scriptStatus(), QStringLiteral("kUkn"));
    EXPECT_EQ(video->scriptProgress(), 0u);

    EXPECT_TRUE(video->setScriptPreset(QStringLiteral("kUdt")));
    EXPECT_EQ(video->presetIdentifier(), QString::fromLatin1(VLPresetUpdate));
    EXPECT_EQ(video->scriptPreset(), QStringLiteral("kUdt"));
    // A code that names no preset is refused, not taken for pass-through.
    EXPECT_FALSE(video->setScriptPreset(QStringLiteral("zzzz")));
    // Still the preset set before the refused code.
    EXPECT_EQ(video->presetIdentifier(), QString::fromLatin1(VLPresetUpdate));
    EXPECT_TRUE(video->setScriptPreset(QStringLiteral("kITC")));
    EXPECT_EQ(video->presetIdentifier(), QString::fromLatin1(VLPresetPassthrough));

    // Written code -> stored value -> code read back; a code outside the
    // scale is refused and changes nothing.
    for (const auto &[code, taken, stored, readBack] :
         {std::tuple{"0002", true, 2, "0002"}, std::tuple{"0004", true, 4, "0004"}, std::tuple{"0001", false, 4, "0004"},
          std::tuple{"kUkn", false, 4, "0004"}, std::tuple{"0000", true, 0, "0000"}}) {
        // The rows build on each other: "0001" is refused while 4 is stored, so 4 must remain and
        // "0004" is read back. Reordering the rows changes the expected values.
        EXPECT_EQ(video->setScriptAdvisoryRating(QString::fromLatin1(code)), taken) << code;
        EXPECT_EQ(video->metaData()->advisoryRating(), stored) << code;
        EXPECT_EQ(video->scriptAdvisoryRating(), QString::fromLatin1(readBack)) << code;
    }
    for (const auto &[code, taken, stored, readBack] :
         {std::tuple{"0001", true, 1, "0001"}, std::tuple{"0003", true, 3, "0003"}, std::tuple{"0004", false, 3, "0003"},
          std::tuple{"0000", true, 0, "0000"}}) {
        // This scale differs from the one above: "0001" and "0003" are taken, and "0004" is
        // refused and leaves 3.
        EXPECT_EQ(video->setScriptDefinition(QString::fromLatin1(code)), taken) << code;
        EXPECT_EQ(video->metaData()->hd(), stored) << code;
        EXPECT_EQ(video->scriptDefinition(), QString::fromLatin1(readBack)) << code;
    }
}

TEST_F(VideoPropertiesTest, ArtworkOnlyEverShrinksToAJpegAtTheGivenDpi)
{
    struct Case {
        QSize source;
        QSize expected;
        bool jpeg;
    };
    // The smaller of the two ratios decides. For 600x900 in 300x300 that is 300/900, which gives
    // 200x300. An image that already fits is neither enlarged nor encoded, and the data is empty.
    for (const Case &c : {Case{{600, 900}, {200, 300}, true}, Case{{900, 600}, {300, 200}, true},
                          Case{{200, 200}, {200, 200}, false}, Case{{200, 100}, {200, 100}, false}}) {
        QImage source(c.source, QImage::Format_RGB32);
        source.fill(Qt::darkCyan);
        const QByteArray data = VLImageScaling::jpegDataByScalingToSize(source, 300, 300, 72);
        EXPECT_EQ(!data.isEmpty(), c.jpeg) << c.source.width();
        if (c.jpeg) {
            // QBuffer wants a non-const array; the cast is sound because the reader only reads
            // from it.
            QBuffer buffer(const_cast<QByteArray *>(&data));
            QImageReader reader(&buffer);
            EXPECT_EQ(reader.format(), QByteArray("jpeg"));
            const QImage read = reader.read();
            EXPECT_EQ(read.size(), c.expected);
            // The density is kept in whole dots per metre: 72 dpi is about 2835, which gives
            // 72.009 and needs the rounding.
            EXPECT_EQ(qRound(read.dotsPerMeterX() * 0.0254), 72);
        }
        // Unlike the JPEG variant, this one returns the image at its own size when there is
        // nothing to shrink.
        EXPECT_EQ(VLImageScaling::imageByScalingToSize(source, 300, 300, 72).size(), c.expected);
    }

    const auto video = VLVideo::init();
    QImage artwork(600, 900, QImage::Format_RGB32);
    artwork.fill(Qt::red);
    video->setArtwork(artwork);
    video->limitArtworkSize(300);
    EXPECT_EQ(video->metaData()->artwork().size(), QSize(200, 300));
    // The height becomes 14 and the width follows the ratio: 14 * 600 / 900 = 9.33, so 9.
    EXPECT_EQ(VLImageScaling::imageByScalingForMenuItem(artwork).size(), QSize(9, 14));
}

TEST_F(VideoPropertiesTest, ScriptRunsWithTheVideoAsDataOnly)
{
    // The name holds a command substitution. If a shell evaluated it instead of passing it on as
    // text, a file "pwned" would appear.
    const QString file = makeMovie(QStringLiteral("$(touch pwned).mkv"));
    ASSERT_FALSE(file.isEmpty());
    const auto video = openVideo(file);
    ASSERT_TRUE(video);
    const QString out = path(QStringLiteral("out.txt"));
    const QString before = QDir::currentPath();
    // A relative "touch pwned" would write to the current folder, so that is moved to the test's
    // own folder, where the file is looked for below.
    QDir::setCurrent(m_dir.root());
    // No "#!": run with /bin/sh on the saved file.
    video->runScript(QStringLiteral("printf '%s|%s|%s' \"$VIDLORE_VIDEO_FILE\" \"$2\" \"$VIDLORE_VIDEO_OBJECT\" > '")
                     + out + QStringLiteral("'\n"));
    // The shell creates the output file empty before printf writes to it, so the wait is for
    // content and not for existence. The result is asserted only after the old folder is restored,
    // as a failed assertion leaves the test at once.
    const bool ran = vltest::waitFor(QStringLiteral("QFileInfo(out).size() > 0"), [&] { return QFileInfo(out).size() > 0; });
    QDir::setCurrent(before);
    ASSERT_TRUE(ran);
    QFile result(out);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    const QStringList parts = QString::fromUtf8(result.readAll()).split(QLatin1Char('|'));
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0], file);
    // The second script argument is the video's image UID, and the third part is its D-Bus object
    // path.
    EXPECT_EQ(parts[1], video->imageUID());
    EXPECT_TRUE(parts[2].startsWith(QStringLiteral("/org/vidlore/Vidlore/Video/")));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("pwned"))));
    // The folder that was current before is checked too, in case the script was not started in the
    // test's folder.
    EXPECT_FALSE(QFileInfo::exists(before + QStringLiteral("/pwned")));

    // The saved script is gone after the run, and its folder is private.
    const QDir scripts(qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/vidlore/scripts"));
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("scripts.entryList(QDir::Files).isEmpty()"), [&] { return scripts.entryList(QDir::Files).isEmpty(); }));
    EXPECT_EQ(QFileInfo(scripts.path()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}
