#include "TestSupport.h"
#include "WithoutPermissionOverride.h"

#include <VLMedia/files/VLRecordOwner.h>
#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/mp4/TemporaryReplacement.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using JournalKind = VLTemporaryFileJournal::Kind;

QStringList journalPaths(const VLTemporaryFileJournal &journal)
{
    QStringList paths;
    for (const VLTemporaryFileJournal::Entry &entry : journal.entries())
        paths.append(entry.path);
    return paths;
}

} // namespace

// Entries of every kind come back as recorded (any bytes in their paths),
// with the progress of a write-back, also once the journal was rewritten;
// they end one by one, and the file is emptied once none is left. Two
// journals on one file (two processes) see each other's entries.
TEST(TemporaryFileJournalTest, RecordsEndsAndSharesEntries)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("state/temporaries.journal"));
    VLTemporaryFileJournal journal(path);
    VLTemporaryFileJournal other(path);
    const QString odd = dir.path(QStringLiteral(".vidlore-tmp-ab12-A film %41 with\nline.m4v"));
    ASSERT_TRUE(journal.record(JournalKind::File, odd));
    // An optimiser's folder with where its drive is (found there once the
    // drive is mounted elsewhere).
    const VLTemporaryFileJournal::WriteBackTarget folderDrive{0, 0, 0, {}, QStringLiteral("loop:/a stick.img"),
                                                             QStringLiteral("/films/.vidlore-optimize-Xy12Zz")};
    ASSERT_TRUE(other.record(JournalKind::OptimizingFolder, dir.path(QStringLiteral(".vidlore-optimize-Xy12Zz")), {}, 0,
                             folderDrive));
    ASSERT_TRUE(other.recordFolderInode(dir.path(QStringLiteral(".vidlore-optimize-Xy12Zz")), 987654321));
    const VLTemporaryFileJournal::WriteBackTarget targetFile{2049, 1234567, 3 << 20};
    const QString copy = dir.path(QStringLiteral(".vidlore-optimize-Xy12Zz/Film.m4v"));
    ASSERT_TRUE(journal.record(JournalKind::WriteBack, copy, dir.path(QStringLiteral("Film.m4v")), 4 << 20, targetFile));
    ASSERT_TRUE(other.recordProgress(VLTemporaryFileJournal::currentOwner(), copy, 1 << 20));
    ASSERT_TRUE(journal.recordProgress(VLTemporaryFileJournal::currentOwner(), copy, 2 << 20));
    ASSERT_TRUE(journal.record(JournalKind::NameClaim, dir.path(QStringLiteral("Film-1.m4v"))));

    QList<VLTemporaryFileJournal::Entry> entries = other.entries();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].kind, JournalKind::File);
    EXPECT_EQ(entries[0].path, odd);
    EXPECT_EQ(entries[1].kind, JournalKind::OptimizingFolder);
    EXPECT_EQ(entries[1].folderInode, 987654321u);
    EXPECT_EQ(entries[2].kind, JournalKind::WriteBack);
    EXPECT_EQ(entries[2].target, dir.path(QStringLiteral("Film.m4v")));
    EXPECT_EQ(entries[2].size, 4 << 20);
    EXPECT_EQ(entries[2].targetFile.device, targetFile.device);
    EXPECT_EQ(entries[2].targetFile.inode, targetFile.inode);
    EXPECT_EQ(entries[2].targetFile.originalSize, targetFile.originalSize);
    EXPECT_EQ(entries[2].progress, 2 << 20);
    EXPECT_EQ(entries[3].kind, JournalKind::NameClaim);
    EXPECT_GT(entries[0].recorded, 0);
    EXPECT_EQ(entries[0].owner, VLTemporaryFileJournal::currentOwner());
    EXPECT_TRUE(entries[0].ownerIsRunning());

    // Rewritten (an entry without a time is stamped): nothing is lost.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("+ f 999999999:1 %2Fgone%2F.vidlore-tmp-x-1.m4v\n");
    }
    journal.settleLeftovers([](const VLTemporaryFileJournal::Entry &) { return false; });
    entries = other.entries();
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries[1].folderInode, 987654321u);
    EXPECT_EQ(entries[1].targetFile.medium, folderDrive.medium);
    EXPECT_EQ(entries[1].targetFile.pathInFileSystem, folderDrive.pathInFileSystem);
    EXPECT_TRUE(entries[1].targetFile.fileSystem.isEmpty());
    EXPECT_EQ(entries[2].progress, 2 << 20);
    EXPECT_EQ(entries[2].targetFile.originalSize, targetFile.originalSize);
    journal.forget(QStringLiteral("/gone/.vidlore-tmp-x-1.m4v"), QStringLiteral("999999999:1"));
    journal.forget(dir.path(QStringLiteral("Film-1.m4v")));

    journal.forget(odd);
    EXPECT_EQ(journalPaths(other).size(), 2);
    other.forget(dir.path(QStringLiteral(".vidlore-optimize-Xy12Zz")));
    journal.forget(copy);
    EXPECT_TRUE(journal.entries().isEmpty());
    EXPECT_EQ(QFileInfo(path).size(), 0);
}

