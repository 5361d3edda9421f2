#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// The drives that conversions are held on now. A run whose thread the kernel
// holds in a call on its source or its destination past its patience holds
// that drive here (named by the folder it was held on) until the call
// answers: until the run moves again or its thread ends, also once it was
// stopped and set aside. The queue passes over the videos that need a held
// drive, so that a drive that does not answer holds only the work that
// needs it. Any thread.
class VLHeldDrives {
public:
    // `run` (any object that stands for one run) is held on the drives of
    // `folders` (one drive, its folders as the kernel names them: links
    // resolved); a run holds one drive at a time.
    static void hold(const void *run, const QStringList &folders);
    // `run` no longer holds a drive. Both are told (setChanged).
    static void release(const void *run);
    // The folders of the drives held now.
    static QStringList folders();

    // The folder of `held` whose drive one of `paths` is on, "" when none:
    // told by the mount table alone, which never waits on a drive. It reads
    // paths by their names: callers give them as the kernel names them
    // (links resolved while the drive answered), as a link lives on the
    // drive that holds it, not on the one it leads to.
    // A drive is told by what it is (its device and the source it was
    // mounted from), so a bind mount of a held drive is on it too.
    static QString folderOnDriveOf(const QStringList &paths, const QStringList &held);

    // `path` as the kernel names it, links resolved (a link to a file lives
    // on one drive and leads to another), looked at on a thread of its own
    // for at most `patience`: where a drive on the way does not answer, as
    // far as the links read by then led (each named by the drive that holds
    // the link, which answered). Any thread; the main thread only with a
    // short patience.
    static QString kernelPathWithin(const QString &path, std::chrono::milliseconds patience);
    // The folder whose drive did not answer, within `patience`, a look on
    // the way to `path` (at itself, or at a link it leads through); "" when
    // every look on the way answered. Any thread but the main one.
    static QString unansweredFolderWithin(const QString &path, std::chrono::milliseconds patience);

    // Runs on the main thread each time a drive is held or released (the
    // queue looks again at what it passes over, and tells it). Set once by
    // the queue's owner.
    static void setChanged(std::function<void()> changed);
};
