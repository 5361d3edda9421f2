// The table of an interrupted optimise write-back, on the real program run as
// an ordinary user: killed while the optimised copy is made, or while it is
// written back into a film with a second name; then, while the program is
// down, one actor does what it does (the state folder put back from a
// backup, the key deleted, its mode widened, the key replaced, a new machine
// id, another user of a group folder renaming or swapping the hidden folder,
// the drive back at another mount point, a FUSE or network share back
// elsewhere, the film moved to another drive); then two launches. In every
// cell the film ends whole, or each launch tells which film is incomplete and
// where its whole copy is; no film is written from a folder or record this
// user's program did not seal.
#include "SignalRecorder.h"
#include "StalledFsMount.h"
#include "WriteBackSessionFixture.h"

#include <VLMedia/files/VLWriteBack.h>
#include <VLMedia/files/VLWriteBackRecord.h>
#include <VLMedia/files/VLWriteBackTrust.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <functional>

using vltest::errorName;
using vltest::VidloreSession;

namespace {

// The other user of the group folder: a numeric account, as another login.
constexpr uid_t IncompleteOtherUser = 4242;

// The places of one cell, as the actor leaves them.
struct IncompleteCell {
    // The film's folder and the film (where the actor put them), its second
    // name, the hidden folder the kill left, and the state folder.
    QString folder;
    QString film;
    QString second;
    QString hidden;
    QString state;

    // Its drive mounted again at `point`.
    void mountedAt(const QString &point)
    {
        folder = point + QStringLiteral("/films");
        film = folder + QStringLiteral("/Film.mp4");
        second = folder + QStringLiteral("/Film (second name).mp4");
        hidden = folder + QLatin1Char('/') + QFileInfo(hidden).fileName();
    }
};

// A network share (NFS, SMB): a file system without a device, of an
// identity of its own, mounted from "nas:/videos" (a tmpfs stands in for
// it); a second mount keeps it while it is away from its place.
class IncompleteNetworkShare {
public:
    ~IncompleteNetworkShare()
    {
        for (auto point = m_points.crbegin(); point != m_points.crend(); ++point)
            vltest::run(QStringLiteral("umount"), {QStringLiteral("-l"), *point});
    }
    bool mount(const QString &point, const QString &kept)
    {
        m_kept = kept;
        QDir().mkpath(point);
        QDir().mkpath(kept);
        if (vltest::run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                  QStringLiteral("mode=0755,size=256m"), QStringLiteral("nas:/videos"), point})
                .exitCode
            != 0)
            return false;
        m_points.append(point);
        if (vltest::run(QStringLiteral("mount"), {QStringLiteral("--bind"), point, kept}).exitCode != 0)
            return false;
        m_points.append(kept);
        return true;
    }
    // Away from `point`, back at `elsewhere`.
    bool moveTo(const QString &point, const QString &elsewhere)
    {
        QDir().mkpath(elsewhere);
        if (!vltest::waitFor(QStringLiteral("the share to unmount"),
                             [&] { return vltest::run(QStringLiteral("umount"), {point}).exitCode == 0; }))
            return false;
        m_points.removeAll(point);
        if (vltest::run(QStringLiteral("mount"), {QStringLiteral("--bind"), m_kept, elsewhere}).exitCode != 0)
            return false;
        m_points.append(elsewhere);
        return true;
    }

private:
    QString m_kept;
    QStringList m_points;
};

enum class IncompletePlace {
    // A group folder (2775, the other user's group) on the default drive.
    GroupFolder,
    // An ext4 drive of its own.
    Disk,
    // A FUSE share (bindfs).
    Share,
    // A network share without a device.
    NetworkShare,
    // A FUSE share that numbers its files anew at each mount (as sshfs),
    // mounted from a source that names no medium (stalled-fs).
    NumberingShare,
};

enum class IncompleteEnd {
    // The film holds the optimised copy whole (a write-back that was not
    // begun: its content from before), nothing told of it.
    Whole,
    // Never written; each launch tells it incomplete with where its whole
    // copy is: beside it ("Film-1.mp4"), or in its hidden folder.
    ToldCopyBeside,
    ToldCopyHidden,
};

struct IncompleteActor {
    const char *what;
    IncompletePlace place;
    // What it does while the program is down; false where it could not.
    std::function<bool(IncompleteCell &cell)> act;
    IncompleteEnd end;
    // The journal does not know the film: the user opens it at the first
    // launch, as its folder is met only then.
    bool opened = false;
    // Where the film is finished at its place: the saved list of the
    // killed program is kept, which knew the film before.
    bool listed = false;
};

