#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The process that wrote a record the state folder keeps (an entry of the
// temporaries journal, a write-back's record, the session marker and lease,
// a save of the list): its id and start, its machine, its boot and its
// process-id namespace. Whether it may still run is judged here, and only
// here, for every kind of record.
//
// The state folder may sit on a share that other machines mount, also
// copies of this machine that carry its machine id (a cloned virtual
// machine, a disk image): those run under boot ids of their own. So:
// - this machine's id, this boot and this process's pid namespace: the
//   process tells, which this machine sees (a process id means something
//   only in its namespace: launches in namespaces of their own, as sandboxed
//   ones are, may all be process 1, and none sees the other's processes);
// - this machine's id and this boot but another pid namespace: as one of
//   another boot below, ended only by its own note of its end;
// - this machine's id and another boot, where this machine's own record
//   (setEndedOwners, kept on its own disk) says that very process ended:
//   each program notes its own end there as it quits;
// - another machine's, or this machine id's under another boot that left
//   no such note: its processes are not this machine's to see, and a lease
//   it stopped renewing proves nothing (its share may have stopped
//   answering it while it runs on). Neither does a boot this machine
//   recorded: a copy made of its disk while that boot ran holds the same
//   record, and a process killed in it left no note that a copy lacks. It
//   may still run: what it recorded is left to it, and the user told where
//   it is.
// An owner naming no machine (an older record) is this machine's, in this
// boot; one naming no namespace (an older record) is judged in this
// process's. Any thread.
class VLRecordOwner {
public:
    enum class Standing {
        // This very process.
        ThisProcess,
        // Another process of this machine, in this boot, that runs.
        Running,
        // Known to have ended: gone from this boot, or of an earlier boot.
        Ended,
        // Of another machine, of a copy of this one, or of a pid namespace
        // this process cannot see into: may still run.
        Elsewhere,
    };

    qint64 pid = 0;
    // The process's start in clock ticks since boot (as /proc gives it).
    QByteArray started;
    QString machine;
    QString boot;
    // Its pid namespace (the inode of /proc/self/ns/pid), "" where not known.
    QString pidSpace;

    // This process.
    static VLRecordOwner current();
    // "<pid>:<start>[:<machine>:<boot>[.<pidSpace>]]"; pid 0 when it does not
    // read. The namespace rides on the boot so that older versions, which
    // know no namespace, take the owner for one of another boot and leave
    // its records alone.
    static VLRecordOwner parse(const QString &text);
    // As parse() reads it.
    QString text() const;
    Standing standing() const;
    // Who it is, for the user, as far as this machine can tell (`host`, its
    // host name where the record names one): another machine; this
    // machine's id under another boot (an earlier one, or a copy of this
    // machine); this boot in another pid namespace (a sandbox or container);
    // or this computer. The process is named only where its number means
    // something here: this boot and this process's pid namespace. The one
    // wording of every record's owner (leases, markers, saved lists).
    QString description(const QString &host = {}) const;

    // This machine's id (/etc/machine-id, else its host name) and this
    // boot's (the kernel's boot id), as owners name them.
    static QString thisMachine();
    static QString thisBoot();
    // This process's pid namespace; "" without /proc.
    static QString thisPidSpace();
    // The boots this machine recorded as its own, this one among them: the
    // full ids a file's name names by their beginnings (named()), and what
    // the user is told. They prove no owner ended.
    static void setThisMachinesBoots(const QStringList &boots);
    // The owners of other boots this machine recorded as ended, each
    // endedNote(); an owner of this machine id under another boot is
    // judged ended only when it is one of them.
    static void setEndedOwners(const QStringList &notes);
    // "<boot> <pid> <start>[ <pidSpace>]": how this process's end is noted
    // (older versions read no four-field note: they keep what it owned).
    QString endedNote() const;
    // Of this machine's id (a copy of this machine carries it too).
    bool isOfThisMachinesId() const;
    static bool isBootOfThisMachine(const QString &boot);
    // Takes `boot` out of those known as this machine's (seen running while
    // this boot runs: a copy's); never this boot.
    static void forgetBoot(const QString &boot);
    // Owners named in a file's name, by the beginnings of their machine and
    // boot ids (nameTag: "<machine>-<boot>.<pidSpace>", of 12 and 8
    // characters and the namespace, no dash within either; older names have
    // no namespace): the owner of `pid` they name, with the ids this
    // machine knows that begin so (this machine's, this boot's or one of its
    // recorded boots'), else just the beginnings (another machine's, or a
    // boot never run here). An empty `bootAndSpace` names no boot (older
    // names): this boot's.
    static QString nameTag();
    static VLRecordOwner named(const QString &machineTag, const QString &bootAndSpace, qint64 pid);
    // An id as a field of an owner: no blank, no colon.
    static QString field(const QString &id);
    // The start of this process's process `pid` as /proc gives it; "" when
    // it does not run.
    static QByteArray processStartTime(qint64 pid);
    // Whether process `pid` is a zombie with nothing of it left running (its
    // exit status not yet collected by its parent): it writes nothing more.
    // A killed process with a thread still held in a call is not.
    static bool processIsOnlyAZombie(qint64 pid);
};
