#include "../files/StalledDrive.h"
#include "../mainwindow/UiTestSupport.h"
#include "PictureFixtures.h"

#include "ui/grid/VLCollectionItemView.h"
#include "ui/grid/VLImageBrowserView.h"
#include "ui/grid/VLImageBrowserViewController.h"

#include "VLUserPrompt.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>

#include <QImage>
#include <QSignalSpy>

#include <sys/stat.h>

using uitest::VideoListFixture;
using Target = VLImageBrowserViewController::DropTarget;
using Position = VLImageBrowserViewController::DropPosition;

class GridDropTest : public VideoListFixture {
protected:
    void makeGrid()
    {
        grid = std::make_unique<VLImageBrowserViewController>(controller.get());
        grid->resize(1200, 700);
        grid->show();
        QCoreApplication::processEvents();
    }

    void TearDown() override
    {
        grid.reset();
        VideoListFixture::TearDown();
    }

    // Points in the grid's viewport: the middle of an item's artwork, and the
    // gap just before an item.
    QPoint onItem(int row) const
    {
        const QRect rect = grid->collectionView()->visualRect(controller->model()->index(row));
        return QPoint(rect.center().x(), rect.top() + rect.height() / 3);
    }
    QPoint beforeItem(int row) const
    {
        const QRect rect = grid->collectionView()->visualRect(controller->model()->index(row));
        return QPoint(rect.left() + 2, rect.top() + rect.height() / 3);
    }

    // Delivers a drag move, then the drop; answers the drag move's action.
    Qt::DropAction drop(const QList<QUrl> &urls, const QPoint &point, bool *accepted = nullptr)
    {
        return uitest::dropFiles(grid->collectionView()->viewport(), point, urls, accepted);
    }

    QUrl file(const QString &name, const QByteArray &content = QByteArray("x")) const
    {
        QFile out(dir.path(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return QUrl::fromLocalFile(dir.path(name));
    }

    QUrl subtitle(const QString &name) const
    {
        return file(name, "1\n00:00:00,100 --> 00:00:00,900\nHello\n\n");
    }

    int selectedRow() const
    {
        const QModelIndexList rows = controller->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.first().row() : -1;
    }

    std::unique_ptr<VLImageBrowserViewController> grid;
};

TEST_F(GridDropTest, FilesBetweenItemsAreInsertedThereOrAppendedWhileTheQueueShows)
{
    addVideos(2);
    makeGrid();
    EXPECT_EQ(drop({QUrl::fromLocalFile(copyOfSample(QStringLiteral("inserted.mp4")))}, beforeItem(1)),
              Qt::CopyAction);
    controller->waitUntilIdle();
    EXPECT_EQ(orderOfFiles(), (QList<QString>{"video0", "inserted", "video1"}));

    controller->showQueue();
    QCoreApplication::processEvents();
    EXPECT_EQ(drop({QUrl::fromLocalFile(copyOfSample(QStringLiteral("appended.mp4")))}, QPoint(5, 5)),
              Qt::CopyAction);
    controller->waitUntilIdle();
    ASSERT_EQ(controller->pendingVideos().size(), 4);
    EXPECT_EQ(QFileInfo(controller->pendingVideos().last()->fileURL().toLocalFile()).completeBaseName(),
              QStringLiteral("appended"));
}

TEST_F(GridDropTest, SubtitleOnANewVideoIsLinkedAttachedAndSelectsIt)
{
    addVideos(2);
    makeGrid();
    const int tracksBefore = int(videos.at(1)->job()->tracks().size());
    bool accepted = false;
    EXPECT_EQ(drop({subtitle(QStringLiteral("english.srt"))}, onItem(1), &accepted), Qt::LinkAction);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(selectedRow(), 1);
    // Read in the background.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the dropped subtitle file attached"), [&] {
        return int(videos.at(1)->job()->tracks().size()) == tracksBefore + 1;
    })) << videos.at(1)->job()->tracks().size();
}

