/*
 * Pushes H.264 samples through the reader outputs and checks the times, the order and the bytes
 * that come out. Most tests encode a short clip with ffmpeg into a temporary directory, read its
 * samples back and hand them to an output; a few use hand-made samples with round times, where
 * each expected value can be worked out on paper. Real clips are compared with FFmpeg's own remux,
 * with the input's bytes, with the picture order, or with a second output that looks ahead over
 * the full stream. Sample counts are asserted before the samples are compared by index, since a
 * lost sample would shift all the later ones.
 */
#include "OutputTestSupport.h"
#include "TestSupport.h"

#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/bitstream/VLNALUnits.h>
#include <VLMedia/conversion/VLAnnexBSampleConverter.h>
#include <VLMedia/conversion/VLTrackReaderH264DecoderOutput.h>
#include <VLMedia/conversion/VLTrackReaderH264Output.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace outputtest;

namespace {

// The default average of 40 ms is one frame at 25 fps, the rate of most clips here. The
// constructor's third argument stays at its default, which lets samples out early; the look-ahead
// test passes true there for its reference. A null track is accepted, as the hand-fed test shows.
std::shared_ptr<VLTrackReaderH264Output> h264Output(const VLTrackRef &track, VLTime average = ms(40))
{
    return std::make_shared<VLTrackReaderH264Output>(source(track, MediaType::Video, average), nullptr);
}

// Times are in seconds, as ffprobe prints them, and include the negative decode times of leading
// packets.
struct ProbePacket {
    double pts = 0;
    double dts = 0;
    double duration = 0;
};

// Packets come back in file order, which is decode order, so entry i can be compared with output
// sample i.
std::vector<ProbePacket> probeVideoPackets(const QString &path)
{
    const vltest::ProcessResult result =
        vltest::run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                                QStringLiteral("v"), QStringLiteral("-show_entries"),
                                                QStringLiteral("packet=pts_time,dts_time,duration_time"),
                                                QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    std::vector<ProbePacket> packets;
    for (const QByteArray &line : result.out.split('\n')) {
        // ffprobe prints the fields in its own order, whatever order they were asked for: pts,
        // dts, duration. Text that is no number, such as N/A, becomes 0 here.
        const QList<QByteArray> fields = line.trimmed().split(',');
        // The text ends in a newline, so the last piece of the split is empty and has one field.
        // More than three fields are accepted and the extra ones ignored.
        if (fields.size() < 3)
            continue;
        packets.push_back({fields[0].toDouble(), fields[1].toDouble(), fields[2].toDouble()});
    }
    return packets;
}

// True when the bytes split completely into units that each follow a four-byte length. Data that
// yields no unit at all fails too, so an empty sample cannot pass as converted.
bool isLengthPrefixed(const QByteArray &data)
{
    bool complete = false;
    const auto units = VLNALUnits::splitLengthPrefixed(reinterpret_cast<const uint8_t *>(data.constData()),
                                                       size_t(data.size()), 4, &complete);
    return complete && !units.empty();
}

// The duration is left invalid on purpose: the output has to work it out from the neighbouring
// times. Mind the order, which is pts then dts in the arguments but duration, pts, dts in the
// timing.
VLSampleBufferRef timed(VLTime pts, VLTime dts, const QByteArray &data = QByteArray("x"))
{
    return VLSampleBuffer::create(data, {VLTime::invalid(), pts, dts}, nullptr);
}

} // namespace

