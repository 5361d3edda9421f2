#pragma once

#include <VLMedia/platform/VLFileState.h>

#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>

// Which files the watch-folder helper hands over are new to the application.
// The helper stores a hand-over only once the application has answered it;
// stopped in between (a kill, a crash), it hands the same files over again
// when it starts. A file handed over again as it was (the same file, size
// and time) is that same hand-over and is not listed twice; one changed
// since (a copy that paused, then went on) is a new version and is listed.
// A video that was converted from an earlier version of a file handed over
// again no longer stands for it: it is reported failed, and the user told.
// The application's own writes are never listed either: where no mark can be
// kept on a file and the record of written files cannot be written, only the
// application still knows them. Any thread.
class VLHandOverFilter {
public:
    static VLHandOverFilter &shared();

    // The paths to list, in order; the others are logged and left out.
    QStringList newFiles(const QStringList &paths);
    // Forgets the hand-over of files that could not be taken after all, so
    // that the helper's next try is taken.
    void forget(const QStringList &paths);

private:
    static void reportConversionsOfAnEarlierVersion(const QString &path);

    std::mutex m_mutex;
    // What each path was when it was last handed over in this session.
    QHash<QString, VLFileState> m_handedOver;
};
