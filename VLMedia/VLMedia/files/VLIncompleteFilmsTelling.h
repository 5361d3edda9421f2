#pragma once

#include "VLIncompleteFilms.h"
#include "VLTemporaryFileJournal.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// What this run of the program has told of the records of incomplete films
// kept in one file (VLIncompleteFilms), so that no open record goes untold
// when its look cannot end in time: the launch quits first, or a drive
// holds the look. Such a record is then told from its facts alone, without
// a call on its film's drive, and stays for the next launch. Any thread.
class VLIncompleteFilmsTelling {
public:
    using Tell = std::function<void(const QString &message)>;

    // How long a launch's look at the records may take before those it has
    // not told yet are told from their facts alone: a look at a drive's
    // patience (VLDriveAnswer) and the proof by content after it.
    static constexpr std::chrono::seconds Limit{8};

    // Why a record is told from its facts alone, without a look at its film.
    enum class Unlooked {
        // Its drive held the look past the limit.
        DriveSilent,
        // Its look had not begun by the limit: the looks before it were
        // held by their drives.
        Queued,
        // The launch's look has not begun: the state folder is not yet this
        // program's (another program's claim on it is waited out).
        NotYet,
        // The run ended before its look began (a drive may have held the
        // clean-up before it).
        Ended,
    };

    // The records in the file `path`.
    explicit VLIncompleteFilmsTelling(QString path);

    // This run tells the records of the file (a launch's look is under way
    // or to come): what it has not told when it ends is told by tellUntold.
    void expect() const;
    bool isExpected() const;
    // The open records as a look read them: told from these where the file
    // is not read again.
    void noteRead(const QList<VLIncompleteFilms::Film> &films) const;
    bool hasRead() const;
    // Notes that the look at `film` begins: told past the limit, it is
    // told as held by its own drive, not by the looks before it.
    void beginLook(const VLIncompleteFilms::Film &film) const;
    // Notes `film` as told (or settled) in this run; false where it was
    // already.
    bool claim(const VLIncompleteFilms::Film &film) const;
    // What a look at `film` tells, where it found `told` (all of it) and
    // `now` (the sentences of it that the record alone does not say): all
    // of it, unless this run told the film from its record alone already;
    // then only what the look adds, as "<film> now: <now>", and "" where it
    // adds nothing. Notes `film` as told. The one place both
    // tellings of a film in one launch pass through.
    QString looked(const VLIncompleteFilms::Film &film, const QString &told, const QStringList &now) const;
    // Whether `film` was told (or settled) in this run.
    bool isTold(const VLIncompleteFilms::Film &film) const;
    // Notes the records read of the film at `path` with `inode` as settled;
    // with no inode, of whichever file was at `path` (a record put in their
    // place).
    void settled(const QString &path, std::optional<uint64_t> inode) const;
    // Tells each record of `films` (those read by the last look where none
    // are given) that this run has not told, from its facts alone.
    void tellUntold(const Tell &tell, const QList<VLIncompleteFilms::Film> *films = nullptr,
                    Unlooked why = Unlooked::DriveSilent) const;

    // What is told of `film` whose look could not be made or end in time.
    static QString notLookedAt(const VLIncompleteFilms::Film &film, Unlooked why = Unlooked::DriveSilent);

    // What is told, as the program ends, where the record of incomplete
    // films at `path` was never read in this run (its folder did not
    // answer): the films it may list are told at the next launch.
    static QString recordUnread(const QString &path);

    // What is told of the write-back `entry` whose program is one this
    // machine cannot judge (VLRecordOwner::Standing::Elsewhere: another
    // machine id, this id under another boot that left no note of its end,
    // another pid namespace): it may still write the film, so nothing is
    // written into it from here. The one wording of such a write-back, told
    // from the journal's line alone, before or after the launch's clean-up.
    static QString writtenElsewhere(const VLTemporaryFileJournal::Entry &entry);
    // Tells, once in this run, each write-back the journal at `journal`
    // lists whose program is elsewhere; the journal is read without its
    // lock and without following a link, and only where it is this user's.
    static void tellWrittenElsewhere(const QString &journal, const Tell &tell);

    // Tells the records the look `films` read that it has not told by
    // `Limit` after it began, unless it ended first (its destruction).
    class Watch {
    public:
        Watch(const VLIncompleteFilmsTelling &telling, const Tell &tell);
        ~Watch();
        Watch(const Watch &) = delete;
        Watch &operator=(const Watch &) = delete;

    private:
        struct Shared;
        std::shared_ptr<Shared> m_shared;
    };

private:
    QString m_path;
};
