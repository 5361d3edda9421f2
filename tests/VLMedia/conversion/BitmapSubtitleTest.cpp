/*
 * Tests the way from subtitle bitmaps to timed text, from a single rectangle up to whole converted
 * files. Hand-made rectangles check the picture conversion, and drawn words check the recogniser
 * and its pool. For the decoding output a script draws cues into a PGS stream, which ffmpeg can
 * also put into Matroska or turn into VobSub. The resulting samples are compared by start, end and
 * bytes with expectations built from sampleText(), Empty and Forced. The conversion tests run the
 * command line tool and read its file back with FFmpeg.
 */
#include "OutputTestSupport.h"
#include "TestSupport.h"

#include <VLMedia/VLBitmapSubtitleTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLTrackJob.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/conversion/VLSubtitlePicture.h>
#include <VLMedia/conversion/VLTextRecognizer.h>
#include <VLMedia/conversion/VLTextRecognizerPool.h>
#include <VLMedia/conversion/VLTrackReaderSubtitleOutput.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

using namespace outputtest;

namespace {

// A 16-bit text length of 0 and no text: the sample that fills the time between cues.
const QByteArray Empty(2, '\0');
// An 8-byte box that is all header: its size, then its type. The literal is split because the f of
// "frcd" would otherwise be read as another hex digit of \x08, and the explicit size keeps the
// leading zero bytes.
const QByteArray Forced("\x00\x00\x00\x08" "frcd", 8);

// Built without the forced box; tests that expect a forced cue append Forced themselves.
QByteArray sampleText(const QString &text) { return VLTrackReaderSubtitleOutput::subtitleFromString(text, false); }

// Draws the cues into a PGS stream with the fixture script.
bool makePGS(const QString &path, const QStringList &cues)
{
    // A cue is "start,end,text" with times in seconds; a leading ! marks it as forced and | breaks
    // the line. Script options such as --size travel in the same list.
    const vltest::ProcessResult r =
        vltest::run(QStringLiteral("python3"),
                    QStringList{QStringLiteral(VL_TEST_SOURCE_DIR "/VLMedia/fixtures/make-pgs.py"), path} + cues);
    // ADD_FAILURE puts the script's error text in the report but does not stop the test, so
    // callers assert on the result.
    if (r.exitCode != 0)
        ADD_FAILURE() << r.err.constData();
    return r.exitCode == 0;
}

// A paletted rectangle over caller-owned planes.
struct Rect {
    // The plane pointers in here lead into this object's own indices and palette, so a Rect has to
    // stay where it was built: a copy would still point at the palette of the original.
    AVSubtitleRect rect{};
    std::vector<uint8_t> indices;
    std::array<uint32_t, 256> palette{};

    Rect(int w, int h, int stride, std::vector<uint8_t> pixels, std::vector<uint32_t> colours)
        : indices(std::move(pixels))
    {
        // At most 256 colours fit. Unused entries stay zero, while nb_colors tells how many were
        // really given.
        std::copy(colours.begin(), colours.end(), palette.begin());
        rect.type = SUBTITLE_BITMAP;
        rect.w = w;
        rect.h = h;
        rect.linesize[0] = stride;
        rect.nb_colors = int(colours.size());
        // The null is explicit because data() of an empty vector need not be null, and the case
        // without an index plane depends on it.
        rect.data[0] = indices.empty() ? nullptr : indices.data();
        rect.data[1] = reinterpret_cast<uint8_t *>(palette.data());
    }
};

// The destination is 1920x1080 whatever canvas the cues were drawn on.
std::shared_ptr<VLTrackReaderSubtitleOutput> bitmapOutput(const VLTrackRef &track)
{
    auto destination = std::make_shared<VLSubtitleTrack>();
    destination->setWidth(1920);
    destination->setHeight(1080);
    return std::make_shared<VLTrackReaderSubtitleOutput>(source(track, MediaType::Subtitle), destination);
}

} // namespace

