// The record of films an interrupted write-back left incomplete: each stays
// and is told until the film is whole or gone, whatever else is done meanwhile.
#include "StalledFsMount.h"
#include "TestSupport.h"

#include <VLMedia/files/VLFileSystemIdentity.h>
#include <VLMedia/files/VLIncompleteFilms.h>
#include <VLMedia/files/VLIncompleteFilmsLine.h>
#include <VLMedia/files/VLLeftoverCleanup.h>
#include <VLMedia/files/VLRecordOwner.h>
#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/files/VLWriteBackTrust.h>

#include <QCborMap>
#include <QCborValue>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool incompleteTestWrite(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The record of `film` (there now), its whole copy at `copy` of `copyBytes`.
VLIncompleteFilms::Film incompleteTestRecord(const QString &film, const QString &copy, const QByteArray &copyBytes)
{
    struct stat info = {};
    ::stat(QFile::encodeName(film).constData(), &info);
    VLIncompleteFilms::Film record;
    record.path = film;
    record.inode = uint64_t(info.st_ino);
    record.device = uint64_t(info.st_dev);
    record.fileSystem = VLFileSystemIdentity::of(QFileInfo(film).absolutePath());
    record.copy = copy;
    record.copySize = copyBytes.size();
    record.copyDigest = QCryptographicHash::hash(copyBytes, QCryptographicHash::Sha256);
    return record;
}

// `lines` as the record of incomplete films keeps them, each with its
// checksum (CRC-32).
QByteArray incompleteTestLines(const QList<QCborMap> &lines)
{
    QByteArray text;
    for (const QCborMap &line : lines) {
        const QByteArray body = line.toCborValue().toCbor().toBase64();
        quint32 crc = 0xffffffffu;
        for (const char byte : body) {
            crc ^= quint8(byte);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        text += body + " c=" + QByteArray::number(qulonglong(~crc), 16).rightJustified(8, '0') + '\n';
    }
    return text;
}

#ifdef VL_STALLED_FS_PATH
// The share at `point` (of `backing`) mounted again: numbered anew, on the
// device number it had. A share that names no place is known by that
// number alone, and another test's mount meanwhile may take it: mounted
// again until it is back.
bool remountOnItsDevice(std::unique_ptr<vltest::StalledFsMount> &share, const QString &backing, const QString &point)
{
    struct stat before = {};
    if (::stat(QFile::encodeName(point).constData(), &before) != 0)
        return false;
    for (int attempt = 0; attempt < 50; ++attempt) {
        share.reset();
        share = std::make_unique<vltest::StalledFsMount>(QStringList{QStringLiteral("--backing"), backing}, point);
        struct stat after = {};
        if (share->mounted() && ::stat(QFile::encodeName(point).constData(), &after) == 0 && after.st_dev == before.st_dev)
            return true;
        QThread::msleep(20);
    }
    return false;
}

// A film recorded incomplete on a share that numbers its files anew, with
// its whole copy beside it, the share then mounted again.
struct IncompleteNumberedAnew {
    QString point;
    QString film;
    QString copy;
    QString records;
    std::unique_ptr<vltest::StalledFsMount> share;
    // Back on its device number, which the film's record needs.
    bool remounted = false;
};

// In `folder`: the film "films/Film.mp4" on such a share, its folder of
// `mode`, its copy "Film-1.mp4", its record in "state".
void recordOnAShareNumberedAnew(const QString &folder, mode_t mode, IncompleteNumberedAnew &made)
{
    const QString backing = folder + QStringLiteral("/backing");
    const QByteArray copyBytes(1000, 'c');
    ASSERT_TRUE(incompleteTestWrite(backing + QStringLiteral("/films/Film.mp4"), QByteArray(1000, 'o')));
    ASSERT_TRUE(incompleteTestWrite(backing + QStringLiteral("/films/Film-1.mp4"), copyBytes));
    ASSERT_EQ(::chmod(QFile::encodeName(backing).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(backing + QStringLiteral("/films")).constData(), mode), 0);
    made.point = folder + QStringLiteral("/share");
    made.share = std::make_unique<vltest::StalledFsMount>(QStringList{QStringLiteral("--backing"), backing}, made.point);
    ASSERT_TRUE(made.share->mounted());
    made.film = made.point + QStringLiteral("/films/Film.mp4");
    made.copy = made.point + QStringLiteral("/films/Film-1.mp4");
    VLIncompleteFilms::Film record = incompleteTestRecord(made.film, made.copy, copyBytes);
    record.reason = VLIncompleteFilms::Reason::MaybeIncomplete;
    made.records = folder + QStringLiteral("/state/") + VLIncompleteFilms::fileName();
    ASSERT_TRUE(VLIncompleteFilms(made.records).open(record, {}));
    made.remounted = remountOnItsDevice(made.share, backing, made.point);
}
#endif

} // namespace

// Each case records a film as incomplete (its whole copy kept beside it),
// does what a user or another program does meanwhile, and looks twice, as
// two launches do: the record ends only when the film holds its copy whole
// or is gone from a drive that is there (or, for a film already gone when it
// was recorded, once its copy is taken); otherwise it is told at each look.
TEST(IncompleteFilmsTest, AFilmIsToldUntilItIsWholeOrGone)
{
    const QByteArray copyBytes(300000, 'c');
    const QByteArray damaged = QByteArray(100000, 'c') + QByteArray(200000, 'o');
    const struct {
        const char *what;
        bool there;
        std::function<void(const QString &film, const QString &copy)> meanwhile;
        bool settled;
    } cases[] = {
        {"nothing done", true, [](const QString &, const QString &) {}, false},
        {"an edit that leaves it incomplete",
         true,
         [](const QString &film, const QString &) {
             QFile file(film);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.seek(10));
             file.write("tag");
         },
         false},
        {"the copy written over it in place (cp)",
         true,
         [&](const QString &film, const QString &) {
             QFile file(film);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.write(copyBytes) == copyBytes.size());
         },
         true},
        {"the copy moved to its name", true,
         [](const QString &film, const QString &copy) { ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(film).constData()), 0); },
         true},
        {"deleted", true, [](const QString &film, const QString &) { ASSERT_TRUE(QFile::remove(film)); }, true},
        {"its copy deleted, the film left incomplete", true,
         [](const QString &, const QString &copy) { ASSERT_TRUE(QFile::remove(copy)); }, false},
        {"its folder gone (a drive away)",
         true,
         [](const QString &film, const QString &) { ASSERT_TRUE(QDir(QFileInfo(film).absolutePath()).removeRecursively()); },
         false},
        {"gone when recorded, nothing done since", false, [](const QString &, const QString &) {}, false},
        {"gone when recorded, its copy taken",
         false,
         [](const QString &, const QString &copy) { ASSERT_TRUE(QFile::rename(copy, copy + QStringLiteral(".taken"))); },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vltest::TempDir dir;
        const QString film = dir.path(QStringLiteral("videos/Film.mp4"));
        const QString copy = dir.path(QStringLiteral("videos/Film-1.mp4"));
        ASSERT_TRUE(incompleteTestWrite(film, damaged) && incompleteTestWrite(copy, copyBytes));
        VLIncompleteFilms films(dir.path(QStringLiteral("state/")) + VLIncompleteFilms::fileName());
        VLIncompleteFilms::Film record = incompleteTestRecord(film, copy, copyBytes);
        record.there = c.there;
        // Told once in a run of the program: each case says its own.
        record.message = QStringLiteral("%1 is incomplete (%2).").arg(film, QString::fromLatin1(c.what));
        if (!c.there) {
            ASSERT_TRUE(QFile::remove(film));
        }
        QStringList told;
        ASSERT_TRUE(films.open(record, [&](const QString &message) { told.append(message); }));
        EXPECT_EQ(told, QStringList{record.message});

        c.meanwhile(film, copy);
        for (int look = 0; look < 2; ++look)
            films.tellOpen([&](const QString &message) { told.append(message); });
        if (c.settled) {
            EXPECT_TRUE(films.films().isEmpty());
        } else {
            ASSERT_EQ(films.films().size(), 1);
            EXPECT_EQ(films.films().first().path, film);
        }
        // A record of this film is never told twice in one run, whether or
        // not its copy is still where it was kept.
        EXPECT_LE(told.filter(QStringLiteral("(%1)").arg(QString::fromLatin1(c.what))).size(), 2)
            << told.join(QLatin1Char('\n')).toStdString();
        // A new run of the program (another record store over the same
        // file) finds what stays open.
        EXPECT_EQ(VLIncompleteFilms(dir.path(QStringLiteral("state/")) + VLIncompleteFilms::fileName()).films().size(),
                  c.settled ? 0 : 1);
    }
}