TEST_F(GridDropTest, DropsThatAreNoAttachmentBecomeInsertions)
{
    addVideos(1);
    makeGrid();
    const int tracksBefore = int(videos.at(0)->job()->tracks().size());
    struct Case {
        const char *name;
        QList<QUrl> urls;
    };
    const Case cases[] = {
        {"subtitle with a video", {subtitle(QStringLiteral("a.srt")), QUrl::fromLocalFile(copyOfSample("b.mp4"))}},
        {"video with a subtitle", {QUrl::fromLocalFile(copyOfSample("c.mp4")), subtitle(QStringLiteral("d.srt"))}},
        {"unknown file", {file(QStringLiteral("notes.doc"))}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(drop(c.urls, onItem(0)), Qt::CopyAction) << c.name;
        controller->waitUntilIdle();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(int(videos.at(0)->job()->tracks().size()), tracksBefore) << "nothing attached";
    // The videos of the mixed drops were opened before the item dropped on.
    EXPECT_EQ(orderOfFiles(), (QList<QString>{"c", "b", "video0"}));
}

TEST_F(GridDropTest, ArtworkNeedsAnEditableVideoAndTheLastReadableImageWins)
{
    addVideos(1);
    makeGrid();
    QSignalSpy errors(VLUserPrompt::shared(), &VLUserPrompt::errorPresented);
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage blue(8, 8, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(red.save(dir.path(QStringLiteral("red.png"))));
    ASSERT_TRUE(blue.save(dir.path(QStringLiteral("blue.png"))));
    const QUrl broken = file(QStringLiteral("broken.jpg"), "not an image");
    // Qt's own reader takes this one, after inflating a megabyte of image
    // data its one pixel has no room for; the bounded decoder refuses it.
    const QUrl hostile = file(QStringLiteral("hostile.png"), vltest::pngWithImageDataPastItsRows(1 << 20));
    const QList<QUrl> images = {QUrl::fromLocalFile(dir.path("red.png")), QUrl::fromLocalFile(dir.path("blue.png")), broken, hostile};

    // While its metadata is loaded the video takes nothing, and says why.
    videos.at(0)->enterMetadataGroup();
    EXPECT_EQ(drop(images, onItem(0)), Qt::LinkAction);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the refusal while loading"), [&] { return errors.count() == 1; }));
    EXPECT_TRUE(errors.first().first().toString().contains(QStringLiteral("being loaded or looked up")))
        << errors.first().first().toString().toStdString();
    videos.at(0)->leaveMetadataGroup();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("videos.at(0)->isEditable()"), [&] { return videos.at(0)->isEditable(); }));
    EXPECT_TRUE(videos.at(0)->metaData()->artwork().isNull());

    errors.clear();
    EXPECT_EQ(drop(images, onItem(0)), Qt::LinkAction);
    // Read in the background.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the dropped artwork"), [&] {
        return !videos.at(0)->metaData()->artwork().isNull();
    }));
    EXPECT_EQ(videos.at(0)->metaData()->artwork().pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(selectedRow(), 0);
    // The pictures that cannot be read are told, each by its name.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the unreadable pictures told"), [&] { return errors.count() == 1; }));
    const QString told = errors.first().first().toString();
    EXPECT_TRUE(told.contains(QStringLiteral("broken.jpg")) && told.contains(QStringLiteral("hostile.png")))
        << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("blue.png"))) << told.toStdString();
}

// Every drop of side files on a pending, editable video is taken or told:
// extensions in any case, pictures that cannot be artwork.
TEST_F(GridDropTest, SideFilesInAnyCaseAreTakenAndUnusablePicturesAreTold)
{
    QImage green(8, 8, QImage::Format_RGB32);
    green.fill(Qt::green);
    ASSERT_TRUE(green.save(dir.path(QStringLiteral("CAMERA.JPG")), "JPEG"));
    // A WebP's bytes need not be real: its form alone refuses it.
    const QUrl webp = file(QStringLiteral("poster.webp"), "RIFFxxxxWEBPVP8 ");
    const QUrl brokenPng = file(QStringLiteral("broken.png"), "\x89PNG\r\n\x1a\nnot really");
    struct Case {
        const char *name;
        QList<QUrl> urls;
        int addedTracks;
        bool artwork;
        const char *told; // in the message, "" for none
    };
    const Case cases[] = {
        {"upper-case subtitle", {subtitle(QStringLiteral("UPPER.CASE.SRT"))}, 1, false, ""},
        {"upper-case picture", {QUrl::fromLocalFile(dir.path(QStringLiteral("CAMERA.JPG")))}, 0, true, ""},
        {"WebP picture", {webp}, 0, false, "BMP, JPEG, PNG and TIFF"},
        {"broken PNG", {brokenPng}, 0, false, "broken.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        addVideos(1);
        makeGrid();
        const std::shared_ptr<VLVideo> video = videos.last();
        const int row = controller->model()->rowCount() - 1;
        const int tracksBefore = int(video->job()->tracks().size());
        QSignalSpy errors(VLUserPrompt::shared(), &VLUserPrompt::errorPresented);
        bool accepted = false;
        EXPECT_EQ(drop(c.urls, onItem(row), &accepted), Qt::LinkAction);
        EXPECT_TRUE(accepted);
        const bool toldExpected = *c.told != 0;
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the drop applied or told"), [&] {
            return toldExpected ? errors.count() == 1
                                : int(video->job()->tracks().size()) == tracksBefore + c.addedTracks &&
                                      video->metaData()->artwork().isNull() != c.artwork;
        }));
        vltest::handlePostedEvents();
        EXPECT_EQ(int(video->job()->tracks().size()), tracksBefore + c.addedTracks);
        EXPECT_EQ(!video->metaData()->artwork().isNull(), c.artwork);
        ASSERT_EQ(errors.count(), toldExpected ? 1 : 0);
        if (toldExpected) {
            EXPECT_TRUE(errors.first().first().toString().contains(QString::fromLatin1(c.told)))
                << errors.first().first().toString().toStdString();
        }
        EXPECT_EQ(controller->model()->rowCount(), row + 1) << "nothing opened as a video";
    }
}

