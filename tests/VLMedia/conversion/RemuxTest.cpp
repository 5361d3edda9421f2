/*
 * Remuxes small files made by ffmpeg through the pass-through muxer inputs, then inspects the
 * written MP4 or M4V with ffmpeg, ffprobe and a direct search for boxes. remux() pairs each video
 * and audio track with a muxer input and its packets and runs the muxer over all of them;
 * expectSamePackets() then compares packet hashes of one stream in both files. The tests add what
 * hashes cannot show: brands, codec configuration, start times, chapters and frames that are
 * really decoded.
 */
#include "MuxerTestSupport.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/conversion/VLMuxerChapterInput.h>
#include <VLMedia/conversion/VLMuxerInputFactory.h>
#include <VLMedia/conversion/VLMuxerRawH264Input.h>

#include <gtest/gtest.h>

using namespace muxertest;

namespace {

// Remuxes every video and audio track of `source` into `destination` through
// the pass-through inputs, the way a pass-through job writes them.
MuxRun remux(const QString &source, const QString &destination, const std::shared_ptr<VLChapterTrack> &chapters = nullptr)
{
    const std::shared_ptr<VLMovie> movie = VLMovie::initWithURL(QUrl::fromLocalFile(source), nullptr);
    // The fatal gtest assertions work only in functions returning void, so this one records the
    // failure and then returns an empty run, whose flags the callers check.
    EXPECT_TRUE(movie);
    std::vector<std::pair<VLMuxerInputRef, std::vector<VLSampleBufferRef>>> feeds;
    if (!movie)
        return {};
    for (const VLTrackRef &track : movie->tracks()) {
        if (track->mediaType() != VLTrack::MediaType::Video && track->mediaType() != VLTrack::MediaType::Audio)
            continue;
        const VLTrackRef copy = track->copy();
        // The input is created for the copy, which stands for the track in the new file, while the
        // original stays the source that is read. The last argument selects passing through
        // instead of encoding.
        VLMuxerInputRef input = VLMuxerInputFactory::create(plainOutput(track), copy, false);
        EXPECT_TRUE(input) << track->codec_id();
        if (!input)
            continue;
        // Chapters go to whichever input can take them, and inputs of other types are left alone.
        // Callers without chapters pass null here.
        if (auto chapterInput = std::dynamic_pointer_cast<VLMuxerChapterInput>(input))
            chapterInput->setChapters(chapters);
        // The packets are read in the timescale of the copy, so their times already fit the track
        // that is written. They are all held in memory before the muxer starts.
        feeds.emplace_back(input, readPackets(source, track->streamIndex(), copy->naturalTimeScale()));
    }
    return runMuxer(VLMuxer::initWithURL(QUrl::fromLocalFile(destination)), feeds);
}

void expectSamePackets(const QString &source, const QString &output, const QString &map)
{
    const QStringList expected = packetHashes(source, map);
    // An empty list would match another empty list, so a wrong map or an unreadable source has to
    // stop the comparison here.
    ASSERT_FALSE(expected.isEmpty()) << map.toStdString();
    EXPECT_EQ(packetHashes(output, map), expected) << map.toStdString();
}

} // namespace

TEST(MuxerRemux, H264WithBFramesAndAACKeepTheirPacketsInAnM4V)
{
    vltest::TempDir dir;
    const QString source = dir.path(QStringLiteral("in.mp4"));
    // Two B-frames in a row make decode order differ from display order, which gives the video the
    // reorder delay examined further down.
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-bf", "2", "-g", "25",
                                "-c:a", "aac", "-b:a", "96k", source}));
    const QString output = dir.path(QStringLiteral("out.m4v"));
    const MuxRun run = remux(source, output);
    ASSERT_TRUE(run.started) << run.startError.description().toStdString();
    ASSERT_TRUE(run.completed);
    EXPECT_EQ(run.completions, 1);

    EXPECT_EQ(decodeErrors(output), QByteArray());
    expectSamePackets(source, output, QStringLiteral("0:v"));
    expectSamePackets(source, output, QStringLiteral("0:a"));
    EXPECT_EQ(probe(output, {"-show_entries", "format_tags=major_brand,compatible_brands", "-of", "csv=p=0"}),
              QStringLiteral("M4V ,M4V M4A mp42isomavc1"));
    // The AudioSpecificConfig is the source's.
    const auto extradata = [](const QString &path) {
        const QString streams = probe(path, {"-select_streams", "a", "-show_streams", "-show_data"});
        return streams.mid(streams.indexOf(QStringLiteral("extradata=")), 60);
    };
    EXPECT_FALSE(extradata(output).isEmpty());
    EXPECT_EQ(extradata(output), extradata(source));

    // Video and audio start together: the B-frame delay and the AAC priming
    // are edited out, and the movie is not longer than its media.
    const QStringList starts =
        probe(output, {"-show_entries", "stream=start_time", "-of", "csv=p=0"}).split(QLatin1Char('\n'));
    ASSERT_EQ(starts.size(), 2);
    // The tolerance of 0.04 s is one frame at 25 frames per second.
    EXPECT_NEAR(starts[0].toDouble(), starts[1].toDouble(), 0.04);
    // The media lasts 2 s; the extra 0.1 s leaves room for audio frames that do not end exactly
    // there.
    EXPECT_LE(probe(output, {"-show_entries", "format=duration", "-of", "csv=p=0"}).toDouble(), 2.1);
    // The reorder delay skips decode time only: every frame is still shown.
    const auto shownFrames = [](const QString &path) {
        const vltest::ProcessResult r = vltest::run(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", path, "-map",
                                                                               "0:v", "-f", "framemd5", "-"});
        // framemd5 prints one line per frame after header lines starting with '#'. The search for
        // a newline followed by '#' misses a header on the very first line, so that one is taken
        // off separately: 3 header and 50 frame lines give 53 - 2 - 1 = 50.
        return r.out.count('\n') - r.out.count("\n#") - (r.out.startsWith('#') ? 1 : 0);
    };
    EXPECT_EQ(shownFrames(output), shownFrames(source));
    // Two seconds at 25 frames per second are about 50 frames. The lower bound keeps two failed
    // runs, both counting zero, from passing as equal.
    EXPECT_GT(shownFrames(source), 45);
}

