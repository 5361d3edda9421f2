#include "VLIncompleteFilms.h"

#include "VLDriveAnswer.h"
#include "VLFileSystemIdentity.h"
#include "VLIncompleteFilmsDigest.h"
#include "VLIncompleteFilmsTelling.h"
#include "VLIncompleteFilmsWords.h"
#include "VLTemporaryFileJournal.h"
#include "VLWriteBackTelling.h"

#include <VLMedia/VLMedia.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray incompleteStatus(const struct stat &info)
{
    return QByteArray::number(qint64(info.st_size)) + ':' + QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.'
           + QByteArray::number(qint64(info.st_mtim.tv_nsec)) + ':' + QByteArray::number(qint64(info.st_ctim.tv_sec))
           + '.' + QByteArray::number(qint64(info.st_ctim.tv_nsec));
}

using IncompleteDeadline = std::chrono::steady_clock::time_point;

// How long one pass over the records (a launch's look, a film recorded) may
// spend proving films whole by their content, all of them together: the
// launch's clean-up runs before any film opens and the quit waits for it.
constexpr std::chrono::seconds kIncompleteProofPatience(4);

IncompleteDeadline incompleteProofDeadline()
{
    return std::chrono::steady_clock::now() + kIncompleteProofPatience;
}

// Whether the folder `folder` stands on the film's file system: its drive is
// there, so that what is or is not at the film's name tells of the film.
bool incompleteDriveIsThere(const VLIncompleteFilms::Film &film, const QString &folder)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if (film.fileSystem.isEmpty())
        return film.device != 0 && uint64_t(info.st_dev) == film.device;
    return VLFileSystemIdentity::ofDevice(folder, info.st_dev) == film.fileSystem;
}

// What reading a file for the copy of a film found.
enum class IncompleteProof {
    Whole,
    NotWhole,
    // Not read (not read whole in time, or unreadable): proves nothing.
    Unproven,
};

// Whether the file at `path`, status `info`, holds the copy of `film` whole
// (read only where it may, changed since it was last read, and until
// `deadline`); `lookedAt` is brought up to date where it was read whole and
// is not the copy, so that an unchanged film is not read again.
bool incompleteHoldsTheCopy(VLIncompleteFilms::Film &film, const QString &path, const struct stat &info,
                            IncompleteDeadline deadline)
{
    if (film.copyDigest.size() != 32 || info.st_size != film.copySize || incompleteStatus(info) == film.lookedAt)
        return false;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened = {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || opened.st_ino != info.st_ino) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    const QByteArray digest = VLIncompleteFilmsDigest::read(fd, name, deadline);
    if (digest.isEmpty()) {
        VLMEDIA_LOG_WARN("%@ could not be read whole in time to prove it holds its optimized copy; it is looked at "
                         "again at a later launch",
                         path);
        return false;
    }
    if (digest == film.copyDigest)
        return true;
    film.lookedAt = incompleteStatus(info);
    return false;
}

// Whether the file the film was, still at its name, holds its copy whole:
// its SHA-256 is the one of the copy its write-back began with. Only after
// a bounded look at its drive, and read until `deadline`.
bool incompleteFoundWhole(VLIncompleteFilms::Film &film, IncompleteDeadline deadline)
{
    struct stat info = {};
    return film.copyDigest.size() == 32 && VLDriveAnswer::answers(QFileInfo(film.path).absolutePath(), nullptr, {film.path})
           && ::lstat(QFile::encodeName(film.path).constData(), &info) == 0 && S_ISREG(info.st_mode)
           && uint64_t(info.st_ino) == film.inode && incompleteHoldsTheCopy(film, film.path, info, deadline);
}

// The names in `folder` (the film's, whose drive answered) of the regular
// file (or of `type`) with `inode` on the folder's device, but `except`;
// empty where there is none, none at all where the folder cannot be read.
std::optional<QStringList> incompleteNamesIn(const QString &folder, uint64_t inode, const QString &except = {},
                                             mode_t type = S_IFREG)
{
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    struct stat folderInfo = {};
    DIR *listing = dir < 0 ? nullptr : ::fdopendir(dir);
    if (!listing || ::fstat(dir, &folderInfo) != 0) {
        if (listing)
            ::closedir(listing);
        else if (dir >= 0)
            ::close(dir);
        return std::nullopt;
    }
    QStringList found;
    errno = 0;
    while (const dirent *entry = ::readdir(listing)) {
        struct stat info = {};
        if (uint64_t(entry->d_ino) == inode && ::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0
            && (info.st_mode & S_IFMT) == type && info.st_dev == folderInfo.st_dev && uint64_t(info.st_ino) == inode) {
            if (const QString name = QDir(folder).filePath(QFile::decodeName(entry->d_name)); name != except)
                found.append(name);
        }
        errno = 0;
    }
    const bool read = errno == 0;
    ::closedir(listing);
    if (!read)
        return std::nullopt;
    return found;
}