TEST(SubtitlePicture, PaletteExpandsRowByRowToAlphaRedGreenBlue)
{
    // Two rows of three pixels, rows four bytes apart; index 7 is beyond the
    // two-colour palette and reads as transparent.
    const Rect rect(3, 2, 4, {0, 1, 1, 0xEE, 1, 0, 7, 0xEE}, {0x00000000u, 0xFF112233u});
    const VLSubtitlePicture picture = VLSubtitlePicture::fromRect(rect.rect);
    ASSERT_FALSE(picture.isNull());
    // Row one holds indices 0, 1, 1 and row two 1, 0, 7, which gives clear, colour, colour,
    // colour, clear, clear. The 0xEE bytes are row padding and must not show up, so 6 pixels make
    // 24 bytes.
    const QByteArray clear(4, '\0');
    const QByteArray colour("\xFF\x11\x22\x33", 4);
    EXPECT_EQ(picture.argb(), clear + colour + colour + colour + clear + clear);
}

TEST(SubtitlePicture, UnusableRectanglesGiveNoPicture)
{
    // Each case breaks one requirement: some area, a stride of at least the width (2 is below 4),
    // and an index plane.
    const struct {
        const char *name;
        Rect rect;
    } cases[] = {
        {"0x0", Rect(0, 0, 0, {}, {0xFFFFFFFFu})},
        {"no height", Rect(4, 0, 4, {1, 1, 1, 1}, {0xFFFFFFFFu})},
        {"stride below width", Rect(4, 1, 2, {1, 1, 1, 1}, {0xFFFFFFFFu})},
        {"no index plane", Rect(2, 2, 2, {}, {0xFFFFFFFFu})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(VLSubtitlePicture::fromRect(c.rect.rect).isNull());
        // Preparing a null picture has to give a null image too, so callers can chain the two
        // calls.
        EXPECT_TRUE(VLSubtitlePicture::fromRect(c.rect.rect).prepared().isNull());
    }
}

TEST(SubtitlePicture, PreparedIsDarkTextOnWhiteScaledWithAMargin)
{
    // A white bar with a black outline on transparency, 8x4 pixels.
    std::vector<uint8_t> pixels(32, 0);
    // Offsets 8 and 16 start rows 1 and 2, so columns 1 to 6 of both rows become index 2, white.
    for (int x = 1; x < 7; ++x)
        pixels[8 + x] = pixels[16 + x] = 2;
    // The bar's two ends in both rows become black: 9 and 14 are columns 1 and 6 of row 1, 17 and
    // 22 the same columns of row 2.
    pixels[9] = pixels[14] = pixels[17] = pixels[22] = 1;
    const Rect rect(8, 4, 8, pixels, {0x00000000u, 0xFF000000u, 0xFFFFFFFFu});
    const QImage image = VLSubtitlePicture::fromRect(rect.rect).prepared();
    ASSERT_EQ(image.format(), QImage::Format_Grayscale8);
    const int m = VLSubtitlePicture::Margin;
    // The picture is tripled and the margin is added afterwards, unscaled, on each side: 8x4
    // becomes 24x12 plus the margins.
    ASSERT_EQ(image.size(), QSize(8 * 3 + 2 * m, 4 * 3 + 2 * m));
    // Coordinates count from inside the margin. A source pixel covers a 3x3 block with its centre
    // at 3x + 1, 3y + 1, so at(10, 4) samples pixel (3, 1) of the white bar and at(4, 4) the black
    // pixel (1, 1).
    const auto at = [&](int x, int y) { return int(image.constScanLine(m + y)[m + x]); };
    EXPECT_EQ(image.constScanLine(0)[0], 255);
    EXPECT_EQ(at(0, 0), 255) << "transparent ground";
    EXPECT_EQ(at(3 * 3 + 1, 1 * 3 + 1), 0) << "the white text";
    EXPECT_EQ(at(3 * 1 + 1, 1 * 3 + 1), 255) << "its black outline";

    // A picture 400 pixels high keeps its size and gains only the margins.
    const QImage tall = VLSubtitlePicture(4, 400, QByteArray(4 * 400 * 4, '\xFF')).prepared();
    EXPECT_EQ(tall.size(), QSize(4 + 2 * m, 400 + 2 * m)) << "no scaling of big pictures";
}

TEST(SubtitlePicture, SubtitleFromStringAndForcedBox)
{
    // The length counts UTF-8 bytes, not characters: the three letters of the accented word take 5
    // bytes. The forced box follows the text and is not counted, so the length of "Hi" stays 2.
    const struct {
        QString text;
        bool forced;
        QByteArray expected;
    } cases[] = {
        {QStringLiteral("Hi"), false, QByteArray("\x00\x02Hi", 4)},
        {QStringLiteral("Hi"), true, QByteArray("\x00\x02Hi", 4) + Forced},
        {QStringLiteral("A\nB"), false, QByteArray("\x00\x03" "A\nB", 5)},
        {QString::fromUtf8("\xC3\xA9t\xC3\xA9"), false, QByteArray("\x00\x05\xC3\xA9t\xC3\xA9", 7)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VLTrackReaderSubtitleOutput::subtitleFromString(c.text, c.forced), c.expected) << c.text.toStdString();
}

TEST(TextRecognizer, TrackLanguagePicksInstalledTrainedData)
{
    vltest::TempDir dir;
    // The files are left empty, as the choice of language goes by their names.
    for (const char *name : {"eng", "deu", "chi_sim"}) {
        QFile file(dir.path(QString::fromLatin1(name) + QLatin1String(".traineddata")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The first folder does not exist, so the lookup has to pass over it and go on to the next.
    const QStringList folders{dir.path(QStringLiteral("missing")), dir.root()};
    // Two-letter codes, both three-letter codes for German and upper case all lead to deu. A
    // language without an installed file, like an empty, unknown or undetermined one, falls back
    // to eng.
    const struct {
        const char *language;
        const char *expected;
    } cases[] = {{"de", "deu"}, {"ger", "deu"}, {"deu", "deu"}, {"DE", "deu"}, {"zh", "chi_sim"},
                 {"fr", "eng"}, {"", "eng"},      {"xx", "eng"},  {"und", "eng"}};
    for (const auto &c : cases)
        EXPECT_EQ(VLTextRecognizer::tesseractLanguage(QString::fromLatin1(c.language), folders),
                  QString::fromLatin1(c.expected))
            << c.language;
}

// Several recognising threads give what one recogniser gives, each future
// the text of its own picture; a picture seen before is not read again and a
// blank one not at all.
TEST(TextRecognizerPool, SameTextsAsOneRecognizerEachDistinctPictureReadOnce)
{
    vltest::TempDir dir;
    const QStringList words{QStringLiteral("HELLO"), QStringLiteral("WORLD"), QStringLiteral("MORNING"),
                            QStringLiteral("EVENING")};
    QList<QImage> distinct;
    for (const QString &word : words) {
        const QString png = dir.path(word + QLatin1String(".png"));
        ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "color=white:s=360x70", "-vf",
                                    QStringLiteral("drawtext=text=%1:fontsize=40:x=20:y=15:fontcolor=black").arg(word),
                                    "-frames:v", "1", png}));
        distinct.append(QImage(png).convertToFormat(QImage::Format_Grayscale8));
        ASSERT_FALSE(distinct.last().isNull());
    }
    QImage blank(360, 70, QImage::Format_Grayscale8);
    blank.fill(255);

    // One recogniser sets the reference for the pool. Only the first word is pinned to its literal
    // text; the others just have to come out the same both ways.
    VLTextRecognizer single;
    QStringList expected;
    for (const QImage &picture : distinct)
        expected << single.recognize(picture);
    EXPECT_EQ(expected.first(), QStringLiteral("HELLO"));

    VLTextRecognizerPool pool(QString(), 3);
    std::atomic<int> done = 0;
    std::vector<std::shared_future<QString>> texts;
    QStringList wanted;
    // Steps of 3 modulo 4 visit the pictures in the order 0, 3, 2, 1, so each of the four comes
    // three times and never twice in a row.
    for (int i = 0; i < 12; ++i) {
        // A copy, so that the same pixels come in another buffer.
        const QImage picture = distinct.at((i * 3) % distinct.size()).copy();
        // The callback refers to done, which is destroyed before the pool because it is declared
        // after it; the wait at the end of the test keeps a late call from reaching a dead
        // counter.
        texts.push_back(pool.recognize(picture, [&done] { ++done; }));
        wanted << expected.at((i * 3) % distinct.size());
    }
    // Neither the blank picture nor the null image may cost a recognition; their futures still
    // have to become ready, with an empty text.
    texts.push_back(pool.recognize(blank));
    wanted << QString();
    texts.push_back(pool.recognize(QImage()));
    wanted << QString();
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i].get(), wanted.at(qsizetype(i))) << i;
    // Of the 14 requests only the 4 distinct pictures with text count as read.
    EXPECT_EQ(pool.recognitions(), int(distinct.size()));
    EXPECT_EQ(pool.threadCount(), 3);
    // Called after the result is set: wait for the last call.
    vltest::waitFor(QStringLiteral("the last call"), [&] { return done.load() >= int(distinct.size()); });
    // The wait ends at 4 or more, so this check is what catches additional calls for repeated
    // pictures.
    EXPECT_EQ(done.load(), int(distinct.size()));
}