// A film recorded again (a later interrupted write-back of it) keeps one
// record, the latest; a film whole once more (written whole by the program)
// is no longer recorded; a damaged line spoils no other record.
TEST(IncompleteFilmsTest, OneRecordPerFilmAndDamageSpoilsNoOther)
{
    vltest::TempDir dir;
    const QString file = dir.path(QStringLiteral("state/")) + VLIncompleteFilms::fileName();
    VLIncompleteFilms films(file);
    for (const char *name : {"One.mp4", "Two.mp4", "One.mp4"}) {
        VLIncompleteFilms::Film film;
        film.path = dir.path(QStringLiteral("videos/")) + QString::fromLatin1(name);
        film.inode = 7;
        film.copy = dir.path(QStringLiteral("videos/copy-%1.mp4").arg(films.films().size()));
        ASSERT_TRUE(films.open(film, {}));
    }
    ASSERT_EQ(films.films().size(), 2);
    EXPECT_TRUE(films.films().last().copy.endsWith(QLatin1String("copy-2.mp4")));

    QFile text(file);
    ASSERT_TRUE(text.open(QIODevice::ReadWrite));
    QByteArray bytes = text.readAll();
    bytes[10] = bytes[10] == 'A' ? 'B' : 'A';
    ASSERT_TRUE(text.seek(0) && text.write(bytes) == bytes.size());
    text.close();
    ASSERT_EQ(films.films().size(), 1) << "the damaged line is skipped, the other read";
    films.close(films.films().first().path, 7);
    EXPECT_TRUE(films.films().isEmpty());
}