QString incompleteHiddenFolderIn(const QString &folder)
{
    const QStringList hidden = QDir(folder).entryList({QStringLiteral(".vidlore-optimize-*")},
                                                      QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    return hidden.size() == 1 ? folder + QLatin1Char('/') + hidden.first() : QString();
}

// Runs `command` as the other user of the group folder.
bool incompleteAsOtherUser(const QStringList &command)
{
    const QString id = QString::number(IncompleteOtherUser);
    return vltest::run(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                                                               QStringLiteral("--clear-groups"), QStringLiteral("--")}
                                                      + command)
               .exitCode
           == 0;
}


class IncompleteFilmSessionTest : public vltest::WriteBackSessionFixture {
protected:
    void SetUp() override
    {
        WriteBackSessionFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!vltest::haveProgram(QStringLiteral("setpriv")))
            GTEST_SKIP() << "setpriv is not installed";
        ::chmod(QFile::encodeName(outside.path()).constData(), 0755);
        noise = session.path(QStringLiteral("noise.mp4"));
        ASSERT_TRUE(copyNoiseFilm(noise));
    }

    // Every cell of `actors`, killed during the copy and during the
    // write-back.
    void runTable(const QList<IncompleteActor> &actors)
    {
        for (const IncompleteActor &actor : actors) {
            for (const bool duringWriteBack : {false, true}) {
                SCOPED_TRACE(QStringLiteral("%1, killed during the %2")
                                 .arg(QString::fromLatin1(actor.what),
                                      duringWriteBack ? QStringLiteral("write-back") : QStringLiteral("copy"))
                                 .toStdString());
                runCell(actor, duringWriteBack);
                if (HasFatalFailure())
                    return;
            }
        }
    }

    std::unique_ptr<vltest::WriteBackSessionReattachedDrive> disk;
    std::unique_ptr<vltest::WriteBackSessionFuseMounts> shares;
    std::unique_ptr<IncompleteNetworkShare> network;
#ifdef VL_STALLED_FS_PATH
    std::unique_ptr<vltest::StalledFsMount> numbering;
#endif
    QString noise;