TEST(BitmapSubtitleOutput, PgsPicturesBecomeTimedText)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("in.sup"));
    ASSERT_TRUE(makePGS(path, {QStringLiteral("1,3,HELLO WORLD"), QStringLiteral("4,6,!GOOD MORNING"),
                               QStringLiteral("7,8,FIRST LINE|SECOND LINE")}));
    const VLMovieRef movie = openMovie(path);
    const VLTrackRef track = firstTrack(movie, VLTrack::MediaType::Subtitle);
    // The reader has to present the stream as a bitmap track, not just as some subtitle track.
    ASSERT_TRUE(qobject_cast<VLBitmapSubtitleTrack *>(track.get()));
    const std::vector<VLSampleBufferRef> samples = run(bitmapOutput(track), readSamples(path, track->streamIndex()));

    // The samples leave no holes: every end is the next start, and the time before and between
    // cues is covered by Empty. The cue marked with ! carries the forced box after its text, and
    // the | has become a newline.
    const struct {
        int64_t start, end;
        QByteArray data;
    } expected[] = {
        {0, 1000, Empty},
        {1000, 3000, sampleText(QStringLiteral("HELLO WORLD"))},
        {3000, 4000, Empty},
        {4000, 6000, sampleText(QStringLiteral("GOOD MORNING")) + Forced},
        {6000, 7000, Empty},
        {7000, 8000, sampleText(QStringLiteral("FIRST LINE\nSECOND LINE"))},
    };
    // The output may add samples after the last cue, as long as they are Empty; the loop at the
    // end checks that.
    ASSERT_GE(samples.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(samples[i]->presentationTimeStamp(), ms(expected[i].start));
        EXPECT_EQ(samples[i]->presentationTimeStamp() + samples[i]->duration(), ms(expected[i].end));
        EXPECT_EQ(samples[i]->data(), expected[i].data);
    }
    for (size_t i = std::size(expected); i < samples.size(); ++i)
        EXPECT_EQ(samples[i]->data(), Empty) << "after the last cue";
}

