// Grid bench: COUNT videos (hard links of one small movie) in the main
// window, shown on the offscreen platform. Reports the time of a full grid
// reload (the visible list replaced, laid out and painted), the time of one
// status change and how many items it repainted, the timers running while
// every video loads its metadata, and the resident memory the grid adds per
// item. Usage: grid-bench MOVIE FOLDER COUNT
#include "core/controller/VLVideoController.h"
#include "core/controller/VLVideoListModel.h"
#include "core/video/VLVideo.h"
#include "ui/grid/VLCollectionItemView.h"
#include "ui/grid/VLImageBrowserView.h"
#include "ui/grid/VLImageBrowserViewController.h"
#include "ui/mainwindow/VLMainViewController.h"
#include "ui/mainwindow/VLMainWindowController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

class CountingItemView : public VLCollectionItemView {
public:
    using VLCollectionItemView::VLCollectionItemView;
    mutable int painted = 0;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        ++painted;
        VLCollectionItemView::paint(painter, option, index);
    }
};

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: grid-bench MOVIE FOLDER COUNT\n");
        return 2;
    }
    const QString movie = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const int count = QString::fromLocal8Bit(argv[3]).toInt();
    QDir().mkpath(folder);

    VLVideoController controller{QString()};
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/movie-%1.mp4").arg(i);
        if (!QFile::exists(path) && !QFile::link(movie, path) && !QFile::copy(movie, path))
            return 1;
        VLError error;
        const auto video = VLVideo::initWithContentsOfURL(QUrl::fromLocalFile(path), &error);
        if (!video)
            return 1;
        controller.addVideo(video);
    }
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 60000) {
        const auto videos = controller.videos();
        if (std::all_of(videos.cbegin(), videos.cend(), [](const auto &v) { return v->isEditable(); }))
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    const qint64 before = residentKiB();
    VLMainWindowController window(&controller);
    window.resize(1400, 900);
    window.show();
    settle();
    const qint64 after = residentKiB();
    VLImageBrowserViewController *grid = window.mainViewController()->imageBrowserViewController();
    auto *counting = new CountingItemView(grid);
    counting->setItemSize(grid->itemView()->itemSize());
    grid->collectionView()->setItemDelegate(counting);
    settle();

    // A count change: the visible list replaced as a whole, then laid out and painted.
    QElapsedTimer timer;
    double reloadMs = 0;
    const int rounds = 10;
    for (int i = 0; i < rounds; ++i) {
        timer.start();
        controller.showQueue();
        controller.showVideos();
        grid->collectionView()->viewport()->repaint();
        reloadMs += double(timer.nsecsElapsed()) / 1e6;
    }
    settle();

    // One status change: only its item is painted again.
    counting->painted = 0;
    timer.start();
    controller.model()->refreshVideo(controller.model()->videoAt(0).get());
    settle();
    const double statusMs = double(timer.nsecsElapsed()) / 1e6;
    const int paintedItems = counting->painted;

    // Every video loading: one shared spinner timer.
    for (const auto &video : controller.videos())
        video->enterMetadataGroup();
    settle();
    int activeTimers = 0;
    for (QTimer *t : grid->findChildren<QTimer *>())
        activeTimers += t->isActive();
    for (const auto &video : controller.videos())
        video->leaveMetadataGroup();
    settle();

    std::printf("videos: %d\n", count);
    std::printf("full grid reload: %.2f ms (goal: under 50 ms)\n", reloadMs / rounds);
    std::printf("status change: %.2f ms, %d item(s) painted (goal: 1)\n", statusMs, paintedItems);
    std::printf("timers while all load: %d (goal: 1)\n", activeTimers);
    std::printf("memory of the window per item: %.1f KiB\n", double(after - before) / count);
    return 0;
}
