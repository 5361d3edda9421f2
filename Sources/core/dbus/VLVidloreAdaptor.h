#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QStringList>

#include <memory>

class VLDBusServer;
class VLVideo;

// org.vidlore.Vidlore1: the video list, the queue and the log. Paths are
// absolute ("file://" URIs are taken too). Calls that open files answer once
// the video is listed; the opening itself runs on the scripting threads.
class VLVidloreAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vidlore.Vidlore1")
    Q_PROPERTY(bool IsPaused READ isPaused)
    Q_PROPERTY(int QueueVisible READ queueVisible)
    Q_PROPERTY(qlonglong Status READ status)
    Q_PROPERTY(double Progress READ progress)
    Q_PROPERTY(uint CompletedCount READ completedCount)

public:
    VLVidloreAdaptor(QObject *object, VLDBusServer *server);

    bool isPaused() const;
    int queueVisible() const;
    qlonglong status() const;
    double progress() const;
    uint completedCount() const;

    // A local absolute path from "s": an absolute path or a file URI; "" when
    // it is neither, or (with `refusal` set) when the URI's bytes name no file
    // the program can carry (VLFileName).
    static QString localPath(const QString &pathOrURI, QString *refusal = nullptr);

public slots:
    QDBusObjectPath OpenVideo(const QString &path, const QDBusMessage &message);
    QDBusObjectPath OpenVideoAt(const QString &path, qlonglong index, const QDBusMessage &message);
    void OpenVideos(const QStringList &paths, const QDBusMessage &message);
    QList<QDBusObjectPath> ListVideos();
    QList<QDBusObjectPath> PendingVideos();
    QList<QDBusObjectPath> QueueVideos();
    void ProcessPending(const QDBusMessage &message);
    void TogglePause(const QDBusMessage &message);
    void ClearQueue();
    QString GetLog();
    void SetLogLevel(qulonglong mask);
    void Quit(bool force, const QDBusMessage &message);
    // A list of saved videos set aside (the path the launch told): taken
    // back in (VLSavedListTakeIn), answering what was done; or dismissed.
    QString TakeInSavedList(const QString &path, const QDBusMessage &message);
    void DismissSavedList(const QString &path, const QDBusMessage &message);

signals:
    void VideoAdded(const QDBusObjectPath &video);
    void VideoRemoved(const QDBusObjectPath &video);
    void VideoLoaded(const QDBusObjectPath &video);
    void VideoProcessed(const QDBusObjectPath &video, qlonglong status);
    void Error(const QString &message);

private:
    QList<QDBusObjectPath> paths(const QList<std::shared_ptr<VLVideo>> &videos) const;
    void openVideo(const QString &path, qlonglong index, const QDBusMessage &message);

    VLDBusServer *m_server;
};
