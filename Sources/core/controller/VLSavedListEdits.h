#pragma once

#include <QCborMap>
#include <QCborValue>
#include <QHash>
#include <QList>
#include <QString>

// When each video of the saved list was last edited, and by which session:
// carried in its entry under "edited" ({"at": ms since 1970 on the state
// folder's drive's clock as this machine sees it, "by": the session,
// VLSavedListStamp::session}), which readers that predate it pass over.
// An entry is marked when a save first carries it as it is (a video added,
// retitled, converted): the mark then travels with the entry unchanged, in
// this session's later saves and in every list that takes it in, so a save
// that merely repeats an old edit never makes it newer.
//
// A video that leaves the list (removed, or converted and done) leaves a
// removal behind: its file with the mark of when and by whom, kept in the
// list under "removed" (an array of {"file", "at", "by"}, which readers that
// predate it pass over) for RemovalLifetime, so that a list that still holds
// the video's older entry does not bring it back. A video listed again (its
// entry then marked anew) ends its removal.
//
// Taking one list into another (VLSavedListChoice::takeInAdditions) decides
// each video by which of its two entries was edited later, and a removal
// against the other list's entry the same way.
class VLSavedListEdits {
public:
    struct Mark {
        qint64 at = 0;
        QString by;
        bool isKnown() const { return at > 0; }
    };
    // The key of the mark in an entry.
    static QString key() { return QStringLiteral("edited"); }
    // The key of the removals in a list.
    static QString removedKey() { return QStringLiteral("removed"); }
    // How long a removal is kept: a list older than that (a backup put
    // back) brings its videos back.
    static constexpr qint64 RemovalLifetime = qint64(30) * 24 * 3600 * 1000;
    // Two times closer than this are not told apart (drives keep file
    // times to two seconds, and clocks are set to about as much): neither a
    // removal nor an edit is known to be the later one.
    static constexpr qint64 OrderAllowance = 2000;
    using Removals = QHash<QString, Mark>;
    // The removals `state` carries, by file (malformed ones left out).
    static Removals removalsOf(const QCborMap &state);
    // `state` carrying `removals`, less those of videos it lists and those
    // older than RemovalLifetime; without the key where none is left.
    static void setRemovals(QCborMap &state, const Removals &removals);
    // How a removal at `removedAt` and an edit of the same video at
    // `editedAt` stand: either may be later, or neither is known to be (within
    // OrderAllowance of each other, or either in the future).
    enum class Order { RemovalLater, EditLater, Unordered };
    static Order orderOf(qint64 removedAt, qint64 editedAt);
    // For the user: "on this computer at <time>" or "on another computer
    // (machine <id>) at <time>".
    static QString whereAndWhen(const Mark &mark);

    static Mark markOf(const QCborValue &entry);
    // When `entry` was last edited as far as can be told: its mark, or, for
    // an entry without one (written by an older version), when its list
    // was saved (`saved`), the latest it can have been edited.
    static qint64 editedAt(const QCborValue &entry, qint64 saved);
    // Whether a time of an edit lies further in the future than the clocks
    // of machines sharing the folder disagree (VLSavedListStamp::
    // ClockAllowance): it orders nothing.
    static bool inFuture(qint64 at);
    // Whether two entries of a video hold the same edits: its job's status
    // is the program's work, never an edit, so a conversion that ends
    // leaves the entry's mark as it was.
    static bool sameEdits(const QCborValue &before, const QCborValue &after);

    // Main thread: the list this session starts from (or took in), its
    // entries with the marks they carry.
    void remember(const QCborMap &state);
    // Main thread: `state` for a save, each entry with the mark of its last
    // edit: the remembered one where the entry is as remembered, else a new
    // one (now, by this session).
    QCborMap marked(const QCborMap &state);
    // Main thread: `state` as the next save would mark it, remembering
    // nothing (the list as it stands now, for taking another into it).
    QCborMap markedNow(const QCborMap &state) const;
    // Main thread: entries taken into the list from another, with the marks
    // they carry there: a save that finds them as they are keeps those
    // marks, so that taking an edit in never makes it newer.
    void adopt(const QList<QCborMap> &entries);
    // Main thread: videos removed from the list as another list's later
    // removals asked: the removals are carried as they were made, never as
    // this session's.
    void adoptRemovals(const Removals &removals);
    // Main thread: the video of the remembered entry `saved` is listed and
    // encodes as `restored`: what the program derives from the entry anew
    // (what of its metadata is the user's, a list written by another
    // version) is no edit, so the entry keeps its mark.
    void restored(const QCborMap &saved, const QCborMap &restored);

private:
    // `state` marked; by file each entry as marked (`seen`) and as given
    // (`given`).
    QCborMap markedAsRemembered(const QCborMap &state, QHash<QString, QCborMap> *seen,
                                QHash<QString, QCborMap> *given, Removals *removals) const;

    // By file: the entry as last saved or read, with its mark.
    QHash<QString, QCborMap> m_entries;
    // By file: the entry as `marked` was last given it, before its mark.
    QHash<QString, QCborMap> m_given;
    // The removals the list carries, as last saved or read.
    Removals m_removed;
};
