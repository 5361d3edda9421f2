/*
 * Checks which track jobs a VLJob sets up for real movies, without starting the job. The tests
 * have ffmpeg make a one-second movie in a temporary folder, open it through VLMovie, build a job
 * from a preset and compare the type and destination track of the jobs by position. The checks
 * count on the video being job 0 and the audio jobs following it. The last test gets its plan from
 * the command-line tool and reads it back as JSON.
 */
#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/VLVideoTrack.h>

#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// A one-second H.264 video with one audio track made from `audioSource`
// (a lavfi source) and the given audio encoder arguments.
QString makeMovie(const vltest::TempDir &dir, const QString &name, const QString &audioSource,
                  const QStringList &audioArguments)
{
    const QString path = dir.path(name);
    // The noise sources have no end of their own, so "-t 1" after the inputs is what stops the
    // output. The pixel format is set because testsrc delivers RGB, and the High profile takes no
    // 4:4:4 video.
    const QStringList arguments = QStringList{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1",
                                              "-f", "lavfi", "-i", audioSource, "-t", "1",
                                              "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-profile:v", "high"}
        + audioArguments + QStringList{path};
    // An empty path stands for a failed ffmpeg run, which a test can catch with isEmpty() before
    // it plans anything.
    return vltest::ffmpeg(arguments) ? path : QString();
}

// Gives null when the movie cannot be opened; otherwise the job gets a preset freshly made from
// the identifier.
std::shared_ptr<VLJob> plan(const QString &path, const QString &presetIdentifier)
{
    VLError error;
    const auto movie = VLMovie::initWithURL(QUrl::fromLocalFile(path), &error);
    if (!movie)
        return nullptr;
    return VLJob::initWithMovie(movie, std::make_shared<VLPreset>(presetIdentifier));
}

std::shared_ptr<VLAudioTrack> audioAt(const VLJob &job, qsizetype index)
{
    // The job found at the index is dereferenced at once, so a test has to check the size of
    // tracks() first. The cast gives null when the destination is not an audio track.
    return std::dynamic_pointer_cast<VLAudioTrack>(job.tracks().value(index)->destination());
}

// Copies the one noise channel into the six channels of a 5.1 layout, so the audio encoder is
// given true surround input.
const QString kSurround = QStringLiteral("anoisesrc=r=48000:c=pink:a=0.3,pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0");

QString stereoNoise(int rate)
{
    // The rate replaces %1, so 96000 gives "anoisesrc=r=96000" and so on, with the one noise
    // channel copied to left and right.
    return QStringLiteral("anoisesrc=r=%1:c=pink:a=0.5,pan=stereo|c0=c0|c1=c0").arg(rate);
}

} // namespace

TEST(JobPlanTest, SurroundAC3GetsAStereoCompanionOrIsReplacedByIt)
{
    vltest::TempDir dir;
    const QString path = makeMovie(dir, "ac3.mp4", kSurround, {"-c:a", "ac3", "-b:a", "448k"});
    ASSERT_FALSE(path.isEmpty());

    // For this preset the six-channel AC-3 is copied, and a stereo AAC track encoded from it is
    // put in front: video, stereo, surround.
    const auto hd = plan(path, QString::fromLatin1(VLPresetApple1080p));
    ASSERT_TRUE(hd);
    ASSERT_EQ(hd->tracks().size(), 3);
    // The source video is H.264 already, yet this preset has it encoded again.
    EXPECT_EQ(hd->tracks()[0]->type(), VLTrackJobTypeEncode);
    EXPECT_EQ(hd->tracks()[0]->destination()->codec_id(), AV_CODEC_ID_H264);
    EXPECT_TRUE(hd->tracks()[0]->destination()->enabled());
    const auto stereo = audioAt(*hd, 1);
    EXPECT_EQ(hd->tracks()[1]->type(), VLTrackJobTypeEncode);
    EXPECT_EQ(stereo->name(), QStringLiteral("Stereo Audio"));
    EXPECT_EQ(stereo->codec_id(), AV_CODEC_ID_AAC);
    EXPECT_EQ(stereo->channels(), 2);
    EXPECT_EQ(stereo->bitrate(), 160000u);
    EXPECT_TRUE(stereo->enabled());
    const auto surround = audioAt(*hd, 2);
    EXPECT_EQ(hd->tracks()[2]->type(), VLTrackJobTypePassthrough);
    EXPECT_EQ(surround->name(), QStringLiteral("Surround Audio"));
    EXPECT_EQ(surround->codec_id(), AV_CODEC_ID_AC3);
    // Just one of the two audio tracks may be enabled. The disabled surround track refers to the
    // stereo one as its fallback, compared here as the same object and not by its values.
    EXPECT_FALSE(surround->enabled());
    EXPECT_EQ(surround->fallback_track(), stereo);

    // With the 480p preset the same source keeps no surround track: the stereo track stands alone,
    // at 128000 instead of 160000 bits per second.
    const auto sd = plan(path, QString::fromLatin1(VLPresetApple480p));
    ASSERT_EQ(sd->tracks().size(), 2);
    EXPECT_EQ(audioAt(*sd, 1)->bitrate(), 128000u);
    EXPECT_EQ(audioAt(*sd, 1)->codec_id(), AV_CODEC_ID_AAC);
    EXPECT_TRUE(audioAt(*sd, 1)->enabled());
}