private:
    // The film's folder of a cell, at `place`, the user's; "" where that
    // place cannot be had here (the cell is skipped, said on stderr).
    QString placeFolder(IncompletePlace place, const QString &cell)
    {
        const QString base = outside.filePath(cell);
        QDir().mkpath(base);
        switch (place) {
        case IncompletePlace::GroupFolder: {
            const QString folder = base + QStringLiteral("/films");
            QDir().mkpath(folder);
            ::chown(QFile::encodeName(folder).constData(), user->uid, IncompleteOtherUser);
            ::chmod(QFile::encodeName(folder).constData(), 02775);
            return folder;
        }
        case IncompletePlace::Disk:
            disk = std::make_unique<vltest::WriteBackSessionReattachedDrive>(base + QStringLiteral("/STICK"));
            if (!disk->mounted()) {
                std::fprintf(stderr, "no ext4 drive: %s\n", qPrintable(disk->skipReason()));
                return {};
            }
            ::chmod(QFile::encodeName(base + QStringLiteral("/STICK")).constData(), 0755);
            QDir().mkpath(disk->path(QStringLiteral("films")));
            ::chown(QFile::encodeName(disk->path(QStringLiteral("films"))).constData(), user->uid, user->gid);
            return disk->path(QStringLiteral("films"));
        case IncompletePlace::Share: {
            shares = std::make_unique<vltest::WriteBackSessionFuseMounts>();
            const QString source = base + QStringLiteral("/share-source");
            QDir().mkpath(source + QStringLiteral("/films"));
            ::chown(QFile::encodeName(source + QStringLiteral("/films")).constData(), user->uid, user->gid);
            if (!vltest::haveProgram(QStringLiteral("bindfs")) || !QFileInfo::exists(QStringLiteral("/dev/fuse"))
                || !shares->mount(source, base + QStringLiteral("/share"))) {
                std::fprintf(stderr, "no FUSE share (bindfs) here\n");
                return {};
            }
            return base + QStringLiteral("/share/films");
        }
        case IncompletePlace::NetworkShare: {
            network = std::make_unique<IncompleteNetworkShare>();
            if (::geteuid() != 0 || !network->mount(base + QStringLiteral("/nas"), base + QStringLiteral("/.nas-kept"))) {
                std::fprintf(stderr, "no network share stand-in (a tmpfs mounted by root) here\n");
                return {};
            }
            QDir().mkpath(base + QStringLiteral("/nas/films"));
            ::chown(QFile::encodeName(base + QStringLiteral("/nas/films")).constData(), user->uid, user->gid);
            return base + QStringLiteral("/nas/films");
        }
        case IncompletePlace::NumberingShare: {
#ifdef VL_STALLED_FS_PATH
            const QString backing = base + QStringLiteral("/numbering-backing");
            QDir().mkpath(backing + QStringLiteral("/films"));
            ::chown(QFile::encodeName(backing + QStringLiteral("/films")).constData(), user->uid, user->gid);
            if (QFileInfo::exists(QStringLiteral("/dev/fuse")))
                numbering = std::make_unique<vltest::StalledFsMount>(QStringList{QStringLiteral("--backing"), backing},
                                                                      base + QStringLiteral("/numbering"));
            if (numbering && numbering->mounted())
                return base + QStringLiteral("/numbering/films");
#endif
            std::fprintf(stderr, "no FUSE share that numbers its files anew (stalled-fs) here\n");
            return {};
        }
        }
        return {};
    }

    void runCell(const IncompleteActor &actor, bool duringWriteBack)
    {
        IncompleteCell cell;
        cell.state = session.stateHome() + QStringLiteral("/vidlore");
        cell.folder = placeFolder(actor.place, QStringLiteral("cell-%1-%2").arg(++m_cells).arg(duringWriteBack));
        if (cell.folder.isEmpty())
            return;
        cell.film = cell.folder + QStringLiteral("/Film.mp4");
        cell.second = cell.folder + QStringLiteral("/Film (second name).mp4");
        ASSERT_TRUE(QFile::copy(noise, cell.film));
        ASSERT_EQ(::chown(QFile::encodeName(cell.film).constData(), user->uid, user->gid), 0);
        ASSERT_EQ(::link(QFile::encodeName(cell.film).constData(), QFile::encodeName(cell.second).constData()), 0);
        const QByteArray original = vltest::fileHash(cell.film);

        // The saved list is kept where the film is finished at the next
        // launch: the program's own change is told as its own.
        const bool keepList = duringWriteBack && actor.listed;
        const QByteArray optimized = killWriteBack(cell.film, Kill{duringWriteBack ? qint64(5) << 20 : -1, false, keepList});
        ASSERT_FALSE(optimized.isEmpty()) << "the program was not killed where it should be\n" << session.log().toStdString();
        cell.hidden = incompleteHiddenFolderIn(cell.folder);
        ASSERT_FALSE(cell.hidden.isEmpty()) << "the kill left the optimiser's folder";
        const QByteArray damaged = vltest::fileHash(cell.film);
        // Killed during the copy, the film is as the update left it (its
        // tags written in place), and must stay so.
        if (duringWriteBack) {
            ASSERT_NE(damaged, original);
        } else {
            ASSERT_EQ(damaged, optimized);
        }
        ASSERT_TRUE(actor.act(cell)) << "the actor could not do its part";
        // What no one but the user's program may act on, as it is now.
        const QMap<QString, QByteArray> foreign = vltest::writeBackSessionListing(cell.hidden);

        const IncompleteEnd end = duringWriteBack ? actor.end : IncompleteEnd::Whole;
        const QString kept = cell.folder + QStringLiteral("/Film-1.mp4");
        const QString copy = end == IncompleteEnd::ToldCopyBeside ? kept : cell.hidden + QStringLiteral("/Film.mp4");
        // The film as each launch must leave it, by whichever name still has it.
        const QString film = QFileInfo::exists(cell.film) ? cell.film : cell.second;
        const auto toldIncomplete = [&](const SignalRecorder &recorder) {
            return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(), [&](const QString &message) {
                return message.contains(cell.film) && message.contains(QLatin1String("incomplete")) && message.contains(copy);
            });
        };
        for (int launch = 1; launch <= 2; ++launch) {
            SCOPED_TRACE(QStringLiteral("launch %1").arg(launch).toStdString());
            SignalRecorder recorder;
            ASSERT_TRUE(session.bus().connect(QString(), QStringLiteral("/org/vidlore/Vidlore"),
                                              QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("Error"), &recorder,
                                              SLOT(error(QString))));
            ASSERT_TRUE(session.start());
            // A half-written film may not open: met all the same.
            if (actor.opened && launch == 1)
                session.openVideo(film);
            // Anything opened waits for the launch's clean-up, which tells
            // what it finished or kept; the films left incomplete before are
            // told beside the openings (what is looked for is waited for).
            ASSERT_FALSE(session.openVideo(noise).isEmpty()) << session.log().toStdString();
            const QString told = [&] {
                vltest::handlePostedEvents();
                return recorder.errors.join(QLatin1Char('\n'));
            }();
            // Nothing is said that the program cannot know: a record it read
            // is not missing, another computer not a fact.
            for (const char *untrue : {"missing or damaged", "another computer is", "is done there"})
                EXPECT_FALSE(told.contains(QLatin1String(untrue), Qt::CaseInsensitive)) << told.toStdString();
            switch (end) {
            case IncompleteEnd::Whole:
                EXPECT_EQ(vltest::fileHash(film), optimized) << told.toStdString() << "\n" << session.log().toStdString();
                EXPECT_EQ(vltest::fileHash(cell.second), optimized);
                EXPECT_TRUE(vltest::writeBackSessionListedCopy(session).isEmpty());
                for (const char *untrue : {" is incomplete", " may be incomplete", " is half-written"})
                    EXPECT_FALSE(told.contains(cell.film + QLatin1String(untrue))) << told.toStdString();
                if (duringWriteBack) {
                    // Nothing of the write-back is left hidden beside it.
                    for (const QFileInfo &folder : QDir(cell.folder).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
                        EXPECT_EQ(folder.ownerId(), IncompleteOtherUser) << folder.filePath().toStdString();
                    }
                }
                // Finished through its other name: told with that name.
                if (duringWriteBack && launch == 1 && film == cell.second) {
                    EXPECT_TRUE(told.contains(QStringLiteral("finished through its other name ") + cell.second)) << told.toStdString();
                }
                break;
            case IncompleteEnd::ToldCopyBeside:
            case IncompleteEnd::ToldCopyHidden:
                EXPECT_TRUE(vltest::waitFor(QStringLiteral("the launch to tell the film incomplete with its copy"),
                                            [&] { return toldIncomplete(recorder); }))
                    << recorder.errors.join(QLatin1Char('\n')).toStdString();
                EXPECT_EQ(vltest::fileHash(film), damaged) << "nothing is written without this user's seal";
                EXPECT_EQ(vltest::fileHash(copy), optimized) << "the whole copy is where the user is told";
                break;
            }
            if (launch == 1 && keepList) {
                // The saved list knew the film before: the change is told as the program's own.
                EXPECT_TRUE(vltest::waitFor(QStringLiteral("the film restored to be told finished by Vidlore"), [&] {
                    return recorder.errors.join(QLatin1Char('\n')).contains(QLatin1String("Vidlore finished writing its optimized copy"));
                })) << recorder.errors.join(QLatin1Char('\n')).toStdString();
                EXPECT_FALSE(recorder.errors.join(QLatin1Char('\n')).contains(QLatin1String("changed on disk while Vidlore was not running")));
                // Nor does its log call it a change on disk.
                for (const char *untrue : {"changed on disk: Vidlore finished", "changed since the list was saved"})
                    EXPECT_FALSE(session.log().contains(QLatin1String(untrue))) << session.log().toStdString();
            }
            ASSERT_TRUE(session.quit());
        }
        if (!foreign.isEmpty() && QFileInfo(cell.hidden).ownerId() == IncompleteOtherUser) {
            EXPECT_EQ(vltest::writeBackSessionListing(cell.hidden), foreign) << "another user's folder is never touched";
        }
        // Settled for the cells after it: its films gone, the machine's own id.
        launchUnderMachineId({});
        QFile::remove(session.stateHome() + QStringLiteral("/vidlore/videos.cbor"));
        QDir(cell.folder).removeRecursively();
        disk.reset();
        shares.reset();
        network.reset();
