// Online artwork as the framework's artwork image: equality and the archive
// form through VLArtworkImage, as a record's archive uses them.
#include "../shared/SharedLogCapture.h"
#include "PictureFixtures.h"
#include "ServicesTestSupport.h"
#include "VLTestHTTPServer.h"

#include "services/operations/VLAsyncImage.h"

#include <VLMedia/VLArtworkImage.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/platform/VLArchive.h>

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace {

// Follows one loaded and one never loaded image through the archive, first alone and then inside a
// record. The server's request count shows throughout that archiving, restoring and comparing load
// nothing.
TEST(AsyncArtworkImage, RestoredFromTheFrameworkArchiveAsTheSameKindOfImage)
{
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    VLTestHTTPServer server;
    // The handler holds its own copy of the encoded picture, so it does not depend on the local
    // buffer.
    server.setHandler([png](const VLTestHTTPServer::Request &) { return VLTestHTTPServer::Reply::withStatus(200, png); });

    auto loaded = VLAsyncImage::withURL(server.url(QStringLiteral("/poster.png")));
    // The wait blocks until the load has ended, so it is done on another thread than the main one.
    ASSERT_TRUE(vltest::runOffMainThread([&] { loaded->waitUntilLoaded(); }));
    // The archive is read through the base class and must still give the derived type; the cast
    // below checks that the kind of image survived.
    const std::shared_ptr<VLArtworkImage> restored = VLArtworkImage::fromArchive(loaded->archived());
    ASSERT_TRUE(std::dynamic_pointer_cast<VLAsyncImage>(restored));
    EXPECT_TRUE(restored->isValid()) << "a picture that had arrived comes back without loading";
    EXPECT_EQ(restored->image().size(), QSize(4, 3));
    EXPECT_TRUE(restored->isEqual(*loaded));
    EXPECT_EQ(restored->hash(), loaded->hash());

    // This image was never asked to load, so its archive holds an address but no picture, and the
    // restored one is not valid yet.
    const std::shared_ptr<VLArtworkImage> pending = VLArtworkImage::fromArchive(VLAsyncImage::withURL(server.url(QStringLiteral("/wide.png")))->archived());
    ASSERT_TRUE(pending);
    EXPECT_FALSE(pending->isValid());
    EXPECT_TRUE(pending->isEqual(*VLAsyncImage::withURL(server.url(QStringLiteral("/wide.png")))))
        << "equal by address before either picture arrived";
    EXPECT_FALSE(pending->isEqual(*restored));
    EXPECT_EQ(server.requests().size(), 1) << "nothing but the first picture was loaded";

    // In a record's archive (the saved video list) beside a picture from the file.
    VLMetaData record;
    // Three kinds in a fixed order: an online image that has arrived, a plain picture, and an
    // online image not yet started. The checks below rely on these positions.
    record.setArtworks(VLArtworkList{VLArtworkValue(loaded), picture,
                                     VLArtworkValue(VLAsyncImage::withURL(server.url(QStringLiteral("/wide.png"))))});
    // The archive goes through its byte form and back, as it would in a saved file, not just
    // through the objects in memory.
    const auto decoded = VLMetaData::fromArchive(VLArchive::fromData(record.archive().toData()));
    const VLArtworkList artworks = decoded->artworks().value_or(VLArtworkList());
    ASSERT_EQ(artworks.size(), 3);
    const auto first = VLAsyncImage::ofArtwork(artworks.at(0));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isLoaded());
    EXPECT_EQ(decoded->artwork().size(), QSize(4, 3));
    EXPECT_FALSE(artworks.at(1).isLazy());
    EXPECT_EQ(artworks.at(1).image(), picture);
    const auto third = VLAsyncImage::ofArtwork(artworks.at(2));
    ASSERT_TRUE(third);
    EXPECT_FALSE(third->isStarted()) << "loads again on demand";
    EXPECT_EQ(third->url(), server.url(QStringLiteral("/wide.png")));
    EXPECT_EQ(server.requests().size(), 1);
}

// Downloaded and archived pictures are decoded within bounds: a 100-byte
// picture whose text claims a gigabyte is refused unread; a picture restored
// from the saved list stays its bytes until drawn.
TEST(AsyncArtworkImage, HostilePicturesAreRefusedAndArchivedOnesKeptAsTheirBytes)
{
    VLTestHTTPServer server;
    server.setHandler([](const VLTestHTTPServer::Request &) {
        return VLTestHTTPServer::Reply::withStatus(200, vltest::pngWithGigabyteText());
    });
    const SharedLogCapture log;
    auto hostile = VLAsyncImage::withURL(server.url(QStringLiteral("/poster.png")));
    ASSERT_TRUE(vltest::runOffMainThread([&] { hostile->waitUntilLoaded(); }));
    // Loaded means that the attempt has ended, not that a picture came of it; validity tells the
    // two apart.
    EXPECT_TRUE(hostile->isLoaded());
    EXPECT_FALSE(hostile->isValid());
    // 1073741823 is 2^30 - 1, the length the chunk declares. The refusal names the declared
    // length, and it is logged once.
    EXPECT_EQ(log.count(QStringLiteral("the reply is no picture (its tEXt chunk declares 1073741823 bytes")), 1) << log.text().toStdString();

    // The archive is put together by hand so that it can hold a picture that the download above
    // refused.
    QCborMap archived{{QStringLiteral("class"), QStringLiteral("VLAsyncImage")},
                      {QStringLiteral("url"), server.url(QStringLiteral("/poster.png")).toString()},
                      {QStringLiteral("image"), vltest::pngWithGigabyteText()}};
    // The refused picture does not spoil the whole entry: the image is still made, with its
    // address and without a picture.
    const auto refused = VLAsyncImage::fromArchive(archived);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->isLoaded()) << "loads its address again on demand";

    const QByteArray jpeg = vltest::jpegPicture(8, 6);
    // Inserting under an existing key replaces the value, so the same archive now holds a sound
    // picture.
    archived.insert(QStringLiteral("image"), jpeg);
    const auto restored = VLAsyncImage::fromArchive(archived);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->isLoaded());
    EXPECT_TRUE(restored->isValid());
    // Encoding a JPEG anew would give other bytes, so equality shows that the original ones were
    // kept. This is checked before the picture is asked for below.
    EXPECT_EQ(restored->archived().value(QStringLiteral("image")).toByteArray(), jpeg) << "archived again as it came";
    EXPECT_EQ(restored->image().size(), QSize(8, 6));
    // The single request is the download at the start; neither restored image has contacted the
    // server.
    EXPECT_EQ(server.requests().size(), 1);
}

} // namespace