// What stands at a film's place now.
struct IncompleteLook {
    // Why its record is settled; "" while it stays open.
    QString settled;
    // What the user is told once as it is settled ("": nothing, only
    // logged): what was taken from them without a word from the program.
    QString toldAsSettled;
    // The mount point of its drive, which does not answer.
    QString silentDrive;
    // The names in its folder of the file it was, where that is not at its
    // own name.
    QStringList renamed;
    // The file it was is at its name, and also under these names.
    QStringList otherNames;
    // Its name holds its copy whole, but the file it was is still under
    // the names in `renamed`: those do not play whole.
    bool copyAtName = false;
    // The file it was is not in its folder any more, and other users may
    // change that folder: moved or removed by someone, not proven gone.
    bool movedAway = false;
    // Another user's file has its name, the file it was not in its folder.
    bool othersAtName = false;
    // Its folder is not at its name any more (renamed away, another folder
    // or a link put there): where the folder it was in is now, if found.
    bool folderMoved = false;
    QString folderNow;
    // Its drive numbers its files anew at each mount: what is at its name
    // cannot be told from the file it was.
    bool numbersChange = false;
    // The file it was is at its name (its other names aside).
    bool atName = false;
    // Its name and its kept copy are both gone from a folder that others may
    // change: who removed them cannot be told.
    bool bothGone = false;
};

// The inode of the folder at `folder`, not followed where it is a link; 0
// where it is no folder.
uint64_t incompleteFolderInode(const QString &folder)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return 0;
    return uint64_t(info.st_ino);
}

// Whether `folder` is the one `film` was recorded in: another folder put at
// its name since (the film's renamed away by someone, a link to elsewhere)
// shows nothing of where the film went.
bool incompleteFolderIsTheRecorded(const VLIncompleteFilms::Film &film, const QString &folder)
{
    return film.folderInode != 0 && incompleteFolderInode(folder) == film.folderInode;
}

// Whether the film's folder name is on the film's drive: the folder at it
// now, or its parent where nothing or a link is there. Where the drive is
// away (its mount point left empty) or mounted elsewhere, what stands at
// that name tells nothing of a folder renamed away.
bool incompleteFolderNameOnTheDrive(const VLIncompleteFilms::Film &film, const QString &folder)
{
    if (incompleteFolderInode(folder) != 0)
        return incompleteDriveIsThere(film, folder);
    return incompleteDriveIsThere(film, QFileInfo(folder).absolutePath());
}

// Whether only this user may have taken a file from `folder`: the film's own
// folder, theirs, and no one else may write it (or only with the sticky bit,
// which keeps others from renaming this user's files).
bool incompleteFolderIsOnlyTheUsers(const VLIncompleteFilms::Film &film, const QString &folder)
{
    struct stat info = {};
    if (!incompleteFolderIsTheRecorded(film, folder) || ::lstat(QFile::encodeName(folder).constData(), &info) != 0
        || info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0;
}

// Whether the copy kept for `film` was taken from where it was kept: no file
// at its name, in a folder that is there and, where it is the film's own, the
// one the film was recorded in (a folder put at its name holds no copy).
bool incompleteCopyTaken(const VLIncompleteFilms::Film &film, const QString &folder)
{
    if (film.copy.isEmpty())
        return false;
    const QString copyFolder = QFileInfo(film.copy).absolutePath();
    struct stat copy = {};
    return ::lstat(QFile::encodeName(film.copy).constData(), &copy) != 0 && errno == ENOENT
           && QFileInfo(copyFolder).isDir() && (copyFolder != folder || incompleteFolderIsTheRecorded(film, folder));
}

// Whether no one but this user (or root) may add, rename or remove names in
// `folder`: theirs, and closed to others' writes or sticky.
bool incompleteFolderIsClosed(const QString &folder)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    return info.st_uid == ::geteuid() && ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0);
}

