/*
 * Writes a one-second H.264 movie with two text chapters, adds a track of two JPEG pictures with
 * the MP4 editor, and checks how VLMovie sorts the parts when it opens the result. Each step needs
 * the one before it finished on disk, which is why the writers sit in blocks of their own.
 */
#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/mp4/File.h>

#include "TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

// A QuickTime chapter picture track (JPEG, referenced by the video's "chap"
// next to the chapter text track) is the movie's chapter image track, a
// video track of its own, never a cover.
TEST(MovieChapterImages, PictureTrackBecomesTheChapterImageTrack)
{
    vltest::TempDir dir;
    const QString metadata = dir.path(QStringLiteral("chapters.txt"));
    {
        QFile file(metadata);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=One\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Two\n");
    }
    const QString path = dir.path(QStringLiteral("chapters.m4v"));
    // Input 1 is the metadata file, and -map_chapters 1 takes the chapters from it.
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc=s=160x120:d=1:r=25"), QStringLiteral("-i"), metadata,
                                QStringLiteral("-map_chapters"), QStringLiteral("1"), QStringLiteral("-c:v"),
                                QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                path}));
    {
        auto file = vl::mp4::File::modify(path);
        ASSERT_NE(file, nullptr);
        // At 1000 ticks a second, two samples of 500 ticks cover 0 to 0.5 s and 0.5 to 1 s, just
        // like the two chapters.
        const vl::mp4::TrackId pictures = file->addJpegVideoTrack(1000, 500, 160, 120);
        ASSERT_NE(pictures, vl::mp4::invalidTrackId);
        QImage image(160, 120, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "JPEG"));
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(file->writeSample(pictures, reinterpret_cast<const uint8_t *>(jpeg.constData()),
                                          uint32_t(jpeg.size()), 500));
        // Flag 2 without flag 1 marks a track as part of the movie but not enabled.
        ASSERT_TRUE(file->setTrackIntegerProperty(pictures, QStringLiteral("tkhd.flags"), 2));
        ASSERT_TRUE(file->setTrackIntegerProperty(pictures, QStringLiteral("tkhd.layer"), 1));
        // The last argument is the track that holds the reference, here the video with ID 1.
        ASSERT_TRUE(file->addTrackReference(QStringLiteral("tref.chap"), pictures, 1));
        ASSERT_TRUE(file->close().ok());
    }

    const VLMovieRef movie = VLMovie::initWithURL(QUrl::fromLocalFile(path), nullptr);
    ASSERT_NE(movie, nullptr);
    ASSERT_NE(movie->chapters(), nullptr);
    EXPECT_EQ(movie->chapters()->chapterCount(), 2u);
    ASSERT_NE(movie->chapterImageTrack(), nullptr);
    EXPECT_EQ(movie->chapterImageTrack()->codec_id(), int(AV_CODEC_ID_MJPEG));
    EXPECT_TRUE(movie->chapterImageTrack()->isChapterImageTrack());
    // The picture track is video as well, yet it must not replace the main one.
    EXPECT_EQ(movie->videoTrack()->trackID(), 1);
    EXPECT_EQ(movie->videoCodec(), int(AV_CODEC_ID_H264));
    // Passes with no metadata at all or with metadata that has no artwork.
    EXPECT_FALSE(movie->metadata() && !movie->metadata()->artwork().isNull());
}
