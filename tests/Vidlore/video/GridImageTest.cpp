// The grid's picture of a video: its artwork, else the stand-in of its kind.
#include "core/video/VLVideo.h"

#include <VLMedia/VLMetaData.h>

#include <gtest/gtest.h>

TEST(GridImage, StandInByKindUntilTheVideoHasArtwork)
{
    const auto video = VLVideo::init();
    QList<QImage> standIns;
    for (const qint64 kind : {6, 10, 9, 0}) {
        video->metaData()->setVideoKind(kind);
        const QImage image = video->imageRepresentation();
        EXPECT_FALSE(image.isNull()) << kind;
        standIns.append(image);
    }
    EXPECT_NE(standIns[0], standIns[1]);
    EXPECT_NE(standIns[1], standIns[2]);
    // Every kind but music video and TV show is shown as a movie.
    EXPECT_EQ(standIns[2], standIns[3]);

    QImage artwork(4, 6, QImage::Format_RGB32);
    artwork.fill(Qt::blue);
    video->setArtwork(artwork);
    EXPECT_EQ(video->imageRepresentation().size(), QSize(4, 6));
}