// The film renamed in its folder (another user of a group folder may), a
// file at its name, or both, as the user or that other user leaves them:
// the record ends only once the file it was is gone from its folder and
// nothing another user put at its name could be hiding it, or a file at its
// name holds the copy whole. While it stays, each look tells where the file
// is now and where its copy is, in words made from the record's facts.
TEST(IncompleteFilmsTest, ARenamedFilmIsToldWhereItIsUntilItIsProvenGone)
{
    const QByteArray copyBytes(300000, 'c');
    const QByteArray damaged = QByteArray(100000, 'c') + QByteArray(200000, 'o');
    const uid_t another = 4242;
    const struct {
        const char *what;
        std::function<void(const QString &film)> meanwhile;
        bool settled;
        const char *toldName; // where the file it was is told to be now
        const char *opening = " is incomplete";
    } cases[] = {
        {"renamed in its folder", [](const QString &film) { ASSERT_TRUE(QFile::rename(film, film + QStringLiteral(".old"))); },
         false, ".old"},
        {"renamed by another user, who put a file of theirs at its name",
         [&](const QString &film) {
             ASSERT_TRUE(QFile::rename(film, film + QStringLiteral(".old")));
             ASSERT_TRUE(incompleteTestWrite(film, "theirs"));
             ASSERT_EQ(::chown(QFile::encodeName(film).constData(), another, another), 0);
         },
         false, ".old"},
        {"moved out of its folder, another user's file at its name",
         [&](const QString &film) {
             ASSERT_TRUE(QFile::rename(film, QFileInfo(film).absolutePath() + QStringLiteral("/../Film.mp4")));
             ASSERT_TRUE(incompleteTestWrite(film, "theirs"));
             ASSERT_EQ(::chown(QFile::encodeName(film).constData(), another, another), 0);
         },
         false, nullptr},
        {"replaced by a file of the user's own (moved over it)",
         [](const QString &film) {
             ASSERT_TRUE(incompleteTestWrite(film + QStringLiteral(".new"), "another film"));
             ASSERT_EQ(::rename(QFile::encodeName(film + QStringLiteral(".new")).constData(), QFile::encodeName(film).constData()), 0);
         },
         true, nullptr},
        {"renamed, the copy put at its name: the old name still holds the half-written file",
         [&](const QString &film) {
             ASSERT_TRUE(QFile::rename(film, film + QStringLiteral(".old")));
             ASSERT_TRUE(incompleteTestWrite(film, copyBytes));
         },
         false, ".old, which does not play whole", " holds its whole optimized copy now"},
        {"renamed, the copy put at its name and written into the old name too",
         [&](const QString &film) {
             ASSERT_TRUE(QFile::rename(film, film + QStringLiteral(".old")));
             ASSERT_TRUE(incompleteTestWrite(film, copyBytes) && incompleteTestWrite(film + QStringLiteral(".old"), copyBytes));
         },
         true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vltest::TempDir dir;
        const QString film = dir.path(QStringLiteral("videos/Film.mp4"));
        const QString copy = dir.path(QStringLiteral("videos/Film-1.mp4"));
        ASSERT_TRUE(incompleteTestWrite(film, damaged) && incompleteTestWrite(copy, copyBytes));
        const QString records = dir.path(QStringLiteral("state/")) + VLIncompleteFilms::fileName();
        VLIncompleteFilms::Film record = incompleteTestRecord(film, copy, copyBytes);
        record.reason = VLIncompleteFilms::Reason::Incomplete;
        record.message = QStringLiteral("told when recorded");
        ASSERT_TRUE(VLIncompleteFilms(records).open(record, {}));
        c.meanwhile(film);
        // Two launches: each its own run of the program.
        for (int launch = 1; launch <= 2; ++launch) {
            QStringList told;
            VLIncompleteFilms(records).tellOpen([&](const QString &message) { told.append(message); });
            if (c.settled) {
                EXPECT_TRUE(told.filter(film).isEmpty()) << told.join(QLatin1Char('\n')).toStdString();
                continue;
            }
            // Told in one run once; a new run tells it again. The test's
            // process is one run: the told key differs only by the copy.
            if (launch == 2)
                break;
            ASSERT_EQ(told.size(), 1);
            EXPECT_TRUE(told.first().startsWith(film + QString::fromLatin1(c.opening))) << told.first().toStdString();
            if (QByteArrayView(c.opening) == " is incomplete") {
                EXPECT_TRUE(told.first().contains(QStringLiteral("The whole optimized copy is kept as ") + copy));
            }
            EXPECT_FALSE(told.first().contains(QStringLiteral("told when recorded")));
            if (c.toldName) {
                const QString where = film + QString::fromLatin1(c.toldName);
                EXPECT_TRUE(told.first().contains(where.endsWith(QLatin1String("whole")) ? where : where + QStringLiteral(" now")))
                    << told.first().toStdString();
            }
        }
        EXPECT_EQ(VLIncompleteFilms(records).films().size(), c.settled ? 0 : 1);
    }
}

// A film with a second name: the first notice names it; the whole copy
// moved over the film's name leaves that name half-written, so the record
// stays and tells it until it too is whole or deleted.
// A film another user moved, with all its names, out of a folder others may
// write is not proven gone: told at each launch as moved or removed by
// someone, with where its copy is, until the copy is taken.
TEST(IncompleteFilmsTest, EveryNameOfTheFileIsToldAndAFilmOthersMayHaveMovedIsNotGone)
{
    const QByteArray copyBytes(300000, 'c');
    const QByteArray damaged = QByteArray(100000, 'c') + QByteArray(200000, 'o');
    const struct {
        const char *what;
        mode_t folderMode;
        std::function<void(const QString &film, const QString &second, const QString &copy)> meanwhile;
        const char *told; // what each launch tells of it
        std::function<void(const QString &film, const QString &second, const QString &copy)> settle;
    } cases[] = {
        {"the copy moved over its name, its second name left", 0755,
         [](const QString &film, const QString &, const QString &copy) {
             ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(film).constData()), 0);
         },
         "holds its whole optimized copy now, but the half-written file it was is still at ",
         [](const QString &, const QString &second, const QString &) { ASSERT_TRUE(QFile::remove(second)); }},
        {"moved with both names into a sub-folder of a folder others may write", 0777,
         [](const QString &film, const QString &second, const QString &) {
             const QString sub = QFileInfo(film).absolutePath() + QStringLiteral("/theirs/");
             ASSERT_TRUE(QDir().mkpath(sub));
             ASSERT_TRUE(QFile::rename(film, sub + QFileInfo(film).fileName()));
             ASSERT_TRUE(QFile::rename(second, sub + QFileInfo(second).fileName()));
         },
         "It is not in its folder any more: someone moved or removed it",
         [](const QString &, const QString &, const QString &copy) { ASSERT_TRUE(QFile::remove(copy)); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vltest::TempDir dir;
        const QString film = dir.path(QStringLiteral("videos/Film.mp4"));
        const QString second = dir.path(QStringLiteral("videos/Film (second name).mp4"));
        const QString copy = dir.path(QStringLiteral("videos/Film-1.mp4"));
        ASSERT_TRUE(incompleteTestWrite(film, damaged) && incompleteTestWrite(copy, copyBytes));
        ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(second).constData()), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(film).absolutePath()).constData(), c.folderMode), 0);
        const QString records = dir.path(QStringLiteral("state/")) + VLIncompleteFilms::fileName();
        VLIncompleteFilms::Film record = incompleteTestRecord(film, copy, copyBytes);
        record.reason = VLIncompleteFilms::Reason::MaybeIncomplete;
        record.message = QStringLiteral("%1 may be incomplete (%2).").arg(film, QString::fromLatin1(c.what));
        QStringList told;
        ASSERT_TRUE(VLIncompleteFilms(records).open(record, [&](const QString &message) { told.append(message); }));
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told.first().contains(second)) << told.first().toStdString();
        c.meanwhile(film, second, copy);
        for (int launch = 1; launch <= 2; ++launch) {
            told.clear();
            VLIncompleteFilms(records).tellOpen([&](const QString &message) { told.append(message); });
            EXPECT_EQ(VLIncompleteFilms(records).films().size(), 1);
            if (launch == 1) {
                ASSERT_EQ(told.size(), 1);
                EXPECT_TRUE(told.first().contains(QString::fromLatin1(c.told))) << told.first().toStdString();
                if (c.folderMode == 0755)
                    EXPECT_TRUE(told.first().contains(second)) << told.first().toStdString();
                else
                    EXPECT_TRUE(told.first().contains(copy)) << told.first().toStdString();
            }
        }
        c.settle(film, second, copy);
        VLIncompleteFilms(records).tellOpen({});
        EXPECT_TRUE(VLIncompleteFilms(records).films().isEmpty());
    }
}

// What a write-back notes when it begins (its copy's size and SHA-256) is
// never told, and proves a film whole by its content where nothing else of
// the write-back is left: a film recorded incomplete then (its hidden folder
// gone, the state folder put back from a backup made while it ran) is not
// told if it holds the copy, and is told until it does if it does not.
TEST(IncompleteFilmsTest, AWriteBacksNoteProvesItsFilmWholeByContent)
{
    const QByteArray copyBytes(300000, 'c');
    const QByteArray damaged = QByteArray(100000, 'c') + QByteArray(200000, 'o');
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "the film finished" : "the film half-written");
        vltest::TempDir dir;
        const QString film = dir.path(QStringLiteral("videos/Film.mp4"));
        ASSERT_TRUE(incompleteTestWrite(film, whole ? copyBytes : damaged));
        const QString records = dir.path(QStringLiteral("state/")) + VLIncompleteFilms::fileName();
        VLIncompleteFilms::Film note = incompleteTestRecord(film, dir.path(QStringLiteral("videos/.hidden/Film.mp4")), copyBytes);
        VLIncompleteFilms(records).noteWriteBack(note);
        EXPECT_TRUE(VLIncompleteFilms(records).films().isEmpty()) << "a note is no open record";

        // Its hidden folder gone: the record knows no copy but the note's digest.
        QStringList told;
        VLIncompleteFilms::Film record = incompleteTestRecord(film, {}, {});
        record.copySize = -1;
        record.copyDigest.clear();
        record.reason = VLIncompleteFilms::Reason::FolderMissing;
        ASSERT_TRUE(VLIncompleteFilms(records).open(record, [&](const QString &message) { told.append(message); }));
        EXPECT_EQ(told.size(), whole ? 0 : 1);
        EXPECT_EQ(VLIncompleteFilms(records).films().size(), whole ? 0 : 1);
        if (!whole) {
            // Made whole in place: the next look settles it by its content.
            QFile file(film);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::ExistingOnly) && file.write(copyBytes) == copyBytes.size());
            file.close();
            VLIncompleteFilms(records).tellOpen({});
            EXPECT_TRUE(VLIncompleteFilms(records).films().isEmpty());
        }
        // The note goes with the film made whole.
        told.clear();
        VLIncompleteFilms(records).tellOpen([&](const QString &message) { told.append(message); });
        EXPECT_TRUE(told.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(records)) << "no note is left behind";
    }
}

