#include "TestSupport.h"
#include "WithoutPermissionOverride.h"

#include <VLMedia/files/VLIncompleteFilms.h>
#include <VLMedia/files/VLLeftoverCleanup.h>
#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/files/VLWriteBack.h>
#include <VLMedia/files/VLWriteBackRecord.h>
#include <VLMedia/files/VLWriteBackTrust.h>
#include <VLMedia/platform/VLFileState.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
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

// The journal in `state`, with the key and the record of what was told
// beside it, as the application keeps them.
std::shared_ptr<VLTemporaryFileJournal> writeBackTestJournal(const QString &state)
{
    return std::make_shared<VLTemporaryFileJournal>(state + QStringLiteral("/temporaries.journal"),
                                                    VLWriteBackTrust::inFolder(state));
}

// Writes `copy` back into `film` in a process of its own that a file size
// limit stops `stop` bytes into the file (as EIO or a full disk does on a
// FUSE drive), recording in the journal in `state`: what a kill leaves.
bool writeBackTestStopAt(const QString &copy, const QString &film, const QString &state, qint64 stop)
{
    VLTemporaryFileJournal::setShared(writeBackTestJournal(state));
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
    const bool waited = ::waitpid(child, &status, 0) == child;
    VLTemporaryFileJournal::setShared({});
    return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
        ASSERT_TRUE(writeBackTestWrite(film, original) && writeBackTestWrite(copy, optimized));
        ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(dir.path(QStringLiteral("videos/Link.mp4"))).constData()), 0);

        ASSERT_TRUE(writeBackTestStopAt(copy, film, dir.path(QStringLiteral("state")), stop))
            << "the write-back did not stop where it was made to";
        const std::shared_ptr<VLTemporaryFileJournal> shared = writeBackTestJournal(dir.path(QStringLiteral("state")));
        VLTemporaryFileJournal &journal = *shared;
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

namespace {

// The files of a folder (hidden ones too) with their bytes' hashes.
QMap<QString, QString> writeBackTestListing(const QString &folder)
{
    QMap<QString, QString> listing;
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        listing.insert(entry.fileName(), entry.isFile() ? QString::fromLatin1(vltest::fileHash(entry.filePath()).toHex())
                                                        : QStringLiteral("folder"));
    return listing;
}

// The record beside `copy` opened with `trust`, changed by `change` and
// sealed again with `sealer`.
bool writeBackTestReseal(const QString &copy, VLWriteBackTrust &trust, VLWriteBackTrust &sealer,
                         const std::function<void(VLWriteBackRecord &)> &change = {})
{
    const QString path = QFileInfo(copy).absolutePath() + QLatin1Char('/') + VLWriteBack::formerContentName();
    QString reason;
    std::optional<VLWriteBackRecord> record = VLWriteBackRecord::opened(writeBackTestRead(path), &trust, &reason);
    if (!record)
        return false;
    if (change)
        change(*record);
    QFile::remove(path);
    return writeBackTestWrite(path, record->sealed(sealer));
}

} // namespace