// DVD pictures: small lines on a 720x480 canvas are scaled up to be read.
TEST(BitmapSubtitleOutput, SmallTextIsRead)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("in.sup"));
    ASSERT_TRUE(makePGS(path, {QStringLiteral("--size"), QStringLiteral("720x480"), QStringLiteral("--font-size"),
                               QStringLiteral("14"), QStringLiteral("1,2,Where were you last night?"),
                               QStringLiteral("3,4,Keep your voice down.|The train leaves at seven.")}));
    const VLMovieRef movie = openMovie(path);
    const VLTrackRef track = firstTrack(movie, VLTrack::MediaType::Subtitle);
    ASSERT_TRUE(track);
    const std::vector<VLSampleBufferRef> samples = run(bitmapOutput(track), readSamples(path, track->streamIndex()));
    ASSERT_GE(samples.size(), 4u);
    // Gaps take up samples too: 0 covers the first second and 2 the time between the cues, which
    // leaves the texts at 1 and 3.
    EXPECT_EQ(samples[1]->data(), sampleText(QStringLiteral("Where were you last night?")));
    EXPECT_EQ(samples[3]->data(), sampleText(QStringLiteral("Keep your voice down.\nThe train leaves at seven.")));
}

TEST(BitmapSubtitleOutput, PicturesWithoutTextGiveTheEmptySample)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("in.sup"));
    ASSERT_TRUE(makePGS(path, {QStringLiteral("1,2,HELLO")}));
    const VLMovieRef movie = openMovie(path);
    const VLTrackRef track = firstTrack(movie, VLTrack::MediaType::Subtitle);
    ASSERT_TRUE(track);
    // The cue in the file is not read here; it only supplies a track from which the output can be
    // built.
    const auto output = bitmapOutput(track);

    const Rect empty(0, 0, 0, {}, {0xFFFFFFFFu});
    EXPECT_EQ(output->extractSubtitleText(empty.rect), std::nullopt);
    // 40 x 20 = 800 pixels that all point at one transparent colour. Unlike the rectangle before
    // it this has a valid size, yet the answer must also be nullopt and not an empty text.
    const Rect clear(40, 20, 40, std::vector<uint8_t>(800, 0), {0x00000000u});
    EXPECT_EQ(output->extractSubtitleText(clear.rect), std::nullopt) << "nothing drawn, nothing read";
}