TEST(JobPlanTest, SurroundAACIsEncodedToStereoAndAC3)
{
    vltest::TempDir dir;
    const QString path = makeMovie(dir, "aac51.mp4", kSurround, {"-c:a", "aac"});
    ASSERT_FALSE(path.isEmpty());
    const auto job = plan(path, QString::fromLatin1(VLPresetApple1080p));
    ASSERT_EQ(job->tracks().size(), 3);
    const auto stereo = audioAt(*job, 1), surround = audioAt(*job, 2);
    // Unlike the AC-3 source, surround AAC is not copied, so both audio jobs encode from the one
    // source track.
    EXPECT_EQ(job->tracks()[2]->type(), VLTrackJobTypeEncode);
    EXPECT_EQ(surround->codec_id(), AV_CODEC_ID_AC3);
    EXPECT_EQ(surround->bitrate(), 640000u);
    EXPECT_EQ(surround->channels(), 6);
    // 0x60F has bits 0 to 3, 9 and 10 set, six in all, which agrees with the six channels: front
    // left, right and centre, LFE, and the two side channels.
    EXPECT_EQ(surround->channel_layout(), 0x60Fu);
    EXPECT_FALSE(surround->enabled());
    EXPECT_EQ(surround->fallback_track(), stereo);
    EXPECT_TRUE(stereo->enabled());
}