// A film gone from its folder is proven gone only by the folder it was
// recorded in: a folder put at its name since (the user's own folder renamed
// away and a new one made; another user of the parent renaming it away and
// putting a link to another folder of the user's there) shows nothing of
// where the film went, nor that its kept copy was taken. Where the folder it
// was in is found beside, the film and its copy are told there, and the copy
// put at the film's name there settles it.
TEST(IncompleteFilmsTest, OnlyTheFolderTheFilmWasRecordedInProvesItGone)
{
    enum class Meanwhile {
        Deleted,
        FolderRenamedAndMadeAgain,
        LinkAtTheFolder,
        FolderMovedElsewhere,
        CopyPutAtItsNameThere,
        // Its drive unplugged: the folder is gone from a mount point left
        // empty, which is no folder of the film's drive.
        DriveAway,
    };
    struct Case {
        Meanwhile meanwhile;
        // What the first look tells (empty: settled), in the test's folder.
        QStringList told;
        QStringList notTold = {};
    };
    const QString found = QStringLiteral("films.moved/Film.mp4 may be incomplete");
    const QString copyThere = QStringLiteral("kept as %1/films.moved/Film-1.mp4.");
    const QList<Case> cases = {
        {Meanwhile::Deleted, {}},
        {Meanwhile::FolderRenamedAndMadeAgain, {QStringLiteral("/films was renamed to "), found, copyThere}},
        {Meanwhile::LinkAtTheFolder, {QStringLiteral("/films was renamed to "), found, copyThere}},
        {Meanwhile::FolderMovedElsewhere, {QStringLiteral("/films/Film.mp4 may be incomplete"), QStringLiteral("not found beside it")}},
        {Meanwhile::CopyPutAtItsNameThere, {}},
        {Meanwhile::DriveAway,
         {QStringLiteral("/films/Film.mp4 may be incomplete"), QStringLiteral("kept as %1/films/Film-1.mp4")},
         {QStringLiteral("renamed"), QStringLiteral("not found beside it")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.meanwhile));
        vltest::TempDir dir;
        const QByteArray copyBytes(1000, 'c');
        const QString folder = dir.path(QStringLiteral("films"));
        const QString moved = dir.path(QStringLiteral("films.moved"));
        const QString film = folder + QStringLiteral("/Film.mp4");
        const QString copy = folder + QStringLiteral("/Film-1.mp4");
        ASSERT_TRUE(incompleteTestWrite(film, QByteArray(1000, 'o')));
        ASSERT_TRUE(incompleteTestWrite(copy, copyBytes));
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        const QString records = dir.path(QStringLiteral("state/")) + VLIncompleteFilms::fileName();
        VLIncompleteFilms::Film record = incompleteTestRecord(film, copy, copyBytes);
        record.reason = VLIncompleteFilms::Reason::MaybeIncomplete;
        QStringList told;
        // Recorded as on a drive not mounted now, it is told at once (and
        // then once in this process, as at each launch).
        if (c.meanwhile == Meanwhile::DriveAway) {
            record.fileSystem = QStringLiteral("a drive not mounted now");
            record.device = 1;
        }
        const VLIncompleteFilms::Tell toldAtOnce = [&](const QString &message) { told.append(message); };
        ASSERT_TRUE(VLIncompleteFilms(records).open(record, c.meanwhile == Meanwhile::DriveAway ? toldAtOnce
                                                                                                  : VLIncompleteFilms::Tell()));
        switch (c.meanwhile) {
        case Meanwhile::Deleted:
            ASSERT_TRUE(QFile::remove(film));
            break;
        case Meanwhile::FolderRenamedAndMadeAgain:
        case Meanwhile::CopyPutAtItsNameThere:
            ASSERT_TRUE(QDir().rename(folder, moved));
            ASSERT_TRUE(QDir().mkpath(folder));
            if (c.meanwhile == Meanwhile::CopyPutAtItsNameThere) {
                ASSERT_EQ(::rename(QFile::encodeName(moved + QStringLiteral("/Film-1.mp4")).constData(),
                                   QFile::encodeName(moved + QStringLiteral("/Film.mp4")).constData()),
                          0);
            }
            break;
        case Meanwhile::LinkAtTheFolder:
            ASSERT_TRUE(QDir().rename(folder, moved));
            ASSERT_TRUE(QDir().mkpath(dir.path(QStringLiteral("private"))));
            ASSERT_TRUE(QFile::link(dir.path(QStringLiteral("private")), folder));
            break;
        case Meanwhile::DriveAway:
        case Meanwhile::FolderMovedElsewhere:
            ASSERT_TRUE(QDir().mkpath(dir.path(QStringLiteral("elsewhere"))));
            ASSERT_TRUE(QDir().rename(folder, dir.path(QStringLiteral("elsewhere/films"))));
            break;
        }
        for (int launch = 1; launch <= 2; ++launch) {
            SCOPED_TRACE(launch);
            VLIncompleteFilms(records).tellOpen([&](const QString &message) { told.append(message); });
            EXPECT_EQ(VLIncompleteFilms(records).films().size(), c.told.isEmpty() ? 0 : 1);
        }
        // Told once in this process: each launch of the program tells it.
        ASSERT_EQ(told.size(), c.told.isEmpty() ? 0 : 1) << told.join(QLatin1Char('\n')).toStdString();
        for (const QString &part : c.told)
            EXPECT_TRUE(told.first().contains(part.contains(QLatin1String("%1")) ? part.arg(dir.root()) : part))
                << told.first().toStdString() << "\n lacks: " << part.toStdString();
        for (const QString &part : c.notTold)
            EXPECT_FALSE(told.first().contains(part)) << told.first().toStdString() << "\n says: " << part.toStdString();
    }
}

#ifdef VL_STALLED_FS_PATH
// The cases on a share of stalled-fs, which stops answering or numbers its
// files anew as it is mounted: each in a folder of its own.
class IncompleteFilmsOnAShareTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
            GTEST_SKIP() << "mounting a FUSE file system needs root and /dev/fuse";
    }

    // Runs `body` on a film recorded on a share that numbers its files anew
    // (recordOnAShareNumberedAnew), in a folder only the user can change
    // (`closed`), then in a group folder.
    void onEachFolderOfAShareNumberedAnew(const std::function<void(bool closed, const IncompleteNumberedAnew &made)> &body)
    {
        for (const mode_t mode : {mode_t(0755), mode_t(02775)}) {
            const bool closed = mode == 0755;
            SCOPED_TRACE(closed ? "a folder only the user can change" : "a group folder");
            IncompleteNumberedAnew made;
            ASSERT_NO_FATAL_FAILURE(recordOnAShareNumberedAnew(dir.path(QString::number(mode, 8)), mode, made));
            if (!made.remounted)
                GTEST_SKIP() << "other mounts kept taking the share's device number";
            ASSERT_NO_FATAL_FAILURE(body(closed, made));
        }
    }

    vltest::TempDir dir;
};

