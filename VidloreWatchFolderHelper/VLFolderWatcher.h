#pragma once

#include <QByteArray>
#include <QDBusServiceWatcher>
#include <QFileSystemWatcher>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariantMap>

class VLWatchedFolder;

// The helper's ordered list of watched folders, stored under
// "VLWatchFolders" in the helper's settings after every change (restoring
// does not store). Made, used and destroyed on the main thread; the D-Bus
// requests reach it there.
// Change notifications come from one inotify watcher for every folder and
// subfolder of the folders on local, fixed volumes; folders on network or
// removable volumes are found only by their rescans.
class VLFolderWatcher : public QObject {
    Q_OBJECT

public:
    static constexpr const char *WatchFoldersKey = "VLWatchFolders";

    // Restores the stored folders before returning.
    explicit VLFolderWatcher(QObject *parent = nullptr);
    ~VLFolderWatcher() override;

    const QList<VLWatchedFolder *> &folders() const { return m_folders; }

    void restoreWatchFolders();
    void saveChanges();
    bool isWatchingFolder(const QByteArray &bookmark) const;
    // The new folder, or null (already watched, or watching failed).
    VLWatchedFolder *addWatchFolder(const QByteArray &bookmark);
    void removeWatchFolder(const QString &uuid);
    VLWatchedFolder *watchFolder(const QByteArray &bookmark, const QString &uuid, bool autostart, QString *error);
    void stopWatching(VLWatchedFolder *folder);
    void setAutostart(bool autostart, const QString &uuid);

    // True for a path on a network file system or a removable or external
    // disk, judged by its nearest existing ancestor.
    static bool isRescanOnlyVolume(const QString &path);

private:
    void watchDirectories(const QStringList &directories);
    void directoryChanged(const QString &path);

    QList<VLWatchedFolder *> m_folders;
    QFileSystemWatcher m_fileSystemWatcher;
    QDBusServiceWatcher m_applicationWatcher;
    QMutex m_saveMutex;
};