// Subtitle, chapter and picture files dropped just before Start: read after
// the video was queued, they would not reach its output. They are not
// applied (the tile never shows a poster the output will not have) and the
// user is told that they came too late, and why.
TEST_F(GridDropTest, FilesReadAfterStartAreToldAsTooLate)
{
#ifdef VL_STALLED_FS_PATH
    if (const QString missing = vltest::StalledDrive::missing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    // One subtitle file on a drive that holds its reads until released: the
    // drop is read only once the Start has looked at its destination and
    // queued the video, as a slow drive would have it.
    vltest::StalledDrive slow(QStringLiteral("read"), QStringLiteral("video0.it.srt"),
                              "1\n00:00:00,000 --> 00:00:00,500\nCiao\n");
    ASSERT_TRUE(slow.mounted());
#else
    GTEST_SKIP() << "stalled-fs is not built here (no libfuse headers)";
#endif
    addVideos(1);
    makeGrid();
    const std::shared_ptr<VLVideo> video = videos.at(0);
    QImage poster(8, 8, QImage::Format_RGB32);
    poster.fill(Qt::magenta);
    ASSERT_TRUE(poster.save(dir.path(QStringLiteral("poster.png"))));
    QList<QUrl> urls;
    for (const char *language : {"en", "de", "fr", "es"})
        urls.append(subtitle(QStringLiteral("video0.%1.srt").arg(QLatin1String(language))));
    urls.append(file(QStringLiteral("chapters.txt"), "00:00:00.000 Opening\n00:00:00.500 Middle\n"));
    urls.append(QUrl::fromLocalFile(dir.path(QStringLiteral("poster.png"))));
#ifdef VL_STALLED_FS_PATH
    urls.append(QUrl::fromLocalFile(slow.filePath()));
#endif
    const int tracksBefore = int(video->job()->tracks().size());
    const qsizetype chaptersBefore = video->chapters()->chapterCount();
    QSignalSpy errors(VLUserPrompt::shared(), &VLUserPrompt::errorPresented);

    EXPECT_EQ(drop(urls, onItem(0)), Qt::LinkAction);
    // Start at once, before the files are read; the paused queue keeps the
    // video queued.
    controller->togglePause();
    controller->processVideo(video);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the Start to queue the video"),
                                [&] { return controller->waitingStarts() == 0; }));
    ASSERT_EQ(video->status(), VLJobStatusQueued);
#ifdef VL_STALLED_FS_PATH
    slow.release();
#endif

    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the late files told"), [&] { return errors.count() == 1; }));
    const QString told = errors.first().first().toString();
    EXPECT_TRUE(told.contains(QStringLiteral("too late")) && told.contains(QStringLiteral("waiting in the queue")))
        << told.toStdString();
    // The reason the files share is said once.
    EXPECT_EQ(told.count(QStringLiteral("too late")), 1) << told.toStdString();
    for (const QUrl &url : std::as_const(urls))
        EXPECT_TRUE(told.contains(url.fileName())) << url.fileName().toStdString() << " in " << told.toStdString();
    EXPECT_EQ(int(video->job()->tracks().size()), tracksBefore);
    EXPECT_EQ(video->chapters()->chapterCount(), chaptersBefore);
    EXPECT_TRUE(video->metaData()->artwork().isNull());

    // Dropped on it while it waits in the queue: told at once, nothing read.
    errors.clear();
    controller->showQueue();
    QCoreApplication::processEvents();
    ASSERT_EQ(controller->model()->rowCount(), 1);
    EXPECT_EQ(drop({subtitle(QStringLiteral("queued.srt"))}, onItem(0)), Qt::LinkAction);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors.first().first().toString().contains(QStringLiteral("waiting in the queue")));
    EXPECT_FALSE(errors.first().first().toString().contains(QStringLiteral("not a video file")));
    EXPECT_EQ(int(video->job()->tracks().size()), tracksBefore);
    controller->removeVideo(video);
    controller->togglePause();
}