TEST(MuxerRemux, BrandsFollowTheExtensionExactly)
{
    vltest::TempDir dir;
    const QString source = dir.path(QStringLiteral("in.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=1", "-c:a", "aac", source}));
    const struct {
        const char *name;
        // The extension is compared with its case: "x.MP4" does not count as mp4 and gets the same
        // brands as an m4v file.
        const char *brands;
    } cases[] = {{"x.mp4", "mp42,mp42isomavc1"}, {"x.MP4", "M4V ,M4V M4A mp42isomavc1"}, {"x.m4v", "M4V ,M4V M4A mp42isomavc1"}};
    for (const auto &c : cases) {
        const QString output = dir.path(QString::fromLatin1(c.name));
        ASSERT_TRUE(remux(source, output).completed) << c.name;
        EXPECT_EQ(probe(output, {"-show_entries", "format_tags=major_brand,compatible_brands", "-of", "csv=p=0"}),
                  QString::fromLatin1(c.brands))
            << c.name;
        EXPECT_EQ(probe(output, {"-show_entries", "format_tags=minor_version", "-of", "csv=p=0"}), QStringLiteral("0"));
    }
}

TEST(MuxerRemux, AC3AndEAC3KeepTheirConfigurationAndPackets)
{
    vltest::TempDir dir;
    const QString source = dir.path(QStringLiteral("in.mkv"));
    // The mono tone is copied into all six channels of a 5.1 layout and split in two, so one file
    // carries the same sound as an AC-3 and an E-AC-3 stream.
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=2", "-filter_complex",
                                "[0:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0,asplit[a][b]", "-map", "[a]", "-map", "[b]",
                                "-c:a:0", "ac3", "-b:a:0", "448k", "-c:a:1", "eac3", "-b:a:1", "256k", source}));
    const QString output = dir.path(QStringLiteral("out.mp4"));
    const MuxRun run = remux(source, output);
    ASSERT_TRUE(run.started) << run.startError.description().toStdString();
    ASSERT_TRUE(run.completed);
    const QString reference = dir.path(QStringLiteral("ffmpeg.mp4"));
    // ffmpeg copies the same packets into an MP4 of its own, which supplies the expected
    // configuration boxes without hard-coding their bytes.
    ASSERT_TRUE(vltest::ffmpeg({"-i", source, "-map", "0", "-c", "copy", reference}));

    EXPECT_EQ(decodeErrors(output), QByteArray());
    expectSamePackets(source, output, QStringLiteral("0:a:0"));
    expectSamePackets(source, output, QStringLiteral("0:a:1"));
    const QByteArray ours = fileBytes(output);
    const QByteArray theirs = fileBytes(reference);
    // A box missing from both files would compare equal, so its presence is checked first.
    EXPECT_FALSE(findBox(ours, "dac3").isEmpty());
    EXPECT_EQ(findBox(ours, "dac3").toHex(), findBox(theirs, "dac3").toHex());
    EXPECT_EQ(findBox(ours, "dec3").toHex(), findBox(theirs, "dec3").toHex());
}

TEST(MuxerRemux, AnnexBH264FromAVIDecodesToTheSourceFrames)
{
    vltest::TempDir dir;
    const QString source = dir.path(QStringLiteral("in.avi"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-bf", "0",
                                source}));
    const QString output = dir.path(QStringLiteral("out.mp4"));
    const MuxRun run = remux(source, output);
    ASSERT_TRUE(run.completed) << run.startError.description().toStdString();
    EXPECT_EQ(decodeErrors(output), QByteArray());
    // MP4 stores NAL units behind length fields where this AVI has start codes, so the packet
    // bytes are not expected to match and the comparison is made with the third argument set.
    const QStringList expected = packetHashes(source, QStringLiteral("0:v"), true);
    // 2 s at 25 frames per second.
    ASSERT_EQ(expected.size(), 50);
    EXPECT_EQ(packetHashes(output, QStringLiteral("0:v"), true), expected);
}

