#pragma once

#include <QString>
#include <QStringList>

// This machine's own record of the boots Vidlore ran in: the file
// "machine-boots" in the user's folder under /var/tmp (VLKeptListFolder: the
// user's own, closed to everyone else, on this machine's own disk, kept over
// a reboot). It is what tells an earlier boot of this machine from a copy of
// it that carries its machine id (a cloned virtual machine or disk image):
// a copy holds the boots recorded before it was made, never one it or this
// machine ran since. VLRecordOwner judges every owner by it.
//
// Who else writes it: nobody but this user (the folder is the user's, 0700);
// a copy made of this disk keeps the record as it was then. Where it is gone
// (the folder cleaned up), an owner of an earlier boot is judged as a copy's
// would be: left alone, and told, never removed.
class VLMachineBoots {
public:
    // At most this many boots are kept, the latest.
    static constexpr int Limit = 256;

    // Notes this boot in the record under `root` (VLKeptListFolder) and
    // hands every boot recorded there to VLRecordOwner; false, with why,
    // when it could not be written (the boots read are handed on all the
    // same). Only the local disk is waited on.
    static bool noteThisBoot(const QString &root, QString *problem);
    // Takes `boot` out of the record, and out of VLRecordOwner's: a boot
    // seen running while this one runs is a copy's of this machine. Under
    // the root VLKeptListFolder::systemRoot() unless given.
    static bool disown(const QString &boot, QString *problem, const QString &root = {});
    // The boots in a record's text, one a line, the oldest first.
    static QStringList parse(const QByteArray &text);
};