namespace {

// The subtitle packets of an MP4 file: (start in ms, bytes).
std::vector<std::pair<int64_t, QByteArray>> subtitlePackets(const QString &path)
{
    std::vector<std::pair<int64_t, QByteArray>> packets;
    AVFormatContext *context = nullptr;
    if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return packets;
    // The context serves only to find the stream index and is closed before the packets are read,
    // because forEachPacket() works from the path. Any failure gives an empty list, which the
    // caller's size check reports.
    const int stream = av_find_best_stream(context, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    avformat_close_input(&context);
    if (stream < 0)
        return packets;
    forEachPacket(path, stream, [&](const AVPacket &packet, AVRational tb) {
        // Start times become milliseconds whatever the stream's time base, and the bytes are
        // copied because the packet belongs to the reading loop.
        packets.emplace_back(av_rescale_q(packet.pts, tb, AVRational{1, 1000}),
                             QByteArray(reinterpret_cast<const char *>(packet.data), packet.size));
    });
    return packets;
}

} // namespace

// PGS in Matroska, and the same pictures as VobSub, converted under the
// pass-through preset: the picture track becomes a tx3g track of text.
TEST(BitmapSubtitleConversion, PgsAndVobSubBecomeATimedTextTrack)
{
    vltest::TempDir dir;
    const QString sup = dir.path(QStringLiteral("subs.sup"));
    ASSERT_TRUE(makePGS(sup, {QStringLiteral("1,3,HELLO WORLD"), QStringLiteral("4,6,!GOOD MORNING")}));
    const QString pgs = dir.path(QStringLiteral("pgs.mkv"));
    // Without -copyts ffmpeg would subtract the input's start time, and the first cue would no
    // longer sit at 1 s.
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=d=8:s=320x240:r=10", "-i", sup, "-map", "0:v", "-map",
                                "1:s", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:s", "copy",
                                "-copyts", pgs}));
    const QString vobsub = dir.path(QStringLiteral("vobsub.mkv"));
    ASSERT_TRUE(vltest::ffmpeg({"-i", pgs, "-map", "0", "-c:v", "copy", "-c:s", "dvdsub", vobsub}));

    for (const QString &input : {pgs, vobsub}) {
        SCOPED_TRACE(input.toStdString());
        const QString output = dir.path(QFileInfo(input).baseName() + QLatin1String(".m4v"));
        const vltest::ProcessResult r = vltest::runTool({"convert", "--preset", "VLPresetPassthrough", input, output});
        ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.right(2000).constData();

        // FFmpeg reads the track back as SRT, so the texts and times are judged by a reader other
        // than the one under test.
        const vltest::ProcessResult srt = vltest::run(
            QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", output, "-map", "0:s:0", "-f", "srt", "-"});
        EXPECT_TRUE(srt.out.contains("HELLO WORLD")) << srt.out.constData();
        EXPECT_TRUE(srt.out.contains("GOOD MORNING")) << srt.out.constData();
        EXPECT_TRUE(srt.out.contains("00:00:01,000 --> ")) << srt.out.constData();

        // The raw packets show what SRT hides: the empty sample at 0 and the forced box.
        const auto packets = subtitlePackets(output);
        ASSERT_GE(packets.size(), 3u);
        EXPECT_EQ(packets[0], std::make_pair(int64_t(0), Empty)) << "the gap before the first cue";
        EXPECT_EQ(packets[1], std::make_pair(int64_t(1000), sampleText(QStringLiteral("HELLO WORLD"))));
        // The forced cue is searched for because its index differs: the PGS input has an empty
        // sample between the cues, while in the VobSub one the first cue lasts until the second.
        const auto forced = std::find_if(packets.begin(), packets.end(),
                                         [](const auto &packet) { return packet.second.contains("GOOD MORNING"); });
        ASSERT_NE(forced, packets.end());
        EXPECT_EQ(forced->first, 4000);
        EXPECT_TRUE(forced->second.endsWith(Forced));
    }
}

