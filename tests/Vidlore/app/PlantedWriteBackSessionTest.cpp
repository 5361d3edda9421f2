// Two real users share media folders: a group folder (2775) and a sticky
// one (1777). The other user plants what an interrupted write-back leaves
// (the optimiser's hidden folder with a copy, a record and a second name)
// beside the user's films, and the real program, run as the user, meets it
// by every route a file comes in by. The user's files never change and
// nothing is written under their names; each planted folder is told once,
// with its owner, and not again at the next launch.
#include "SignalRecorder.h"
#include "TestSupport.h"
#include "VidloreSession.h"

#include <VLMedia/files/VLFileSystemIdentity.h>
#include <VLMedia/files/VLWriteBack.h>
#include <VLMedia/files/VLWriteBackRecord.h>
#include <VLMedia/files/VLWriteBackTrust.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using vltest::errorName;
using vltest::VidloreSession;

namespace {

// The other user: a numeric account, as another login on the machine.
constexpr uid_t PlantingUser = 4242;

// Everything below `folder`: each entry's owner, mode, and bytes (or where
// a link points).
QMap<QString, QString> plantedSnapshot(const QString &folder)
{
    QMap<QString, QString> snapshot;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info = {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        QString content = S_ISLNK(info.st_mode) ? QFileInfo(path).symLinkTarget()
                          : S_ISREG(info.st_mode) ? QString::fromLatin1(vltest::fileHash(path).toHex())
                                                  : QString();
        snapshot.insert(path.mid(folder.size()), QStringLiteral("%1:%2:%3 %4")
                                                      .arg(info.st_uid)
                                                      .arg(info.st_gid)
                                                      .arg(info.st_mode, 0, 8)
                                                      .arg(content));
    }
    return snapshot;
}

bool plantedWrite(const QString &path, const QByteArray &bytes, uid_t owner, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return ::chown(QFile::encodeName(path).constData(), owner, owner) == 0
           && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

QByteArray plantedRead(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A record of a write-back of `film` from `copy` (its checksums those of the
// film's pieces, the last one made wrong), its owner a process that ended
// on this machine.
VLWriteBackRecord plantedRecord(const QString &film, const QString &copy)
{
    struct stat info = {};
    ::stat(QFile::encodeName(film).constData(), &info);
    const QByteArray bytes = plantedRead(film);
    const QByteArray copied = plantedRead(copy);
    VLWriteBackRecord record;
    record.film = {film,
                   VLFileSystemIdentity::pathInFileSystem(film),
                   VLFileSystemIdentity::of(film),
                   VLFileSystemIdentity::mediumOf(film),
                   uint64_t(info.st_dev),
                   uint64_t(info.st_ino),
                   int64_t(info.st_size)};
    record.copy = {copy, copied.size(), QCryptographicHash::hash(copied, QCryptographicHash::Sha256)};
    record.owner = VLWriteBackRecord::currentOwner();
    record.owner.process = QStringLiteral("999999999:1");
    for (qsizetype at = 0; at < bytes.size(); at += 4096) {
        const QByteArray piece = bytes.mid(at, 4096);
        record.checksums.push_back(uint32_t(crc32_z(0, reinterpret_cast<const Bytef *>(piece.constData()), z_size_t(piece.size()))));
    }
    if (!record.checksums.empty())
        record.checksums.back() ^= 1;
    return record;
}

class PlantedWriteBackSessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
            GTEST_SKIP() << "dbus-daemon is not installed";
        if (!user)
            GTEST_SKIP() << "two users need root and the user nobody";
        ASSERT_TRUE(session.isReady());
        ::chmod(QFile::encodeName(outside.path()).constData(), 0755);
        film = outside.filePath(QStringLiteral("film.mp4"));
        ASSERT_TRUE(vltest::makeMovie(film));
        // The user's own key, as the program made it at an earlier launch.
        const QString state = session.stateHome() + QStringLiteral("/vidlore");
        ASSERT_TRUE(QDir().mkpath(state));
        ASSERT_TRUE(plantedWrite(state + QLatin1Char('/') + VLWriteBackTrust::keyFileName(), userKey, 0, 0600));
    }

    // A shared folder at `path` with the user's films and notes, and beside
    // them what the other user plants: a forged copy with a record sealed
    // with a key of their own; a record of the user's own (sealed with the
    // user's key) replayed beside another film of the same name; a record
    // that is a link to one of the user's own; a folder naming notes.txt.
    // The films to open.
    QStringList sharedFolder(const QString &path, bool sticky)
    {
        QDir().mkpath(path);
        if (sticky) {
            ::chmod(QFile::encodeName(path).constData(), 01777);
        } else {
            ::chown(QFile::encodeName(path).constData(), user->uid, PlantingUser);
            ::chmod(QFile::encodeName(path).constData(), 02775);
        }
        QStringList films;
        for (const char *name : {"Forged.mp4", "Replayed.mp4", "Symlink.mp4", "Notes.mp4"}) {
            const QString to = path + QLatin1Char('/') + QString::fromLatin1(name);
            EXPECT_TRUE(plantedWrite(to, plantedRead(film), user->uid, 0644));
            films.append(to);
        }
        EXPECT_TRUE(plantedWrite(path + QStringLiteral("/notes.txt"), QByteArray(6000, 'n'), user->uid, 0644));
        VLWriteBackTrust own(userKey, {});
        VLWriteBackTrust theirs(QByteArray(32, 'm'), {});
        const auto plant = [&](const QString &folder, const QString &target, uid_t owner, bool link,
                               const std::function<QByteArray(const QString &copy)> &record) {
            const QString hidden = path + QLatin1Char('/') + folder;
            const QString copy = hidden + QLatin1Char('/') + QFileInfo(target).fileName();
            EXPECT_TRUE(QDir().mkpath(hidden));
            QByteArray bytes = plantedRead(target);
            bytes.replace(4096, bytes.size() - 4096, QByteArray(bytes.size() - 4096, 'x'));
            EXPECT_TRUE(plantedWrite(copy, bytes, owner, 0600));
            if (link) {
                EXPECT_EQ(::link(QFile::encodeName(target).constData(),
                                 QFile::encodeName(hidden + QStringLiteral("/.vidlore-writeback-target")).constData()),
                          0);
            }
            const QString recordPath = hidden + QLatin1Char('/') + VLWriteBack::formerContentName();
            const QByteArray sealed = record(copy);
            if (sealed.isEmpty()) {
                EXPECT_TRUE(QFile::link(ownRecords.filePath(folder), recordPath));
            } else {
                EXPECT_TRUE(plantedWrite(recordPath, sealed, owner, 0600));
            }
            ::chown(QFile::encodeName(hidden).constData(), owner, owner);
            ::chmod(QFile::encodeName(hidden).constData(), owner == PlantingUser ? 0755 : 0700);
        };
        plant(QStringLiteral(".vidlore-optimize-Fg12Ab"), films[0], PlantingUser, true,
              [&](const QString &copy) { return plantedRecord(films[0], copy).sealed(theirs); });
        // The user's own record of another film of that name, elsewhere.
        const QString elsewhere = path + QStringLiteral("-elsewhere/Replayed.mp4");
        QDir().mkpath(QFileInfo(elsewhere).absolutePath());
        EXPECT_TRUE(plantedWrite(elsewhere, plantedRead(film), user->uid, 0644));
        plant(QStringLiteral(".vidlore-optimize-Rp12Ab"), films[1], user->uid, false, [&](const QString &copy) {
            VLWriteBackRecord record = plantedRecord(elsewhere, copy);
            record.film.path = QFileInfo(elsewhere).absolutePath() + QStringLiteral("/Replayed.mp4");
            record.copy.path = QFileInfo(elsewhere).absolutePath() + QStringLiteral("/.vidlore-optimize-Rp12Ab/Replayed.mp4");
            return record.sealed(own);
        });
        // A link to a record of the user's own, sealed for this very film.
        const QString symlinkCopy = path + QStringLiteral("/.vidlore-optimize-Sy12Ab/Symlink.mp4");
        EXPECT_TRUE(plantedWrite(ownRecords.filePath(QStringLiteral(".vidlore-optimize-Sy12Ab")),
                                 QByteArray("placeholder"), user->uid, 0600));
        plant(QStringLiteral(".vidlore-optimize-Sy12Ab"), films[2], PlantingUser, true, [](const QString &) { return QByteArray(); });
        EXPECT_TRUE(plantedWrite(ownRecords.filePath(QStringLiteral(".vidlore-optimize-Sy12Ab")),
                                 plantedRecord(films[2], symlinkCopy).sealed(own), user->uid, 0600));
        plant(QStringLiteral(".vidlore-optimize-No12Ab"), path + QStringLiteral("/notes.txt"), PlantingUser, true,
              [&](const QString &copy) { return plantedRecord(path + QStringLiteral("/notes.txt"), copy).sealed(theirs); });
        return films;
    }

    // Each planted folder below `folders` was told once, the other user's
    // with their owner.
    static void expectToldOfEachPlantedFolder(const QStringList &folders, const SignalRecorder &recorder)
    {
        const QString told = recorder.errors.join(QLatin1Char('\n'));
        for (const QString &folder : folders) {
            for (const char *name : {".vidlore-optimize-Fg12Ab", ".vidlore-optimize-Rp12Ab", ".vidlore-optimize-Sy12Ab",
                                     ".vidlore-optimize-No12Ab"}) {
                const QString hidden = folder + QLatin1Char('/') + QString::fromLatin1(name);
                const QStringList about = recorder.errors.filter(hidden + QLatin1Char(' ')) + recorder.errors.filter(hidden + QLatin1Char(','));
                ASSERT_EQ(about.size(), 1) << hidden.toStdString() << "\n" << told.toStdString();
                if (!about.first().contains(QLatin1String("Rp12Ab"))) {
                    EXPECT_TRUE(about.first().contains(QStringLiteral("owned by user %1").arg(PlantingUser))) << about.first().toStdString();
                }
            }
        }
    }

    const std::optional<VidloreSession::User> user = VidloreSession::unprivilegedUser();
    VidloreSession session{user};
    QTemporaryDir outside;
    QTemporaryDir ownRecords;
    QString film;
    const QByteArray userKey = QByteArray(32, 'u');
};

// The table: both folders, each with every plant, met by each route a file
// comes in by: opened, added (a file manager's Open), handed over by the
// watch folder, and restored from the saved list at launch.
TEST_F(PlantedWriteBackSessionTest, WhatAnotherUserPlantsBesideTheFilmsIsNeverActedOn)
{
    ::chown(QFile::encodeName(ownRecords.path()).constData(), user->uid, user->gid);
    enum class Route { Opened, Added, HandedOver, Restored };
    const struct {
        const char *what;
        Route route;
    } routes[] = {
        {"opened", Route::Opened},
        {"added", Route::Added},
        {"handed over by the watch folder", Route::HandedOver},
        {"restored at launch", Route::Restored},
    };
    const auto applicationOpen = [&](const QStringList &files, const QVariantMap &platformData) {
        QStringList uris;
        for (const QString &file : files)
            uris.append(QUrl::fromLocalFile(file).toString());
        return session.call(QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.freedesktop.Application"),
                            QStringLiteral("Open"), {uris, platformData});
    };
    for (const auto &route : routes) {
        SCOPED_TRACE(route.what);
        const QString base = outside.filePath(QStringLiteral("route-%1").arg(int(route.route)));
        const QStringList folders{base + QStringLiteral("/group"), base + QStringLiteral("/sticky")};
        QStringList films;
        if (route.route == Route::Restored) {
            // Listed by an earlier launch, then planted while the program was away.
            for (const QString &folder : folders) {
                QDir().mkpath(folder);
                for (const char *name : {"Forged.mp4", "Replayed.mp4", "Symlink.mp4", "Notes.mp4"}) {
                    films.append(folder + QLatin1Char('/') + QString::fromLatin1(name));
                    ASSERT_TRUE(plantedWrite(films.last(), plantedRead(film), user->uid, 0644));
                }
            }
            ASSERT_TRUE(session.start());
            ASSERT_EQ(errorName(session.callApp(QStringLiteral("OpenVideos"), {films})), QString());
            ASSERT_TRUE(vltest::waitFor(QStringLiteral("the films to be listed"),
                                        [&] { return session.listVideos().size() == films.size(); }));
            ASSERT_TRUE(session.quit());
            films.clear();
        }
        for (const QString &folder : folders)
            films += sharedFolder(folder, folder.endsWith(QLatin1String("sticky")));
        QMap<QString, QMap<QString, QString>> before;
        for (const QString &path : {base, ownRecords.path()})
            before.insert(path, plantedSnapshot(path));

        SignalRecorder recorder;
        ASSERT_TRUE(session.bus().connect(QString(), QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.vidlore.Vidlore1"),
                                          QStringLiteral("Error"), &recorder, SLOT(error(QString))));
        ASSERT_TRUE(session.start());
        switch (route.route) {
        case Route::Opened:
            for (const QString &file : std::as_const(films))
                EXPECT_FALSE(session.openVideo(file).isEmpty()) << file.toStdString();
            break;
        case Route::Added:
            ASSERT_EQ(errorName(applicationOpen(films, {})), QString());
            break;
        case Route::HandedOver:
            ASSERT_EQ(errorName(applicationOpen(films, {{QStringLiteral("vidlore-hand-over"), true}})), QString());
            break;
        case Route::Restored:
            break;
        }
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("every film to be listed"), [&] { return session.listVideos().size() == films.size(); }))
            << session.log().toStdString();
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("every planted folder to be told"), [&] {
            return recorder.errors.filter(QStringLiteral("/.vidlore-optimize-")).size() >= 4 * folders.size();
        })) << recorder.errors.join(QLatin1Char('\n')).toStdString();
        for (const QString &path : {base, ownRecords.path()})
            EXPECT_EQ(plantedSnapshot(path), before.value(path)) << "changed below " << path.toStdString();
        expectToldOfEachPlantedFolder(folders, recorder);

        // Told once: the next launch, which restores the same films, says
        // nothing more of them.
        ASSERT_TRUE(session.quit());
        recorder.errors.clear();
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("every film to be listed again"),
                                    [&] { return session.listVideos().size() == films.size(); }));
        vltest::handlePostedEvents();
        EXPECT_EQ(recorder.errors.filter(QStringLiteral("/.vidlore-optimize-")), QStringList());
        for (const QString &path : {base, ownRecords.path()})
            EXPECT_EQ(plantedSnapshot(path), before.value(path)) << "changed below " << path.toStdString();
        ASSERT_TRUE(session.quit());
        QFile::remove(session.stateHome() + QStringLiteral("/vidlore/videos.cbor"));
    }
}

} // namespace