// On a drive that numbers its files anew at each mount, where no folder's
// number shows it is the one the film was in: whether only this user may
// have changed `folder`, the folder at its name closed to others, and its
// parent too (or the parent root's, closed or sticky), so that no one else
// can have put another folder of this user's at its name.
bool incompleteFolderIsOnlyTheUsersByName(const QString &folder)
{
    if (!incompleteFolderIsClosed(folder))
        return false;
    struct stat parent = {};
    const QString above = QFileInfo(folder).absolutePath();
    if (above == folder || ::lstat(QFile::encodeName(above).constData(), &parent) != 0 || !S_ISDIR(parent.st_mode))
        return false;
    return (parent.st_uid == ::geteuid() || parent.st_uid == 0)
           && ((parent.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (parent.st_mode & S_ISVTX) != 0);
}

// Whether the copy kept for `film` is at its place: a regular file of its size.
bool incompleteCopyIsKept(const VLIncompleteFilms::Film &film)
{
    struct stat copy = {};
    return !film.copy.isEmpty() && ::lstat(QFile::encodeName(film.copy).constData(), &copy) == 0 && S_ISREG(copy.st_mode)
           && (film.copySize < 0 || int64_t(copy.st_size) == film.copySize);
}

// Whether the copy kept for `film` is gone from a folder that is there.
bool incompleteCopyIsGone(const VLIncompleteFilms::Film &film)
{
    struct stat copy = {};
    return !film.copy.isEmpty() && ::lstat(QFile::encodeName(film.copy).constData(), &copy) != 0 && errno == ENOENT
           && QFileInfo(QFileInfo(film.copy).absolutePath()).isDir();
}

// `film` with its folder, and its copy kept there, at `folderNow`.
VLIncompleteFilms::Film incompleteMovedTo(const VLIncompleteFilms::Film &film, const QString &folderNow)
{
    VLIncompleteFilms::Film moved = film;
    moved.path = QDir(folderNow).filePath(QFileInfo(film.path).fileName());
    if (!film.copy.isEmpty() && QFileInfo(film.copy).absolutePath() == QFileInfo(film.path).absolutePath())
        moved.copy = QDir(folderNow).filePath(QFileInfo(film.copy).fileName());
    return moved;
}

// `film` as it would be recorded in the folder it was in, where that folder
// was renamed within its parent (all another user of a shared parent can do
// with a folder closed to them): found by its inode, this user's own.
std::optional<VLIncompleteFilms::Film> incompleteInMovedFolder(const VLIncompleteFilms::Film &film, const QString &folder)
{
    const QStringList found = incompleteNamesIn(QFileInfo(folder).absolutePath(), film.folderInode, {}, S_IFDIR)
                                  .value_or(QStringList());
    struct stat info = {};
    if (found.size() != 1 || ::lstat(QFile::encodeName(found.first()).constData(), &info) != 0
        || info.st_uid != ::geteuid())
        return std::nullopt;
    return incompleteMovedTo(film, found.first());
}

IncompleteLook incompleteLookAt(VLIncompleteFilms::Film &film, IncompleteDeadline deadline);

// Looks at `film` whose folder is not at its name any more: in the folder it
// was in, where that is found; otherwise it stays told.
IncompleteLook incompleteLookInMovedFolder(VLIncompleteFilms::Film &film, const QString &folder, IncompleteDeadline deadline)
{
    IncompleteLook look;
    if (std::optional<VLIncompleteFilms::Film> moved = incompleteInMovedFolder(film, folder)) {
        look = incompleteLookAt(*moved, deadline);
        film.lookedAt = moved->lookedAt;
        look.folderNow = QFileInfo(moved->path).absolutePath();
    }
    look.folderMoved = true;
    return look;
}

// Looks at the place of `film`, once its drive answers. Settled only when
// proven: the file it was holds its copy whole; a file at its name holds the
// copy whole; or the file it was is gone from its folder and nothing at its
// name could be hiding it (no file, or one of this user's own). Another
// user of a shared folder may rename the film and put a file of theirs at
// its name: that settles nothing.
IncompleteLook incompleteLookAt(VLIncompleteFilms::Film &film, IncompleteDeadline deadline)
{
    IncompleteLook look;
    const QString folder = QFileInfo(film.path).absolutePath();
    // Its kept copy is looked at too: it may lie on another drive.
    const QString copyFolder = film.copy.isEmpty() ? QString() : QFileInfo(film.copy).absolutePath();
    if (QString point; !VLDriveAnswer::answers(folder, &point, {film.path})
                       || (!copyFolder.isEmpty() && copyFolder != folder && !VLDriveAnswer::answers(copyFolder, &point))) {
        look.silentDrive = point;
        return look;
    }
    // A drive that numbers its files anew at each mount proves nothing by a
    // number missing: only the content at its name settles the film.
    const bool numbersLast = VLFileSystemIdentity::keepsFileNumbers(folder);
    look.numbersChange = !numbersLast;
    if (numbersLast && film.folderInode != 0 && incompleteFolderInode(folder) != film.folderInode
        && incompleteFolderNameOnTheDrive(film, folder))
        return incompleteLookInMovedFolder(film, folder, deadline);
    struct stat info = {};
    const bool named = ::lstat(QFile::encodeName(film.path).constData(), &info) == 0;
    if ((!named && errno != ENOENT) || !incompleteDriveIsThere(film, folder))
        return look;
    const bool file = named && S_ISREG(info.st_mode);
    if (!film.there) {
        // Gone already when it was recorded: wherever it went, the record
        // waits for the user to take the copy kept for it, or to put the
        // copy at its name.
        if (incompleteCopyTaken(film, folder))
            look.settled = QStringLiteral("its copy was taken from where it was kept");
        else if (file && incompleteHoldsTheCopy(film, film.path, info, deadline))
            look.settled = QStringLiteral("a file at its name holds its optimized copy whole");
        return look;
    }
    if (file && uint64_t(info.st_ino) == film.inode) {
        // Whole through every name, once its own holds the copy.
        if (incompleteHoldsTheCopy(film, film.path, info, deadline))
            look.settled = QStringLiteral("it holds its optimized copy whole");
        else
            look.otherNames = incompleteNamesIn(folder, film.inode, film.path).value_or(QStringList());
        look.atName = true;
        return look;
    }
    // Every name the file it was still has in its folder is told: a whole
    // copy put at its name leaves those as they were.
    const std::optional<QStringList> names = incompleteNamesIn(folder, film.inode);
    if (!names)
        return look;
    look.renamed = *names;
    // Made whole through another of its names (the copy written into it).
    if (struct stat renamed = {}; !look.renamed.isEmpty()
                                  && ::lstat(QFile::encodeName(look.renamed.first()).constData(), &renamed) == 0
                                  && uint64_t(renamed.st_ino) == film.inode
                                  && incompleteHoldsTheCopy(film, look.renamed.first(), renamed, deadline)) {
        look.settled = vlFormat("the file it was holds its optimized copy whole (at %@)", look.renamed.first());
        return look;
    }
    if (file && incompleteHoldsTheCopy(film, film.path, info, deadline)) {
        if (!look.renamed.isEmpty()) {
            look.copyAtName = true;
            return look;
        }
        look.settled = QStringLiteral("a file at its name holds its optimized copy whole");
        // The half-written file it was is in its folder under no name. Where
        // others may change that folder, it may have been moved out with all
        // its names (into a folder of theirs, not looked into), and it plays
        // no better there: told once, as the name itself is whole now.
        if (numbersLast && !incompleteFolderIsOnlyTheUsers(film, folder)) {
            const QString byWhom =
                info.st_uid != ::geteuid()
                    ? vlFormat("The file at its name now was put there by another user, and the half-written file it "
                               "was is no longer in %@ under any name: someone else moved its names out of the folder, "
                               "or removed them.",
                               folder)
                    : vlFormat("The half-written file it was is no longer in %@ under any name. Other users may change "
                               "that folder: if you did not move or remove it yourself, someone else moved its names out "
                               "of the folder.",
                               folder);
            look.toldAsSettled = vlFormat("%@ holds its whole optimized copy now.", film.path) + QLatin1Char(' ') + byWhom
                                 + QLatin1Char(' ')
                                 + vlFormat("Where its bytes are now is not known to Vidlore; wherever they are, they "
                                            "do not play whole, as writing the optimized copy into them was interrupted. "
                                            "Vidlore does not tell of it again.");
        } else if (!numbersLast && !incompleteFolderIsOnlyTheUsersByName(folder)) {
            // Numbered anew, the half-written file cannot be looked for by
            // its number: others may have moved its names out of the folder.
            look.toldAsSettled =
                vlFormat("%@ holds its whole optimized copy now. Its drive numbers its files anew each time it is "
                         "mounted and other users may change %@, so Vidlore cannot tell whether the half-written file it "
                         "was still has names elsewhere: if you did not put the copy there yourself, someone else may "
                         "have moved its names out of the folder, and wherever they are, they do not play whole. Vidlore "
                         "does not tell of it again.",
                         film.path, folder);
        }
        return look;
    }
    if (!look.renamed.isEmpty())
        return look;
    if (!numbersLast) {
        // Nothing at its name, and its kept copy gone too: in a folder only
        // this user can change, they removed both (told once); otherwise who
        // did cannot be told, and it stays told.
        if (!named && incompleteCopyIsGone(film)) {
            if (incompleteFolderIsOnlyTheUsersByName(folder)
                && (copyFolder == folder || incompleteFolderIsOnlyTheUsersByName(copyFolder))) {
                look.settled = QStringLiteral("its name and its kept copy are both gone from folders only this user can "
                                              "change");
                look.toldAsSettled =
                    vlFormat("%@ and the whole optimized copy kept for it at %@ are both gone, from where only you can "
                             "change what is there: Vidlore takes them as removed by you and does not tell of them again.",
                             film.path, film.copy);
            } else {
                look.bothGone = true;
            }
        }
        return look;
    }
    if (named && info.st_uid != ::geteuid()) {
        look.othersAtName = true;
        return look;
    }
    if (incompleteFolderIsOnlyTheUsers(film, folder)) {
        look.settled = named ? QStringLiteral("it is not in its folder any more, and a file of this user's has its name")
                             : QStringLiteral("it is not in its folder any more (moved or deleted by this user)");
        return look;
    }
    // Others may have moved it, with all its names, anywhere they can
    // write: it stays told until its copy is taken from where it was kept.
    look.movedAway = true;
    if (incompleteCopyTaken(film, folder))
        look.settled = QStringLiteral("it is not in its folder any more, and its copy was taken from where it was kept");
    return look;
}

// What the user can do to settle `film`, still the file it was at its name
// with no whole copy of it to put there (changed since it was finished, say,
// and its record put back from a backup): "" otherwise.
QString incompleteSettlingText(const VLIncompleteFilms::Film &film, const IncompleteLook &look)
{
    if (!look.atName || look.numbersChange)
        return {};
    if (incompleteFolderIsOnlyTheUsers(film, QFileInfo(film.path).absolutePath()))
        return QLatin1Char(' ')
               + vlFormat("Vidlore cannot prove it whole any more. If it plays as it should, put a copy of it in its "
                          "place (copy it under another name in the same folder, then move that copy over %@%@): "
                          "Vidlore then tells it no more.",
                          film.path,
                          look.otherNames.isEmpty() ? QString() : vlFormat(", and do the same for each of its other names"));
    return QLatin1Char(' ')
           + vlFormat("Vidlore cannot prove it whole any more, and other users may change its folder, so a file put in "
                      "its place proves nothing: it is told at every launch until a whole copy of it is at its name. "
                      "Once only you can change its folder, putting a copy of it in its place settles it too.");
}

// What is told of a film as a look found it: all of it, and the sentences
// of it that its record alone does not say (told from its record earlier
// in this launch, only those are told again).
struct IncompleteWords {
    QString told;
    QStringList now;

    void add(const QString &sentence, bool news)
    {
        told += (told.isEmpty() ? QString() : QStringLiteral(" ")) + sentence;
        if (news)
            now.append(sentence);
    }
};

// What is told of `film` as `look` found it: made from its facts alone.
IncompleteWords incompleteWords(const VLIncompleteFilms::Film &film, const IncompleteLook &look)
{
    IncompleteWords words;
    if (!look.silentDrive.isEmpty()) {
        words.told = VLIncompleteFilms::waitingForSilentDrive(film.path, look.silentDrive, film.copy);
        words.now.append(vlFormat("Its drive, mounted at %@, does not answer; Vidlore looks at it again once the drive "
                                  "answers, at a later launch.",
                                  look.silentDrive));
        return words;
    }
    if (look.folderMoved) {
        const QString folder = QFileInfo(film.path).absolutePath();
        IncompleteLook inside = look;
        inside.folderMoved = false;
        if (look.folderNow.isEmpty()) {
            words = incompleteWords(film, inside);
            words.add(vlFormat("The folder it was in is not at %@ any more (renamed away, or another folder or a link put "
                               "at its name), and was not found beside it: wherever that folder is now, the file may be "
                               "incomplete there, with what was kept in it.",
                               folder),
                      true);
            return words;
        }
        // Told at its new place: all of it is news.
        words.add(vlFormat("The folder %@ was renamed to %@ (what has its old name now is another folder or a link).",
                           folder, look.folderNow),
                  true);
        words.add(incompleteWords(incompleteMovedTo(film, look.folderNow), inside).told, true);
        return words;
    }
    const QString names = look.renamed.join(QStringLiteral(", "));
    if (look.copyAtName) {
        words.add(vlFormat("%@ holds its whole optimized copy now, but the half-written file it was is still at %@, which "
                           "does not play whole: writing the optimized copy back into it was interrupted. Put the whole "
                           "copy there too, or delete that name.",
                           film.path, names),
                  true);
        return words;
    }
    words.add(VLIncompleteFilmsWords::why(film), false);
    if (!look.otherNames.isEmpty())
        words.add(vlFormat("The same file has other names, which are just as incomplete: %@.",
                           look.otherNames.join(QStringLiteral(", "))),
                  true);
    if (!look.renamed.isEmpty())
        words.add(vlFormat("The file it was is at %@ now.", names), true);
    if (look.movedAway)
        words.add(vlFormat("It is not in its folder any more: someone moved or removed it (other users may change that "
                           "folder), and wherever it is now, it may be incomplete. Vidlore tells it at every launch "
                           "until its whole copy is taken from where it is kept or put at its name."),
                  true);
    if (look.bothGone) {
        words.add(vlFormat("It and the whole optimized copy kept for it at %@ are both gone, from a folder that other "
                           "users may change, so Vidlore cannot tell who removed them or where they went. It tells it at "
                           "every launch until a whole copy of the film is put at its name, or until only you can change "
                           "that folder and the one it is in (Vidlore then takes both as removed by you).",
                           film.copy),
                  true);
        return words;
    }
    if (look.numbersChange)
        words.add(VLIncompleteFilmsWords::numbersChange(), true);
    if (look.othersAtName)
        words.add(vlFormat("A file of another user has its name now, and the file it was is not in its folder any more."),
                  true);
    struct stat info = {};
    bool copyKept = false;
    if (film.copy.isEmpty())
        words.add(vlFormat("No whole copy of it is known."), false);
    else if (::lstat(QFile::encodeName(film.copy).constData(), &info) != 0 && errno == ENOENT
             && QFileInfo(QFileInfo(film.copy).absolutePath()).isDir())
        words.add(vlFormat("Its whole optimized copy was kept at %@, and is not there any more.", film.copy), true);
    else if (film.copySize >= 0 && ::lstat(QFile::encodeName(film.copy).constData(), &info) == 0
             && (!S_ISREG(info.st_mode) || int64_t(info.st_size) != film.copySize))
        // Renamed away and something else put there (a shared folder lets
        // others do that): not claimed as the copy.
        words.add(vlFormat("Its whole optimized copy was kept at %@, and what is there now is not it.", film.copy), true);
    else {
        words.add(vlFormat("The whole optimized copy is kept as %@.", film.copy), false);
        copyKept = incompleteCopyIsKept(film);
    }
    if (const QString settling = copyKept ? QString() : incompleteSettlingText(film, look); !settling.isEmpty())
        words.add(settling.mid(1), true);
    return words;
}

QString incompleteTold(const VLIncompleteFilms::Film &film, const IncompleteLook &look)
{
    return incompleteWords(film, look).told;
}

bool incompleteSameFilm(const VLIncompleteFilms::Film &one, const VLIncompleteFilms::Film &other)
{
    return one.path == other.path && one.inode == other.inode && one.reason == other.reason && one.copy == other.copy;
}

} // namespace