// A launch that waits out another program's claim on the state folder tells
// at once, from the records alone: each film recorded incomplete, and each
// write-back the journal lists whose program this machine cannot judge
// (another machine id: it may still write it), with where its whole copy
// is; nothing on the films' drives is asked. What it told is not told again
// at its end. A write-back of this machine's program that ended, or a line
// that names no optimiser's copy, is not told from the journal: the
// clean-up decides those once the program may act.
TEST(IncompleteFilmsTest, ALaunchWaitingForItsClaimTellsFromTheRecordsAtOnce)
{
    vltest::TempDir dir;
    const QString film = dir.path(QStringLiteral("films/Film.mp4"));
    const QString copy = dir.path(QStringLiteral("films/.vidlore-optimize-Ab12Cd/Film.mp4"));
    ASSERT_TRUE(incompleteTestWrite(film, QByteArray(1000, 'd')));
    const QString recorded = dir.path(QStringLiteral("films/Recorded.mp4"));
    ASSERT_TRUE(incompleteTestWrite(recorded, QByteArray(1000, 'd')));
    VLIncompleteFilms::Film record = incompleteTestRecord(recorded, dir.path(QStringLiteral("films/Recorded-1.mp4")),
                                                          QByteArray(5, 'c'));
    record.reason = VLIncompleteFilms::Reason::Incomplete;
    const QString records = dir.path(QStringLiteral("state/")) + VLIncompleteFilms::fileName();
    ASSERT_TRUE(incompleteTestWrite(records, VLIncompleteFilmsLine::encode(record)));
    const QByteArray copyName = QFile::encodeName(copy).toPercentEncoding();
    const QByteArray filmName = QFile::encodeName(film).toPercentEncoding();
    const QByteArray ended = QByteArray::number(qint64(::getpid())) + ":1:" + VLRecordOwner::thisMachine().toLatin1() + ':'
                             + VLRecordOwner::thisBoot().toLatin1();
    const QString journal = dir.path(QStringLiteral("state/temporaries.journal"));
    ASSERT_TRUE(incompleteTestWrite(
        journal, "+ w 4242:7:0123456789abcdef0123456789abcdef:aaaaaaaa-0000-4000-8000-00000000000a " + copyName + ' '
                     + filmName + " 1000 dev=1 ino=2 orig=1000\n"
                     + "+ w " + ended + ' ' + copyName + ".ended " + filmName + ".ended 1000 dev=1 ino=3 orig=1000\n"
                     + "+ w 4243:7:0123456789abcdef0123456789abcdef:aaaaaaaa-0000-4000-8000-00000000000a %2Fetc%2Fpasswd "
                     + filmName + " 1000 dev=1 ino=4 orig=1000\n"));
    QStringList told;
    const VLIncompleteFilms::Tell tell = [&](const QString &message) { told.append(message); };
    VLIncompleteFilms(records).tellBeforeLook(tell, journal);
    ASSERT_EQ(told.size(), 2) << told.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(told.first().startsWith(film + QStringLiteral(" is being written back, or was, by Vidlore"))
                && told.first().contains(QStringLiteral("under another machine id (machine 0123456789abcdef"))
                && told.first().contains(copy))
        << told.first().toStdString();
    EXPECT_TRUE(told.last().startsWith(recorded + QStringLiteral(" is incomplete"))
                && told.last().contains(QStringLiteral("has not looked at it yet")) && told.last().contains(record.copy))
        << told.last().toStdString();
    // The program ends before its look: nothing is told twice.
    VLIncompleteFilms(records).tellUntold(tell, journal);
    EXPECT_EQ(told.size(), 2) << told.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(VLIncompleteFilms(records).films().size(), 1) << "the record stays for the look";
    // Its look, once the claim is waited out, tells only what it adds (its
    // kept copy is not where the record says), once.
    for (int look = 1; look <= 2; ++look)
        VLIncompleteFilms(records).tellOpen(tell);
    ASSERT_EQ(told.size(), 3) << told.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(told.last().startsWith(recorded + QStringLiteral(" now: Its whole optimized copy was kept at ") + record.copy
                                       + QStringLiteral(", and is not there any more.")))
        << told.last().toStdString();
    EXPECT_FALSE(told.last().contains(QStringLiteral("interrupted"))) << "the reason is told once";
    // Its copy back where the record says: a look adds nothing.
    ASSERT_TRUE(incompleteTestWrite(record.copy, QByteArray(5, 'c')));
    const VLIncompleteFilms::Film kept = VLIncompleteFilms(records).films().value(0);
    const QString records2 = dir.path(QStringLiteral("state2/")) + VLIncompleteFilms::fileName();
    ASSERT_TRUE(incompleteTestWrite(records2, VLIncompleteFilmsLine::encode(kept)));
    VLIncompleteFilms(records2).tellBeforeLook(tell, {});
    ASSERT_EQ(told.size(), 4) << told.join(QLatin1Char('\n')).toStdString();
    VLIncompleteFilms(records2).tellOpen(tell);
    EXPECT_EQ(told.size(), 4) << told.join(QLatin1Char('\n')).toStdString();
}

// Proving a film whole by its content reads it whole: on a share that stalls
// part-way through the film (its first byte answers, so the drive looks
// there), neither a launch's look nor a film recorded waits on that read past
// its deadline. The film stays told (nothing is proven), and once the share
// answers a later look proves it whole.
TEST_F(IncompleteFilmsOnAShareTest, AFilmReadWholeOnAStalledShareHoldsNoLookPastItsDeadline)
{
    const QByteArray copyBytes(3000000, 'c');
    const QString content = dir.path(QStringLiteral("content.mp4"));
    ASSERT_TRUE(incompleteTestWrite(content, copyBytes));
    vltest::StalledFsMount share({QStringLiteral("--stall"), QStringLiteral("read"), QStringLiteral("--answer-first"),
                                  QStringLiteral("4096"), QStringLiteral("--content"), content},
                                 dir.path(QStringLiteral("share")), {QStringLiteral("Film.mp4")});
    ASSERT_TRUE(share.mounted());
    const QString film = share.mountPoint() + QStringLiteral("/Film.mp4");
    const QString records = dir.path(QStringLiteral("state/")) + VLIncompleteFilms::fileName();
    VLIncompleteFilms::Film record = incompleteTestRecord(film, dir.path(QStringLiteral("kept/Film-1.mp4")), copyBytes);
    record.reason = VLIncompleteFilms::Reason::MaybeIncomplete;
    // Recorded, then looked at by a launch: each returns though the read
    // is held (a test left waiting here is the fault), and tells the film.
    for (const bool launch : {false, true}) {
        SCOPED_TRACE(launch ? "a launch's look" : "recorded");
        QStringList told;
        auto look = std::async(std::launch::async, [&] {
            if (launch)
                VLIncompleteFilms(records).tellOpen([&](const QString &message) { told.append(message); });
            else
                VLIncompleteFilms(records).open(record, [&](const QString &message) { told.append(message); });
        });
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the look to give up the held read"), [&] {
            return look.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
        }));
        EXPECT_EQ(told.size(), launch ? 0 : 1) << "told once in a run";
        ASSERT_EQ(VLIncompleteFilms(records).films().size(), 1) << "a proof not read in time proves nothing";
        EXPECT_TRUE(VLIncompleteFilms(records).films().constFirst().lookedAt.isEmpty())
            << "a read not finished is not taken as the film not whole";
    }
    share.release();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the film to be proven whole once the share answers"), [&] {
        VLIncompleteFilms(records).tellOpen({});
        return VLIncompleteFilms(records).films().isEmpty();
    }));
}

