// Still pictures for chapters, and the chapter image track of a conversion.
#include "TestSupport.h"

#include <VLMedia/VLChapter.h>
#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/conversion/VLAssetImageGenerator.h>
#include <VLMedia/conversion/VLChapterPictures.h>
#include <VLMedia/platform/VLJPEGPictureCheck.h>

#include <QDir>
#include <QMap>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

std::shared_ptr<VLMovie> open(const QString &path) { return VLMovie::initWithURLs({QUrl::fromLocalFile(path)}, nullptr); }

// SSIM (FFmpeg's, on 4:2:0 pictures) of the picture in `picture` against
// frame `frame` (counted from the first) of `source`, scaled to its size.
double ssim(const QString &picture, const QString &source, int frame, int width, int height)
{
    const QString graph = QStringLiteral("[1:v]select=eq(n\\,%1),scale=%2:%3,format=yuv420p[r];[0:v]format=yuv420p[o];[o][r]ssim")
                              .arg(frame)
                              .arg(width)
                              .arg(height);
    const vltest::ProcessResult r = vltest::run(
        QStringLiteral("ffmpeg"), {"-nostdin", "-i", picture, "-i", source, "-lavfi", graph, "-frames:v", "1", "-f", "null", "-"});
    const auto match = QRegularExpression(QStringLiteral("All:([0-9.]+)")).match(QString::fromUtf8(r.err));
    return match.hasMatch() ? match.captured(1).toDouble() : 0;
}

} // namespace

// Asked in time order, as a job asks for its chapters, the generator decodes
// on from its last picture or gives it again; each picture is the one a
// generator that seeks gives, at the size asked for: in a container with an
// index of key frames and in one without.
TEST(AssetImageGeneratorTest, PicturesInTimeOrderEqualThoseOfASeek)
{
    vltest::TempDir dir;
    for (const char *name : {"in.mkv", "in.ts"}) {
        SCOPED_TRACE(name);
        const QString input = dir.path(QString::fromLatin1(name));
        ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=4:s=160x120:r=25", "-c:v", "libx264", "-bf",
                                    "2", "-g", "30", "-pix_fmt", "yuv420p", input}));
        const auto movie = open(input);
        ASSERT_TRUE(movie);
        VLAssetImageGenerator inOrder(movie);
        for (double seconds : {0.0, 0.01, 0.03, 0.5, 0.52, 1.1, 1.3, 3.0, 3.96, 10.0, 11.0}) {
            SCOPED_TRACE(seconds);
            const VLTime time = VLTime::makeWithSeconds(seconds, 1000);
            VLTime actual;
            VLError error;
            const QImage picture = inOrder.copyCGImageAtTime(time, &actual, &error, QSize(64, 36));
            ASSERT_FALSE(picture.isNull()) << error.description().toStdString();
            EXPECT_EQ(picture.size(), QSize(64, 36));
            VLAssetImageGenerator seeking(movie);
            VLTime sought;
            const QImage expected = seeking.copyCGImageAtTime(time, &sought, nullptr, QSize(64, 36));
            EXPECT_EQ(VLTime::compare(actual, sought), 0) << actual.seconds() << " " << sought.seconds();
            EXPECT_TRUE(picture == expected);
        }
        EXPECT_EQ(inOrder.openCount(), 1);
    }
}

// Pictures at or after the requested time, in movie time even for a stream
// whose clock starts late, from one opening of the file.
TEST(AssetImageGeneratorTest, PicturesAtTheirTimesFromOneOpenFile)
{
    vltest::TempDir dir;
    const QString input = dir.path("in.ts");
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=3:s=160x120:r=25", "-c:v", "libx264", "-bf", "2",
                                "-pix_fmt", "yuv420p", "-output_ts_offset", "1.44", input}));
    const auto movie = open(input);
    ASSERT_TRUE(movie);
    VLAssetImageGenerator generator(movie);
    for (double seconds : {1.0, 0.0, 2.5, 10.0}) {
        SCOPED_TRACE(seconds);
        VLTime actual;
        VLError error;
        const QImage image = generator.copyCGImageAtTime(VLTime::makeWithSeconds(seconds, 1000), &actual, &error);
        ASSERT_FALSE(image.isNull()) << error.description().toStdString();
        EXPECT_EQ(image.format(), QImage::Format_RGB888);
        EXPECT_EQ(image.size(), QSize(160, 120));
        if (seconds < 3) {
            EXPECT_GE(actual.seconds(), seconds - 0.001);
            EXPECT_LT(actual.seconds(), seconds + 0.041);
        } else {
            // Beyond the end: the last picture.
            EXPECT_NEAR(actual.seconds(), 2.96, 0.041);
        }
        const QString png = dir.path(QStringLiteral("still.png"));
        ASSERT_TRUE(image.save(png));
        EXPECT_GE(ssim(png, input, int(std::lround(std::min(seconds, 2.96) * 25)), 160, 120), 0.95);
    }
    EXPECT_EQ(generator.openCount(), 1);
}