QString VLIncompleteFilms::fileName()
{
    return QStringLiteral("incomplete-films");
}

QString VLIncompleteFilms::waitingForSilentDrive(const QString &film, const QString &mountPoint, const QString &copy)
{
    const QString opening = vlFormat("%@ waits for its drive, mounted at %@, which does not answer: writing its optimized "
                                     "copy back into it was interrupted, and it may be incomplete. Vidlore looks at it "
                                     "again once the drive answers, at a later launch.",
                                     film, mountPoint);
    if (copy.isEmpty())
        return opening + QLatin1Char(' ') + vlFormat("No whole copy of it is known.");
    return opening + QLatin1Char(' ') + vlFormat("Its whole optimized copy is at %@.", copy);
}

VLIncompleteFilms::VLIncompleteFilms(const VLTemporaryFileJournal &journal)
    : m_path(QFileInfo(journal.path()).absolutePath() + QLatin1Char('/') + fileName())
{
}

VLIncompleteFilms::VLIncompleteFilms(QString path)
    : m_path(std::move(path))
{
}

bool VLIncompleteFilms::open(const Film &given, const Tell &tell)
{
    Film film = given;
    // What its write-back noted when it began proves it whole by content,
    // and names its folder then.
    for (const Film &noted : records()) {
        if (noted.reason != Reason::WriteBackBegun || noted.path != film.path || noted.inode != film.inode)
            continue;
        if (film.copyDigest.size() != 32 && noted.copyDigest.size() == 32) {
            film.copyDigest = noted.copyDigest;
            film.copySize = noted.copySize;
        }
        if (film.folderInode == 0)
            film.folderInode = noted.folderInode;
    }
    // Else the folder holding it at its name now, or the copy just kept
    // beside it.
    const QString folder = QFileInfo(film.path).absolutePath();
    // Only once its drive answers: a film is never waited on, nor its
    // folder listed (a look left waiting there holds every other look).
    const bool answers = VLDriveAnswer::answers(folder, nullptr, {film.path});
    if (struct stat info = {}; answers && film.folderInode == 0 && film.there
                               && ::lstat(QFile::encodeName(film.path).constData(), &info) == 0
                               && uint64_t(info.st_ino) == film.inode)
        film.folderInode = incompleteFolderInode(folder);
    if (struct stat info = {}; answers && film.folderInode == 0 && !film.copy.isEmpty()
                               && QFileInfo(film.copy).absolutePath() == folder
                               && ::lstat(QFile::encodeName(film.copy).constData(), &info) == 0 && S_ISREG(info.st_mode))
        film.folderInode = incompleteFolderInode(folder);
    if (film.there && incompleteFoundWhole(film, incompleteProofDeadline())) {
        VLMEDIA_LOG_INFO("%@ is not told incomplete: its content is the whole optimized copy its write-back began "
                         "with (the same size and SHA-256)",
                         film.path);
        close(film.path, film.inode);
        return true;
    }
    const bool recorded = change([&film](QList<Film> &films) {
        films.removeIf([&film](const Film &other) { return other.path == film.path; });
        films.append(film);
        return true;
    });
    // Without `tell` it is told by its caller: not again in this run, nor
    // its facts, unless they change. Every other name of the file in its
    // folder is told with it, as later launches tell them.
    IncompleteLook look;
    if (film.there && answers)
        look.otherNames = incompleteNamesIn(folder, film.inode, film.path).value_or(QStringList());
    look.numbersChange = film.there && answers && !VLFileSystemIdentity::keepsFileNumbers(folder);
    if (struct stat info = {}; film.there && answers && ::lstat(QFile::encodeName(film.path).constData(), &info) == 0
                               && S_ISREG(info.st_mode) && uint64_t(info.st_ino) == film.inode)
        look.atName = true;
    const QString facts = incompleteTold(film, look);
    const bool factsNew = VLWriteBackTelling::firstTime(facts);
    QString message = film.message;
    if (!message.isEmpty() && !look.otherNames.isEmpty())
        message += QLatin1Char(' ') + vlFormat("The same file has other names, which are just as incomplete: %@.",
                                               look.otherNames.join(QStringLiteral(", ")));
    if (!message.isEmpty() && look.numbersChange)
        message += QLatin1Char(' ') + VLIncompleteFilmsWords::numbersChange();
    if (!message.isEmpty() && !incompleteCopyIsKept(film))
        message += incompleteSettlingText(film, look);
    const bool messageNew = message.isEmpty() ? factsNew : VLWriteBackTelling::firstTime(message);
    // Told here, or by its caller; what it replaced is told no more.
    VLIncompleteFilmsTelling(m_path).settled(film.path, std::nullopt);
    VLIncompleteFilmsTelling(m_path).claim(film);
    if (messageNew && tell)
        tell(message.isEmpty() ? facts : message);
    return recorded;
}