// A write-back cut short, then what another user, a copy of the folder or
// an older version may leave in its hidden folder, met by the folder alone
// (its journal gone: a film opened beside it) and by its journal's entry at
// launch. Only the folder this user's program made, with its sealed record
// about the copy in it, for the film beside it, is ever acted on: every
// other one is left as it is, the film and the files beside it unchanged
// (notes.txt too), nothing written under their names (where only the
// journal vouches for a copy of this user's own, it is kept beside the film
// in sight), and it is told once, not again at the next look.
TEST(WriteBackTest, OnlyAFolderProvenThisUsersProgramsIsEverActedOn)
{
    const qint64 mib = 1 << 20;
    const QByteArray original = writeBackTestBytes(2 * mib + 123, 3);
    const QByteArray optimized = writeBackTestBytes(2 * mib + 4000, 4);
    const uid_t another = 4242;
    // Another program of this user's, still running.
    QProcess running;
    running.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(running.waitForStarted());
    const QByteArray stat = writeBackTestRead(QStringLiteral("/proc/%1/stat").arg(running.processId()));
    const QString runningOwner = QStringLiteral("%1:%2").arg(running.processId()).arg(
        QString::fromLatin1(stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(19)));
    enum class Ends { Finished, Untouched, CopyKept };
    const struct {
        const char *what;
        // Changes the hidden folder; `other` is a folder with another film
        // of the same name.
        std::function<void(const QString &hidden, const QString &state, const QString &other)> plant;
        Ends byFolder;
        Ends byJournal;
        // The folder met: the film's, or the other.
        bool metElsewhere = false;
    } cases[] = {
        {"nothing planted", [](const QString &, const QString &, const QString &) {}, Ends::Finished, Ends::Finished},
        {"the folder another user's",
         [&](const QString &hidden, const QString &, const QString &) {
             for (const QFileInfo &file : QDir(hidden).entryInfoList(QDir::Files | QDir::Hidden))
                 ASSERT_EQ(::chown(QFile::encodeName(file.filePath()).constData(), another, another), 0);
             ASSERT_EQ(::chown(QFile::encodeName(hidden).constData(), another, another), 0);
         },
         Ends::Untouched, Ends::Untouched},
        {"others may write the folder",
         [](const QString &hidden, const QString &, const QString &) {
             ASSERT_EQ(::chmod(QFile::encodeName(hidden).constData(), 0777), 0);
         },
         Ends::Untouched, Ends::Untouched},
        {"a file of another user's in it",
         [&](const QString &hidden, const QString &, const QString &) {
             ASSERT_TRUE(writeBackTestWrite(hidden + QStringLiteral("/.vidlore-tmp-planted"), "planted"));
             ASSERT_EQ(::chown(QFile::encodeName(hidden + QStringLiteral("/.vidlore-tmp-planted")).constData(), another, another), 0);
         },
         Ends::Untouched, Ends::Untouched},
        {"the record a symbolic link",
         [](const QString &hidden, const QString &state, const QString &) {
             const QString record = hidden + QLatin1Char('/') + VLWriteBack::formerContentName();
             ASSERT_TRUE(QFile::rename(record, state + QStringLiteral("/record")));
             ASSERT_TRUE(QFile::link(state + QStringLiteral("/record"), record));
         },
         Ends::Untouched, Ends::Untouched},
        {"the record with another name elsewhere",
         [](const QString &hidden, const QString &state, const QString &) {
             ASSERT_EQ(::link(QFile::encodeName(hidden + QLatin1Char('/') + VLWriteBack::formerContentName()).constData(),
                              QFile::encodeName(state + QStringLiteral("/record")).constData()),
                       0);
         },
         Ends::Untouched, Ends::CopyKept},
        {"the record sealed with another key",
         [](const QString &hidden, const QString &state, const QString &) {
             VLWriteBackTrust otherKey(QByteArray(32, 'k'), {});
             ASSERT_TRUE(writeBackTestReseal(hidden + QStringLiteral("/Film.mp4"), *VLWriteBackTrust::inFolder(state), otherKey));
         },
         Ends::Untouched, Ends::CopyKept},
        {"an older record, without a seal",
         [](const QString &hidden, const QString &, const QString &) {
             const QString record = hidden + QLatin1Char('/') + VLWriteBack::formerContentName();
             QByteArray older = writeBackTestRead(record);
             older.replace(0, 8, QByteArray("VLWB1\n\0\0", 8));
             QFile::remove(record);
             ASSERT_TRUE(writeBackTestWrite(record, older));
         },
         Ends::Untouched, Ends::CopyKept},
        {"the record naming a process that still runs",
         [&](const QString &hidden, const QString &state, const QString &) {
             const std::shared_ptr<VLWriteBackTrust> trust = VLWriteBackTrust::inFolder(state);
             ASSERT_TRUE(writeBackTestReseal(hidden + QStringLiteral("/Film.mp4"), *trust, *trust,
                                             [&](VLWriteBackRecord &record) { record.owner.process = runningOwner; }));
         },
         Ends::Untouched, Ends::Untouched},
        {"the record naming a process on another machine",
         [](const QString &hidden, const QString &state, const QString &) {
             const std::shared_ptr<VLWriteBackTrust> trust = VLWriteBackTrust::inFolder(state);
             ASSERT_TRUE(writeBackTestReseal(hidden + QStringLiteral("/Film.mp4"), *trust, *trust,
                                             [](VLWriteBackRecord &record) { record.owner.machine = QStringLiteral("elsewhere"); }));
         },
         Ends::Untouched, Ends::Untouched},
        {"the copy changed since",
         [](const QString &hidden, const QString &, const QString &) {
             QFile copy(hidden + QStringLiteral("/Film.mp4"));
             ASSERT_TRUE(copy.open(QIODevice::ReadWrite) && copy.seek(4096));
             copy.write("another program's bytes");
         },
         Ends::Untouched, Ends::Untouched},
        {"the copy under another file's name (notes.txt)",
         [](const QString &hidden, const QString &, const QString &) {
             ASSERT_TRUE(QFile::rename(hidden + QStringLiteral("/Film.mp4"), hidden + QStringLiteral("/notes.txt")));
         },
         Ends::Untouched, Ends::Untouched},
        {"the folder copied beside another film of the same name",
         [](const QString &hidden, const QString &, const QString &other) {
             ASSERT_EQ(vltest::run(QStringLiteral("cp"), {QStringLiteral("-a"), hidden, other}).exitCode, 0);
         },
         Ends::Untouched, Ends::Untouched, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool byJournal : {false, true}) {
            SCOPED_TRACE(byJournal ? "met by its journal's entry" : "met by the folder alone");
            if (::geteuid() != 0 && (QByteArray(c.what).contains("another user"))) {
                std::fprintf(stderr, "files of another user need root\n");
                continue;
            }
            vltest::TempDir dir;
            const QString state = dir.path(QStringLiteral("state"));
            const QString videos = dir.path(QStringLiteral("videos"));
            const QString other = dir.path(QStringLiteral("other"));
            const QString film = videos + QStringLiteral("/Film.mp4");
            const QString hidden = videos + QStringLiteral("/.vidlore-optimize-Ab12Cd");
            ASSERT_TRUE(writeBackTestWrite(film, original) && writeBackTestWrite(hidden + QStringLiteral("/Film.mp4"), optimized)
                        && writeBackTestWrite(videos + QStringLiteral("/notes.txt"), "the user's notes")
                        && writeBackTestWrite(other + QStringLiteral("/Film.mp4"), writeBackTestBytes(2 * mib + 123, 5)));
            ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(videos + QStringLiteral("/Link.mp4")).constData()), 0);
            // Stopped between two pieces: the folder alone (no journal) tells no torn piece.
            ASSERT_TRUE(writeBackTestStopAt(hidden + QStringLiteral("/Film.mp4"), film, state, mib));
            c.plant(hidden, state, other);
            if (!byJournal) {
                ASSERT_TRUE(QFile::remove(state + QStringLiteral("/temporaries.journal")));
            }
            const QString met = c.metElsewhere ? other : videos;
            const QMap<QString, QString> before = writeBackTestListing(met);

            const std::shared_ptr<VLTemporaryFileJournal> journal = writeBackTestJournal(state);
            QStringList told;
            const auto look = [&] {
                ASSERT_TRUE(vltest::runWithoutPermissionOverride([&] {
                    const VLLeftoverCleanup::Tell tell = [&](const QString &message) { told.append(message); };
                    if (byJournal)
                        VLLeftoverCleanup::run(*journal, {}, tell);
                    VLLeftoverCleanup::meetFolder(*journal, met, {}, tell);
                }));
            };
            look();
            const Ends ends = byJournal ? c.byJournal : c.byFolder;
            const QMap<QString, QString> after = writeBackTestListing(met);
            switch (ends) {
            case Ends::Finished:
                EXPECT_EQ(writeBackTestRead(film), optimized) << told.join(QLatin1Char('\n')).toStdString();
                EXPECT_EQ(writeBackTestRead(videos + QStringLiteral("/Link.mp4")), optimized);
                break;
            case Ends::CopyKept:
                // Only the journal vouches for it: this user's own copy is
                // kept beside the film, which is not written.
                EXPECT_EQ(writeBackTestRead(videos + QStringLiteral("/Film-1.mp4")), optimized) << told.join(QLatin1Char('\n')).toStdString();
                EXPECT_EQ(after.value(QStringLiteral("Film.mp4")), before.value(QStringLiteral("Film.mp4")));
                EXPECT_EQ(after.value(QStringLiteral("notes.txt")), before.value(QStringLiteral("notes.txt")));
                break;
            case Ends::Untouched:
                EXPECT_EQ(after, before) << told.join(QLatin1Char('\n')).toStdString();
                EXPECT_FALSE(told.isEmpty()) << "it is told";
                break;
            }
            // Told once: a later look says nothing more of it.
            const qsizetype first = told.size();
            look();
            EXPECT_EQ(told.size(), first) << told.join(QLatin1Char('\n')).toStdString();
            if (ends == Ends::Untouched) {
                EXPECT_EQ(writeBackTestListing(met), before);
            }
        }
    }
    running.kill();
    running.waitForFinished();
}