// A file written through a folder held open (the optimiser's, reached as
// "/proc/self/fd/N/...") is recorded under the name the folder has, which a
// later launch can find, and its entry ends with it.
TEST(TemporaryFileJournalTest, AFileMadeThroughAHeldFolderIsRecordedUnderTheFoldersName)
{
    vltest::TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path(QStringLiteral("made"))));
    const int folder = ::open(QFile::encodeName(dir.path(QStringLiteral("made"))).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
    ASSERT_TRUE(QDir().rename(dir.path(QStringLiteral("made")), dir.path(QStringLiteral("renamed"))));
    const auto journal = std::make_shared<VLTemporaryFileJournal>(dir.path(QStringLiteral("state/temporaries.journal")));
    VLTemporaryFileJournal::setShared(journal);
    const auto unsetJournal = qScopeGuard([] { VLTemporaryFileJournal::setShared(nullptr); });
    {
        vl::mp4::TemporaryReplacement replacement(QStringLiteral("/proc/self/fd/%1/Film.m4v").arg(folder));
        ASSERT_TRUE(replacement.open());
        const QList<VLTemporaryFileJournal::Entry> entries = journal->entries();
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(QFileInfo(entries.first().path).absolutePath(), dir.path(QStringLiteral("renamed")));
        EXPECT_TRUE(QFileInfo::exists(entries.first().path));
    }
    EXPECT_TRUE(journal->entries().isEmpty());
}

// Only the entries of processes that no longer run are offered to settle;
// those settled go, the others stay. A line cut short is skipped.
TEST(TemporaryFileJournalTest, SettlesOnlyLeftoversOfProcessesThatEnded)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("temporaries.journal"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("+ f 999999999:1 %2Fgone%2F.vidlore-tmp-a-1.m4v\n"
                   "+ f 999999999:1 %2Fgone%2F.vidlore-tmp-b-2.m4v\n"
                   "+ f 1:1 %2Fgone%2F.vidlore-tmp-c-3.m4v\n"
                   "+ w 999999999:1 %2Fcut");
    }
    VLTemporaryFileJournal journal(path);
    ASSERT_TRUE(journal.record(JournalKind::File, QStringLiteral("/running/.vidlore-tmp-d-4.m4v")));

    QStringList offered;
    journal.settleLeftovers([&](const VLTemporaryFileJournal::Entry &entry) {
        offered.append(entry.path);
        return !entry.path.contains(QLatin1String("-b-"));
    });
    // Process 1 runs, but not since the start time recorded.
    EXPECT_EQ(offered, (QStringList{QStringLiteral("/gone/.vidlore-tmp-a-1.m4v"), QStringLiteral("/gone/.vidlore-tmp-b-2.m4v"),
                                    QStringLiteral("/gone/.vidlore-tmp-c-3.m4v")}));
    EXPECT_EQ(journalPaths(journal),
              (QStringList{QStringLiteral("/gone/.vidlore-tmp-b-2.m4v"), QStringLiteral("/running/.vidlore-tmp-d-4.m4v")}));
}

