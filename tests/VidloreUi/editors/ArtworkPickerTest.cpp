// The artwork picker with artworks found online: they show once their
// pictures have arrived, and leave the list when their loads fail.
#include "../mainwindow/UiTestSupport.h"
#include "VLTestHTTPServer.h"

#include "services/operations/VLAsyncImage.h"
#include "ui/editors/search/VLArtworkViewController.h"

#include <VLMedia/VLMetaData.h>

#include <QListWidget>

#include <gtest/gtest.h>


TEST(ArtworkPicker, OnlineArtworksShowWhenTheyArriveAndFailedOnesLeave)
{
    VLTestHTTPServer server;
    // Only /poster.png gets a picture; another path, such as /missing.png, gets a 404, which makes
    // that artwork's load fail.
    server.setHandler([](const VLTestHTTPServer::Request &request) {
        return request.path == QStringLiteral("/poster.png") ? VLTestHTTPServer::Reply::picture(30, 20, Qt::green)
                                                             : VLTestHTTPServer::Reply::withStatus(404);
    });
    QImage fromFile(10, 10, QImage::Format_RGB32);
    fromFile.fill(Qt::red);

    QImage chosen;
    auto *picker = new VLArtworkViewController(
        VLArtworkList{VLArtworkValue(), fromFile,
                      VLArtworkValue(VLAsyncImage::withURL(server.url(QStringLiteral("/missing.png")))),
                      VLArtworkValue(VLAsyncImage::withURL(server.url(QStringLiteral("/poster.png"))))},
        [&chosen](const QImage &image) { chosen = image; });
    QListWidget *list = picker->listView();
    ASSERT_EQ(list->count(), 3) << "the empty slot is no choice; the online ones wait in the list";
    // The empty slot takes no row, so row 0 is the file's image, row 1 the missing picture and row
    // 2 the poster.
    picker->choose(2);
    EXPECT_TRUE(chosen.isNull()) << "a picture that has not arrived cannot be chosen";

    // The two loads may end in either order, so both effects are awaited: the failed row leaving
    // and the poster's size appearing. The count is checked first because item(1) means the poster
    // only once the failed row is gone.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("list->count() == 2 && !list->item(1)->toolTip().isEmpty()"), [&] { return list->count() == 2 && !list->item(1)->toolTip().isEmpty(); }));
    EXPECT_EQ(list->item(0)->toolTip(), QStringLiteral("10 x 10"));
    EXPECT_EQ(list->item(1)->toolTip(), QStringLiteral("30 x 20"));
    // The poster has moved up from row 2 to row 1.
    picker->choose(1);
    EXPECT_EQ(chosen.size(), QSize(30, 20));
}
