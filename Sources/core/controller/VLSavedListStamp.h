#pragma once

#include <QCborMap>
#include <QMap>
#include <QString>

// What a saved list records about itself, inside the list and under its
// digest: its generation, a counter that only grows (each save takes one more
// than the largest generation its program has read or written), the session
// that wrote it (machine, process id, process start) and when. The newest
// list is the one of the highest generation, never the file found first.
//
// `basis` names the lists this one descends from: for each session whose
// list it was started from (directly or through others), the highest
// generation of it taken in. A list is covered by another when that one
// descends from it; a list that is not covered holds changes the other lacks.
//
// A list written before generations were recorded reads as generation 0,
// written by no known session.
class VLSavedListStamp {
public:
    qint64 generation = 0;
    QString machine;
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

    // This process: the machine (/etc/machine-id), its id and its start.
    static VLSavedListStamp ofThisProcess();

    bool isKnown() const { return !machine.isEmpty(); }
    // "<machine>/<pid>/<start>": one running program.
    QString session() const;

    // Whether this list holds nothing that `newer` lacks by descent: the same
    // session at a generation not above newer's, or one of newer's bases.
    bool isAncestorOf(const VLSavedListStamp &newer) const;
    // Orders by generation, then by the time written, then by session: true
    // when this one wins over `other`.
    bool winsOver(const VLSavedListStamp &other) const;
    // The basis of a list descending from this one and `others`' basis.
    void takeInBasisOf(const VLSavedListStamp &list);

    QCborMap toCbor() const;
    static VLSavedListStamp fromCbor(const QCborMap &map);

    // For the user: "generation N, saved <time> by process P on this
    // machine" (or "on machine M").
    QString description() const;

    // At most this many sessions are named in a basis, the newest kept.
    static constexpr int BasisLimit = 32;
};
