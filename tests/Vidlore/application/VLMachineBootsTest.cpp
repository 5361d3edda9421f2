// The record of the programs that ended on this machine: an owner of an
// earlier boot is judged ended only by its own note, and only where the
// record proves it is the user's alone.

#include "TestSupport.h"

#include "core/application/VLMachineBoots.h"

#include <VLMedia/files/VLRecordOwner.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

VLRecordOwner earlierBootsProgram()
{
    VLRecordOwner owner;
    owner.pid = 4242;
    owner.started = "77";
    owner.machine = VLRecordOwner::thisMachine();
    owner.boot = QStringLiteral("0ld-b00t");
    return owner;
}

// A record that says the earlier boot's program ended proves it only where
// no one else could have written it; one refused is replaced by a record of
// this boot alone, and why is told. A program's own note of its end is what
// a later boot reads.
TEST(MachineBootsTest, AnEarlierBootsProgramEndedOnlyByItsOwnNoteInARecordOfTheUsersAlone)
{
    const auto forget = qScopeGuard([] {
        VLRecordOwner::setThisMachinesBoots({});
        VLRecordOwner::setEndedOwners({});
    });
    struct Case {
        const char *what;
        QByteArray text;
        mode_t mode;
        bool secondName;
        VLRecordOwner::Standing standing;
    };
    const QList<Case> cases{
        {"its end noted", "0ld-b00t\n0ld-b00t 4242 77\n", 0600, false, VLRecordOwner::Standing::Ended},
        {"its boot recorded, no end noted (killed, or a copy made while it ran)", "0ld-b00t\n", 0600, false,
         VLRecordOwner::Standing::Elsewhere},
        {"another start of its process id noted", "0ld-b00t 4242 78\n", 0600, false, VLRecordOwner::Standing::Elsewhere},
        {"its end noted, the record writable by others", "0ld-b00t 4242 77\n", 0666, false, VLRecordOwner::Standing::Elsewhere},
        {"its end noted, the record writable by the group", "0ld-b00t 4242 77\n", 0620, false, VLRecordOwner::Standing::Elsewhere},
        {"its end noted, the record under a second name", "0ld-b00t 4242 77\n", 0600, true, VLRecordOwner::Standing::Elsewhere},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vltest::TempDir dir;
        const QString folder = dir.path(QStringLiteral("vidlore-%1").arg(::geteuid()));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        const QString record = folder + QStringLiteral("/machine-boots");
        {
            QFile file(record);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.text);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(record).constData(), c.mode), 0);
        if (c.secondName) {
            ASSERT_EQ(::link(QFile::encodeName(record).constData(), QFile::encodeName(dir.path("elsewhere")).constData()), 0);
        }
        QString problem;
        const bool proven = c.mode == 0600 && !c.secondName;
        EXPECT_EQ(VLMachineBoots::noteThisBoot(dir.root(), &problem), proven) << problem.toStdString();
        EXPECT_EQ(earlierBootsProgram().standing(), c.standing);
        // Named without its start (by a file's name), it is never proven
        // ended: every launch in a process-id namespace may have its id.
        VLRecordOwner namedByFile = earlierBootsProgram();
        namedByFile.started.clear();
        EXPECT_EQ(namedByFile.standing(), VLRecordOwner::Standing::Elsewhere);
        EXPECT_TRUE(VLRecordOwner::isBootOfThisMachine(VLRecordOwner::thisBoot()));
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(status.st_nlink, 1u);
        if (!proven) {
            EXPECT_TRUE(problem.contains(QStringLiteral("could have been written by someone other than you"))) << problem.toStdString();
            EXPECT_FALSE(VLRecordOwner::isBootOfThisMachine(QStringLiteral("0ld-b00t")));
        }
        // This program's end, noted, is what a later boot reads.
        ASSERT_TRUE(VLMachineBoots::noteThisProcessEnded(&problem, dir.root())) << problem.toStdString();
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(VLMachineBoots::parseEnded(file.readAll()).contains(VLRecordOwner::current().endedNote()));
    }
}

} // namespace
