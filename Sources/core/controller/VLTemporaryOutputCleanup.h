#pragma once

#include <QString>

#include <functional>

// The application's side of the temporaries its jobs make beside their
// destinations: where their journal lives (the state folder, with the key
// that seals the write-back records and the record of what was told:
// VLWriteBackTrust), having the framework record in it, and at launch having
// the framework deal with what sessions no longer running left
// (VLLeftoverCleanup, which decides and does it all), telling the user what
// it says must be told (the window and the D-Bus Error signal).
class VLTemporaryOutputCleanup {
public:
    // The journal's file in `stateFolder`.
    static QString journalPath(const QString &stateFolder);
    // Deals with the leftovers the journal in `stateFolder` lists; answers
    // how many were removed. What is left when `stop` answers true (the
    // program quits) stays for the next launch. Write-backs that wait (for
    // their drive, or for an earlier session's process that still runs) are
    // looked at again, in the running program, whenever the mounts change
    // and once that process ends. From then on this process also meets the
    // hidden folders beside the files it opens (meetFolderOf). It may write a
    // whole file: any thread but the main thread.
    // The films an interrupted write-back left incomplete are not told here
    // (proving one whole may wait on its drive): tellIncompleteFilms.
    static int removeLeftovers(const QString &stateFolder, const std::function<bool()> &stop = {});
    // Ends what is settled among the films an interrupted write-back left
    // incomplete, and tells the others, once the launch's clean-up ended;
    // openings need not wait for it. Any thread but the main thread.
    static void tellIncompleteFilms(const QString &stateFolder);
    // This process tells the films left incomplete in `stateFolder`
    // (tellIncompleteFilms is to come): main thread too, nothing is asked of
    // a drive.
    static void willTellIncompleteFilms(const QString &stateFolder);
    // Tells with `tell`, as the program ends, each film left incomplete in
    // `stateFolder` that this process has not told yet (its look held by a
    // drive that does not answer, or not begun), from its record alone; the
    // record stays for the next launch. Waits at most half a second on the
    // state folder, never on a film's drive: any thread but the main thread.
    static void tellIncompleteFilmsNotTold(const QString &stateFolder, const std::function<void(const QString &)> &tell);
    // Tells at once, from the records alone, each film left incomplete in
    // `stateFolder` and each write-back there whose program this machine
    // cannot judge (another machine id, say), for a launch whose claim on
    // the folder waits: that claim decides whether the program may act,
    // never whether it tells. What is told is not told again in this run.
    // Waits at most half a second on the state folder: not the main thread.
    static void tellIncompleteFilmsBeforeClaim(const QString &stateFolder);
    // Meets the optimiser's hidden folders beside `file`, a file being
    // opened or listed, that an interrupted write-back left with no record
    // of it (VLLeftoverCleanup::meetFolder): its film is finished, or the
    // user told, before it opens. Only in the process that cleaned up at
    // launch, and once per folder while nothing is mounted or unmounted. It
    // waits on the folder's drive and may write a whole file: any thread but
    // the main thread.
    static void meetFolderOf(const QString &file);
    // From now on the framework records this process's temporaries in the
    // journal in `stateFolder`.
    static void startRecording(const QString &stateFolder);
};
