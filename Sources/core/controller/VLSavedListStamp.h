#pragma once

#include <QCborMap>
#include <QMap>
#include <QString>

// What a saved list records about itself, inside the list and under its
// digest: its generation, a counter that only grows (each save takes one more
// than the largest generation its program has read or written), the session
// that wrote it (machine, process id, process start) and when.
//
// `basis` names the lists this one descends from: for each session whose
// list it was started from (directly or through others), the highest
// generation of it taken in. A list is covered by another when that one
// descends from it; a list that is not covered holds changes the other lacks.
// Of two lists neither of which descends from the other, the one saved later
// is the newest: never the one of more saves, nor the file found first.
//
// When a list was saved (`written`) is told by two clocks that may disagree
// by any amount: each machine's own. So the time is taken on the state
// folder's drive's clock where this machine has seen how its clock stands to
// it (noteFolderClock: the time the drive gives a file just written), and it
// is always later than every list the program read or wrote (a list saved
// after another was read is later whatever the clocks say). Lists that
// diverged are then ordered by the drive's one clock, to within how well the
// drive keeps its file times.
//
// A list written before generations were recorded reads as generation 0,
// written by no known session.
class VLSavedListStamp {
public:
    qint64 generation = 0;
    QString machine;
    // The writer's boot and pid namespace (VLRecordOwner); "" in lists of
    // older versions.
    QString boot;
    QString pidSpace;
    qint64 pid = 0;
    // The writing process's start, in milliseconds since the epoch.
    qint64 started = 0;
    // When the list was written, in milliseconds since the epoch.
    qint64 written = 0;
    QMap<QString, qint64> basis;
    // Written by a session that started without the state folder's list (its
    // drive did not answer) and has not read it since: a video missing from
    // this list may be one its session never saw, not one it removed.
    bool blind = false;

    // This process: the machine (/etc/machine-id), its boot and pid
    // namespace, its id and its start.
    static VLSavedListStamp ofThisProcess();

    bool isKnown() const { return !machine.isEmpty(); }
    // "<machine>/<pid>/<start>[/<boot>.<pidSpace>]": one running program
    // (launches in pid namespaces of their own may share an id and a start;
    // older lists name neither boot nor namespace).
    QString session() const;

    // Whether this list holds nothing that `newer` lacks by descent: the same
    // session at a generation not above newer's, or one of newer's bases.
    bool isAncestorOf(const VLSavedListStamp &newer) const;
    // Of two lists neither of which descends from the other: orders by the
    // time written, then by generation, then by session; true when this one
    // is the later. A time written in the future (writtenInFuture) orders
    // as none: such a list never wins by its time.
    bool winsOver(const VLSavedListStamp &other) const;
    // Whether the time written lies later than now (this machine's clock as
    // the state folder's drive keeps time) by more than ClockAllowance: a
    // stale copy, a file put there, or a clock far ahead. Which of it and
    // another list is newer cannot be told from it: it orders nothing, and
    // raises no later save's time.
    bool writtenInFuture() const;
    // How far the clocks of machines sharing a folder are taken to
    // disagree at most.
    static constexpr qint64 ClockAllowance = 5 * 60 * 1000;
    // Whether this list descends from `older` and `older` not from it.
    bool strictlyDescendsFrom(const VLSavedListStamp &older) const;

    // The time for a list saved now: this machine's clock as the state
    // folder's drive keeps time, later than `latest` (the latest time of the
    // lists read or written).
    static qint64 writtenAfter(qint64 latest);
    // A file written in the state folder between `before` and `after` (this
    // machine's clock, ms since 1970) was given the time `fileTime` by its
    // drive: how this machine's clock stands to the drive's. Any thread.
    static void noteFolderClock(qint64 fileTime, qint64 before, qint64 after);
    // What is added to this machine's clock to have the drive's; 0 until
    // one was noted.
    static qint64 folderClockOffset();
    // The basis of a list descending from this one and `others`' basis.
    void takeInBasisOf(const VLSavedListStamp &list);

    QCborMap toCbor() const;
    static VLSavedListStamp fromCbor(const QCborMap &map);

    // For the user: "generation N, saved <time> by <who>", who as
    // VLRecordOwner::description tells it.
    QString description() const;

    // At most this many sessions are named in a basis, the newest kept.
    static constexpr int BasisLimit = 32;
};