// A picture track is converted into a text track that keeps its language and
// forced signalling.
TEST(BitmapSubtitleConversion, PictureTrackJobMakesATextTrack)
{
    auto video = std::make_shared<VLVideoTrack>();
    video->setWidth(1280);
    video->setHeight(720);
    // Both states are tried, so a job that drops the flag fails as well as one that sets it
    // unasked.
    for (const uint64_t forced : {uint64_t(0), uint64_t(VLSubtitleTrack::AllSamplesForced)}) {
        auto bitmap = std::make_shared<VLBitmapSubtitleTrack>();
        bitmap->setCodec_id(AV_CODEC_ID_HDMV_PGS_SUBTITLE);
        bitmap->setLanguage(QStringLiteral("de"));
        bitmap->setForcedFlag(forced);
        // The bitmap track gets no size here; the 1280 expected below comes from the video track
        // passed along.
        const std::shared_ptr<VLTrackJob> job = VLJob::subtitleTrackJob(bitmap, video);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->type(), VLTrackJobTypeEncode);
        const auto destination = std::dynamic_pointer_cast<VLSubtitleTrack>(job->destination());
        ASSERT_TRUE(destination);
        EXPECT_EQ(destination->codec_id(), int(AV_CODEC_ID_MOV_TEXT));
        EXPECT_EQ(destination->language(), QStringLiteral("de"));
        EXPECT_EQ(destination->forcedFlag(), forced);
        EXPECT_EQ(destination->width(), 1280u);
    }
}

