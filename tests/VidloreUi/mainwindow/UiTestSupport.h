/*
 * Gives UI tests a video controller holding real, editable videos, together with helpers that act
 * on it and read back what happened. A small movie is encoded on first use, then copied into the
 * test's temporary folder under each wanted name, opened, and handed to the controller. Stored
 * settings are cleared before the controller is created, so a test starts from defaults instead of
 * what an earlier one left. The remaining helpers imitate a file drop, build a rule file's bytes
 * and read a setting from its file on disk.
 */
#pragma once

#include "TestSupport.h"

#include "base/platform/VLUserDefaults.h"
#include "core/controller/VLVideoController.h"
#include "core/controller/VLVideoListModel.h"
#include "core/video/VLVideo.h"

#include <VLMedia/platform/VLSettings.h>

#include <QCoreApplication>
#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace uitest {

// Files dragged from a file manager and dropped at `point` of `viewport`:
// answers the drag move's action, and whether the drop was taken.
inline Qt::DropAction dropFiles(QWidget *viewport, const QPoint &point, const QList<QUrl> &urls, bool *accepted = nullptr)
{
    // The three events only point to this data. It can live on the stack because sendEvent
    // delivers each event before it returns.
    QMimeData data;
    data.setUrls(urls);
    // Drag events reach the widget that accepted the drag's entry.
    QDragEnterEvent enter(point, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(point, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    QDropEvent drop(QPointF(point), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    if (accepted)
        *accepted = drop.isAccepted();
    // This is the action the receiver left in the move event, read after delivery, so it tells
    // what was proposed during the drag and not what the drop did.
    return move.dropAction();
}

// A rule file holding one active rule, named `description`, that names
// the videos whose title holds "Alpha".
inline QByteArray ruleFileBytes(const QString &description)
{
    const QJsonObject rule{{"active", 1},
                           {"description", description},
                           {"state", "VideoLoaded"},
                           {"predicate", R"(metaData.name CONTAINS[cd] "Alpha")"},
                           {"rows", QJsonArray{QJsonObject{{"type", "name"}, {"value", "{show}"}}}}};
    return QJsonDocument(rule).toJson();
}

// One short H.264/AAC movie per process; tests copy it under their own names.
inline QString sampleMovie()
{
    // Both statics are set up once, on the first call. The folder comes first so that it exists
    // when the movie is written and, as statics are destroyed in reverse, outlives the path into
    // it.
    static vltest::TempDir folder;
    static const QString path = [] {
        const QString file = folder.path(QStringLiteral("sample.mp4"));
        vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                        "sine=duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
                        "aac", "-shortest", file});
        return file;
    }();
    return path;
}

inline void forgetSettings(const QStringList &keys)
{
    for (const QString &key : keys)
        VLUserDefaults::standardUserDefaults()->removeObjectForKey(key);
}

// A video controller of the test's own (no saved list) with `count` videos
// opened from copies of the sample and editable.
class VideoListFixture : public testing::Test {
protected:
    void SetUp() override
    {
        forgetSettings({"VLSidebarController", "VLSidebarCollapsed", "VLImageBrowserZoom", "VLMainWindowGeometry",
                        "VLSidebarWidth"});
        // The operand is widened before the shift because 1 << 40 (1099511627776) does not fit a
        // 32-bit int.
        VLUserDefaults::standardUserDefaults()->setObject(qint64(1) << 40, QStringLiteral("VLWelcomeWindowShown"));
        controller = std::make_unique<VLVideoController>(QString());
    }

    void TearDown() override
    {
        // The controller goes first, while the fixture still holds its own reference to each
        // video.
        controller.reset();
        videos.clear();
    }

    QString copyOfSample(const QString &name) const
    {
        const QString path = dir.path(name);
        // QFile::copy refuses to overwrite, so a file left by an earlier call with the same name
        // has to go first.
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(sampleMovie(), path));
        return path;
    }

    std::shared_ptr<VLVideo> addVideo(const QString &name, int index = VLVideoController::EndIndex)
    {
        VLError error;
        auto video = VLVideo::initWithContentsOfURL(QUrl::fromLocalFile(copyOfSample(name)), &error);
        EXPECT_TRUE(video) << error.localizedDescription().toStdString();
        // EXPECT_TRUE records the failure but carries on, so this return keeps a null video from
        // being dereferenced below.
        if (!video)
            return nullptr;
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable()"), [&] { return video->isEditable(); }));
        controller->addVideo(video, index);
        videos.append(video);
        return video;
    }

    void addVideos(int count)
    {
        // A count of 4 adds video0.mp4 to video3.mp4 in that order, so at first the number in a
        // name equals its row.
        for (int i = 0; i < count; ++i)
            addVideo(QStringLiteral("video%1.mp4").arg(i));
    }

    void select(const QList<int> &rows)
    {
        QItemSelectionModel *selection = controller->selectionModel();
        selection->clearSelection();
        // The Select flag adds to the selection, so rows 0 and 2 end up selected together; the
        // clearing above drops what was selected before.
        for (int row : rows)
            selection->select(controller->model()->index(row), QItemSelectionModel::Select);
    }

    QList<QString> orderOfFiles() const
    {
        QList<QString> names;
        for (const auto &video : controller->model()->videos())
            names.append(QFileInfo(video->fileURL().toLocalFile()).completeBaseName());
        return names;
    }

    static QString storedText(const QString &key)
    {
        const auto settings = VLSettings::applicationSettings();
        // Pending changes are written out first, since the file is read directly below and not
        // through the settings object.
        settings->sync();
        QFile file(settings->fileName());
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        // A line "VLSidebarWidth=200" gives "200" for the key VLSidebarWidth. An unreadable file
        // and a key that is not there both give an empty string.
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith(key.toUtf8() + '='))
                return QString::fromUtf8(line.mid(key.size() + 1));
        }
        return QString();
    }

    // Declared first, so destroyed last: the copies stay on disk until the controller and the
    // videos are gone.
    vltest::TempDir dir;
    std::unique_ptr<VLVideoController> controller;
    QList<std::shared_ptr<VLVideo>> videos;
};

} // namespace uitest
