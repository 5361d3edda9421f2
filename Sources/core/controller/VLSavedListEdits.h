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
// Taking one list into another (VLSavedListChoice::takeInAdditions) decides
// each video by which of its two entries was edited later.
class VLSavedListEdits {
public:
    struct Mark {
        qint64 at = 0;
        QString by;
        bool isKnown() const { return at > 0; }
    };
    // The key of the mark in an entry.
    static QString key() { return QStringLiteral("edited"); }

    static Mark markOf(const QCborValue &entry);
    // When `entry` was last edited as far as can be told: its mark, or, for
    // an entry without one (written by an older version), when its list
    // was saved (`saved`), the latest it can have been edited.
    static qint64 editedAt(const QCborValue &entry, qint64 saved);
    // Whether a time of an edit lies further in the future than the clocks
    // of machines sharing the folder disagree (VLSavedListStamp::
    // ClockAllowance): it orders nothing.
    static bool inFuture(qint64 at);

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

private:
    // `state` marked; by file each entry as marked (`seen`) and as given
    // (`given`).
    QCborMap markedAsRemembered(const QCborMap &state, QHash<QString, QCborMap> *seen,
                                QHash<QString, QCborMap> *given) const;

    // By file: the entry as last saved or read, with its mark.
    QHash<QString, QCborMap> m_entries;
    // By file: the entry as `marked` was last given it, before its mark.
    QHash<QString, QCborMap> m_given;
};