// Owners name their machine and boot: an entry of another machine (sharing
// the state folder on a share) is never judged by this machine's processes,
// whatever runs here under its id; nor is one of this machine id under a
// boot this machine never recorded as its own (a copy of it, a cloned
// virtual machine), nor one of a boot it recorded (a copy made while that
// boot ran holds the record too); one whose very process noted its end is
// known to have ended; one of an older record, naming neither, is this
// machine's.
TEST(TemporaryFileJournalTest, AnEntryOfAnotherMachineIsNeverJudgedHere)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("temporaries.journal"));
    const QString self = VLTemporaryFileJournal::currentOwner();
    const QString pidAndStart = self.section(QLatin1Char(':'), 0, 1);
    struct Case {
        const char *what;
        QString owner;
        bool running;
        bool otherMachine;
    };
    const QList<Case> cases{
        {"this process", self, true, false},
        {"another machine's, this process's id and start", pidAndStart + QStringLiteral(":0123456789abcdef:b00t"), true, true},
        {"another machine's, no such process here", QStringLiteral("999999999:1:0123456789abcdef:b00t"), true, true},
        {"a copy of this machine's (its id, a boot it never ran), no such process here",
         QStringLiteral("999999999:1:") + VLTemporaryFileJournal::thisMachine() + QStringLiteral(":c10ne-b00t"), true, true},
        {"this machine's, an earlier boot it recorded, no end noted (killed, or a copy's running boot)",
         pidAndStart + QLatin1Char(':') + VLTemporaryFileJournal::thisMachine() + QStringLiteral(":0ld-b00t"), true, true},
        {"this machine's, an earlier boot whose program noted its end",
         QStringLiteral("4242:77:") + VLTemporaryFileJournal::thisMachine() + QStringLiteral(":0ld-b00t"), false, false},
        {"this machine's, ended", QStringLiteral("999999999:1:") + VLTemporaryFileJournal::thisMachine() + QLatin1Char(':') + VLTemporaryFileJournal::thisBoot(), false, false},
        {"an older record's, ended", QStringLiteral("999999999:1"), false, false},
    };
    VLRecordOwner::setThisMachinesBoots({QStringLiteral("0ld-b00t"), VLTemporaryFileJournal::thisBoot()});
    // Another process of that boot, or the same one at another start, noted
    // its end: not this one.
    VLRecordOwner::setEndedOwners({QStringLiteral("0ld-b00t 4242 77"), QStringLiteral("0ld-b00t 4242 78"),
                                   QStringLiteral("0ld-b00t ") + pidAndStart.section(QLatin1Char(':'), 0, 0) + QStringLiteral(" 1")});
    const auto forget = qScopeGuard([] {
        VLRecordOwner::setThisMachinesBoots({});
        VLRecordOwner::setEndedOwners({});
    });
    QByteArray text;
    for (int index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(cases[index].what);
        VLTemporaryFileJournal::Entry entry;
        entry.owner = cases[index].owner;
        EXPECT_EQ(entry.ownerIsRunning(), cases[index].running);
        EXPECT_EQ(entry.ownerIsOnAnotherMachine(), cases[index].otherMachine);
        text += "+ f " + cases[index].owner.toLatin1() + " %2Fv%2F.vidlore-tmp-" + QByteArray::number(index) + ".m4v\n";
    }
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    VLTemporaryFileJournal journal(path);
    QStringList offered;
    journal.settleLeftovers([&](const VLTemporaryFileJournal::Entry &entry) {
        offered.append(entry.path);
        return true;
    });
    EXPECT_EQ(offered, (QStringList{QStringLiteral("/v/.vidlore-tmp-5.m4v"), QStringLiteral("/v/.vidlore-tmp-6.m4v"),
                                    QStringLiteral("/v/.vidlore-tmp-7.m4v")}));
    EXPECT_EQ(journalPaths(journal), (QStringList{QStringLiteral("/v/.vidlore-tmp-0.m4v"), QStringLiteral("/v/.vidlore-tmp-1.m4v"),
                                                  QStringLiteral("/v/.vidlore-tmp-2.m4v"), QStringLiteral("/v/.vidlore-tmp-3.m4v"),
                                                  QStringLiteral("/v/.vidlore-tmp-4.m4v")}));
    // Its own entries name its machine, its boot and its pid namespace.
    EXPECT_TRUE(self.contains(VLTemporaryFileJournal::thisMachine())
                && self.endsWith(VLTemporaryFileJournal::thisBoot() + QLatin1Char('.') + VLRecordOwner::thisPidSpace()))
        << self.toStdString();
}