TEST(MuxerRemux, HEVCFromMatroskaIsWrittenAsHvc1WithItsConfiguration)
{
    vltest::TempDir dir;
    const QString source = dir.path(QStringLiteral("in.mkv"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-c:v", "libx265",
                                "-x265-params", "bframes=0:log-level=error", source}));
    const QString output = dir.path(QStringLiteral("out.mp4"));
    ASSERT_TRUE(remux(source, output).completed);
    EXPECT_EQ(decodeErrors(output), QByteArray());
    EXPECT_EQ(probe(output, {"-show_entries", "stream=codec_tag_string", "-of", "csv=p=0"}), QStringLiteral("hvc1"));
    const QByteArray hvcC = findBox(fileBytes(output), "hvcC");
    // The box starts with 8 bytes of size and type. The HEVC configuration record then has 23
    // fixed bytes before its arrays, so anything shorter holds no parameter sets.
    ASSERT_GT(hvcC.size(), 8 + 23);
    // Every parameter-set array (VPS, SPS, PPS) is marked complete.
    const QByteArray payload = hvcC.mid(8);
    // The last fixed byte, at index 22, is the number of arrays, and the first array follows at
    // 23.
    int position = 23;
    for (int array = 0; array < payload.at(22); ++array) {
        // The low six bits of an array's first byte are the NAL unit type, and the top bit tells
        // that all sets of this type are in the array. Types 32, 33 and 34 are VPS, SPS and PPS.
        const int type = payload.at(position) & 0x3F;
        if (type >= 32 && type <= 34) {
            EXPECT_TRUE(payload.at(position) & 0x80) << type;
        }
        // A big-endian 16-bit count. The casts keep bytes of 0x80 and above from turning negative
        // where char is signed.
        const int units = (uchar(payload.at(position + 1)) << 8) | uchar(payload.at(position + 2));
        position += 3;
        // Each unit is a two-byte length and then that many bytes, so a unit of 24 bytes moves the
        // position on by 26. A wrong step here would make the next array's header be read from the
        // middle of a parameter set.
        for (int unit = 0; unit < units; ++unit)
            position += 2 + ((uchar(payload.at(position)) << 8) | uchar(payload.at(position + 1)));
    }
    expectSamePackets(source, output, QStringLiteral("0:v"));
}

TEST(MuxerRemux, ChaptersFollowTheVideoSamples)
{
    vltest::TempDir dir;
    const QString source = dir.path(QStringLiteral("in.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-c:v", "libx264", "-bf", "0",
                                source}));
    auto chapters = std::make_shared<VLChapterTrack>();
    chapters->addChapterWithTimestamp(QStringLiteral("One"), VLTime::zero());
    chapters->addChapterWithTimestamp(QStringLiteral("Two"), ms(1000));
    chapters->addChapterWithTimestamp(QStringLiteral("Three"), ms(2000));
    const QString output = dir.path(QStringLiteral("out.m4v"));
    ASSERT_TRUE(remux(source, output, chapters).completed);
    EXPECT_EQ(decodeErrors(output), QByteArray());
    // The chapters are given only their starts. Each one ends where the next begins, and the last
    // ends with the 3 s video.
    EXPECT_EQ(probe(output, {"-show_entries", "chapter=start_time,end_time:chapter_tags=title", "-of", "csv=p=0"}),
              QStringLiteral("0.000000,1.000000,One\n1.000000,2.000000,Two\n2.000000,3.000000,Three"));
    // The source has one video stream; the second one counted here comes from the chapters and
    // holds their images.
    EXPECT_EQ(probe(output, {"-show_entries", "stream_tags=handler_name", "-select_streams", "v", "-of", "csv=p=0"})
                  .split(QLatin1Char('\n'))
                  .size(),
              2);
    EXPECT_TRUE(fileBytes(output).contains("Chapter Images"));

    // One chapter on a video shorter than half a second gives none.
    const QString shortSource = dir.path(QStringLiteral("short.mp4"));
    // 0.4 s at 25 frames per second is ten frames, just under the half-second limit.
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=0.4", "-c:v", "libx264", shortSource}));
    auto single = std::make_shared<VLChapterTrack>();
    single->addChapterWithTimestamp(QStringLiteral("Only"), VLTime::zero());
    const QString shortOutput = dir.path(QStringLiteral("short.m4v"));
    // Leaving the chapter out is not an error, so the remux still has to complete.
    ASSERT_TRUE(remux(shortSource, shortOutput, single).completed);
    EXPECT_EQ(probe(shortOutput, {"-show_entries", "chapter=start_time", "-of", "csv=p=0"}), QString());
}