// A write-back begins only where a later launch could prove it this user's:
// with a usable key in the state folder (a regular file of this user's, of
// a key's size, that no one else may read: never a link, never another's,
// and never replaced by the program; one whose mode a restore widened is
// not used where others may enter its folder, as anyone may have read it
// meanwhile, and is closed again where they cannot), and from a copy of this process's own
// in a folder no one else may write (one another user put at its name could
// change the copy before it goes into the film). Otherwise the film is not
// touched, nothing is recorded, and the key's file is left as it is.
TEST(WriteBackTest, AWriteBackBeginsOnlyWithAUsableKeyAndACopyOfItsOwn)
{
    const QByteArray original = writeBackTestBytes(300000, 6);
    const QByteArray optimized = writeBackTestBytes(310000, 7);
    const uid_t another = 4242;
    const struct {
        const char *what;
        std::function<void(const QString &key, const QString &hidden)> meanwhile;
        bool begins;
    } cases[] = {
        {"all is well", [](const QString &, const QString &) {}, true},
        {"the key a symbolic link",
         [](const QString &key, const QString &) {
             ASSERT_TRUE(writeBackTestWrite(key + QStringLiteral(".elsewhere"), QByteArray(32, 'k')));
             ASSERT_TRUE(QFile::link(key + QStringLiteral(".elsewhere"), key));
         },
         false},
        {"the key another user's",
         [&](const QString &key, const QString &) {
             ASSERT_TRUE(writeBackTestWrite(key, QByteArray(32, 'k')));
             ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0600), 0);
             ASSERT_EQ(::chown(QFile::encodeName(key).constData(), another, another), 0);
         },
         false},
        {"the key open to others, in a state folder no one else may write (a restore that dropped its mode)",
         [](const QString &key, const QString &) {
             ASSERT_TRUE(writeBackTestWrite(key, QByteArray(32, 'k')));
             ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0644), 0);
         },
         false},
        {"the key open to others, in a state folder no one else may enter",
         [](const QString &key, const QString &) {
             ASSERT_TRUE(writeBackTestWrite(key, QByteArray(32, 'k')));
             ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0644), 0);
             ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(key).absolutePath()).constData(), 0700), 0);
         },
         true},
        {"the key open to others, in a state folder others may write",
         [](const QString &key, const QString &) {
             ASSERT_TRUE(writeBackTestWrite(key, QByteArray(32, 'k')));
             ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0644), 0);
             ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(key).absolutePath()).constData(), 0777), 0);
         },
         false},
        {"the key of another size",
         [](const QString &key, const QString &) {
             ASSERT_TRUE(writeBackTestWrite(key, QByteArray(31, 'k')));
             ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0600), 0);
         },
         false},
        {"the copy's folder another user's",
         [&](const QString &, const QString &hidden) {
             ASSERT_EQ(::chown(QFile::encodeName(hidden).constData(), another, another), 0);
         },
         false},
        {"others may write the copy's folder",
         [](const QString &, const QString &hidden) { ASSERT_EQ(::chmod(QFile::encodeName(hidden).constData(), 0777), 0); },
         false},
        {"the copy with a second name",
         [](const QString &, const QString &hidden) {
             ASSERT_EQ(::link(QFile::encodeName(hidden + QStringLiteral("/Film.mp4")).constData(),
                              QFile::encodeName(hidden + QStringLiteral(".Film.mp4")).constData()),
                       0);
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vltest::TempDir dir;
        const QString state = dir.path(QStringLiteral("state"));
        const QString film = dir.path(QStringLiteral("videos/Film.mp4"));
        const QString hidden = dir.path(QStringLiteral("videos/.vidlore-optimize-Ab12Cd"));
        const QString key = state + QLatin1Char('/') + VLWriteBackTrust::keyFileName();
        ASSERT_TRUE(QDir().mkpath(state));
        ASSERT_TRUE(writeBackTestWrite(film, original) && writeBackTestWrite(hidden + QStringLiteral("/Film.mp4"), optimized));
        ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(dir.path(QStringLiteral("videos/Link.mp4"))).constData()), 0);
        c.meanwhile(key, hidden);
        struct stat keyBefore = {};
        const bool keyThere = ::lstat(QFile::encodeName(key).constData(), &keyBefore) == 0;

        VLTemporaryFileJournal::setShared(writeBackTestJournal(state));
        bool touched = false;
        QString reason;
        const int code = VLWriteBack::run(hidden + QStringLiteral("/Film.mp4"), film, VLFileState::ofEntry(film), &touched, &reason);
        VLTemporaryFileJournal::setShared({});
        EXPECT_TRUE(VLTemporaryFileJournal(state + QStringLiteral("/temporaries.journal")).entries().isEmpty());
        if (c.begins) {
            EXPECT_EQ(code, 0) << reason.toStdString();
            EXPECT_EQ(writeBackTestRead(film), optimized);
            struct stat keyAfter = {};
            ::lstat(QFile::encodeName(key).constData(), &keyAfter);
            EXPECT_EQ(keyAfter.st_mode & 07777, 0600u) << "the key is closed to others again";
            continue;
        }
        EXPECT_NE(code, 0);
        EXPECT_FALSE(touched);
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_EQ(writeBackTestRead(film), original);
        struct stat keyAfter = {};
        ::lstat(QFile::encodeName(key).constData(), &keyAfter);
        if (keyThere) {
            EXPECT_EQ(keyAfter.st_ino, keyBefore.st_ino);
            EXPECT_EQ(keyAfter.st_mode, keyBefore.st_mode);
            EXPECT_EQ(keyAfter.st_uid, keyBefore.st_uid);
        }
    }
}