void VLIncompleteFilms::close(const QString &path, uint64_t inode)
{
    VLIncompleteFilmsTelling(m_path).settled(path, inode);
    remove([&](const Film &film) { return film.path == path && film.inode == inode; });
}

void VLIncompleteFilms::noteWriteBack(const Film &film)
{
    Film noted = film;
    if (noted.folderInode == 0)
        noted.folderInode = incompleteFolderInode(QFileInfo(noted.path).absolutePath());
    noted.reason = Reason::WriteBackBegun;
    noted.message.clear();
    change([&noted](QList<Film> &films) {
        films.removeIf([&noted](const Film &other) {
            return other.reason == Reason::WriteBackBegun && other.path == noted.path;
        });
        films.append(noted);
        return true;
    });
}

void VLIncompleteFilms::endWriteBack(const QString &path, uint64_t inode)
{
    remove([&](const Film &film) {
        return film.reason == Reason::WriteBackBegun && film.path == path && film.inode == inode;
    });
}

QList<VLIncompleteFilms::Film> VLIncompleteFilms::films() const
{
    QList<Film> films = records();
    films.removeIf([](const Film &film) { return film.reason == Reason::WriteBackBegun; });
    return films;
}

void VLIncompleteFilms::expectTelling() const
{
    VLIncompleteFilmsTelling(m_path).expect();
}

