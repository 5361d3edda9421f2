/*
 * Feeds hand-made tracks to VLJobPlanner and compares the track jobs it returns. A planner is
 * built on a preset, plan() takes the source tracks and result() is read afterwards, while
 * ordered() is called on the class itself to test sorting alone. The audio cases are a table of
 * one source and the jobs expected from it, in order.
 */
#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/job/VLJobPlanner.h>

#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

// The planner on tracks made in memory: no file, no thread.

namespace {

// Tracks start out enabled, so a disabled destination in a plan is the planner's doing.
std::shared_ptr<VLAudioTrack> audio(int codec, int channels, uint32_t sampleRate, uint32_t bitrate,
                                    const QString &language = QStringLiteral("eng"))
{
    auto track = std::make_shared<VLAudioTrack>();
    track->setCodec_id(codec);
    track->setChannels(channels);
    track->setSample_rate(sampleRate);
    track->setBitrate(bitrate);
    track->setLanguage(language);
    track->setEnabled(true);
    track->setExtradata(QByteArray::fromHex("1190"));
    return track;
}

// What one track job of a plan should be.
struct Expected {
    VLTrackJobType type;
    int codec;
    uint32_t bitrate; // 0: not checked
    uint32_t sampleRate; // 0: not checked
    bool enabled;
};

} // namespace

TEST(JobPlannerTest, AudioPlansFollowThePresetsRateAndChannels)
{
    struct Case {
        const char *name;
        std::shared_ptr<VLAudioTrack> source;
        // In the order of the plan; an empty list means the source gets no job at all.
        std::vector<Expected> jobs;
    };
    // The preset's stereo rate is 160000, so 96000 passes and 192000 is encoded. The 96 kHz source
    // is within that rate too, but its sample rate alone forces an encode. At 24 kHz the AAC
    // companion keeps the rate while the AC-3 one is raised to 32 kHz.
    const Case cases[] = {
        {"stereo AAC within the rate passes", audio(AV_CODEC_ID_AAC, 2, 48000, 96000),
         {{VLTrackJobTypePassthrough, AV_CODEC_ID_AAC, 96000, 48000, true}}},
        {"stereo AAC above the rate is encoded", audio(AV_CODEC_ID_AAC, 2, 48000, 192000),
         {{VLTrackJobTypeEncode, AV_CODEC_ID_AAC, 160000, 48000, true}}},
        {"96 kHz is halved", audio(AV_CODEC_ID_AAC, 2, 96000, 96000),
         {{VLTrackJobTypeEncode, AV_CODEC_ID_AAC, 160000, 48000, true}}},
        {"surround AAC gets stereo and AC-3", audio(AV_CODEC_ID_AAC, 6, 24000, 384000),
         {{VLTrackJobTypeEncode, AV_CODEC_ID_AAC, 160000, 24000, true},
          {VLTrackJobTypeEncode, AV_CODEC_ID_AC3, 640000, 32000, false}}},
        {"above the rate without a sample rate: nothing to encode", audio(AV_CODEC_ID_AAC, 2, 0, 192000), {}},
        {"unknown codec is ignored", audio(0, 2, 48000, 96000), {}},
    };
    const VLPreset preset(QString::fromLatin1(VLPresetApple1080p));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VLJobPlanner planner(preset, nullptr);
        planner.plan({c.source});
        const VLTrackJobList plan = planner.result();
        // The sizes must agree before the loop indexes the plan by the expected jobs.
        ASSERT_EQ(plan.size(), qsizetype(c.jobs.size()));
        for (size_t i = 0; i < c.jobs.size(); ++i) {
            const Expected &e = c.jobs[i];
            const auto destination = std::dynamic_pointer_cast<VLAudioTrack>(plan[qsizetype(i)]->destination());
            ASSERT_TRUE(destination);
            // The job has to refer to the given track object itself, not to an equal copy.
            EXPECT_EQ(plan[qsizetype(i)]->source(), c.source);
            EXPECT_EQ(plan[qsizetype(i)]->type(), e.type);
            EXPECT_EQ(destination->codec_id(), e.codec);
            EXPECT_EQ(destination->bitrate(), e.bitrate);
            EXPECT_EQ(destination->sample_rate(), e.sampleRate);
            EXPECT_EQ(destination->enabled(), e.enabled);
        }
        // Two jobs occur only for surround: the AC-3 track, second in the plan, falls back to the
        // stereo track before it.
        if (c.jobs.size() == 2) {
            EXPECT_EQ(std::dynamic_pointer_cast<VLAudioTrack>(plan[1]->destination())->fallback_track(),
                      plan[0]->destination());
        }
    }
}

TEST(JobPlannerTest, OnlyTheFirstAudioStaysEnabledAndSubtitlesNeedAVideo)
{
    const VLPreset preset(QString::fromLatin1(VLPresetApple1080p));
    VLJobPlanner planner(preset, nullptr);
    auto subtitle = std::make_shared<VLSubtitleTrack>();
    subtitle->setCodec_id(AV_CODEC_ID_MOV_TEXT);
    // Both audio tracks are within the rate, so they give one job each, and the second is switched
    // off. With no video among the sources the subtitle gets no job: three tracks in, two jobs
    // out.
    planner.plan({audio(AV_CODEC_ID_AAC, 2, 48000, 96000), audio(AV_CODEC_ID_AAC, 2, 44100, 128000), subtitle});
    const VLTrackJobList plan = planner.result();
    ASSERT_EQ(plan.size(), 2);
    EXPECT_TRUE(plan[0]->destination()->enabled());
    EXPECT_FALSE(plan[1]->destination()->enabled());
}

TEST(JobPlannerTest, OrderIsMediaTypeThenPreferredLanguageThenCodecWithAC3AfterDTS)
{
    auto video = std::make_shared<VLVideoTrack>();
    video->setCodec_id(AV_CODEC_ID_H264);
    // FFmpeg numbers AC-3 before DTS, so sorting by plain codec number would put these two the
    // other way round.
    const auto ac3 = audio(AV_CODEC_ID_AC3, 6, 48000, 448000);
    const auto dts = audio(AV_CODEC_ID_DTS, 6, 48000, 1536000);
    const auto aac = audio(AV_CODEC_ID_AAC, 2, 48000, 128000);
    const auto french = audio(AV_CODEC_ID_AAC, 2, 48000, 128000, QStringLiteral("fra"));
    const auto other = audio(AV_CODEC_ID_AAC, 2, 48000, 128000, QStringLiteral("deu"));

    struct Case {
        const char *name;
        QStringList preferred;
        QList<std::shared_ptr<VLTrack>> expected;
    };
    // "en" matches tracks marked "eng", and "fra" works as well as "fr". German is in neither list
    // and comes last. With no preference the three AAC tracks lead in the order given, then DTS
    // and AC-3.
    const Case cases[] = {
        {"English first", {"en", "fr"}, {video, aac, dts, ac3, french, other}},
        {"French first, by three-letter code", {"fra", "en"}, {video, french, aac, dts, ac3, other}},
        {"no preference: codec order, then the given order", {}, {video, other, french, aac, dts, ac3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The input is jumbled on purpose: the video is not first and AC-3 stands before DTS, so
        // the expected order cannot come from leaving the list as it is. The tracks are compared
        // as pointers.
        EXPECT_EQ(VLJobPlanner::ordered({other, ac3, french, dts, video, aac}, c.preferred), c.expected);
    }
}