// Matroska stores no decode times: the leading samples get the negated decode
// times, and the whole timeline matches what FFmpeg's mp4 muxer derives.
TEST(ReaderOutputH264, MatroskaBFramesGetTheDecodeTimesOfFFmpegsMuxer)
{
    vltest::TempDir dir;
    const QString mkv = dir.path(QStringLiteral("in.mkv"));
    const QString mp4 = dir.path(QStringLiteral("out.mp4"));
    // With b-adapt=0 the encoder places B-frames in a fixed pattern instead of choosing by
    // content. Three seconds at 25 fps with a key frame at least every 25 frames give both key and
    // non-key samples to compare.
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc=size=160x120:rate=25"), QStringLiteral("-t"), QStringLiteral("3"),
                                QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-bf"), QStringLiteral("2"),
                                QStringLiteral("-x264-params"), QStringLiteral("b-adapt=0"), QStringLiteral("-g"),
                                QStringLiteral("25"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), mkv}));
    // Stream copy keeps the packets as they are, so the mp4 differs from the Matroska file only in
    // what the muxer derives, and its times serve as the expected ones.
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-i"), mkv, QStringLiteral("-c"), QStringLiteral("copy"), mp4}));

    const VLMovieRef movie = openMovie(mkv);
    const VLTrackRef track = firstTrack(movie, VLTrack::MediaType::Video);
    ASSERT_TRUE(track);
    const std::vector<VLSampleBufferRef> input = readSamples(mkv, track->streamIndex());
    const std::vector<VLSampleBufferRef> output = run(h264Output(track), input);
    const std::vector<ProbePacket> expected = probeVideoPackets(mp4);

    ASSERT_EQ(output.size(), input.size());
    ASSERT_EQ(output.size(), expected.size());
    // Starting at negative infinity lets the first sample pass the strictly-rising check even
    // though its decode time may be negative.
    VLTime previousDts = VLTime::negativeInfinity();
    for (size_t i = 0; i < output.size(); ++i) {
        SCOPED_TRACE(i);
        const VLSampleBufferRef &s = output[i];
        // ffprobe prints six decimals, so the comparison can be no finer than a microsecond.
        EXPECT_NEAR(s->decodeTimeStamp().seconds(), expected[i].dts, 1e-6);
        EXPECT_NEAR(s->presentationTimeStamp().seconds(), expected[i].pts, 1e-6);
        EXPECT_NEAR(s->duration().seconds(), expected[i].duration, 1e-6);
        EXPECT_GT(s->decodeTimeStamp(), previousDts);
        EXPECT_LE(s->decodeTimeStamp(), s->presentationTimeStamp());
        previousDts = s->decodeTimeStamp();
        // Configured with avcC: the bytes pass unchanged.
        EXPECT_EQ(s->data(), input[i]->data());
        EXPECT_EQ(s->isKeyFrame(), input[i]->isKeyFrame());
    }
    // Output presentation times come out in presentation order.
    for (size_t i = 1; i < output.size(); ++i)
        EXPECT_GT(output[i]->outputPresentationTimeStamp(), output[i - 1]->outputPresentationTimeStamp());
}

// Fed by hand rather than through `run`, so that the state before the end mark can be looked at.
// The one stream covers leading decode times, snapping to the decode-time grid and durations.
TEST(ReaderOutputH264, TimestampRulesOnShortStreams)
{
    // Two leading samples without decode times, then 0, 40, 80 ms: before the
    // end only the first is emitted (its time and the decode time after it
    // read; 120 ms could still meet a nearer decode time), then -80 and -40
    // lead.
    const auto output = h264Output(nullptr, ms(40));
    const std::vector<VLSampleBufferRef> input = {
        timed(ms(0), derived(ms(0))), timed(ms(120), derived(ms(120))), timed(ms(40), ms(0)),
        timed(ms(81), ms(40)), // 1 ms off the grid: snapped to 80
        timed(ms(160), ms(80))};
    std::vector<VLSampleBufferRef> pulled;
    for (const auto &sample : input)
        output->outputSample(sample);
    // Processed inline: what is emitted before the end mark is there now.
    EXPECT_EQ(output->samples().count(), 1);
    // The null sample marks the end: no further decode time can arrive, so the four samples held
    // back are timed with what is known and released.
    output->outputSample(nullptr);
    while (VLSampleBufferRef sample = output->copyNextSample())
        pulled.push_back(sample);

    ASSERT_EQ(pulled.size(), 5u);
    // The last three samples keep their stored decode times. The two leading ones get 80 and 40
    // negated, which continues the 40 ms steps backwards from 0 and keeps the sequence rising.
    const int64_t dts[] = {-80, -40, 0, 40, 80};
    // Only 81 moves, to the decode time 80 right beside it. 120 and 160 have no decode time near
    // them, the largest being 80, and stay as they are.
    const int64_t pts[] = {0, 120, 40, 80, 160};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pulled[i]->decodeTimeStamp(), ms(dts[i]));
        EXPECT_EQ(pulled[i]->presentationTimeStamp(), ms(pts[i]));
    }
    // 0 ms is followed by decode time 40 in the ring; the largest presentation
    // time has no later neighbour and takes the average duration.
    EXPECT_EQ(pulled[0]->duration(), ms(40));
    EXPECT_EQ(pulled[4]->duration(), ms(40));
    // Output presentation times follow the order of emission, not the sample's own presentation
    // time: the second sample is shown at 120 ms but gets 40 ms here.
    EXPECT_EQ(pulled[0]->outputPresentationTimeStamp(), ms(0));
    EXPECT_EQ(pulled[1]->outputPresentationTimeStamp(), ms(40));
}