// A run that ends while its look at the records is held by a share that does
// not answer (a launch quit at once), or before any look read them, tells
// each film it has not told from its record alone: at once, nothing asked of
// the share, the record kept for the next launch. What the run told already
// (recorded now, or looked at) is not told again; a run that does not tell
// the records (another process holds the state folder) tells nothing.
TEST_F(IncompleteFilmsOnAShareTest, AFilmNotToldByTheEndOfARunIsToldFromItsRecordAlone)
{
    vltest::StalledFsMount share({QStringLiteral("--stall"), QStringLiteral("stat,open,read")}, dir.path(QStringLiteral("share")),
                                 {QStringLiteral("Film.mp4"), QStringLiteral("1000")});
    ASSERT_TRUE(share.mounted());
    // Its root answers: the film's record is made from it alone.
    struct stat root = {};
    ASSERT_EQ(::stat(QFile::encodeName(share.mountPoint()).constData(), &root), 0);
    VLIncompleteFilms::Film stalled;
    stalled.path = share.mountPoint() + QStringLiteral("/Film.mp4");
    stalled.device = uint64_t(root.st_dev);
    stalled.inode = 2;
    stalled.copy = dir.path(QStringLiteral("kept/Film-1.mp4"));
    stalled.reason = VLIncompleteFilms::Reason::Incomplete;
    const QByteArray copyBytes(1000, 'c');
    ASSERT_TRUE(incompleteTestWrite(stalled.copy, copyBytes));
    const QString local = dir.path(QStringLiteral("films/Local.mp4"));
    ASSERT_TRUE(incompleteTestWrite(local, QByteArray(1000, 'd')));
    VLIncompleteFilms::Film told = incompleteTestRecord(local, dir.path(QStringLiteral("films/Local-1.mp4")), copyBytes);
    told.reason = VLIncompleteFilms::Reason::MaybeIncomplete;
    const auto recordsIn = [&](const QString &name) {
        const QString records = dir.path(name + QLatin1Char('/')) + VLIncompleteFilms::fileName();
        EXPECT_TRUE(incompleteTestWrite(records, VLIncompleteFilmsLine::encode(stalled)));
        return records;
    };
    const auto tellUntold = [](const QString &records) {
        QStringList said;
        QElapsedTimer timer;
        timer.start();
        VLIncompleteFilms(records).tellUntold([&](const QString &message) { said.append(message); });
        EXPECT_LT(timer.elapsed(), 2000) << "nothing is asked of the share";
        return said;
    };
    const auto toldFromRecord = [&](const QStringList &said, const char *why) {
        return said.size() == 1 && said.first().contains(stalled.path) && said.first().contains(stalled.copy)
               && said.first().contains(QLatin1String(why));
    };

    {
        SCOPED_TRACE("the run ends while its look is held by the share");
        const QString records = recordsIn(QStringLiteral("held"));
        VLIncompleteFilms(records).expectTelling();
        QStringList looked;
        auto look = std::async(std::launch::async, [&] {
            VLIncompleteFilms(records).tellOpen([&](const QString &message) { looked.append(message); });
        });
        QByteArray said;
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the look to be held by the share"), [&] {
            share.process().waitForReadyRead(20);
            said += share.process().readAllStandardOutput();
            return said.contains("stalled");
        }));
        const QStringList atEnd = tellUntold(records);
        EXPECT_TRUE(toldFromRecord(atEnd, "did not answer in time")) << atEnd.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(tellUntold(records).isEmpty()) << "told once in a run";
        look.wait();
        EXPECT_EQ(VLIncompleteFilms(records).films().size(), 1) << "the record stays for the next launch";
    }
    {
        SCOPED_TRACE("a film on a drive that answers, queued behind one a share holds");
        // A share of its own: the one above has let its film's look go.
        vltest::StalledFsMount other({QStringLiteral("--stall"), QStringLiteral("stat,open,read")},
                                     dir.path(QStringLiteral("other")), {QStringLiteral("Film.mp4"), QStringLiteral("1000")});
        ASSERT_TRUE(other.mounted());
        struct stat otherRoot = {};
        ASSERT_EQ(::stat(QFile::encodeName(other.mountPoint()).constData(), &otherRoot), 0);
        VLIncompleteFilms::Film first = stalled;
        first.path = other.mountPoint() + QStringLiteral("/Film.mp4");
        first.device = uint64_t(otherRoot.st_dev);
        const QString records = dir.path(QStringLiteral("queued/")) + VLIncompleteFilms::fileName();
        ASSERT_TRUE(incompleteTestWrite(records, VLIncompleteFilmsLine::encode(first) + VLIncompleteFilmsLine::encode(told)));
        VLIncompleteFilms(records).expectTelling();
        auto look = std::async(std::launch::async, [&] { VLIncompleteFilms(records).tellOpen({}); });
        QByteArray said;
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the look to be held by the share"), [&] {
            other.process().waitForReadyRead(20);
            said += other.process().readAllStandardOutput();
            return said.contains("stalled");
        }));
        const QStringList atEnd = tellUntold(records);
        ASSERT_EQ(atEnd.size(), 2) << atEnd.join(QLatin1Char('\n')).toStdString();
        const QString &held = atEnd.at(0).contains(first.path) ? atEnd.at(0) : atEnd.at(1);
        const QString &queued = atEnd.at(0).contains(first.path) ? atEnd.at(1) : atEnd.at(0);
        EXPECT_TRUE(held.contains(QLatin1String("did not answer in time"))) << held.toStdString();
        EXPECT_TRUE(queued.contains(local) && queued.contains(QLatin1String("the looks before it wait for drives")))
            << "its own drive was never asked: " << queued.toStdString();
        other.release();
        look.wait();
    }
    {
        SCOPED_TRACE("the run ends before any look read the records");
        const QString records = recordsIn(QStringLiteral("unread"));
        // Recorded in this run, and told then: not told again.
        ASSERT_TRUE(VLIncompleteFilms(records).open(told, {}));
        VLIncompleteFilms(records).expectTelling();
        const QStringList atEnd = tellUntold(records);
        EXPECT_TRUE(toldFromRecord(atEnd, "or Vidlore ended first")) << atEnd.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(VLIncompleteFilms(records).films().size(), 2);
    }
    {
        SCOPED_TRACE("a run that does not tell the records");
        const QString records = recordsIn(QStringLiteral("not-ours"));
        EXPECT_TRUE(tellUntold(records).isEmpty());
    }
    share.release();
}