// The journal is rewritten with its open entries once it grows; the file is
// replaced whole, so that at no moment does it lack an open entry, as a
// reader without the lock (a kill, a power cut) would find it. A journal
// object that opened the old file follows the new one.
TEST(TemporaryFileJournalTest, ARewriteNeverLeavesTheOpenEntriesOut)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("temporaries.journal"));
    VLTemporaryFileJournal journal(path);
    VLTemporaryFileJournal other(path);
    const QStringList anchors{dir.path(QStringLiteral(".vidlore-tmp-anchor-1.m4v")),
                              dir.path(QStringLiteral(".vidlore-tmp-anchor-2.m4v"))};
    for (const QString &anchor : anchors)
        ASSERT_TRUE(other.record(JournalKind::File, anchor));
    struct stat first = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &first), 0);

    std::atomic<bool> done{false};
    std::atomic<bool> anchorMissed{false};
    std::atomic<int> reads{0};
    QString missed; // the reader's, read once it ended
    std::thread reader([&] {
        while (!done) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = file.readAll();
            for (const QString &anchor : anchors) {
                if (!text.contains(QFile::encodeName(anchor).toPercentEncoding()) && !anchorMissed.exchange(true))
                    missed = QString::fromUtf8(text.left(200));
            }
            ++reads;
        }
    });
    // Long names fill the journal past its rewrite size within a few entries.
    const QString longName = QString(3000, QLatin1Char('x'));
    for (int round = 0; round < 60 && !anchorMissed; ++round) {
        QStringList paths;
        for (int i = 0; i < 24; ++i) {
            paths.append(dir.path(QStringLiteral(".vidlore-tmp-%1-%2-%3").arg(round).arg(i).arg(longName)));
            ASSERT_TRUE(journal.record(JournalKind::File, paths.last()));
        }
        for (const QString &entry : std::as_const(paths))
            journal.forget(entry);
    }
    done = true;
    reader.join();
    EXPECT_FALSE(anchorMissed) << "a reader found the journal without its open entries: " << missed.toStdString();
    EXPECT_GT(reads.load(), 0);

    struct stat last = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &last), 0);
    EXPECT_NE(last.st_ino, first.st_ino) << "replaced, not truncated in place";
    EXPECT_LT(last.st_size, 64 * 1024);
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".new")));
    // The other object still writes where the entries are.
    other.forget(anchors.first());
    EXPECT_EQ(journalPaths(journal), QStringList{anchors.last()});
}

// A journal that cannot be written refuses the entry and says why: the
// temporary must then not be made. A symbolic link at its name is not
// followed: the file it points to is neither written nor emptied.
TEST(TemporaryFileJournalTest, AnEntryThatCannotBeRecordedIsRefusedWithWhy)
{
    vltest::TempDir dir;
    const QString folder = dir.path(QStringLiteral("folder.journal"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString unreadable = dir.path(QStringLiteral("unreadable.journal"));
    {
        QFile file(unreadable);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(unreadable).constData(), 0), 0);
    const QString notes = dir.path(QStringLiteral("notes.txt"));
    {
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's notes\n");
    }
    const QString linked = dir.path(QStringLiteral("linked.journal"));
    ASSERT_TRUE(QFile::link(notes, linked));

    for (const QString &path : {folder, unreadable, linked}) {
        SCOPED_TRACE(path.toStdString());
        bool recorded = true;
        QString error;
        ASSERT_TRUE(vltest::runWithoutPermissionOverride([&] {
            recorded = VLTemporaryFileJournal(path).record(JournalKind::File, dir.path(QStringLiteral(".vidlore-tmp-x-Film.m4v")),
                                                           {}, 0, {}, &error);
        }));
        EXPECT_FALSE(recorded);
        EXPECT_TRUE(error.contains(path) && error.contains(QStringLiteral(".vidlore-tmp-x-Film.m4v"))) << error.toStdString();
    }
    VLTemporaryFileJournal(linked).settleLeftovers([](const VLTemporaryFileJournal::Entry &) { return true; });
    EXPECT_TRUE(VLTemporaryFileJournal(linked).entries().isEmpty());
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("the user's notes\n"));
}