// Every requested time gets one answer; those not started before the
// cancel report 2 with no image.
TEST(AssetImageGeneratorTest, CancelledRequestsReportTwo)
{
    vltest::TempDir dir;
    const QString input = dir.path("in.mp4");
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=2:s=160x120:r=25", "-pix_fmt", "yuv420p", input}));
    VLAssetImageGenerator generator(open(input));
    QList<VLTime> times;
    for (int i = 0; i < 40; ++i)
        times.append(VLTime::make(i, 20));
    std::mutex mutex;
    std::condition_variable answered;
    int succeeded = 0;
    int cancelled = 0;
    int other = 0;
    bool cancelIssued = false;
    generator.generateCGImagesAsynchronouslyForTimes(
        times, [&](const VLTime &, const QImage &image, const VLTime &actual, int result, const VLError &) {
            // Answers wait for the cancel, so that the requests not yet
            // started are still waiting when it comes, however the threads
            // are scheduled.
            std::unique_lock lock(mutex);
            answered.wait(lock, [&] { return cancelIssued; });
            if (result == VLAssetImageGenerator::Succeeded && !image.isNull() && actual.isValid())
                ++succeeded;
            else if (result == VLAssetImageGenerator::Cancelled && image.isNull() && !actual.isValid())
                ++cancelled;
            else
                ++other;
            answered.notify_all();
        });
    generator.cancelAllCGImageGeneration();
    std::unique_lock lock(mutex);
    cancelIssued = true;
    answered.notify_all();
    ASSERT_TRUE(answered.wait_for(lock, std::chrono::milliseconds(vltest::remainingMs()),
                                  [&] { return succeeded + cancelled + other == int(times.size()); }));
    EXPECT_EQ(other, 0);
    EXPECT_GT(cancelled, 0);
}

TEST(AssetImageGeneratorTest, FilesWithoutPicturesGiveErrors)
{
    vltest::TempDir dir;
    const QString audio = dir.path("audio.m4a");
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", audio}));
    {
        vltest::LogCapture log;
        VLAssetImageGenerator generator(open(audio));
        VLError error;
        EXPECT_TRUE(generator.copyCGImageAtTime(VLTime::zero(), nullptr, &error).isNull());
        EXPECT_EQ(error.domain(), QString::fromLatin1(VLMediaErrorDomain));
        EXPECT_LT(error.code(), 0);
        EXPECT_TRUE(log.contains(QStringLiteral("Failed to find video stream: %1").arg(error.code())));
    }
    {
        const QString missing = dir.path("gone.mp4");
        ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=1:s=64x48", "-pix_fmt", "yuv420p", missing}));
        const auto movie = open(missing);
        ASSERT_TRUE(movie);
        ASSERT_TRUE(QFile::remove(missing));
        vltest::LogCapture log;
        VLAssetImageGenerator generator(movie);
        VLError error;
        EXPECT_TRUE(generator.copyCGImageAtTime(VLTime::zero(), nullptr, &error).isNull());
        EXPECT_LT(error.code(), 0);
        EXPECT_TRUE(log.messages(VLLogFlagWarning).isEmpty()) << log.messages().join('\n').toStdString();
    }
}