// While a look at the records reads a film on a share that stalls part-way
// through it (until the proof's deadline), the look at the folder of another
// film being opened goes on: nothing it needs is held across that read.
TEST_F(IncompleteFilmsOnAShareTest, AProofHeldOnAStalledShareHoldsNoOpeningOfAnotherFilm)
{
    const QByteArray copyBytes(3000000, 'c');
    const QString content = dir.path(QStringLiteral("content.mp4"));
    ASSERT_TRUE(incompleteTestWrite(content, copyBytes));
    vltest::StalledFsMount share({QStringLiteral("--stall"), QStringLiteral("read"), QStringLiteral("--answer-first"),
                                  QStringLiteral("4096"), QStringLiteral("--content"), content},
                                 dir.path(QStringLiteral("share")), {QStringLiteral("Film.mp4")});
    ASSERT_TRUE(share.mounted());
    const QString state = dir.path(QStringLiteral("state"));
    QDir().mkpath(state);
    const auto journal = std::make_shared<VLTemporaryFileJournal>(state + QStringLiteral("/temporaries.journal"),
                                                                  VLWriteBackTrust::inFolder(state));
    // Written as a launch kept it: recording it here would read the film.
    VLIncompleteFilms::Film record = incompleteTestRecord(share.mountPoint() + QStringLiteral("/Film.mp4"),
                                                          dir.path(QStringLiteral("kept/Film-1.mp4")), copyBytes);
    const QCborMap line{{QStringLiteral("path"), record.path},      {QStringLiteral("fs"), record.fileSystem},
                        {QStringLiteral("dev"), qint64(record.device)}, {QStringLiteral("ino"), qint64(record.inode)},
                        {QStringLiteral("there"), true},            {QStringLiteral("copy"), record.copy},
                        {QStringLiteral("size"), qint64(record.copySize)}, {QStringLiteral("sha"), record.copyDigest},
                        {QStringLiteral("why"), QStringLiteral("maybe")}};
    ASSERT_TRUE(incompleteTestWrite(state + QLatin1Char('/') + VLIncompleteFilms::fileName(), incompleteTestLines({line})));
    const QString opened = dir.path(QStringLiteral("local"));
    QDir().mkpath(opened);
    auto look = std::async(std::launch::async, [&] { VLLeftoverCleanup::run(*journal, {}, [](const QString &) {}); });
    QByteArray said;
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the look to be held reading the film"), [&] {
        share.process().waitForReadyRead(20);
        said += share.process().readAllStandardOutput();
        return said.contains("stalled");
    }));
    auto opening = std::async(std::launch::async,
                              [&] { VLLeftoverCleanup::meetFolder(*journal, opened, {}, [](const QString &) {}); });
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the opening's look at its folder"), [&] {
        return opening.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
    }));
    EXPECT_NE(look.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the opening went on only once the look had given up the film on the stalled share";
    share.release();
    look.wait();
}

// A FUSE share (as sshfs) numbers its files as they are looked up: mounted
// again at the same place, the film at its name has another number, and its
// second name never had the film's. Neither proves it gone: it stays told at
// every launch (its other names said to be unfindable), until the file at
// its name holds its whole copy.
TEST_F(IncompleteFilmsOnAShareTest, AFilmOnAShareThatNumbersItsFilesAnewIsToldUntilItsContentIsWhole)
{
    const QString backing = dir.path(QStringLiteral("backing"));
    const QByteArray copyBytes(1000, 'c');
    ASSERT_TRUE(incompleteTestWrite(backing + QStringLiteral("/films/Film.mp4"), QByteArray(1000, 'o')));
    ASSERT_TRUE(incompleteTestWrite(backing + QStringLiteral("/films/Other.mp4"), QByteArray(10, 'x')));
    ASSERT_TRUE(incompleteTestWrite(backing + QStringLiteral("/films/Film-1.mp4"), copyBytes));
    ASSERT_EQ(::link(QFile::encodeName(backing + QStringLiteral("/films/Film.mp4")).constData(),
                     QFile::encodeName(backing + QStringLiteral("/films/Film.second.mp4")).constData()),
              0);
    const QString point = dir.path(QStringLiteral("share"));
    const QString film = point + QStringLiteral("/films/Film.mp4");
    const QString records = dir.path(QStringLiteral("state/")) + VLIncompleteFilms::fileName();
    auto share = std::make_unique<vltest::StalledFsMount>(QStringList{QStringLiteral("--backing"), backing}, point);
    ASSERT_TRUE(share->mounted());
    // Looked up first, so that the film is numbered after it.
    ASSERT_TRUE(QFileInfo::exists(point + QStringLiteral("/films/Other.mp4")));
    VLIncompleteFilms::Film record = incompleteTestRecord(film, point + QStringLiteral("/films/Film-1.mp4"), copyBytes);
    record.reason = VLIncompleteFilms::Reason::MaybeIncomplete;
    // As its write-back's clean-up words it; a launch tells it from its facts.
    record.message = film + QStringLiteral(" may be incomplete (recorded).");
    QStringList told;
    ASSERT_TRUE(VLIncompleteFilms(records).open(record, [&](const QString &message) { told.append(message); }));
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().contains(QStringLiteral("numbers its files anew each time it is mounted")))
        << told.first().toStdString();
    EXPECT_TRUE(told.first().contains(QStringLiteral("nor find its other names"))) << told.first().toStdString();
    if (!remountOnItsDevice(share, backing, point))
        GTEST_SKIP() << "other mounts kept taking the share's device number";
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(film).constData(), &info), 0);
    ASSERT_NE(uint64_t(info.st_ino), record.inode) << "the share numbered the film as before: nothing is shown";
    // The record stays at every launch (in this process it is told once).
    for (int launch = 1; launch <= 2; ++launch) {
        SCOPED_TRACE(launch);
        VLIncompleteFilms(records).tellOpen({});
        EXPECT_EQ(VLIncompleteFilms(records).films().size(), 1) << "a number missing proves nothing";
    }
    // The user puts the whole copy at its name: proven by its content.
    ASSERT_EQ(::rename(QFile::encodeName(point + QStringLiteral("/films/Film-1.mp4")).constData(),
                       QFile::encodeName(film).constData()),
              0);
    // A launch that finds the drive slow to answer (a loaded machine) leaves
    // it to the next: one that it answers settles the film.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("a launch to settle the film"), [&] {
        VLIncompleteFilms(records).tellOpen({});
        return VLIncompleteFilms(records).films().isEmpty();
    }));
}

// On such a share, the film's name and its kept copy both gone: from a
// folder only this user can change (theirs, closed to others, in a folder
// closed to others), they removed both: told once, then no more. Where others
// may change it, who did cannot be told: told at every launch, with what
// ends it.
TEST_F(IncompleteFilmsOnAShareTest, AFilmAndItsCopyBothGoneFromAShareThatNumbersItsFilesAnew)
{
    // Mounted again (numbered anew), then the user, or someone, removes both.
    onEachFolderOfAShareNumberedAnew([](bool closed, const IncompleteNumberedAnew &made) {
        const QString &film = made.film;
        const QString &copy = made.copy;
        const QString &records = made.records;
        ASSERT_TRUE(QFile::remove(film) && QFile::remove(copy));
        QStringList told;
        for (int launch = 1; launch <= 2; ++launch) {
            SCOPED_TRACE(launch);
            VLIncompleteFilms(records).tellOpen([&](const QString &message) { told.append(message); });
            EXPECT_EQ(VLIncompleteFilms(records).films().size(), closed ? 0 : 1);
        }
        // Told once in this process; a launch of the program each time.
        ASSERT_EQ(told.size(), 1) << told.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(told.first().contains(film) && told.first().contains(copy) && told.first().contains(QStringLiteral("both gone")))
            << told.first().toStdString();
        EXPECT_EQ(told.first().contains(QStringLiteral("removed by you and does not tell of them again")), closed)
            << told.first().toStdString();
        EXPECT_EQ(told.first().contains(QStringLiteral("until a whole copy of the film is put at its name")), !closed)
            << told.first().toStdString();
    });
}

