// The launch's clean-up of an optimiser's hidden folder that is not the one
// the program made, and of the temporaries the journal lists in it.
#include "StalledFsMount.h"
#include "TestSupport.h"

#include <VLMedia/files/VLLeftoverCleanup.h>
#include <VLMedia/files/VLTemporaryFileJournal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool hiddenFolderTestWrite(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// A hidden folder, listed with a temporary copy in it by a session that
// ended, whose number is not the one listed: on a share that numbers its
// files anew it cannot be proven the program's, on a drive that keeps its
// numbers it is not. Either way nothing in it is removed, the temporary
// included; on the share it is told with its size and its entries stay (told
// at every launch), on the local drive its entries end.
TEST(HiddenFolderCleanupTest, NothingIsRemovedFromAHiddenFolderNotProvenTheProgramsOwn)
{
    vltest::TempDir dir;
    const QString hidden = QStringLiteral("/films/.vidlore-optimize-Ab12Cd");
    const QString temporary = QStringLiteral("/.vidlore-tmp-ywae0t11-Film.mp4");
    const QString backing = dir.path(QStringLiteral("backing"));
    const QString local = dir.path(QStringLiteral("local"));
    ASSERT_TRUE(hiddenFolderTestWrite(backing + hidden + temporary, QByteArray(3 << 20, 'c')));
    ASSERT_TRUE(hiddenFolderTestWrite(local + hidden + temporary, QByteArray(1000, 'c')));
    for (const QString &base : {backing, local}) {
        ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(base + QStringLiteral("/films")).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(base + hidden).constData(), 0700), 0);
    }
    std::unique_ptr<vltest::StalledFsMount> share;
#ifdef VL_STALLED_FS_PATH
    if (::geteuid() == 0 && QFileInfo::exists(QStringLiteral("/dev/fuse")))
        share = std::make_unique<vltest::StalledFsMount>(QStringList{QStringLiteral("--backing"), backing},
                                                         dir.path(QStringLiteral("share")));
#endif
    struct Row {
        const char *what;
        QString folder;
        bool toldEveryLaunch;
    };
    std::vector<Row> rows{{"a local drive", local + hidden, false}};
    if (share && share->mounted())
        rows.push_back({"a share that numbers its files anew", dir.path(QStringLiteral("share")) + hidden, true});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        struct stat info = {};
        ASSERT_EQ(::stat(QFile::encodeName(row.folder).constData(), &info), 0);
        const QString journalPath = dir.path(QStringLiteral("journal-%1").arg(row.toldEveryLaunch));
        {
            // Noted by a process that ended, under a number the folder has not.
            QFile file(journalPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("+ d 999999999:1 " + QFile::encodeName(row.folder).toPercentEncoding() + " dir="
                       + QByteArray::number(qulonglong(info.st_ino) + 7919) + "\n");
            file.write("+ f 999999999:1 " + QFile::encodeName(row.folder + temporary).toPercentEncoding() + "\n");
        }
        for (int launch = 0; launch < 2; ++launch) {
            VLTemporaryFileJournal journal(journalPath);
            QStringList told;
            VLLeftoverCleanup::run(journal, {}, [&](const QString &message) { told.append(message); });
            EXPECT_TRUE(QFileInfo::exists(row.folder + temporary)) << "launch " << launch;
            const QString all = told.join(QLatin1Char('\n'));
            QStringList kept;
            for (const VLTemporaryFileJournal::Entry &entry : journal.entries())
                kept.append(entry.path);
            if (row.toldEveryLaunch) {
                // Told once in each run of the program: the entries that
                // stay are what tells it at the next launch.
                if (launch == 0) {
                    EXPECT_TRUE(all.contains(row.folder + QStringLiteral(" (3.0 MB)"))) << all.toStdString();
                }
                EXPECT_EQ(kept, (QStringList{row.folder, row.folder + temporary}));
            } else {
                EXPECT_FALSE(all.contains(row.folder)) << all.toStdString();
                EXPECT_EQ(kept, QStringList());
            }
        }
    }
}