// In a shared group folder another user can rename what is in it. They
// rename the user's hidden folder of a write-back cut short (to any name)
// and put one of their own at its name (a copy of their own, a record
// sealed with their key, a second name of the film), and they rename the
// user's film and put a file of their own at its name. The write-back still goes only into the
// user's film, from the user's own folder, wherever they were renamed to;
// the other user's folder and file stay as they are, told once.
TEST(WriteBackTest, RenamesInASharedFolderNeverRedirectAWriteBack)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of another user need root";
    const qint64 mib = 1 << 20;
    const QByteArray original = writeBackTestBytes(2 * mib + 123, 8);
    const QByteArray optimized = writeBackTestBytes(2 * mib + 4000, 9);
    const uid_t another = 4242;
    // Renamed among the optimiser's folders, or to any name at all.
    for (const QString &newName : {QStringLiteral(".vidlore-optimize-Zz99Yy"), QStringLiteral("Their notes")}) {
        SCOPED_TRACE(newName.toStdString());
        vltest::TempDir dir;
        const QString state = dir.path(QStringLiteral("state"));
        const QString videos = dir.path(QStringLiteral("videos"));
        const QString film = videos + QStringLiteral("/Film.mp4");
        const QString hidden = videos + QStringLiteral("/.vidlore-optimize-Ab12Cd");
        ASSERT_TRUE(writeBackTestWrite(film, original) && writeBackTestWrite(hidden + QStringLiteral("/Film.mp4"), optimized));
        ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(videos + QStringLiteral("/Link.mp4")).constData()), 0);
        ASSERT_TRUE(writeBackTestStopAt(hidden + QStringLiteral("/Film.mp4"), film, state, mib));

        // The other user's doing.
        const QString moved = videos + QLatin1Char('/') + newName;
        ASSERT_TRUE(QDir().rename(hidden, moved));
        ASSERT_TRUE(QFile::rename(film, videos + QStringLiteral("/Film (moved).mp4")));
        ASSERT_TRUE(writeBackTestWrite(film, QByteArray(2 * mib + 123, 'x')));
        ASSERT_TRUE(writeBackTestWrite(hidden + QStringLiteral("/Film.mp4"), QByteArray(2 * mib + 4000, 'y')));
        ASSERT_EQ(::link(QFile::encodeName(videos + QStringLiteral("/Film (moved).mp4")).constData(),
                         QFile::encodeName(hidden + QStringLiteral("/.vidlore-writeback-target")).constData()),
                  0);
        {
            VLWriteBackTrust own(writeBackTestRead(state + QLatin1Char('/') + VLWriteBackTrust::keyFileName()), {});
            VLWriteBackTrust theirs(QByteArray(32, 't'), {});
            std::optional<VLWriteBackRecord> record = VLWriteBackRecord::opened(
                writeBackTestRead(moved + QLatin1Char('/') + VLWriteBack::formerContentName()), &own, nullptr);
            ASSERT_TRUE(record.has_value());
            ASSERT_TRUE(writeBackTestWrite(hidden + QLatin1Char('/') + VLWriteBack::formerContentName(), record->sealed(theirs)));
        }
        for (const QString &path : {film, hidden, hidden + QStringLiteral("/Film.mp4"),
                                    hidden + QLatin1Char('/') + VLWriteBack::formerContentName()})
            ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), another, another), 0);
        // Theirs: all but the second name, which is the user's film.
        QMap<QString, QString> theirs = writeBackTestListing(hidden);
        theirs.remove(QStringLiteral(".vidlore-writeback-target"));
        theirs.insert(QStringLiteral("Film.mp4 beside"), QString::fromLatin1(vltest::fileHash(film).toHex()));

        const std::shared_ptr<VLTemporaryFileJournal> journal = writeBackTestJournal(state);
        QStringList told;
        for (int look = 0; look < 2; ++look) {
            ASSERT_TRUE(vltest::runWithoutPermissionOverride(
                [&] { VLLeftoverCleanup::run(*journal, {}, [&](const QString &message) { told.append(message); }); }));
        }
        EXPECT_EQ(writeBackTestRead(videos + QStringLiteral("/Film (moved).mp4")), optimized) << told.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(writeBackTestRead(videos + QStringLiteral("/Link.mp4")), optimized);
        QMap<QString, QString> after = writeBackTestListing(hidden);
        after.remove(QStringLiteral(".vidlore-writeback-target"));
        after.insert(QStringLiteral("Film.mp4 beside"), QString::fromLatin1(vltest::fileHash(film).toHex()));
        EXPECT_EQ(after, theirs);
        EXPECT_EQ(told.filter(hidden + QStringLiteral(", owned by user 4242")).size(), 1) << told.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(journal->entries().isEmpty());
    }
}