TEST(JobPlanTest, CompanionRatesStayWithinWhatTheEncodersTake)
{
    vltest::TempDir dir;
    struct Case {
        const char *name;
        QString source;
        QStringList audio;
        uint32_t stereoRate;
        uint32_t surroundRate; // 0: no surround companion
    };
    // Rates above 48 kHz are halved: 96000 becomes 48000 and 64000 becomes 32000. The stereo track
    // of the 24 kHz source keeps its rate, since AAC takes it.
    const Case cases[] = {
        {"96k.mp4", stereoNoise(96000), {"-c:a", "aac", "-b:a", "192k"}, 48000, 0},
        {"64k.mp4", stereoNoise(64000), {"-c:a", "aac", "-b:a", "192k"}, 32000, 0},
        // FFmpeg's AC-3 encoder refuses 24 kHz; the surround track gets 32 kHz.
        {"24k51.mkv", QStringLiteral("anoisesrc=r=24000:c=pink:a=0.3,pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0"),
         {"-c:a", "aac"}, 24000, 32000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = makeMovie(dir, c.name, c.source, c.audio);
        ASSERT_FALSE(path.isEmpty());
        const auto job = plan(path, QString::fromLatin1(VLPresetApple1080p));
        // Two jobs are enough to look at the stereo track; the exact count of three is asserted
        // only where a surround track is expected at index 2.
        ASSERT_GE(job->tracks().size(), 2);
        EXPECT_EQ(audioAt(*job, 1)->sample_rate(), c.stereoRate);
        if (c.surroundRate) {
            ASSERT_EQ(job->tracks().size(), 3);
            EXPECT_EQ(audioAt(*job, 2)->sample_rate(), c.surroundRate);
        }
    }
}

TEST(JobPlanTest, StereoAboveThePresetRateIsReEncoded)
{
    vltest::TempDir dir;
    // The preset's stereo rate is 160000: a 192k source lies above it and is encoded down to it,
    // while a 96k source lies below and is copied.
    for (const auto &[rate, passes] : {std::pair{"192k", false}, std::pair{"96k", true}}) {
        SCOPED_TRACE(rate);
        const QString path = makeMovie(dir, QStringLiteral("stereo%1.mp4").arg(QLatin1String(rate)), stereoNoise(48000),
                                       {"-c:a", "aac", "-b:a", rate});
        const auto job = plan(path, QString::fromLatin1(VLPresetApple1080p));
        ASSERT_EQ(job->tracks().size(), 2);
        EXPECT_EQ(job->tracks()[1]->type(), passes ? VLTrackJobTypePassthrough : VLTrackJobTypeEncode);
        if (!passes) {
            EXPECT_EQ(audioAt(*job, 1)->bitrate(), 160000u);
        }
        EXPECT_TRUE(audioAt(*job, 1)->enabled());
    }
}

TEST(JobPlanTest, PassedThroughH264IsCappedAtThePresetsProfileAndLevel)
{
    vltest::TempDir dir;
    const QString path = makeMovie(dir, "h264.mp4", stereoNoise(48000), {"-c:a", "aac", "-b:a", "96k"});
    VLError error;
    const auto movie = VLMovie::initWithURL(QUrl::fromLocalFile(path), &error);
    ASSERT_TRUE(movie);
    // The profile and level are set on a copy of the passthrough preset. The source was encoded as
    // High, which is 100 in H.264, so 77 has to come from the preset and not from the source.
    auto custom = VLPreset(QString::fromLatin1(VLPresetPassthrough)).copy();
    custom->setProfile(77);
    custom->setLevel(31);
    const auto job = VLJob::initWithMovie(movie, custom);
    ASSERT_EQ(job->tracks().size(), 2);
    EXPECT_EQ(job->tracks()[0]->type(), VLTrackJobTypePassthrough);
    const auto video = std::dynamic_pointer_cast<VLVideoTrack>(job->tracks()[0]->destination());
    EXPECT_EQ(video->profile(), 77);
    // Such a small, slow picture may well need a lower level than the cap, so only the upper bound
    // is checked.
    EXPECT_LE(video->level(), 31);
    // The job holds the very preset it was given, not a copy.
    EXPECT_EQ(job->preset(), custom);
    EXPECT_FALSE(job->use64BitData());
}

TEST(JobPlanTest, UpdatePresetOnMatroskaFallsBackToPassthrough)
{
    vltest::TempDir dir;
    const QString path = makeMovie(dir, "update.mkv", stereoNoise(48000), {"-c:a", "aac", "-b:a", "96k"});
    // The capture has to exist before plan() is called, because the warning is logged while the
    // job is being set up.
    vltest::LogCapture log;
    const auto job = plan(path, QString::fromLatin1(VLPresetUpdate));
    ASSERT_TRUE(job);
    EXPECT_TRUE(log.contains(QStringLiteral("Can not apply update preset, using Apple compatible instead!"),
                             VLLogFlagWarning));
    EXPECT_EQ(job->preset()->identifier(), QLatin1String(VLPresetPassthrough));
    for (const auto &trackJob : job->tracks())
        EXPECT_NE(trackJob->type(), VLTrackJobTypeKeep);

    // An MP4 is kept as it is.
    const QString mp4 = makeMovie(dir, "update.mp4", stereoNoise(48000), {"-c:a", "aac", "-b:a", "96k"});
    const auto update = plan(mp4, QString::fromLatin1(VLPresetUpdate));
    ASSERT_EQ(update->tracks().size(), 2);
    EXPECT_EQ(update->preset()->identifier(), QLatin1String(VLPresetUpdate));
    for (const auto &trackJob : update->tracks()) {
        EXPECT_EQ(trackJob->type(), VLTrackJobTypeKeep);
        // A kept track stays under the ID it has in the source.
        EXPECT_EQ(trackJob->destination()->trackID(), trackJob->source()->trackID());
    }
}

TEST(JobPlanTest, ToolPrintsThePlanWithReferencesAsIndexes)
{
    vltest::TempDir dir;
    const QString path = makeMovie(dir, "tool.mp4", kSurround, {"-c:a", "ac3", "-b:a", "448k"});
    const vltest::ProcessResult result =
        vltest::runTool({"plan", "--preset", QString::fromLatin1(VLPresetApple1080p), path});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    // Output that is not valid JSON gives an empty object, so the checks below fail instead of
    // crashing.
    const QJsonObject plan = QJsonDocument::fromJson(result.out).object();
    EXPECT_EQ(plan["preset"].toString(), QStringLiteral("VLPresetApple1080p"));
    const QJsonArray tracks = plan["tracks"].toArray();
    ASSERT_EQ(tracks.size(), 3);
    EXPECT_EQ(tracks[0].toObject()["class"].toString(), QStringLiteral("VLVideoTrack"));
    EXPECT_EQ(tracks[1].toObject()["type"].toString(), QStringLiteral("encode"));
    EXPECT_EQ(tracks[2].toObject()["type"].toString(), QStringLiteral("passthrough"));
    // In memory the fallback is a pointer to a track; the tool prints the position of that track
    // in the array, here 1 for the stereo one.
    EXPECT_EQ(tracks[2].toObject()["fallback_track"].toInt(), 1);
    EXPECT_EQ(tracks[2].toObject()["enabled"].toBool(), false);
}