namespace {

// Video of 8 s with the cues as a PGS track in Matroska, then the same as
// VobSub written by FFmpeg: its packets last 0xFFFFFFFF ms ("until the next
// subtitle"), and the clearing pictures are lost. With fixDuration FFmpeg
// ends each picture at the next one instead, by a DVD stop command.
QString makeVobSub(const vltest::TempDir &dir, const QString &name, bool fixDuration)
{
    const QString sup = dir.path(name + QLatin1String(".sup"));
    const QString pgs = dir.path(name + QLatin1String("-pgs.mkv"));
    const QString vobsub = dir.path(name + QLatin1String(".mkv"));
    // The steps run in order and stop at the first failure; an empty path tells the caller.
    if (!makePGS(sup, {QStringLiteral("1,3,HELLO WORLD"), QStringLiteral("4,6,GOOD MORNING")})
        || !vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=d=8:s=320x240:r=10", "-i", sup, "-map", "0:v", "-map", "1:s",
                            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:s", "copy", "-copyts",
                            pgs}))
        return {};
    QStringList args;
    // This is an input option, so it has to stand before the -i it applies to.
    if (fixDuration)
        args << QStringLiteral("-fix_sub_duration");
    args << QStringLiteral("-i") << pgs << QStringLiteral("-map") << QStringLiteral("0") << QStringLiteral("-c:v")
         << QStringLiteral("copy") << QStringLiteral("-c:s") << QStringLiteral("dvdsub") << vobsub;
    return vltest::ffmpeg(args) ? vobsub : QString();
}

} // namespace

