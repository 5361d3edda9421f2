// Who owns a record the state folder keeps, judged the same way on every
// route a record takes: an entry's owner text (the temporaries journal), a
// write-back's record, and a file's name (the lease's and the saves'
// temporaries). A process id means something only in its pid namespace: an
// owner of another namespace is never judged by this process's /proc.

#include "TestSupport.h"

#include <VLMedia/files/VLRecordOwner.h>
#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/files/VLWriteBackRecord.h>

#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Standing = VLRecordOwner::Standing;

QByteArray ownerStartOf(qint64 pid)
{
    return VLRecordOwner::processStartTime(pid);
}

// The owner as a file's name names it (VLRecordOwner::nameTag): the
// beginnings of its machine and boot, its namespace, its id; no start.
VLRecordOwner ownerNamedByFile(const VLRecordOwner &owner)
{
    QString bootTag = QString(owner.boot).remove(QLatin1Char('-')).left(8);
    if (!owner.pidSpace.isEmpty())
        bootTag += QLatin1Char('.') + owner.pidSpace;
    return VLRecordOwner::named(QString(owner.machine).remove(QLatin1Char('-')).left(12), bootTag, owner.pid);
}

VLWriteBackRecord::OwnerStanding ownerAsWriteBack(Standing standing)
{
    switch (standing) {
    case Standing::ThisProcess:
        return VLWriteBackRecord::OwnerStanding::ThisProcess;
    case Standing::Running:
        return VLWriteBackRecord::OwnerStanding::Running;
    case Standing::Ended:
        return VLWriteBackRecord::OwnerStanding::Ended;
    case Standing::Elsewhere:
        break;
    }
    return VLWriteBackRecord::OwnerStanding::OtherMachine;
}