// The choice rests on the configuration because a sample's first bytes are ambiguous: 00 00 01 can
// be a start code or the top of a four-byte length.
TEST(ReaderOutputH264, AnnexBIsDecidedPerTrackFromItsConfiguration)
{
    // 00 00 01 starts a length-prefixed sample whose first unit is 256-511
    // bytes long: with an avcC configuration it is never touched.
    QByteArray lengthPrefixed("\x00\x00\x01\x2C", 4);
    // 0x0000012C is 300, so these 300 bytes make exactly one unit and the sample is valid as
    // length-prefixed data. The literal needs its explicit size, as the zero bytes would otherwise
    // end it.
    lengthPrefixed.append(QByteArray(300, '\x41'));
    const QByteArray avcC("\x01\x64\x00\x1F\xFF\xE1", 6);
    const VLSampleBufferRef prefixed = timed(ms(0), ms(0), lengthPrefixed);
    EXPECT_EQ(VLAnnexBSampleConverter(27, avcC).convert(prefixed), prefixed);
    EXPECT_FALSE(VLAnnexBSampleConverter(27, avcC).convertsSamples());

    // Annex B configuration or none: three- and four-byte start codes alike.
    const QByteArray annexBConfig("\x00\x00\x00\x01\x67\x64", 6);
    // A four-byte length replaces each start code, so a three-byte code grows the sample by one
    // byte and a four-byte code leaves its size alone. In the mixed case, 4+2+3+2 = 11 bytes
    // become 4+2+4+2 = 12.
    struct Case {
        const char *name;
        QByteArray input;
        QByteArray expected;
    } cases[] = {
        {"three-byte", QByteArray("\x00\x00\x01\x65\xAA\xBB", 6), QByteArray("\x00\x00\x00\x03\x65\xAA\xBB", 7)},
        {"four-byte", QByteArray("\x00\x00\x00\x01\x09\xF0", 6), QByteArray("\x00\x00\x00\x02\x09\xF0", 6)},
        {"mixed", QByteArray("\x00\x00\x00\x01\x09\xF0\x00\x00\x01\x65\xAA", 11),
         QByteArray("\x00\x00\x00\x02\x09\xF0\x00\x00\x00\x02\x65\xAA", 12)},
    };
    for (const QByteArray &config : {QByteArray(), annexBConfig}) {
        const VLAnnexBSampleConverter converter(173, config);
        EXPECT_TRUE(converter.convertsSamples());
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            VLSampleBufferRef sample = timed(ms(40), ms(0), c.input);
            // Marks the sample as no key frame, so the check below shows that the attachment
            // survives when the bytes are rewritten. Without it, a converter that dropped
            // attachments would go unnoticed.
            sample->setAttachment(QLatin1String(VLSampleAttachmentKeyNotSync), true);
            const VLSampleBufferRef converted = converter.convert(sample);
            EXPECT_EQ(converted->data(), c.expected);
            EXPECT_EQ(converted->presentationTimeStamp(), ms(40));
            EXPECT_FALSE(converted->isKeyFrame());
        }
    }
    // Other codecs are never rewritten.
    EXPECT_FALSE(VLAnnexBSampleConverter(12, QByteArray()).convertsSamples());
}