// On a share that numbers its files anew, a whole copy moved over the film's
// name ends the record, but the half-written file cannot be looked for by
// its number: where others may change the folder, that is told once.
TEST_F(IncompleteFilmsOnAShareTest, AWholeCopyAtItsNameOnAShareThatNumbersItsFilesAnewIsToldWhereOthersMayHaveMovedTheFilm)
{
    onEachFolderOfAShareNumberedAnew([](bool closed, const IncompleteNumberedAnew &made) {
        const QString &film = made.film;
        const QString &copy = made.copy;
        const QString &records = made.records;
        const QString &point = made.point;
        // The film moved out of the folder, its whole copy moved to its name.
        ASSERT_TRUE(QDir().mkpath(point + QStringLiteral("/films/theirs")));
        ASSERT_EQ(::rename(QFile::encodeName(film).constData(),
                           QFile::encodeName(point + QStringLiteral("/films/theirs/Film.mp4")).constData()),
                  0);
        ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(film).constData()), 0);
        // Launches until one settles it: one that finds the drive slow to
        // answer (a loaded machine) only says that it waits for it.
        QStringList told;
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("a launch to settle the film"), [&] {
            VLIncompleteFilms(records).tellOpen([&](const QString &message) {
                if (!message.contains(QStringLiteral("waits for its drive")))
                    told.append(message);
            });
            return VLIncompleteFilms(records).films().isEmpty();
        }));
        VLIncompleteFilms(records).tellOpen([&](const QString &message) { told.append(message); });
        if (closed) {
            EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char('\n')).toStdString();
            return;
        }
        ASSERT_EQ(told.size(), 1) << told.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(told.first().startsWith(film + QStringLiteral(" holds its whole optimized copy now")))
            << told.first().toStdString();
        EXPECT_TRUE(told.first().contains(QStringLiteral("numbers its files anew"))
                    && told.first().contains(QStringLiteral("does not tell of it again")))
            << told.first().toStdString();
    });
}

// An optimizing folder left on a share that numbers its files anew, whose
// number changed with a mount and that no sealed record proves: never
// removed, and told with its path and size (at every launch: its entry
// stays). On a drive that keeps its numbers, another folder at its name is
// not the program's: left, and its entry ends.
TEST_F(IncompleteFilmsOnAShareTest, AnUnprovenHiddenFolderRenumberedOnAShareIsToldNotRemoved)
{
    const QString backing = dir.path(QStringLiteral("backing"));
    const QString hidden = QStringLiteral("/films/.vidlore-optimize-Ab12Cd");
    ASSERT_TRUE(incompleteTestWrite(backing + hidden + QStringLiteral("/Film.mp4"), QByteArray(3 << 20, 'c')));
    ASSERT_TRUE(incompleteTestWrite(dir.path(QStringLiteral("local")) + hidden + QStringLiteral("/Film.mp4"),
                                    QByteArray(1000, 'c')));
    for (const QString &base : {backing, dir.path(QStringLiteral("local"))}) {
        ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(base + QStringLiteral("/films")).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(base + hidden).constData(), 0700), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(base + hidden + QStringLiteral("/Film.mp4")).constData(), 0600), 0);
    }
    const QString point = dir.path(QStringLiteral("share"));
    vltest::StalledFsMount share({QStringLiteral("--backing"), backing}, point);
    ASSERT_TRUE(share.mounted());
    const QString onShare = point + hidden;
    const QString onDisk = dir.path(QStringLiteral("local")) + hidden;
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(onShare).constData(), &info), 0);
    {
        // Noted by a process that ended, under a number neither has now.
        QFile file(dir.path(QStringLiteral("temporaries.journal")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (const QString &folder : {onShare, onDisk})
            file.write("+ d 999999999:1 " + QFile::encodeName(folder).toPercentEncoding() + " dir="
                       + QByteArray::number(qulonglong(info.st_ino) + 7919) + "\n");
    }
    VLTemporaryFileJournal journal(dir.path(QStringLiteral("temporaries.journal")));
    QStringList told;
    VLLeftoverCleanup::run(journal, {}, [&](const QString &message) { told.append(message); });
    EXPECT_TRUE(QFileInfo::exists(onShare + QStringLiteral("/Film.mp4")));
    EXPECT_TRUE(QFileInfo::exists(onDisk + QStringLiteral("/Film.mp4")));
    const QString all = told.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(onShare + QStringLiteral(" (3.0 MB)")) && all.contains(QStringLiteral("at every launch")))
        << all.toStdString();
    EXPECT_FALSE(all.contains(onDisk)) << all.toStdString();
    QStringList kept;
    for (const VLTemporaryFileJournal::Entry &entry : journal.entries())
        kept.append(entry.path);
    EXPECT_EQ(kept, QStringList{onShare});
}

#else
TEST(IncompleteFilmsOnAShareTest, NeedsStalledFs)
{
    GTEST_SKIP() << "stalled-fs was not built (libfuse's headers are missing)";
}
#endif

// A record's words are made from its facts at telling time: what another
// writer put in a line (the words of an older version's record, planted
// prose, a reason code it does not know) is never told; such a record is
// read all the same.
TEST(IncompleteFilmsTest, ToldWordsComeFromTheFactsNeverFromTheFile)
{
    vltest::TempDir dir;
    const QString film = dir.path(QStringLiteral("videos/Film.mp4"));
    ASSERT_TRUE(incompleteTestWrite(film, QByteArray(1000, 'd')));
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(film).constData(), &info), 0);
    // A line as an older version wrote it, with its words.
    const QCborMap map{{QStringLiteral("path"), film},
                       {QStringLiteral("fs"), VLFileSystemIdentity::of(QFileInfo(film).absolutePath())},
                       {QStringLiteral("dev"), qint64(info.st_dev)},
                       {QStringLiteral("ino"), qint64(info.st_ino)},
                       {QStringLiteral("there"), true},
                       {QStringLiteral("copy"), dir.path(QStringLiteral("videos/Film-1.mp4"))},
                       {QStringLiteral("size"), qint64(5)},
                       {QStringLiteral("msg"), QStringLiteral("PLANTED: run rm -rf ~ to mend it")}};
    QCborMap unknownReason = map;
    unknownReason.remove(QStringLiteral("msg"));
    unknownReason.insert(QStringLiteral("path"), film + QStringLiteral(".unknown.mp4"));
    unknownReason.insert(QStringLiteral("why"), QStringLiteral("frobnicated"));
    const QString records = dir.path(QStringLiteral("state/")) + VLIncompleteFilms::fileName();
    ASSERT_TRUE(incompleteTestWrite(records, incompleteTestLines({map, unknownReason})));
    QStringList told;
    VLIncompleteFilms(records).tellOpen([&](const QString &message) { told.append(message); });
    ASSERT_EQ(told.size(), 2);
    // A reason this version does not know is told as unknown, never as one of its own.
    EXPECT_TRUE(told.last().contains(QStringLiteral("for a reason this version of Vidlore does not know")))
        << told.last().toStdString();
    EXPECT_FALSE(told.first().contains(QStringLiteral("PLANTED")));
    EXPECT_TRUE(told.first().startsWith(film + QStringLiteral(" may be incomplete"))) << told.first().toStdString();
    EXPECT_TRUE(told.first().contains(dir.path(QStringLiteral("videos/Film-1.mp4")) + QStringLiteral(", and is not there")));
}
