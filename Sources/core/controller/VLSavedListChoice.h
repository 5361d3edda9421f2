#pragma once

#include "core/controller/VLSavedListEdits.h"
#include "core/controller/VLSavedListStamp.h"

#include <QCborMap>
#include <QList>
#include <QString>

// Which of the saved lists found at launch is restored: the newest by what
// each records about itself (VLSavedListStamp), never by where it was found.
// A list another one descends from is never the newest; of the lists that
// diverged (neither holds the other's last save), the one saved later is,
// never the one of more saves. Every other list is either covered by the
// winner (it descends from it, or each of its videos is in it as it is) and
// may go once a newer list is saved, or it holds changes the winner lacks:
// the user is told and it is kept. Lists of two sessions saved at the same
// moment are a tie: the one of the higher generation wins, and the user is
// told.
class VLSavedListChoice {
public:
    enum class Place {
        // The list in the state folder.
        StateFolder,
        // A save's temporary file beside it, written whole but never renamed.
        Temporary,
        // A copy kept in the user's folder under /var/tmp.
        Kept,
        // A write of that copy's temporary file, written whole but never
        // renamed.
        KeptTemporary,
        // The list of this session (the one it started from), for the
        // state folder's lists read after the launch.
        Running,
    };
    struct Candidate {
        QString path;
        Place place = Place::StateFolder;
        VLSavedListStamp stamp;
        QCborMap state;
        // Read in part: what its stamp says it covers may be among what
        // was lost.
        bool damaged = false;
    };
    enum class Verdict { Winner, Covered, Diverged };
    struct Outcome {
        // -1 when there is no candidate.
        int winner = -1;
        QList<Verdict> verdicts;
        // The winner beat another session's list saved at the same moment.
        bool tie = false;
    };

    static Outcome choose(const QList<Candidate> &candidates);
    // Whether the list is in the user's folder under /var/tmp (reached
    // through VLKeptListFolder only).
    static bool isKeptLocally(Place place) { return place == Place::Kept || place == Place::KeptTemporary; }
    // Whether `older` holds something `newer` lacks: it does not descend
    // into newer, and one of its videos is not in newer as it is.
    static bool holdsChangesLackedBy(const Candidate &older, const Candidate &newer);
    // Where one of two lists was written by a session that never saw the
    // other (a blind one, VLSavedListStamp::blind), a video missing from
    // the newer is not one removed: `newer` with the videos of `older` whose
    // file it does not list. `conflicts` says whether `older` lists a file
    // of newer's otherwise (newer's entry stays).
    static QCborMap withMissingVideos(const QCborMap &newer, const QCborMap &older, bool *conflicts);
    // The file a saved entry is of.
    static QString entryFile(const QCborValue &entry);
    // Whether two saved entries of a video hold the same (what describes
    // the drive it was saved on aside, which another machine sees otherwise).
    static bool sameEntry(const QCborValue &a, const QCborValue &b);
    // Whether two lists hold the same videos as they are, in any order.
    static bool sameVideos(const QCborMap &a, const QCborMap &b);

    // What taking lists saved beside the list into it did.
    struct TakenIn {
        // The additions whose videos are in the list now (or were already).
        QList<int> merged;
        // Those that changed a video another change stands over: kept aside
        // and told, never removed.
        QList<int> keptAside;
        // For the user, one line for each video two saves changed.
        QStringList told;
        // An addition not descending from the list edited some of its videos
        // later than the list's edits: those stand, and the list as it was is
        // to be kept aside.
        bool listKeptAside = false;
        // The videos an addition removed later than their entry standing
        // was edited, no longer listed; told by the caller with where the
        // entry is kept.
        struct Removed {
            QString file;
            VLSavedListEdits::Mark removal;
            // The addition that removed it, and the one whose entry gave way
            // (-1: the list's).
            int by = -1;
            int editedIn = -1;
            // Whether the entry is kept: in the list kept aside, or in that
            // addition kept aside (an entry of the remover's own session,
            // which removed it knowing it, is not).
            bool kept = false;
        };
        QList<Removed> removed;
    };
    // Takes `additions` (lists saved beside the list while it could not be
    // written: Place::StateFolder, in any order) into `state`, the list of
    // `stamp`, whose basis takes theirs in. Never replaces an entry with an
    // older one: an addition that descends from the list changed what
    // differs from the list, and its change is taken. Otherwise each video
    // takes the entry edited later (VLSavedListEdits; an entry without a
    // mark counts as edited when its list was saved), whichever file was
    // saved later: an addition's later edit replaces the list's (the list as
    // it was is kept aside, unless the edit replaced was the addition's own
    // session's), an earlier one replaces nothing (the addition is kept
    // aside); of two additions that edited one video, the later edit stands
    // and the other addition is kept aside.
    // Videos missing from the list are taken from every addition, but for
    // those the list or an addition removed later than that addition's
    // edit. An addition's removal later than the entry standing removes it
    // (kept as the entry an edit replaces is); an earlier one removes
    // nothing; where neither is known to be later, the entry stands and the
    // addition is kept aside.
    static TakenIn takeInAdditions(QCborMap &state, VLSavedListStamp &stamp, const QList<Candidate> &additions);
    // What taking the later edits of one list into another did, video by
    // video.
    struct LaterEdits {
        // The videos whose entry of the other list replaced the list's: it
        // was edited later.
        QStringList taken;
        // The videos only the other list holds, added (`listMissing`).
        QStringList added;
        // The list's entries that gave way and are to be kept: each an edit
        // of another session than the other list's (one of that session's
        // own was edited again knowing it).
        QList<QCborMap> replaced;
        // The videos whose entry of the other list gave way: the list's was
        // edited as late or later, or it is not known to be earlier; and the
        // other list's removals that gave way for the same reasons.
        QStringList keptOver;
        // The videos the other list removed later than the list's entry was
        // edited, no longer listed: their entries are in `replaced` (as an
        // edit's are) and the removals are carried by the list.
        VLSavedListEdits::Removals removed;
        // For the user, one line for each video a removal decided or could
        // not decide.
        QStringList told;
    };
    // The one rule by which two lists that diverged meet, at the launch, when
    // a list set aside is taken in and when the state folder answers late:
    // each entry of `other` edited later than the entry `state` (the list
    // of `stamp`) holds for its video (VLSavedListEdits) replaces it; of
    // two edits at one time, or where either's time is not known or lies in
    // the future, the list's stands. Nothing is lost: what gives way is
    // answered, for the caller to keep. Videos only `other` lists are added
    // with `listMissing`; videos only `state` lists stay as they are.
    // Removals (VLSavedListEdits::removalsOf) meet entries the same way: a
    // removal later than the entry's edit (by more than OrderAllowance)
    // removes it, an edit later than the removal lists the video (also
    // without `listMissing`), and where neither is known to be later the
    // list's stands. The list carries the removals of both.
    static LaterEdits takeLaterEdits(QCborMap &state, const VLSavedListStamp &stamp, const Candidate &other,
                                     bool listMissing);
};