// Pictures in a pixel format the converter cannot read (4-bit BGR) give no
// image and an error, not a picture of whatever the memory held.
TEST(AssetImageGeneratorTest, PictureTheConverterCannotReadGivesAnError)
{
    vltest::TempDir dir;
    const QString input = dir.path("bgr4.nut");
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=64x48:r=5", "-pix_fmt", "bgr4", "-c:v", "rawvideo",
                                input}));
    const auto movie = open(input);
    ASSERT_TRUE(movie);
    vltest::LogCapture log;
    VLAssetImageGenerator generator(movie);
    VLError error;
    VLTime actual = VLTime::zero();
    EXPECT_TRUE(generator.copyCGImageAtTime(VLTime::zero(), &actual, &error).isNull());
    EXPECT_EQ(error.domain(), QString::fromLatin1(VLMediaErrorDomain));
    EXPECT_LT(error.code(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Could not convert pictures of format bgr4")))
        << log.messages().join('\n').toStdString();
}

// A Motion JPEG picture of hundreds of nearly empty scans: FFmpeg's decoder
// goes over the whole frame for each one without allocating, so neither the
// budget's memory nor its clock would stop a few megabytes of them. It is
// not handed to the decoder, and no picture comes of it, however the packet
// hides its scans from a reader of pictures: the decoder looks for markers
// in the bytes wherever the packet starts, and after what it understood of
// a segment, not after the length the segment declares.
TEST(AssetImageGeneratorTest, PictureOfTooManyScansIsNotDecoded)
{
    const auto segment = [](uchar marker, const QByteArray &payload) {
        const int length = int(payload.size()) + 2;
        return QByteArray("\xff") + char(marker) + char(length >> 8) + char(length & 0xff) + payload;
    };
    // 256 x 256 grey, progressive: one DC scan, then AC scans of a single
    // end-of-band run over all 1,024 blocks.
    const QByteArray start("\xff\xd8", 2);
    QByteArray header = segment(0xdb, QByteArray(1, '\0') + QByteArray(64, '\1'));
    header += segment(0xc2, QByteArray("\x08\x01\x00\x01\x00\x01\x01\x11\x00", 9));
    header += segment(0xc4, QByteArray("\x00\x01", 2) + QByteArray(15, '\0') + QByteArray(1, '\0'));
    header += segment(0xc4, QByteArray("\x10\x01", 2) + QByteArray(15, '\0') + QByteArray(1, '\xa0'));
    const QByteArray firstScan = segment(0xda, QByteArray("\x01\x01\x00\x00\x00\x00", 6)) + QByteArray(128, '\0');
    QByteArray scans;
    for (int scan = 0; scan < 2 * VLJPEGPictureCheck::MaximumScans; ++scan)
        scans += segment(0xda, QByteArray("\x01\x01\x00\x01\x3f\x00", 6)) + QByteArray(2, '\0');
    const QByteArray end("\xff\xd9", 2);

    const struct {
        const char *form;
        QByteArray packet;
    } cases[] = {
        {"a picture", start + header + firstScan + scans + end},
        {"bytes before its start", QByteArray(4, '\0') + start + header + firstScan + scans + end},
        {"no start marker", header + firstScan + scans + end},
        // A marker no decoder knows, declaring the scans as its payload.
        {"scans in a segment's length", start + header + firstScan + segment(0xf0, scans) + end},
        {"a scan before the frame header", start + firstScan + header + firstScan + scans + end},
    };
    vltest::TempDir dir;
    for (const auto &item : cases) {
        SCOPED_TRACE(item.form);
        const QString picture = dir.path("scans.jpg");
        QFile out(picture);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(item.packet) == item.packet.size());
        out.close();
        const QString input = dir.path(QStringLiteral("scans-%1.mov").arg(&item - cases));
        ASSERT_TRUE(vltest::ffmpeg(
            {"-f", "image2", "-c:v", "mjpeg", "-framerate", "1", "-i", picture, "-c", "copy", "-t", "1", input}));
        const auto movie = open(input);
        ASSERT_TRUE(movie);
        vltest::LogCapture log;
        VLAssetImageGenerator generator(movie);
        EXPECT_TRUE(generator.copyCGImageAtTime(VLTime::zero(), nullptr, nullptr).isNull());
        EXPECT_TRUE(log.contains(QStringLiteral("A picture is not decoded: it has more than %1 scans")
                                     .arg(VLJPEGPictureCheck::MaximumScans)))
            << log.messages().join('\n').toStdString();
    }
}

namespace {

// The samples of the chapter picture track (the file's second video
// stream), read at the places ffprobe gives. FFmpeg also shows the first one
// as the stream's cover, a packet of its own at the same place.
QList<QByteArray> chapterPictures(const QString &file)
{
    const vltest::ProcessResult r =
        vltest::run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:1", "-show_entries",
                                                "packet=pos,size", "-of", "compact=p=0", file});
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QList<qint64> seen;
    QList<QByteArray> pictures;
    for (const QByteArray &line : r.out.split('\n')) {
        QMap<QByteArray, qint64> fields;
        for (const QByteArray &field : line.trimmed().split('|')) {
            const qsizetype equals = field.indexOf('=');
            if (equals > 0)
                fields.insert(field.left(equals), field.mid(equals + 1).toLongLong());
        }
        if (!fields.contains("pos") || !fields.contains("size"))
            continue;
        const qint64 pos = fields.value("pos");
        if (pos < 0 || seen.contains(pos))
            continue;
        seen.append(pos);
        in.seek(pos);
        pictures.append(in.read(fields.value("size")));
    }
    return pictures;
}