// Raw .h264 and MPEG-TS are Annex B streams: every output sample is
// length-prefixed with the same units as the input.
TEST(ReaderOutputH264, AnnexBSourcesComeOutLengthPrefixed)
{
    vltest::TempDir dir;
    // The extension selects ffmpeg's muxer: a bare elementary stream for the first, a transport
    // stream for the second.
    for (const char *extension : {"h264", "ts"}) {
        SCOPED_TRACE(extension);
        const QString path = dir.path(QStringLiteral("in.") + QLatin1String(extension));
        ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("testsrc=size=160x120:rate=25"), QStringLiteral("-t"),
                                    QStringLiteral("1.6"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                    QStringLiteral("-bf"), QStringLiteral("2"), QStringLiteral("-pix_fmt"),
                                    QStringLiteral("yuv420p"), path}));
        const VLMovieRef movie = openMovie(path);
        const VLTrackRef track = firstTrack(movie, VLTrack::MediaType::Video);
        ASSERT_TRUE(track);
        const std::vector<VLSampleBufferRef> input = readSamples(path, track->streamIndex());
        const std::vector<VLSampleBufferRef> output = run(h264Output(track), input);
        ASSERT_EQ(output.size(), input.size());
        ASSERT_FALSE(output.empty());
        for (size_t i = 0; i < output.size(); ++i) {
            const QByteArray &in = input[i]->data();
            const auto *bytes = reinterpret_cast<const uint8_t *>(in.constData());
            EXPECT_TRUE(isLengthPrefixed(output[i]->data())) << i;
            // The expected bytes are computed from the input sample alone, so a lost, added or
            // reordered unit shows up as a difference.
            EXPECT_EQ(output[i]->data(), VLNALUnits::annexBToLengthPrefixed(bytes, size_t(in.size()))) << i;
        }
    }
}

// AVI H.264: timing rebuilt from the decoder's picture order.
TEST(ReaderOutputH264, AviTimingComesFromThePictureOrder)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("in.avi"));
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc=size=160x120:rate=25"), QStringLiteral("-t"), QStringLiteral("2"),
                                QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-bf"), QStringLiteral("2"),
                                QStringLiteral("-x264-params"), QStringLiteral("b-adapt=0"), QStringLiteral("-pix_fmt"),
                                QStringLiteral("yuv420p"), path}));
    const VLMovieRef movie = openMovie(path);
    const VLTrackRef track = firstTrack(movie, VLTrack::MediaType::Video);
    ASSERT_TRUE(track);
    // A copy, so that changing the time scale leaves the source track as the movie gave it.
    const std::shared_ptr<VLTrack> destination = track->copy();
    // At 25 ticks per second one tick is one frame of this clip, which lets the test count in
    // whole frames.
    destination->setNaturalTimeScale(25);
    auto output = std::make_shared<VLTrackReaderH264DecoderOutput>(source(track, MediaType::Video), destination);
    // Without a working decoder there is no picture order to take the times from, and the checks
    // below would mean nothing.
    ASSERT_TRUE(output->decoderError().isNull());
    const std::vector<VLSampleBufferRef> input = readSamples(path, track->streamIndex());
    const std::vector<VLSampleBufferRef> output_ = run(output, input);
    ASSERT_EQ(output_.size(), input.size());

    std::vector<int64_t> presentation;
    for (size_t i = 0; i < output_.size(); ++i) {
        SCOPED_TRACE(i);
        const VLSampleBufferRef &s = output_[i];
        EXPECT_EQ(s->outputPresentationTimeStamp(), s->decodeTimeStamp());
        EXPECT_LE(s->decodeTimeStamp(), s->presentationTimeStamp());
        if (i > 0) {
            EXPECT_GT(s->decodeTimeStamp(), output_[i - 1]->decodeTimeStamp());
        }
        EXPECT_TRUE(isLengthPrefixed(s->data()));
        // Converted to frame numbers for the check after the loop. They are collected in decode
        // order, in which B-frames make them jump back and forth.
        presentation.push_back(s->presentationTimeStamp().convertScale(25).value);
    }
    // Every frame keeps its own place, shown two frames (the reorder delay)
    // after the tick it is decoded at, as FFmpeg shows it beside the file's
    // other streams: the presentation times are 2..n+1 frames.
    std::sort(presentation.begin(), presentation.end());
    // Sorted, the numbers must run without gap or repeat: the 50 frames of two seconds give 2 to
    // 51. Two frames sharing a time, or one missing, would break the run at that index.
    for (size_t i = 0; i < presentation.size(); ++i)
        EXPECT_EQ(presentation[i], int64_t(i) + 2);
    EXPECT_EQ(output_[0]->decodeTimeStamp().seconds(), 0.0);
}

