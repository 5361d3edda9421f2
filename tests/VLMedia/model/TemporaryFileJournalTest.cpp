#include "TestSupport.h"

#include <VLMedia/VLTemporaryFileJournal.h>

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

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
    ASSERT_TRUE(journal.record(JournalKind::WriteBack, dir.path(QStringLiteral(".vidlore-optimize-Xy12Zz/Film.m4v")),
                               dir.path(QStringLiteral("Film.m4v")), 4096));

    const QList<VLTemporaryFileJournal::Entry> entries = other.entries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].kind, JournalKind::File);
    EXPECT_EQ(entries[0].path, odd);
    EXPECT_EQ(entries[1].kind, JournalKind::OptimizingFolder);
    EXPECT_EQ(entries[2].kind, JournalKind::WriteBack);
    EXPECT_EQ(entries[2].target, dir.path(QStringLiteral("Film.m4v")));
    EXPECT_EQ(entries[2].size, 4096);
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