// Open-ended VobSub durations: each subtitle lasts until its picture's own
// end, else until the next one; the last until the track's end when the
// track tells one, else as long as the sample before it.
TEST(BitmapSubtitleOutput, OpenEndedDurationsEndAtTheNextSubtitle)
{
    vltest::TempDir dir;
    const QString openEnded = makeVobSub(dir, QStringLiteral("open"), false);
    const QString stopped = makeVobSub(dir, QStringLiteral("stopped"), true);
    ASSERT_FALSE(openEnded.isEmpty());
    ASSERT_FALSE(stopped.isEmpty());
    // 4294967295 ms, the largest 32-bit value and about 49.7 days.
    const VLTime untilNext = ms(0xFFFFFFFFLL);
    const QByteArray hello = sampleText(QStringLiteral("HELLO WORLD"));
    const QByteArray good = sampleText(QStringLiteral("GOOD MORNING"));

    // In the first case the track's 8 s end the last cue. In the second the track claims
    // 4294971295 ms, which is just the last start of 4000 plus the open duration, so that cue
    // takes the 3000 ms of the one before it and ends at 7000. A closing empty sample of 1 ms
    // follows.
    const struct {
        const char *name;
        QString path;
        VLTime trackDuration; // invalid: as the file tells it
        // Overwriting the packet durations leaves the stop command inside each picture as the only
        // sign of its end.
        bool forceOpenEnded;  // every packet's duration made 0xFFFFFFFF ms
        // The ends 2991 and 5991 come from the DVD stop time, which counts steps of 1024/90000 s:
        // 2000 ms hold 175 whole steps, or 1991 ms, added to the starts 1000 and 4000.
        std::vector<std::tuple<int64_t, int64_t, QByteArray>> expected;
    } cases[] = {
        {"the container's duration counts the open end, the tracks' tags tell 8 s",
         openEnded,
         VLTime::invalid(),
         false,
         {{0, 1000, Empty}, {1000, 4000, hello}, {4000, 8000, good}}},
        {"no believable end",
         openEnded,
         ms(4294971295),
         false,
         {{0, 1000, Empty}, {1000, 4000, hello}, {4000, 7000, good}, {7000, 7001, Empty}}},
        {"pictures with their own end",
         stopped,
         ms(8000),
         true,
         {{0, 1000, Empty}, {1000, 2991, hello}, {2991, 4000, Empty}, {4000, 5991, good}, {5991, 5992, Empty}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const VLMovieRef movie = openMovie(c.path);
        const VLTrackRef track = firstTrack(movie, VLTrack::MediaType::Subtitle);
        ASSERT_TRUE(track);
        // A valid duration replaces the one read from the file; otherwise the file itself has to
        // yield 8 s, or the first case would prove nothing.
        if (c.trackDuration.isValid())
            track->setDuration(c.trackDuration);
        else
            EXPECT_EQ(track->duration(), ms(8000));
        std::vector<VLSampleBufferRef> input = readSamples(c.path, track->streamIndex());
        // One packet per cue: the pictures that clear the screen are not in the file.
        ASSERT_EQ(input.size(), 2u);
        if (c.forceOpenEnded) {
            // Only the duration changes; both time stamps are carried over.
            for (VLSampleBufferRef &sample : input)
                sample = sample->copyWithNewTiming(
                    {untilNext, sample->presentationTimeStamp(), sample->decodeTimeStamp()});
        } else {
            EXPECT_EQ(input[0]->duration(), untilNext) << "the writer's open end";
        }
        const std::vector<VLSampleBufferRef> samples = run(bitmapOutput(track), input);
        // Samples beyond the expected ones are allowed and not compared.
        ASSERT_GE(samples.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            SCOPED_TRACE(i);
            const auto &[start, end, data] = c.expected[i];
            EXPECT_EQ(samples[i]->presentationTimeStamp(), ms(start));
            EXPECT_EQ(samples[i]->presentationTimeStamp() + samples[i]->duration(), ms(end));
            EXPECT_EQ(samples[i]->data(), data);
        }
    }
}

// The converted file of an open-ended VobSub track reads back with sane cue
// ends and without FFmpeg's sample offset warning.
TEST(BitmapSubtitleConversion, OpenEndedVobSubCuesHaveSaneEnds)
{
    vltest::TempDir dir;
    const QString input = makeVobSub(dir, QStringLiteral("open"), false);
    ASSERT_FALSE(input.isEmpty());
    const QString output = dir.path(QStringLiteral("out.m4v"));
    const vltest::ProcessResult r = vltest::runTool({"convert", "--preset", "VLPresetPassthrough", input, output});
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.right(2000).constData();

    // The log level is warning here, because at error the message looked for below would not be
    // printed.
    const vltest::ProcessResult srt = vltest::run(
        QStringLiteral("ffmpeg"), {"-nostdin", "-v", "warning", "-i", output, "-map", "0:s:0", "-f", "srt", "-"});
    EXPECT_EQ(srt.exitCode, 0);
    EXPECT_FALSE(srt.err.contains("Too large sample offset")) << srt.err.constData();
    // The cue text may come wrapped in font markup.
    const QString cues = QString::fromUtf8(srt.out);
    // The first cue has to end where the second starts, at 4 s, and the second at the track's end,
    // at 8 s. The pattern lets markup stand before the text but keeps both on one line.
    EXPECT_TRUE(cues.contains(QRegularExpression(QStringLiteral("00:00:01,000 --> 00:00:04,000\n[^\n]*HELLO WORLD"))))
        << srt.out.constData();
    EXPECT_TRUE(cues.contains(QRegularExpression(QStringLiteral("00:00:04,000 --> 00:00:08,000\n[^\n]*GOOD MORNING"))))
        << srt.out.constData();

    const vltest::ProcessResult probe =
        vltest::run(QStringLiteral("ffprobe"), {"-v", "warning", "-select_streams", "s:0", "-show_entries",
                                                "stream=duration", "-of", "csv=p=0", output});
    EXPECT_FALSE(probe.err.contains("Too large sample offset")) << probe.err.constData();
    // An empty answer or "N/A" does not parse as a number, so ok tells a duration that was not
    // given from one of 0.
    bool ok = false;
    const double duration = probe.out.trimmed().toDouble(&ok);
    EXPECT_TRUE(ok) << probe.out.constData();
    // The cues span 7 s, or 8 s with the leading gap, and 0.1 s of tolerance is allowed on either
    // side. An open end carried into the file would show as more than four million seconds.
    EXPECT_GT(duration, 6.9);
    EXPECT_LT(duration, 8.1);
}