// Each picture of the track shows the source frame at its chapter's time.
void expectChapterPictures(const QString &file, const QString &source, const QList<int> &frames)
{
    vltest::TempDir dir;
    const QList<QByteArray> pictures = chapterPictures(file);
    ASSERT_EQ(pictures.size(), frames.size());
    for (qsizetype i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const QString jpeg = dir.path(QStringLiteral("chapter%1.jpg").arg(i));
        QFile out(jpeg);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(pictures.at(i));
        out.close();
        const QImage picture(jpeg);
        EXPECT_EQ(picture.size(), QSize(320, 240));
        EXPECT_GE(ssim(jpeg, source, frames.at(i), 320, 240), 0.90);
    }
    // The chapters start at those frames' times (25 frames a second).
    QStringList starts;
    for (int frame : frames)
        starts << QString::number(frame / 25.0, 'f', 6);
    const vltest::ProcessResult r = vltest::run(
        QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "chapter=start_time", "-of", "csv=p=0", file});
    EXPECT_EQ(QString::fromUtf8(r.out.trimmed()), starts.join(QLatin1Char('\n')));
}

} // namespace

// A conversion with chapters writes one JPEG per chapter, each the picture
// at the chapter's time; an update with new chapters replaces them.
TEST(AssetImageGeneratorTest, ConversionAndUpdateWriteAPicturePerChapter)
{
    vltest::TempDir dir;
    const QString input = dir.path("in.mp4");
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=5:s=320x240:r=25", "-c:v", "libx264", "-bf", "2",
                                "-pix_fmt", "yuv420p", input}));
    const auto movie = open(input);
    ASSERT_TRUE(movie);
    const auto job = VLJob::initWithMovie(movie, std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough)));
    auto chapters = std::make_shared<VLChapterTrack>();
    VLChapterList list;
    for (int second : {0, 2, 4})
        list.append(std::make_shared<VLChapter>(QStringLiteral("Part %1").arg(second), VLTime::make(second, 1)));
    chapters->setChapters(list);
    job->setChapters(chapters);
    const QString output = dir.path("out.m4v");
    job->setDestination(QUrl::fromLocalFile(output));
    job->start();
    ASSERT_TRUE(job->waitUntilFinished()) << job->error().description().toStdString();
    expectChapterPictures(output, input, {0, 50, 100});

    const QString text = dir.path("chapters.txt");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("00:00:00.000 One\n00:00:01.000 Two\n00:00:03.000 Three\n");
    file.close();
    const vltest::ProcessResult r =
        vltest::runTool({"update", "--preset", "VLPresetUpdate", "--chapters", text, output});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectChapterPictures(output, input, {0, 25, 75});
}

// Past the bound on chapters a job writes its chapters without pictures and
// says so; the conversion still succeeds.
TEST(AssetImageGeneratorTest, TooManyChaptersAreWrittenWithoutPictures)
{
    vltest::TempDir dir;
    const QString input = dir.path("in.mp4");
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=30:s=64x48:r=25", "-c:v", "libx264", "-preset",
                                "ultrafast", "-pix_fmt", "yuv420p", input}));
    const auto movie = open(input);
    ASSERT_TRUE(movie);
    vltest::LogCapture log;
    const auto job = VLJob::initWithMovie(movie, std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough)));
    auto chapters = std::make_shared<VLChapterTrack>();
    VLChapterList list;
    const int count = VLChapterPictures::MaximumChapters + 1;
    for (int i = 0; i < count; ++i)
        list.append(std::make_shared<VLChapter>(QStringLiteral("Part %1").arg(i), VLTime::make(i * 50, 1000)));
    chapters->setChapters(list);
    job->setChapters(chapters);
    const QString output = dir.path("out.m4v");
    job->setDestination(QUrl::fromLocalFile(output));
    job->start();
    ASSERT_TRUE(job->waitUntilFinished()) << job->error().description().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("has %1 chapters, more than %2: they are written without pictures")
                                 .arg(count)
                                 .arg(VLChapterPictures::MaximumChapters)))
        << log.messages().join('\n').toStdString();
    EXPECT_TRUE(chapterPictures(output).isEmpty());
    const vltest::ProcessResult r = vltest::run(
        QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "chapter=start_time", "-of", "csv=p=0", output});
    EXPECT_EQ(r.out.trimmed().split('\n').size(), count);
}
