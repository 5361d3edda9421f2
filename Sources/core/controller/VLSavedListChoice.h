#pragma once

#include "core/controller/VLSavedListStamp.h"

#include <QCborMap>
#include <QList>
#include <QString>

// Which of the saved lists found at launch is restored: the newest by what
// each records about itself (VLSavedListStamp), never by where it was found.
// Every other list is either covered by the winner (it descends from it, or
// each of its videos is in it as it is) and may go once a newer list is
// saved, or it holds changes the winner lacks: the user is told and it is
// kept. Lists of two sessions with the same generation are a tie: the one
// written last wins, and the user is told.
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
        // The winner beat another session's list of its generation.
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
};