namespace {

// Tells the open records of `films` that this run has not told, from their
// facts alone (`why` none of their looks was made), and the write-backs the
// journal at `journal` lists whose program is elsewhere.
void incompleteTellFromRecords(const VLIncompleteFilms &films, const QString &path, const VLIncompleteFilms::Tell &tell,
                               const QString &journal, VLIncompleteFilmsTelling::Unlooked why)
{
    const VLIncompleteFilmsTelling telling(path);
    if (path.isEmpty() || !telling.isExpected())
        return;
    if (telling.hasRead()) {
        telling.tellUntold(tell);
        return;
    }
    // No look has read them yet: read now, where the state folder answers
    // at once (the program may be ending). Where it does not, the record
    // may hold films that this run never told: as it ends, the user is told
    // where the record is and that the next launch tells them.
    if (!VLDriveAnswer::answers(QFileInfo(path).absolutePath(), nullptr, {path}, false, std::chrono::milliseconds(500))) {
        if (why != VLIncompleteFilmsTelling::Unlooked::Ended)
            return;
        VLMEDIA_LOG_WARN("The record of incomplete films %@ was not read in this run: its folder did not answer in "
                         "time as Vidlore ended; the films it lists, if any, are told at the next launch",
                         path);
        const QString told = VLIncompleteFilmsTelling::recordUnread(path);
        if (tell && VLWriteBackTelling::firstTime(told))
            tell(told);
        return;
    }
    VLIncompleteFilmsTelling::tellWrittenElsewhere(journal, tell);
    const QList<VLIncompleteFilms::Film> open = films.films();
    telling.tellUntold(tell, &open, why);
}

} // namespace

