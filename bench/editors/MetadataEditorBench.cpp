// Metadata editor bench: COUNT videos (hard links of one small movie), all
// selected, in the metadata editor on the offscreen platform. Types 200
// characters into "Description", each one written as an edit would be, and
// reports the time from the keystroke to the end of the refresh that follows
// and the number of row widgets made anew (goal: none, under 16 ms each).
// Usage: metadata-editor-bench MOVIE FOLDER COUNT
#include "core/controller/VLVideoController.h"
#include "core/controller/VLVideoListModel.h"
#include "core/video/VLVideo.h"
#include "ui/editors/controls/VLTextView.h"
#include "ui/editors/metadata/VLMetaDataViewController.h"
#include "ui/mainwindow/VLSelectionHub.h"

#include <VLMedia/VLMetaData.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: metadata-editor-bench MOVIE FOLDER COUNT\n");
        return 2;
    }
    const QString movie = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const int count = std::max(1, atoi(argv[3]));
    QDir().mkpath(folder);

    VLVideoController controller{QString()};
    QList<std::shared_ptr<VLVideo>> videos;
    for (int i = 0; i < count; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("video%1.mp4").arg(i));
        if (!QFile::exists(path) && ::link(QFile::encodeName(movie).constData(), QFile::encodeName(path).constData()))
            QFile::copy(movie, path);
        VLError error;
        auto video = VLVideo::initWithContentsOfURL(QUrl::fromLocalFile(path), &error);
        if (!video) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
            return 1;
        }
        controller.addVideo(video, VLVideoController::EndIndex);
        videos.append(video);
    }
    while (!std::all_of(videos.cbegin(), videos.cend(), [](const auto &video) { return video->isEditable(); })) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    VLSelectionHub hub(&controller);
    for (int row = 0; row < count; ++row)
        controller.selectionModel()->select(controller.model()->index(row), QItemSelectionModel::Select);
    VLMetaDataViewController editor(&hub);
    editor.resize(360, 900);
    editor.show();
    QCoreApplication::processEvents();
    auto *description = qobject_cast<VLTextView *>(editor.outlineView()->valueViewForItem(QStringLiteral("longDescription")));
    if (!description || !editor.editable()) {
        std::fprintf(stderr, "the description row is not there or not editable\n");
        return 1;
    }

    const int madeBefore = editor.outlineView()->madeViewCount();
    QList<double> times;
    QString text;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer timer;
        timer.start();
        description->setFocus();
        QTest::keyClick(description, char('a' + i % 26));
        text = description->toPlainText();
        editor.setObjectValueForItem(text, QStringLiteral("longDescription"));
        // The refresh the write scheduled, and the selection hub's own.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        times.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    double total = 0;
    for (double time : times)
        total += time;
    const bool written = videos.last()->metaData()->longDescription() == text;
    std::printf("videos %d, keystrokes 200: mean %.2f ms, median %.2f ms, max %.2f ms; rows made anew %d; "
                "last video has the text: %s\n",
                count, total / double(times.size()), times.at(times.size() / 2), times.last(),
                editor.outlineView()->madeViewCount() - madeBefore, written ? "yes" : "no");
    return written ? 0 : 1;
}