// What the state folder goes through while the program is down (the key
// deleted, made again, a link, widened by a restore), and the user's own
// hidden folder (0700 with 0600 files, as the program makes it) met by the
// journal's entry and by the folder alone (the journal put back from before
// the write-back). Nothing is ever written into the film without this
// user's seal: where the key is there but cannot be used now the copy stays
// and the film is told with the key's real problem, and finished once the
// key is usable; where no key can prove the record any more the copy is
// kept beside the film and the film is recorded incomplete, told at every
// launch (the record stays). A key whose mode was widened in a folder others
// may enter proves nothing (anyone may have read it) until the user closes it
// again, as told; in one they cannot, it is closed again and used.
TEST(WriteBackTest, TheUsersOwnEvidenceThatNoKeyProvesIsKeptInSightAndToldUntilSettled)
{
    const qint64 mib = 1 << 20;
    const QByteArray original = writeBackTestBytes(2 * mib + 123, 10);
    const QByteArray optimized = writeBackTestBytes(2 * mib + 4000, 11);
    enum class Ends { Finished, CopyKept, WaitsForTheKey };
    const struct {
        const char *what;
        std::function<void(const QString &key)> change;
        Ends ends;
        // Waiting for the key: its problem as told, and the user's mend.
        const char *problem = nullptr;
        std::function<void(const QString &key)> mend = {};
    } cases[] = {
        {"the key deleted", [](const QString &key) { ASSERT_TRUE(QFile::remove(key)); }, Ends::CopyKept},
        {"the key made again",
         [](const QString &key) {
             ASSERT_TRUE(QFile::remove(key));
             ASSERT_TRUE(writeBackTestWrite(key, QByteArray(32, 'n')));
             ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0600), 0);
         },
         Ends::CopyKept},
        {"the key's mode widened", [](const QString &key) { ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0644), 0); },
         Ends::WaitsForTheKey, "its mode is 644 and its folder", [](const QString &key) {
             ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0600), 0);
         }},
        // Out of others' reach all along: closed again and used.
        {"the key's mode widened in a state folder no one else may enter",
         [](const QString &key) {
             ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0644), 0);
             ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(key).absolutePath()).constData(), 0700), 0);
         },
         Ends::Finished},
        {"the key a symbolic link",
         [](const QString &key) {
             ASSERT_TRUE(QFile::rename(key, key + QStringLiteral(".real")));
             ASSERT_TRUE(QFile::link(key + QStringLiteral(".real"), key));
         },
         Ends::WaitsForTheKey, "symbolic link", [](const QString &key) {
             ASSERT_TRUE(QFile::remove(key));
             ASSERT_TRUE(QFile::rename(key + QStringLiteral(".real"), key));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool byJournal : {false, true}) {
            SCOPED_TRACE(byJournal ? "met by its journal's entry" : "met by the folder alone");
            vltest::TempDir dir;
            const QString state = dir.path(QStringLiteral("state"));
            const QString videos = dir.path(QStringLiteral("videos"));
            const QString film = videos + QStringLiteral("/Film.mp4");
            const QString hidden = videos + QStringLiteral("/.vidlore-optimize-Ab12Cd");
            const QString key = state + QLatin1Char('/') + VLWriteBackTrust::keyFileName();
            ASSERT_TRUE(writeBackTestWrite(film, original) && writeBackTestWrite(hidden + QStringLiteral("/Film.mp4"), optimized));
            ASSERT_EQ(::chmod(QFile::encodeName(hidden).constData(), 0700), 0);
            ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(videos + QStringLiteral("/Link.mp4")).constData()), 0);
            ASSERT_TRUE(writeBackTestStopAt(hidden + QStringLiteral("/Film.mp4"), film, state, mib));
            if (!byJournal) {
                ASSERT_TRUE(QFile::remove(state + QStringLiteral("/temporaries.journal")));
            }
            c.change(key);
            const QByteArray damaged = writeBackTestRead(film);
            ASSERT_NE(damaged, original);

            QStringList told;
            const auto look = [&] {
                const std::shared_ptr<VLTemporaryFileJournal> journal = writeBackTestJournal(state);
                ASSERT_TRUE(vltest::runWithoutPermissionOverride([&] {
                    const VLLeftoverCleanup::Tell tell = [&](const QString &message) { told.append(message); };
                    VLLeftoverCleanup::run(*journal, {}, tell);
                    VLLeftoverCleanup::meetFolder(*journal, videos, {}, tell);
                }));
            };
            look();
            const QString kept = videos + QStringLiteral("/Film-1.mp4");
            const QList<VLIncompleteFilms::Film> recorded =
                VLIncompleteFilms(state + QLatin1Char('/') + VLIncompleteFilms::fileName()).films();
            const QString all = told.join(QLatin1Char('\n'));
            switch (c.ends) {
            case Ends::Finished:
                EXPECT_EQ(writeBackTestRead(film), optimized) << all.toStdString();
                EXPECT_TRUE(recorded.isEmpty());
                break;
            case Ends::CopyKept:
                EXPECT_EQ(writeBackTestRead(film), damaged) << "nothing is written without a seal";
                EXPECT_EQ(writeBackTestRead(kept), optimized) << all.toStdString();
                ASSERT_EQ(recorded.size(), 1) << all.toStdString();
                EXPECT_EQ(recorded.first().path, film);
                EXPECT_EQ(recorded.first().copy, kept);
                EXPECT_TRUE(all.contains(film + QStringLiteral(" is incomplete")) || all.contains(film + QStringLiteral(" may be incomplete")))
                    << all.toStdString();
                if (!byJournal) {
                    // (By the journal, its folder's own entry removes it.)
                    EXPECT_FALSE(QFileInfo::exists(hidden)) << "nothing of it is left hidden";
                }
                break;
            case Ends::WaitsForTheKey:
                EXPECT_EQ(writeBackTestRead(film), damaged);
                EXPECT_EQ(writeBackTestRead(hidden + QStringLiteral("/Film.mp4")), optimized) << "the copy waits where it is";
                EXPECT_TRUE(all.contains(QString::fromLatin1(c.problem))) << "the key's real problem is told: " << all.toStdString();
                EXPECT_FALSE(all.contains(QStringLiteral("another key"))) << all.toStdString();
                // The key usable again: the next look finishes the film.
                c.mend(key);
                look();
                EXPECT_EQ(writeBackTestRead(film), optimized) << told.join(QLatin1Char('\n')).toStdString();
                EXPECT_EQ(writeBackTestRead(videos + QStringLiteral("/Link.mp4")), optimized);
                EXPECT_TRUE(VLIncompleteFilms(state + QLatin1Char('/') + VLIncompleteFilms::fileName()).films().isEmpty());
                break;
            }
        }
    }
}
