/*
 * Gives controller tests a temporary home, small generated movies and waits for background work.
 * The home object redirects environment variables for its lifetime and restores them on
 * destruction. Samples are encoded by ffmpeg on first request into one shared temporary folder,
 * and tests receive copies under names of their own. The waiting helpers poll a counter until it
 * reaches zero, so they must be called after the work has been handed over.
 */
#include "ControllerTestSupport.h"

#include "core/controller/VLVideoController.h"
#include "core/video/VLVideo.h"
#include "TestSupport.h"

#include <VLMedia/platform/VLDispatchQueue.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <mutex>

namespace vltest {

namespace {
const char *const kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};

QTemporaryDir &mediaFolder()
{
    static QTemporaryDir folder;
    return folder;
}

QString makeOnce(std::once_flag &flag, QString &path, const QString &name, const QStringList &arguments)
{
    // The flag is spent even when ffmpeg fails: the path then stays empty and later calls return
    // it without another try.
    std::call_once(flag, [&] {
        const QString target = mediaFolder().filePath(name);
        if (ffmpeg(arguments + QStringList{target}))
            path = target;
    });
    return path;
}
} // namespace

IsolatedHome::IsolatedHome()
{
    for (const char *name : kVariables) {
        m_saved.append({name, qgetenv(name)});
        // HOME becomes the temporary folder itself and the others subfolders of it, such as
        // xdg_config_home.
        const QString folder = QString::fromLatin1(name) == QLatin1String("HOME")
                                   ? m_dir.path()
                                   : m_dir.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(folder);
        qputenv(name, QFile::encodeName(folder));
    }
}

IsolatedHome::~IsolatedHome()
{
    for (const auto &[name, value] : std::as_const(m_saved)) {
        // An unset variable was read as empty, so it is removed again instead of being set to an
        // empty string.
        if (value.isEmpty())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

// One second of a test picture and a tone, with the given codecs.
static QStringList oneSecond(const QString &picture, const QStringList &codecs)
{
    // The duration joins the picture's existing options, as in
    // "testsrc=size=160x120:rate=10:duration=1". The codecs follow both inputs so that they apply
    // to the output.
    return QStringList{"-f", "lavfi", "-i", picture + QStringLiteral(":duration=1"), "-f", "lavfi", "-i",
                       "sine=duration=1"}
           + codecs + QStringList{"-shortest"};
}

QString sampleMovie()
{
    static std::once_flag flag;
    static QString path;
    return makeOnce(flag, path, QStringLiteral("sample.mkv"),
                    oneSecond(QStringLiteral("testsrc=size=160x120:rate=10"),
                              {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}));
}

QString sampleVOB()
{
    static std::once_flag flag;
    static QString path;
    return makeOnce(flag, path, QStringLiteral("sample.vob"),
                    oneSecond(QStringLiteral("testsrc=size=352x288:rate=25"),
                              {"-c:v", "mpeg2video", "-c:a", "mp2"})
                        + QStringList{"-f", "vob"});
}

bool copySample(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString sample = QFileInfo(path).suffix().compare(QLatin1String("vob"), Qt::CaseInsensitive) == 0
                               ? sampleVOB()
                               : sampleMovie();
    // QFile::copy does not overwrite, so an existing file at the path also gives false.
    return !sample.isEmpty() && QFile::copy(sample, path);
}

bool touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // WriteOnly truncates: a file already there loses its contents.
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

void drainMetadataWork(const QList<std::shared_ptr<VLVideo>> &videos)
{
    // Each queued block shares ownership of the counter, so one that runs after this function has
    // returned still has it to decrement. With no videos the count starts at zero.
    auto pending = std::make_shared<std::atomic<int>>(int(videos.size()));
    for (const auto &video : videos)
        video->metadataQueue()->async([pending] { --*pending; });
    vltest::waitFor(QStringLiteral("the metadata work queued before to run"), [&] { return *pending == 0; });
}

void settleStarts(VLVideoController &controller)
{
    vltest::waitFor(QStringLiteral("the started videos' destinations to answer"),
                    [&] { return controller.waitingStarts() == 0; });
}

void start(VLVideoController &controller, const std::shared_ptr<VLVideo> &video)
{
    controller.processVideo(video);
    settleStarts(controller);
}

void startPending(VLVideoController &controller)
{
    controller.processPendingVideos();
    settleStarts(controller);
}

} // namespace vltest
