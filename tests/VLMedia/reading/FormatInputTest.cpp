// A second open of an input the movie probed: the parameters of that probe
// time every packet as probing again would, and inputs they do not suit are
// probed again.
#include "TestSupport.h"

#include <VLMedia/reading/VLFormatInput.h>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using PacketTiming = std::tuple<int, int64_t, int64_t, int, int>; // stream, pts, dts, size, flags

// Drains the input from its current position, so it gives a full list only once per input. The
// loop ends on a negative result, whether end of file or error; the caller therefore also checks
// that the list is long enough. Payloads are not compared, only their sizes.
std::vector<PacketTiming> readPackets(VLFormatInput &input)
{
    std::vector<PacketTiming> packets;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(input.context(), packet) >= 0) {
        packets.emplace_back(packet->stream_index, packet->pts, packet->dts, packet->size, packet->flags);
        // av_read_frame hands over a new reference each time; without this the packet's data would
        // leak.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return packets;
}

// Builds a fresh dictionary for each use, because opening may alter the one it is given. The
// caller frees it.
AVDictionary *readingOptions()
{
    AVDictionary *options = nullptr;
    av_dict_set(&options, "advanced_editlist", "0", 0);
    return options;
}

// The parameters a full probe finds, one per stream.
std::vector<std::shared_ptr<AVCodecParameters>> probedParameters(const QString &path)
{
    std::vector<std::shared_ptr<AVCodecParameters>> probed;
    VLFormatInput input;
    // An empty list stands for failure, which the callers assert against.
    if (input.open({path}, nullptr) < 0 || input.findStreamInfo() < 0)
        return probed;
    for (unsigned i = 0; i < input.context()->nb_streams; ++i) {
        // The parameters are copied because the originals belong to the streams of the local
        // input. The deleter wraps avcodec_parameters_free, which takes the address of the
        // pointer.
        std::shared_ptr<AVCodecParameters> copy(avcodec_parameters_alloc(),
                                                [](AVCodecParameters *p) { avcodec_parameters_free(&p); });
        avcodec_parameters_copy(copy.get(), input.context()->streams[i]->codecpar);
        probed.push_back(copy);
    }
    return probed;
}

TEST(FormatInputSecondOpen, ProbedParametersTimeEveryPacketAsAFullProbe)
{
    vltest::TempDir dir;
    const QString h264 = dir.path(QStringLiteral("h264.mkv"));
    const QString mpeg2 = dir.path(QStringLiteral("mpeg2.mkv"));
    const QString mp4 = dir.path(QStringLiteral("h264.mp4"));
    // Three seconds at 25 frames per second give 75 video packets, plus the audio.
    const QStringList source = {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=3", "-f", "lavfi", "-i",
                                "sine=sample_rate=44100:d=3"};
    // B-frames make decoding order differ from presentation order, so pts and dts diverge and
    // wrong timing shows up.
    ASSERT_TRUE(vltest::ffmpeg(source + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-bf", "3", "-pix_fmt",
                                                    "yuv420p", "-c:a", "aac", "-ac", "1", h264}));
    ASSERT_TRUE(vltest::ffmpeg(source + QStringList{"-c:v", "mpeg2video", "-bf", "2", "-c:a", "mp2", mpeg2}));
    // Copies the same encoded streams, so this case differs from the first by its container alone.
    ASSERT_TRUE(vltest::ffmpeg({"-i", h264, "-c", "copy", mp4}));

    const struct {
        QString path;
        // Whether findStreamInfo is expected to accept the given parameters without moving the
        // read position.
        bool probesWithoutReading;
    } cases[] = {
        {h264, true},
        // Probing times the first MPEG-2 packet otherwise; MP4 is probed anew.
        {mpeg2, false},
        {mp4, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto probed = probedParameters(c.path);
        ASSERT_FALSE(probed.empty());
        // Borrowed pointers in stream order; probed owns the parameters and has to outlive the
        // call that uses them.
        QList<const AVCodecParameters *> parameters;
        for (const auto &p : probed)
            parameters.append(p.get());

        // The reference: the same file and options, with a full probe.
        VLFormatInput full;
        AVDictionary *options = readingOptions();
        ASSERT_GE(full.open({c.path}, &options), 0);
        av_dict_free(&options);
        ASSERT_GE(full.findStreamInfo(), 0);

        VLFormatInput second;
        // Kept apart from openOptions so that findStreamInfo receives a dictionary the opening has
        // not touched.
        options = readingOptions();
        AVDictionary *openOptions = readingOptions();
        ASSERT_GE(second.open({c.path}, &openOptions), 0);
        av_dict_free(&openOptions);
        // Taken after the header was read, so a later difference comes from findStreamInfo alone.
        const int64_t opened = avio_tell(second.context()->pb);
        ASSERT_GE(second.findStreamInfo(parameters, {c.path}, options), 0);
        av_dict_free(&options);
        EXPECT_EQ(avio_tell(second.context()->pb) == opened, c.probesWithoutReading);

        const std::vector<PacketTiming> expected = readPackets(full);
        // Keeps two empty or truncated lists from passing as equal.
        ASSERT_GT(expected.size(), 100u);
        // Packets read while probing are buffered by libavformat and returned first, so both lists
        // start at the first packet.
        EXPECT_EQ(readPackets(second), expected);
    }

    // Parameters of another stream are not taken: the input is probed anew.
    const QString other = dir.path(QStringLiteral("other.mkv"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=1", "-c:v", "libx264", "-preset",
                                "ultrafast", "-pix_fmt", "yuv420p", "-an", other}));
    const auto otherProbe = probedParameters(other);
    ASSERT_EQ(otherProbe.size(), 1u);
    const auto ownProbe = probedParameters(h264);
    VLFormatInput mismatched;
    AVDictionary *options = readingOptions();
    ASSERT_GE(mismatched.open({h264}, nullptr), 0);
    const int64_t opened = avio_tell(mismatched.context()->pb);
    // Number and kinds of streams agree with the file: a foreign 640x360 video followed by the
    // file's own audio. Only the details of the video parameters can reveal the mismatch.
    ASSERT_GE(mismatched.findStreamInfo({otherProbe.front().get(), ownProbe.back().get()}, {h264}, options), 0);
    av_dict_free(&options);
    // A moved position shows that the file was read, so the parameters were not simply accepted.
    EXPECT_NE(avio_tell(mismatched.context()->pb), opened);
}

} // namespace