// A rewrite of the journal never writes through a link planted at the name
// of the file it writes first.
TEST(TemporaryFileJournalTest, ARewriteNeverWritesThroughALinkBesideTheJournal)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("temporaries.journal"));
    const QString notes = dir.path(QStringLiteral("notes.txt"));
    {
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's notes\n");
        QFile journal(path);
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
        journal.write("+ f 999999999:1 %2Fgone%2F.vidlore-tmp-a-1.m4v\n");
    }
    ASSERT_TRUE(QFile::link(notes, path + QStringLiteral(".new")));
    VLTemporaryFileJournal journal(path);
    // Kept without a time: the journal is rewritten with the present one.
    journal.settleLeftovers([](const VLTemporaryFileJournal::Entry &) { return false; });
    ASSERT_EQ(journal.entries().size(), 1);
    EXPECT_GT(journal.entries().first().recorded, 0);
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("the user's notes\n"));
}

// Only whole, checked lines are read: a progress line cut short (by a few
// bytes or at its checksum) or with a byte changed is skipped and leaves the
// progress before it, never a smaller or another one; a cut entry is no
// entry. Lines of an older record (no checksums) still read, as unchecked
// entries, whose progress only an unchecked line changes. Where a failed
// write stopped in a piece comes back with the file system's identity,
// also once the journal was rewritten.
TEST(TemporaryFileJournalTest, OnlyWholeCheckedLinesAreRead)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("temporaries.journal"));
    VLTemporaryFileJournal journal(path);
    const QString copy = dir.path(QStringLiteral(".vidlore-optimize-Ab12Cd/Film.mp4"));
    const VLTemporaryFileJournal::WriteBackTarget target{2049, 77, 5 << 20, QStringLiteral("uuid:1234-ABCD")};
    const QString owner = VLTemporaryFileJournal::currentOwner();
    ASSERT_TRUE(journal.record(JournalKind::WriteBack, copy, dir.path(QStringLiteral("Film.mp4")), 6 << 20, target));
    ASSERT_TRUE(journal.recordProgress(owner, copy, 16 << 20));
    ASSERT_TRUE(journal.recordTornPiece(owner, copy, {(16 << 20) + 1000, 0xdeadbeef}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();
    const QByteArray last = "p " + owner.toLatin1() + ' ' + QFile::encodeName(copy).toPercentEncoding() + " 33554432";

    const struct {
        const char *what;
        QByteArray appended;
    } cases[] = {
        {"a progress line cut by five bytes", last.left(last.size() - 5) + '\n'},
        {"a progress line cut at its checksum", last + " c=12ab\n"},
        {"a progress line with a byte changed", last + " c=00000000\n"},
        {"a progress line without its end", last},
        {"an entry cut short", "+ w " + owner.toLatin1() + " %2Fcut"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(whole + c.appended);
        file.close();
        const QList<VLTemporaryFileJournal::Entry> entries = journal.entries();
        ASSERT_EQ(entries.size(), 1);
        EXPECT_TRUE(entries[0].checked);
        EXPECT_EQ(entries[0].progress, 16 << 20);
        EXPECT_EQ(entries[0].torn.at, (16 << 20) + 1000);
        EXPECT_EQ(entries[0].torn.formerChecksum, 0xdeadbeefu);
        EXPECT_EQ(entries[0].targetFile.fileSystem, target.fileSystem);
        EXPECT_EQ(entries[0].targetFile.inode, target.inode);
    }

    // Rewritten with only its open entries: the same.
    journal.settleLeftovers([](const VLTemporaryFileJournal::Entry &) { return false; });
    QList<VLTemporaryFileJournal::Entry> entries = journal.entries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].progress, 16 << 20);
    EXPECT_EQ(entries[0].torn.at, (16 << 20) + 1000);
    EXPECT_EQ(entries[0].targetFile.fileSystem, target.fileSystem);

    // An older record's lines: an unchecked entry, its progress read only
    // from an unchecked line, and staying unchecked when rewritten.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("+ w 999999999:1 %2Fa%2F.vidlore-optimize-x%2FF.mp4 %2Fa%2FF.mp4 40 dev=1 ino=2 orig=40\n"
               "p 999999999:1 %2Fa%2F.vidlore-optimize-x%2FF.mp4 16\n");
    file.close();
    journal.settleLeftovers([](const VLTemporaryFileJournal::Entry &) { return false; });
    entries = journal.entries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_FALSE(entries[0].checked);
    EXPECT_EQ(entries[0].progress, 16);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(" c=")) << "an older entry does not turn into a checked one";
}