// An output whose decoder fails to open is still a usable object: it reports the error, drops its
// samples and ends normally.
TEST(ReaderOutputH264, DecoderThatCannotBeOpenedFailsWithoutCrashing)
{
    // Must exist before the output is created, since the message is logged while the constructor
    // looks for the decoder.
    vltest::LogCapture log;
    auto track = std::make_shared<VLVideoTrack>();
    track->setCodec_id(0);
    auto output = std::make_shared<VLTrackReaderH264DecoderOutput>(source(track, MediaType::Video), track);
    EXPECT_FALSE(output->decoderError().isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("Could not find necessary decoder!")));
    EXPECT_TRUE(run(output, {timed(ms(0), ms(0)), timed(ms(40), ms(40))}).empty());
    // Even with every sample dropped the output has to reach its finished state, or whoever waits
    // for the end of this track would wait forever.
    EXPECT_TRUE(output->finished());
}

// A sample waits only until what its timing is made of has arrived: every
// sample's times are those of the full look-ahead, whatever the reordering.
TEST(ReaderOutputH264, ASampleLetOutEarlyIsTimedAsTheFullLookAheadTimesIt)
{
    // The x264 options serve twice, as encoder parameters and, with colons replaced, as the file
    // name; the container is the extension, which selects the muxer.
    struct Structure {
        const char *name;
        const char *x264;
        const char *container;
    };
    // From no reordering to B-frames that other B-frames refer to, which need more look-ahead.
    // Matroska stores no decode times while mp4 does, so the two containers take the output
    // through both kinds of input.
    const Structure structures[] = {
        {"no B-frames", "bframes=0", "mkv"},
        {"1 B-frame", "bframes=1", "mkv"},
        {"2 B-frames", "bframes=2:b-pyramid=none", "mkv"},
        {"3 B-frames", "bframes=3:b-pyramid=none:b-adapt=0", "mkv"},
        {"3 B-frames, pyramid", "bframes=3:b-pyramid=normal:b-adapt=0", "mkv"},
        {"3 B-frames, strict pyramid", "bframes=3:b-pyramid=strict:b-adapt=2", "mkv"},
        {"no B-frames", "bframes=0", "mp4"},
        {"3 B-frames, pyramid", "bframes=3:b-pyramid=normal:b-adapt=0", "mp4"},
    };
    vltest::TempDir dir;
    for (const Structure &structure : structures) {
        SCOPED_TRACE(std::string(structure.name) + " in " + structure.container);
        const QString file = dir.path(QStringLiteral("%1.%2").arg(QString::fromLatin1(structure.x264).replace(QLatin1Char(':'), QLatin1Char('_')),
                                                                  QLatin1String(structure.container)));
        // A frame rate off the millisecond grid, scene cuts for B-adapt.
        ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("testsrc2=size=160x120:rate=24000/1001"), QStringLiteral("-t"),
                                    QStringLiteral("5"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                    QStringLiteral("-x264-params"), QLatin1String(structure.x264), QStringLiteral("-g"),
                                    QStringLiteral("48"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), file}));
        const VLMovieRef movie = openMovie(file);
        const VLTrackRef track = firstTrack(movie, VLTrack::MediaType::Video);
        ASSERT_TRUE(track);
        const std::vector<VLSampleBufferRef> input = readSamples(file, track->streamIndex());
        // The true asks for the full look-ahead, making this the reference. The average, 42 ms for
        // a frame of about 41.7 ms, must equal the one given to the output under test, because it
        // can end up in a sample's duration.
        const auto full = std::make_shared<VLTrackReaderH264Output>(source(track, MediaType::Video, ms(42)), nullptr, true);
        // The file is read a second time so that the two runs share no sample objects and neither
        // can see changes made by the other.
        const std::vector<VLSampleBufferRef> expected = run(full, readSamples(file, track->streamIndex()));
        const std::vector<VLSampleBufferRef> output = run(h264Output(track, ms(42)), input);
        ASSERT_EQ(output.size(), expected.size());
        // Five seconds at 24000/1001 fps are about 120 frames. The lower bound keeps two equally
        // short or empty results from passing as a match.
        ASSERT_GT(output.size(), 100u);
        for (size_t i = 0; i < output.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(output[i]->decodeTimeStamp(), expected[i]->decodeTimeStamp());
            EXPECT_EQ(output[i]->presentationTimeStamp(), expected[i]->presentationTimeStamp());
            EXPECT_EQ(output[i]->outputPresentationTimeStamp(), expected[i]->outputPresentationTimeStamp());
            EXPECT_EQ(output[i]->duration(), expected[i]->duration());
        }
    }
}
