#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <mutex>

// Which files the watch-folder helper hands over are new to the application.
// The helper stores a hand-over only once the application has answered it;
// stopped in between (a kill, a crash), it hands the same files over again
// when it starts. A file handed over again as it was (the same file, size
// and times) is that same hand-over and is not listed twice, also when its
// drive was mounted again meanwhile, under another device number or at
// another place: a file is known by its file system's identity and its
// inode. One changed since (a copy that paused, then went on) is a new
// version and is listed.
// A video that was converted from an earlier version of a file handed over
// again no longer stands for it: it is reported failed, and the user told.
// The application's own writes are never listed either: where no mark can be
// kept on a file and the record of written files cannot be written, only the
// application still knows them. Any thread; the files are looked at outside
// the filter's lock, so a drive that does not answer holds no other caller.
class VLHandOverFilter {
public:
    static VLHandOverFilter &shared();

    // The paths to list, in order; the others are logged and left out.
    // Waits on the files' drives: never on the main thread.
    QStringList newFiles(const QStringList &paths);
    // Forgets the hand-over of files that could not be taken after all, so
    // that the helper's next try is taken. Looks at no file.
    void forget(const QStringList &paths);

private:
    struct Version {
        QString path;
        int64_t size = 0;
        int64_t modifiedNs = 0;
        int64_t statusChangedNs = 0;
    };
    static void reportConversionsOfAnEarlierVersion(const QString &path);

    std::mutex m_mutex;
    // What each file (file system identity and inode) was when it was last
    // handed over in this session, and the file each path named then.
    QHash<QString, Version> m_handedOver;
    QHash<QString, QString> m_fileOfPath;
};
