#pragma once

#include <QString>
#include <QStringList>

// This machine's own record of the boots Vidlore ran in and of the programs
// that ended in them: the file "machine-boots" in the user's folder under
// /var/tmp (VLKeptListFolder: the user's own, closed to everyone else, on
// this machine's own disk, kept over a reboot). A line is a boot ("<boot>")
// or a program's end ("<boot> <pid> <start> <pid namespace>", noted by the
// program itself as it quits; older versions noted no namespace). VLRecordOwner judges an owner of an earlier boot ended only by
// such a note: a copy made of this disk (a cloned virtual machine or disk
// image, carrying the machine id) holds the boots recorded before it was
// made, the running one among them, but never the end of a program that ran
// on when it was made. A program killed, or a machine that lost power,
// leaves no note: its records are kept and told, never removed.
//
// Who else writes it: nobody but this user, where the file is proven so: a
// regular file of the user's, one name only, that no one else may write.
// Anything else (another user could have written it, a second name) proves
// nothing: it is replaced by a record of this boot alone, and the user told
// why. A copy of this disk keeps the record as it was then; a record gone
// or restored from a backup only lacks notes, so leaves more kept and told.
class VLMachineBoots {
public:
    // At most this many lines are kept, the latest.
    static constexpr int Limit = 1024;

    // Notes this boot in the record under `root` (VLKeptListFolder) and
    // hands the boots and ends recorded there to VLRecordOwner; false, with
    // why, when it could not be written or the record found proves nothing
    // (what could be proven is handed on all the same). Only the local disk
    // is waited on.
    static bool noteThisBoot(const QString &root, QString *problem);
    // Notes this process's end (it does no more work from here on) under
    // `root`, VLKeptListFolder::systemRoot() unless given.
    static bool noteThisProcessEnded(QString *problem, const QString &root = {});
    // Takes `boot` and its programs' ends out of the record, and out of
    // VLRecordOwner's: a boot seen running while this one runs is a copy's
    // of this machine. Under the root VLKeptListFolder::systemRoot() unless
    // given.
    static bool disown(const QString &boot, QString *problem, const QString &root = {});
    // The boots in a record's text, the oldest first.
    static QStringList parse(const QByteArray &text);
    // The programs' ends in a record's text (VLRecordOwner::endedNote).
    static QStringList parseEnded(const QByteArray &text);
};
