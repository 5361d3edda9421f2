#include "TestSupport.h"
#include "WithoutPermissionOverride.h"

#include <VLMedia/VLTemporaryFileJournal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
// end one by one, and the file is emptied once none is left. Two journals on
// one file (two processes) see each other's entries.
TEST(TemporaryFileJournalTest, RecordsEndsAndSharesEntries)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("state/temporaries.journal"));
    VLTemporaryFileJournal journal(path);
    VLTemporaryFileJournal other(path);
    const QString odd = dir.path(QStringLiteral(".vidlore-tmp-ab12-A film %41 with\nline.m4v"));
    ASSERT_TRUE(journal.record(JournalKind::File, odd));
    ASSERT_TRUE(other.record(JournalKind::OptimizingFolder, dir.path(QStringLiteral(".vidlore-optimize-Xy12Zz"))));
    const VLTemporaryFileJournal::WriteBackTarget targetFile{2049, 1234567, 1700000000123456789};
    ASSERT_TRUE(journal.record(JournalKind::WriteBack, dir.path(QStringLiteral(".vidlore-optimize-Xy12Zz/Film.m4v")),
                               dir.path(QStringLiteral("Film.m4v")), 4096, targetFile));

    const QList<VLTemporaryFileJournal::Entry> entries = other.entries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].kind, JournalKind::File);
    EXPECT_EQ(entries[0].path, odd);
    EXPECT_EQ(entries[1].kind, JournalKind::OptimizingFolder);
    EXPECT_EQ(entries[2].kind, JournalKind::WriteBack);
    EXPECT_EQ(entries[2].target, dir.path(QStringLiteral("Film.m4v")));
    EXPECT_EQ(entries[2].size, 4096);
    EXPECT_EQ(entries[2].targetFile.device, targetFile.device);
    EXPECT_EQ(entries[2].targetFile.inode, targetFile.inode);
    EXPECT_EQ(entries[2].targetFile.mark, targetFile.mark);
    EXPECT_GT(entries[0].recorded, 0);
    EXPECT_EQ(entries[0].owner, VLTemporaryFileJournal::currentOwner());
    EXPECT_TRUE(entries[0].ownerIsRunning());

    journal.forget(odd);
    EXPECT_EQ(journalPaths(other).size(), 2);
    other.forget(dir.path(QStringLiteral(".vidlore-optimize-Xy12Zz")));
    journal.forget(dir.path(QStringLiteral(".vidlore-optimize-Xy12Zz/Film.m4v")));
    EXPECT_TRUE(journal.entries().isEmpty());
    EXPECT_EQ(QFileInfo(path).size(), 0);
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
// temporary must then not be made.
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

    for (const QString &path : {folder, unreadable}) {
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
}