// Actors × routes: each owner, written as each route writes it and read back
// as that route reads it. A file's name carries no start, so it never proves
// an owner of another namespace or boot ended.
TEST(RecordOwnerTest, AnOwnerIsJudgedByThisProcessOnlyWhereItsProcessIdMeansTheSame)
{
    ASSERT_FALSE(VLRecordOwner::thisPidSpace().isEmpty()) << "/proc/self/ns/pid names this process's namespace";
    const auto forget = qScopeGuard([] { VLRecordOwner::setEndedOwners({}); });
    const VLRecordOwner me = VLRecordOwner::current();
    const auto ownerOf = [&me](qint64 pid, const QByteArray &started, const QString &space) {
        VLRecordOwner owner = me;
        owner.pid = pid;
        owner.started = started;
        owner.pidSpace = space;
        return owner;
    };
    // No process has this id: above the kernel's largest.
    const qint64 gone = 4194305;
    const QString otherSpace = QStringLiteral("4026539999");
    VLRecordOwner otherMachine = ownerOf(1, ownerStartOf(1), me.pidSpace);
    otherMachine.machine = QStringLiteral("0123456789abcdef0123456789abcdef");
    VLRecordOwner otherBootEnded = ownerOf(gone, "77", me.pidSpace);
    otherBootEnded.boot = QStringLiteral("0ld-b00t");
    VLRecordOwner otherBoot = otherBootEnded;
    otherBoot.started = "78";
    VLRecordOwner::setEndedOwners({
        // Each program notes its own end, its namespace with it.
        QStringLiteral("%1 %2 5 %3").arg(me.boot).arg(gone).arg(otherSpace),
        QStringLiteral("0ld-b00t %1 77 %2").arg(gone).arg(me.pidSpace),
        // A note of an older version names no namespace: it ends no owner
        // that names one.
        QStringLiteral("%1 1 %2").arg(me.boot, QString::fromLatin1(ownerStartOf(1))),
    });
    // A program of this namespace that ended, its exit not yet collected by
    // its parent (this test): a zombie runs no more.
    const pid_t zombie = ::fork();
    if (zombie == 0)
        ::_exit(0);
    ASSERT_GT(zombie, 0);
    const auto collect = qScopeGuard([zombie] { ::waitpid(zombie, nullptr, 0); });
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the child to end"),
                                [zombie] { return VLRecordOwner::processIsOnlyAZombie(zombie); }));
    struct Case {
        const char *actor;
        VLRecordOwner owner;
        Standing record;
        Standing byName;
    };
    const QList<Case> cases{
        {"a program of this namespace that ended, not yet collected by its parent",
         ownerOf(zombie, ownerStartOf(zombie), me.pidSpace), Standing::Ended, Standing::Ended},
        {"this process", me, Standing::ThisProcess, Standing::ThisProcess},
        {"a program of this namespace that runs (its parent)", ownerOf(::getppid(), ownerStartOf(::getppid()), me.pidSpace),
         Standing::Running, Standing::Running},
        {"a program of this namespace, gone", ownerOf(gone, "5", me.pidSpace), Standing::Ended, Standing::Ended},
        {"a program of this namespace, its id taken by another", ownerOf(1, "1", me.pidSpace), Standing::Ended,
         Standing::Running},
        {"a launch in another namespace, its id gone here (it runs on, unseen)", ownerOf(gone, "6", otherSpace),
         Standing::Elsewhere, Standing::Elsewhere},
        {"a launch in another namespace as process 1, which runs here too", ownerOf(1, ownerStartOf(1), otherSpace),
         Standing::Elsewhere, Standing::Elsewhere},
        {"a launch in another namespace with this process's id and start", ownerOf(me.pid, me.started, otherSpace),
         Standing::Elsewhere, Standing::Elsewhere},
        {"a launch in another namespace that noted its end", ownerOf(gone, "5", otherSpace), Standing::Ended,
         Standing::Elsewhere},
        {"an older record naming no namespace, its process gone", ownerOf(gone, "5", QString()), Standing::Ended,
         Standing::Ended},
        {"an older record naming no namespace, its process running", ownerOf(1, ownerStartOf(1), QString()), Standing::Running,
         Standing::Running},
        {"another machine's (its process id runs here)", otherMachine, Standing::Elsewhere, Standing::Elsewhere},
        {"this machine id's of another boot, its end noted", otherBootEnded, Standing::Ended, Standing::Elsewhere},
        {"this machine id's of another boot, no end noted", otherBoot, Standing::Elsewhere, Standing::Elsewhere},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.actor);
        // The record as an entry's owner text reads it.
        const VLRecordOwner read = VLRecordOwner::parse(c.owner.text());
        EXPECT_EQ(read.pidSpace, c.owner.pidSpace) << c.owner.text().toStdString();
        EXPECT_EQ(read.standing(), c.record) << c.owner.text().toStdString();
        VLTemporaryFileJournal::Entry entry;
        entry.owner = c.owner.text();
        EXPECT_EQ(entry.ownerIsRunning(), c.record != Standing::Ended);
        EXPECT_EQ(entry.ownerIsOnAnotherMachine(), c.record == Standing::Elsewhere);
        // The write-back's record, which keeps machine and boot apart.
        VLWriteBackRecord record;
        record.owner = {c.owner.text(), c.owner.machine, c.owner.boot};
        EXPECT_EQ(record.ownerStanding(), ownerAsWriteBack(c.record));
        // A file's name.
        EXPECT_EQ(ownerNamedByFile(c.owner).standing(), c.byName);
    }
    // This process's own name is the one its files carry.
    EXPECT_TRUE(VLRecordOwner::nameTag().endsWith(QLatin1Char('.') + me.pidSpace)) << VLRecordOwner::nameTag().toStdString();
    // Records of older versions read as they did: no namespace.
    EXPECT_EQ(VLRecordOwner::parse(QStringLiteral("4242:77")).pid, 4242);
    const VLRecordOwner older = VLRecordOwner::parse(QStringLiteral("4242:77:m:b00t"));
    EXPECT_EQ(older.boot, QStringLiteral("b00t"));
    EXPECT_TRUE(older.pidSpace.isEmpty());
}

} // namespace

// The kernel gives a freed pid namespace's number to the next one made, so a
// record of this process's number and namespace with another start is of an
// earlier launch (a sandbox, say), never told as this one.
TEST(RecordOwnerTest, AnOwnerWithThisProcessNumberButAnotherStartIsToldAsAnEarlierOne)
{
    const VLRecordOwner me = VLRecordOwner::current();
    EXPECT_EQ(me.description(), QStringLiteral("Vidlore on this computer (process %1)").arg(me.pid));
    VLRecordOwner earlier = me;
    earlier.started = "1";
    const QString told = earlier.description();
    EXPECT_TRUE(told.startsWith(QStringLiteral("an earlier Vidlore on this computer (process %1 ").arg(me.pid)))
        << told.toStdString();
}
