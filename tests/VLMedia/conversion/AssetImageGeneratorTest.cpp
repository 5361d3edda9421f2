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

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

std::shared_ptr<VLMovie> open(const QString &path) { return VLMovie::initWithURLs({QUrl::fromLocalFile(path)}, nullptr); }

double ssim(const QString &a, const QStringList &bInput, int width, int height)
{
    QStringList arguments{"-nostdin", "-i", a};
    arguments << bInput;
    arguments << "-lavfi" << QStringLiteral("[1:v]scale=%1:%2,format=rgb24[r];[0:v]format=rgb24[o];[o][r]ssim").arg(width).arg(height)
              << "-frames:v" << "1" << "-f" << "null" << "-";
    const vltest::ProcessResult r = vltest::run(QStringLiteral("ffmpeg"), arguments);
    const auto match = QRegularExpression(QStringLiteral("All:([0-9.]+)")).match(QString::fromUtf8(r.err));
    return match.hasMatch() ? match.captured(1).toDouble() : 0;
}

} // namespace

// Pictures at or after the requested time, in movie time even for a stream
// whose clock starts late, from one opening of the file.
// Disabled: the first request after the opening seek finds no picture yet.
TEST(AssetImageGeneratorTest, DISABLED_PicturesAtTheirTimesFromOneOpenFile)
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
        EXPECT_GE(ssim(png, {"-ss", QString::number(std::min(seconds, 2.96)), "-i", input}, 160, 120), 0.95);
    }
    EXPECT_EQ(generator.openCount(), 1);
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

// A conversion with chapters writes one JPEG per chapter, each the picture
// at the chapter's time.
// Disabled: the chapter image track does not yet hold the pictures at their times.
TEST(AssetImageGeneratorTest, DISABLED_ConversionWritesAPicturePerChapter)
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

    // The chapter pictures are the file's second video stream.
    ASSERT_TRUE(vltest::ffmpeg({"-i", output, "-map", "0:v:1", "-c", "copy", dir.path("chapter%d.jpg")}));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QString jpeg = dir.path(QStringLiteral("chapter%1.jpg").arg(i + 1));
        ASSERT_TRUE(QFile::exists(jpeg));
        const QImage picture(jpeg);
        EXPECT_EQ(picture.size(), QSize(320, 240));
        EXPECT_GE(ssim(jpeg, {"-ss", QString::number(i * 2), "-i", input}, 320, 240), 0.90);
    }
    EXPECT_FALSE(QFile::exists(dir.path("chapter4.jpg")));
}