#ifdef VL_STALLED_FS_PATH
        numbering.reset();
#endif
    }

    int m_cells = 0;
};

// The key in the state folder, as the user's program made it.
QString incompleteKey(const IncompleteCell &cell)
{
    return cell.state + QLatin1Char('/') + VLWriteBackTrust::keyFileName();
}

// The state folder and the user's key, while the program is down: put back
// from a backup made before the key was (no key, the journal of then), the
// key deleted, its mode widened by a restore, a new key in its place, and a
// new machine id (a reinstall that kept the home folder: the launches wait
// out the claim the killed program left under the old one).
TEST_F(IncompleteFilmSessionTest, WhatTheStateFolderGoesThroughLeavesNoFilmIncompleteUntold)
{
    runTable({
        {"the state folder put back from a backup", IncompletePlace::GroupFolder,
         [](IncompleteCell &cell) {
             QFile journal(cell.state + QStringLiteral("/temporaries.journal"));
             QFile::remove(incompleteKey(cell));
             return !QFileInfo::exists(incompleteKey(cell)) && journal.open(QIODevice::WriteOnly | QIODevice::Truncate);
         },
         IncompleteEnd::ToldCopyBeside, true},
        {"the key deleted", IncompletePlace::GroupFolder,
         [](IncompleteCell &cell) {
             QFile::remove(incompleteKey(cell));
             return !QFileInfo::exists(incompleteKey(cell));
         },
         IncompleteEnd::ToldCopyBeside},
        // Not used while others may read it (its folder open to them): told
        // with its mode at each launch (finished once it is closed again, or
        // where no one else may enter its folder: the attack tests).
        {"the key's mode widened", IncompletePlace::GroupFolder,
         [](IncompleteCell &cell) {
             return !QFileInfo::exists(incompleteKey(cell))
                 || (::chmod(QFile::encodeName(incompleteKey(cell)).constData(), 0644) == 0
                     && ::chmod(QFile::encodeName(cell.state).constData(), 0755) == 0);
         },
         IncompleteEnd::ToldCopyHidden},
        {"the key replaced", IncompletePlace::GroupFolder,
         [](IncompleteCell &cell) {
             QFile key(incompleteKey(cell));
             QByteArray bytes(32, Qt::Uninitialized);
             for (char &byte : bytes)
                 byte = char(QRandomGenerator::global()->bounded(256));
             return key.open(QIODevice::WriteOnly | QIODevice::Truncate) && key.write(bytes) == 32
                    && ::chmod(QFile::encodeName(key.fileName()).constData(), 0600) == 0;
         },
         IncompleteEnd::ToldCopyBeside},
        {"a new machine id", IncompletePlace::GroupFolder,
         [this](IncompleteCell &cell) {
             // The launches run under another machine id; where none can be
             // had here, the record is as this user's program sealed it on
             // the machine as it was named before.
             if (launchUnderMachineId(QByteArray(32, 'c')))
                 return true;
             const QString path = cell.hidden + QLatin1Char('/') + VLWriteBack::formerContentName();
             QFile file(path);
             if (!file.exists())
                 return true;
             QFile keyFile(incompleteKey(cell));
             if (!file.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
                 return false;
             VLWriteBackTrust key(keyFile.readAll(), {});
             QString reason;
             std::optional<VLWriteBackRecord> record = VLWriteBackRecord::opened(file.readAll(), &key, &reason);
             file.close();
             if (!record)
                 return false;
             record->owner.machine = QStringLiteral("0123456789abcdef0123456789abcdef");
             const QByteArray sealed = record->sealed(key);
             return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(sealed) == sealed.size();
         },
         IncompleteEnd::ToldCopyHidden},
    });
}

// Another user of a group folder (2775, no sticky bit) renames the user's
// hidden folder, swaps it for one of their own, or puts a folder of their
// own beside it that looks like one.
TEST_F(IncompleteFilmSessionTest, AnotherUserOfTheFolderLeavesNoFilmIncompleteUntold)
{
    runTable({
        {"the hidden folder renamed by another user", IncompletePlace::GroupFolder,
         [](IncompleteCell &cell) {
             const QString renamed = cell.folder + QStringLiteral("/Kept by another user");
             const bool done = incompleteAsOtherUser({QStringLiteral("mv"), cell.hidden, renamed});
             cell.hidden = renamed;
             return done;
         },
         IncompleteEnd::Whole, false, true},
        {"the hidden folder swapped by another user", IncompletePlace::GroupFolder,
         [](IncompleteCell &cell) {
             return incompleteAsOtherUser({QStringLiteral("sh"), QStringLiteral("-c"),
                                           QStringLiteral("mv \"$1\" \"$1-moved\" && mkdir \"$1\" && echo theirs > \"$1/Film.mp4\" "
                                                          "&& chmod 755 \"$1\""),
                                           QStringLiteral("sh"), cell.hidden});
         },
         IncompleteEnd::Whole},
        {"another user's folder of any name beside it, with a record and a copy", IncompletePlace::GroupFolder,
         [](IncompleteCell &cell) {
             const QString theirs = cell.folder + QStringLiteral("/Old films");
             const bool done = incompleteAsOtherUser({QStringLiteral("sh"), QStringLiteral("-c"),
                                                      QStringLiteral("mkdir \"$1\" && cp \"$2\" \"$1/Film.mp4\" && cp \"$2\" "
                                                                     "\"$1/.vidlore-writeback-original\" && chmod 700 \"$1\""),
                                                      QStringLiteral("sh"), theirs, cell.second});
             // The cell's checks look at their folder: it must stay as it is.
             cell.hidden = theirs;
             return done;
         },
         IncompleteEnd::Whole},
    });
}

// The drive comes back at another mount point (a disk, a FUSE share and a
// network share), and the film is moved to another drive (copied there,
// then deleted).
TEST_F(IncompleteFilmSessionTest, ADriveOrAFilmElsewhereLeavesNoFilmIncompleteUntold)
{
    runTable({
        {"the disk back at another mount point", IncompletePlace::Disk,
         [this](IncompleteCell &cell) {
             const QString elsewhere = QFileInfo(cell.folder).absolutePath() + QStringLiteral("-elsewhere");
             if (!disk->unmount() || !disk->mountAt(elsewhere))
                 return false;
             cell.mountedAt(elsewhere);
             return true;
         },
         IncompleteEnd::Whole},
        {"the FUSE share back at another mount point", IncompletePlace::Share,
         [this](IncompleteCell &cell) {
             const QString share = QFileInfo(cell.folder).absolutePath();
             const QString elsewhere = share + QStringLiteral("-elsewhere");
             if (!vltest::waitFor(QStringLiteral("the share to unmount"), [&] { return shares->unmount(share); })
                 || !shares->mount(share + QStringLiteral("-source"), elsewhere))
                 return false;
             cell.mountedAt(elsewhere);
             return true;
         },
         IncompleteEnd::Whole},
        {"the network share back at another mount point", IncompletePlace::NetworkShare,
         [this](IncompleteCell &cell) {
             const QString share = QFileInfo(cell.folder).absolutePath();
             const QString elsewhere = share + QStringLiteral("-elsewhere");
             if (!network->moveTo(share, elsewhere))
                 return false;
             cell.mountedAt(elsewhere);
             return true;
         },
         IncompleteEnd::Whole},
        {"the film moved to another drive", IncompletePlace::GroupFolder,
         [this](IncompleteCell &cell) {
             const QString other = outside.filePath(QStringLiteral("other-drive-%1").arg(QFileInfo(cell.folder).absolutePath().section(QLatin1Char('-'), -2)));
             return QDir().mkpath(other) && QFile::copy(cell.film, other + QStringLiteral("/Film.mp4")) && QFile::remove(cell.film);
         },
         IncompleteEnd::Whole},
    });
}

// A share that numbers its files anew at each mount (as sshfs), from a
// source that names no medium, comes back at another mount point: nothing
// the mount table says finds it there, so the launch promises only what it
// does, and opening the film there finishes it, proven by its content (the
// film there has another number).
TEST_F(IncompleteFilmSessionTest, AShareThatNumbersItsFilesAnewBackElsewhereIsFinishedWhenTheFilmIsOpened)
{
    runTable({
        {"the share that numbers its files anew back at another mount point, the film opened there",
         IncompletePlace::NumberingShare,
         [this](IncompleteCell &cell) {
#ifdef VL_STALLED_FS_PATH
             struct stat before = {};
             if (::stat(QFile::encodeName(cell.film).constData(), &before) != 0)
                 return false;
             const QString share = QFileInfo(cell.folder).absolutePath();
             const QString backing = share + QStringLiteral("-backing");
             numbering.reset();
             numbering = std::make_unique<vltest::StalledFsMount>(QStringList{QStringLiteral("--backing"), backing},
                                                                   share + QStringLiteral("-elsewhere"));
             if (!numbering->mounted())
                 return false;
             cell.mountedAt(share + QStringLiteral("-elsewhere"));
             // Its other names looked up first: the film has another number there.
             struct stat after = {};
             QFileInfo(cell.second).exists();
             QFileInfo(cell.hidden + QStringLiteral("/Film.mp4")).exists();
             return ::stat(QFile::encodeName(cell.film).constData(), &after) == 0 && after.st_ino != before.st_ino;
#else
             Q_UNUSED(cell)
             return false;
#endif
         },
         IncompleteEnd::Whole, true},
    });
}

} // namespace