void VLIncompleteFilms::tellUntold(const Tell &tell, const QString &journal)
{
    incompleteTellFromRecords(*this, m_path, tell, journal, VLIncompleteFilmsTelling::Unlooked::Ended);
}

void VLIncompleteFilms::tellBeforeLook(const Tell &tell, const QString &journal)
{
    expectTelling();
    incompleteTellFromRecords(*this, m_path, tell, journal, VLIncompleteFilmsTelling::Unlooked::NotYet);
}

void VLIncompleteFilms::tellOpen(const Tell &tell)
{
    // Looked at without the lock (a film may be read whole), then changed
    // under it: what another look recorded meanwhile stays.
    QList<Film> looked = records();
    const VLIncompleteFilmsTelling telling(m_path);
    telling.noteRead(looked);
    if (looked.isEmpty())
        return;
    // Each film is told as soon as it is looked at; those a drive holds
    // past the limit are told from their facts meanwhile.
    const VLIncompleteFilmsTelling::Watch watch(telling, tell);
    QList<Film> settled;
    const IncompleteDeadline deadline = incompleteProofDeadline();
    for (Film &film : looked) {
        // A write-back's note is never told: it goes once its film is whole.
        if (film.reason == Reason::WriteBackBegun) {
            if (incompleteFoundWhole(film, deadline))
                settled.append(film);
            continue;
        }
        telling.beginLook(film);
        const IncompleteLook look = incompleteLookAt(film, deadline);
        QString told;
        if (!look.settled.isEmpty()) {
            VLMEDIA_LOG_INFO("%@ is no longer told incomplete: %@", film.path, look.settled);
            settled.append(film);
            // Told from its record in this launch, the film's end is news.
            told = telling.looked(film, look.toldAsSettled,
                                  {look.toldAsSettled.isEmpty()
                                       ? vlFormat("Vidlore tells it incomplete no more, as %@.", look.settled)
                                       : look.toldAsSettled});
        } else {
            const IncompleteWords words = incompleteWords(film, look);
            told = telling.looked(film, words.told, words.now);
        }
        if (!told.isEmpty() && tell && VLWriteBackTelling::firstTime(told))
            tell(told);
    }
    change([&](QList<Film> &films) {
        bool changed = false;
        for (Film &film : films) {
            const auto same = std::find_if(looked.cbegin(), looked.cend(),
                                           [&film](const Film &other) { return incompleteSameFilm(film, other); });
            if (same != looked.cend() && same->lookedAt != film.lookedAt) {
                film.lookedAt = same->lookedAt;
                changed = true;
            }
        }
        for (const Film &gone : std::as_const(settled))
            changed = films.removeIf([&gone](const Film &film) { return incompleteSameFilm(film, gone); }) > 0 || changed;
        return changed;
    });
}
