#include "TestSupport.h"
#include "WithoutPermissionOverride.h"

#include <VLMedia/files/VLLeftoverCleanup.h>
#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/files/VLWriteBack.h>
#include <VLMedia/platform/VLFileState.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray writeBackTestBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

bool writeBackTestWrite(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray writeBackTestRead(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A write-back whose write fails part-way through a piece, the process
// living on (here the file size limit stops a write 1000 bytes into a page,
// as EIO or a full disk does on a FUSE drive): the journal says where it
// stopped, and the next clean-up proves the torn piece and finishes the
// file. Where another program wrote since (into the torn piece's former
// part, or ahead, its time put back), nothing is written: the file is named
// incomplete and the whole copy kept beside it.
TEST(WriteBackTest, AWriteThatStopsInsideAPieceIsFinishedUnlessAnotherProgramWroteSince)
{
    const qint64 mib = 1 << 20;
    const qint64 stop = 5 * mib + 1000;
    const QByteArray original = writeBackTestBytes(8 * mib + 123, 1);
    const QByteArray optimized = writeBackTestBytes(8 * mib + 4000, 2);
    const auto edit = [](const QString &film, qint64 at, bool timePutBack) {
        struct stat before = {};
        ASSERT_EQ(::stat(QFile::encodeName(film).constData(), &before), 0);
        QFile file(film);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(at));
        file.write("another program's edit");
        file.close();
        if (timePutBack) {
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(film).constData(), times, 0), 0);
        }
    };
    const struct {
        const char *what;
        std::function<void(const QString &film)> meanwhile;
        bool finished;
    } cases[] = {
        {"nobody else wrote", [](const QString &) {}, true},
        {"an edit in the torn piece after where the write stopped", [&](const QString &film) { edit(film, stop + 100, false); },
         false},
        {"an edit ahead, its time put back", [&](const QString &film) { edit(film, 7 * mib, true); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vltest::TempDir dir;
        const QString film = dir.path(QStringLiteral("videos/Film.mp4"));
        const QString copy = dir.path(QStringLiteral("videos/.vidlore-optimize-Ab12Cd/Film.mp4"));
        const QString journalPath = dir.path(QStringLiteral("state/temporaries.journal"));
        ASSERT_TRUE(writeBackTestWrite(film, original) && writeBackTestWrite(copy, optimized));
        ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(dir.path(QStringLiteral("videos/Link.mp4"))).constData()), 0);

        VLTemporaryFileJournal::setShared(std::make_shared<VLTemporaryFileJournal>(journalPath));
        const pid_t child = ::fork();
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit = {rlim_t(stop), rlim_t(stop)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            bool touched = false;
            QString reason;
            const int code = VLWriteBack::run(copy, film, VLFileState::ofEntry(film), &touched, &reason);
            ::_exit(code == EFBIG && touched ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        VLTemporaryFileJournal::setShared({});
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write-back did not stop where it was made to";
        VLTemporaryFileJournal journal(journalPath);
        ASSERT_EQ(journal.entries().size(), 1);
        EXPECT_EQ(journal.entries().first().torn.at, stop);
        const QByteArray torn = writeBackTestRead(film);
        ASSERT_EQ(torn.left(stop), optimized.left(stop));
        ASSERT_EQ(torn.mid(stop), original.mid(stop)) << "the write stopped inside a page";
        c.meanwhile(film);
        const QByteArray before = writeBackTestRead(film);

        QStringList told;
        ASSERT_TRUE(vltest::runWithoutPermissionOverride(
            [&] { VLLeftoverCleanup::run(journal, {}, [&](const QString &message) { told.append(message); }); }));
        EXPECT_TRUE(journal.entries().isEmpty());
        const QString kept = dir.path(QStringLiteral("videos/Film-1.mp4"));
        if (c.finished) {
            EXPECT_EQ(writeBackTestRead(film), optimized);
            EXPECT_EQ(writeBackTestRead(dir.path(QStringLiteral("videos/Link.mp4"))), optimized);
            EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char('\n')).toStdString();
            EXPECT_FALSE(QFileInfo::exists(kept));
        } else {
            EXPECT_EQ(writeBackTestRead(film), before) << "nothing is written into it";
            EXPECT_EQ(writeBackTestRead(kept), optimized);
            ASSERT_EQ(told.size(), 1);
            EXPECT_TRUE(told.first().startsWith(film + QStringLiteral(" is incomplete: ")) && told.first().contains(kept))
                << told.first().toStdString();
        }
    }
}