TEST_F(GridDropTest, FailingChapterFileShowsItsErrorAndStillSelectsTheVideo)
{
    addVideos(2);
    makeGrid();
    QSignalSpy errors(VLUserPrompt::shared(), &VLUserPrompt::errorPresented);
    bool accepted = false;
    EXPECT_EQ(drop({file(QStringLiteral("broken.xml"), "<Chapters><EditionEntry>")}, onItem(1), &accepted),
              Qt::LinkAction);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(selectedRow(), 1);
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("errors.count() == 1"), [&] { return errors.count() == 1; }));

    // Several that cannot be read in one drop, chapter files and subtitle
    // files (one of them a named pipe, which must hold nothing): one message
    // names each, and the one that can be read is attached.
    errors.clear();
    const QString pipe = dir.path(QStringLiteral("pipe.srt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const int tracksBefore = int(videos.at(1)->job()->tracks().size());
    EXPECT_EQ(drop({file(QStringLiteral("first.xml"), "<Chapters><EditionEntry>"),
                    file(QStringLiteral("second.xml"), "<Chapters><EditionEntry>"), QUrl::fromLocalFile(pipe),
                    file(QStringLiteral("empty.srt"), QByteArray()), subtitle(QStringLiteral("readable.srt"))},
                   onItem(1)),
              Qt::LinkAction);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the message of the files that cannot be read"), [&] { return errors.count() >= 1; }));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the readable subtitle file attached"), [&] {
        return int(videos.at(1)->job()->tracks().size()) == tracksBefore + 1;
    }));
    vltest::handlePostedEvents();
    ASSERT_EQ(errors.count(), 1);
    const QString told = errors.first().first().toString();
    for (const char *name : {"first.xml", "second.xml", "pipe.srt", "empty.srt"})
        EXPECT_TRUE(told.contains(QString::fromLatin1(name))) << name << " in " << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("readable.srt"))) << told.toStdString();

    // A good file replaces the chapters.
    EXPECT_EQ(drop({file(QStringLiteral("good.txt"), "00:00:00.000 Opening\n00:00:00.500 Middle\n")}, onItem(0)),
              Qt::LinkAction);
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the dropped chapters"), [&] {
        return videos.at(0)->chapters()->chapterCount() == 2u;
    })) << videos.at(0)->chapters()->chapterCount();
}

TEST(GridMoves, FollowTheUpAndDownCounts)
{
    // Applies the steps to 0..5 as the video list does: each target index
    // counts positions before the video is taken out.
    const auto apply = [](const QList<int> &rows, int before) {
        QList<int> list = {0, 1, 2, 3, 4, 5};
        for (const auto &[source, index] : VLImageBrowserViewController::internalMoves(rows, before)) {
            const int value = list.takeAt(source);
            list.insert(index > source ? index - 1 : index, value);
        }
        return list;
    };
    EXPECT_EQ(apply({0, 1}, 4), (QList<int>{2, 3, 0, 1, 4, 5}));
    EXPECT_EQ(apply({5, 4}, 1), (QList<int>{0, 4, 5, 1, 2, 3}));
    EXPECT_EQ(apply({2}, 2), (QList<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(VLImageBrowserViewController::internalMoves({2}, 2).isEmpty());
    EXPECT_EQ(apply({1, 4}, 3), (QList<int>{0, 2, 1, 4, 3, 5}));
}

TEST_F(GridDropTest, InternalMoveReordersTheVideoList)
{
    addVideos(4);
    makeGrid();
    grid->moveRows({0, 1}, 3);
    EXPECT_EQ(orderOfFiles(), (QList<QString>{"video2", "video0", "video1", "video3"}));
    grid->moveRows({3}, 0);
    EXPECT_EQ(orderOfFiles(), (QList<QString>{"video3", "video2", "video0", "video1"}));
}
