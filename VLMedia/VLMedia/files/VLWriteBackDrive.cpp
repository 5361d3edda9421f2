/*
 * Decides where the drive of an unfinished write-back stands and finds it again when it is mounted
 * elsewhere. of() judges the recorded place from three things: whether the folders are there, the
 * medium, and the file system's identity. elsewhere() and folderElsewhere() go through candidate
 * places from VLFileSystemIdentity, rebase the entry with movedTo() and take a place once its
 * folder is found there. Where an identity cannot prove a file system, elsewhere() turns to
 * onShareByWhatItHolds(), which opens the hidden folder and compares its sealed record with the
 * entry. No state is kept between calls.
 */
#include "VLWriteBackDrive.h"

#include "VLDriveAnswer.h"
#include "VLFileSystemIdentity.h"
#include "VLWriteBackEvidence.h"

#include <VLMedia/VLMedia.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using DriveEntry = VLTemporaryFileJournal::Entry;
using DriveStanding = VLWriteBackDrive::Standing;

DriveStanding VLWriteBackDrive::of(const DriveEntry &entry)
{
    const QString folder = QFileInfo(entry.target).absolutePath();
    struct stat info = {};
    // stat follows links, so a film's folder reached through a link counts as there. The hidden
    // folder is looked at with lstat below, so a link in its place does not count as one.
    const bool folderThere = ::stat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode);
    struct stat hidden = {};
    const bool hiddenThere = ::lstat(QFile::encodeName(QFileInfo(entry.path).absolutePath()).constData(), &hidden) == 0
                             && S_ISDIR(hidden.st_mode);
    if (!folderThere) {
        QString above = QFileInfo(folder).absolutePath();
        // Climbs to the nearest folder that exists. With /media/stick/films gone this is
        // /media/stick if that is there, else /media; the size check ends the climb at "/".
        while (above.size() > 1 && !QFileInfo(above).isDir())
            above = QFileInfo(above).absolutePath();
        // An empty mount point fails this test, because the folder found then lies on the file
        // system beneath it. That is what keeps an unplugged drive (Away) apart from a deleted
        // folder (FolderGone).
        return !VLFileSystemIdentity::isOtherMedium(entry.targetFile.medium, VLFileSystemIdentity::mediumOf(above))
                       && VLFileSystemIdentity::provesSameFileSystem(entry.targetFile.fileSystem, VLFileSystemIdentity::of(above))
                   ? DriveStanding::FolderGone
                   : DriveStanding::Away;
    }
    // The medium is asked before the identity: a block-for-block copy carries the same identity
    // and would come out as Proven further down.
    if (VLFileSystemIdentity::isOtherMedium(entry.targetFile.medium, VLFileSystemIdentity::mediumOf(folder)))
        return hiddenThere ? DriveStanding::Clone : DriveStanding::Away;
    // With no identity recorded, the device number is all there is to compare, and 0 counts as
    // none recorded. The system may hand a number out again, so a match without the hidden folder
    // is only Seen once the entry is marked checked.
    if (entry.targetFile.fileSystem.isEmpty()) {
        if (entry.targetFile.device != 0 && uint64_t(info.st_dev) == entry.targetFile.device)
            return hiddenThere || !entry.checked ? DriveStanding::Proven : DriveStanding::Seen;
        return hiddenThere ? DriveStanding::Seen : DriveStanding::Away;
    }
    const QString identity = VLFileSystemIdentity::of(folder);
    if (VLFileSystemIdentity::provesSameFileSystem(entry.targetFile.fileSystem, identity))
        return DriveStanding::Proven;
    // Seen covers two cases: the same identity of a kind that proves nothing, even without the
    // hidden folder, and a differing identity with the hidden folder there. A differing identity
    // without it is Away.
    return hiddenThere || identity == entry.targetFile.fileSystem ? DriveStanding::Seen : DriveStanding::Away;
}

DriveEntry VLWriteBackDrive::movedTo(const DriveEntry &entry, const QString &target)
{
    DriveEntry moved = entry;
    const QFileInfo copy(entry.path);
    moved.target = target;
    // The hidden folder and the copy keep their names and only what lies above them changes:
    // /a/films/.h/x.mkv with the target /b/films/x.mkv becomes /b/films/.h/x.mkv.
    moved.path = QFileInfo(target).absolutePath() + QLatin1Char('/') + QFileInfo(copy.absolutePath()).fileName()
                 + QLatin1Char('/') + copy.fileName();
    return moved;
}

namespace {

// Whether `place` and the folder `hidden` beside it answer (a place whose
// drive does not is passed over: met again at a later look), and `hidden`
// is a folder.
bool driveElsewhereHoldsFolder(const QString &place, const QString &hidden)
{
    // Both are asked before the lstat below, which could block on a mount whose server is gone.
    if (!VLDriveAnswer::answers(QFileInfo(place).absolutePath(), nullptr, {place})
        || !VLDriveAnswer::answers(hidden, nullptr, {}, true))
        return false;
    struct stat folder = {};
    return ::lstat(QFile::encodeName(hidden).constData(), &folder) == 0 && S_ISDIR(folder.st_mode);
}

// Whether the hidden folder of `moved` holds this user's own record, sealed
// by `trust`'s key, of the very write-back `entry` (the same film, by its
// number then and its name, and the same sizes).
bool holdsSealedRecordOf(const DriveEntry &entry, const DriveEntry &moved, VLWriteBackTrust *trust)
{
    const VLWriteBackEvidence evidence = VLWriteBackEvidence::open(QFileInfo(moved.path).absolutePath(), trust);
    // open() fills in the record only for Proven, so nothing may be compared before this check.
    if (evidence.standing() != VLWriteBackEvidence::Standing::Proven)
        return false;
    const VLWriteBackRecord &record = evidence.record();
    // Only the file names are compared, not the whole paths, since the folders above them differ
    // when the drive is mounted elsewhere.
    return record.film.inode == entry.targetFile.inode && record.copy.size == entry.size
           && record.film.size == entry.targetFile.originalSize
           && QFileInfo(record.film.path).fileName() == QFileInfo(entry.target).fileName()
           && QFileInfo(record.copy.path).fileName() == QFileInfo(entry.path).fileName();
}

} // namespace

std::optional<DriveEntry> VLWriteBackDrive::elsewhere(const DriveEntry &entry, VLWriteBackTrust *trust)
{
    const VLTemporaryFileJournal::WriteBackTarget &film = entry.targetFile;
    if (film.pathInFileSystem.isEmpty())
        return std::nullopt;
    // Comparing an identity with itself asks whether it is of a kind that can prove anything. One
    // that cannot, and is no share source either, gives no places worth listing.
    if (!VLFileSystemIdentity::provesSameFileSystem(film.fileSystem, film.fileSystem)
        && !VLFileSystemIdentity::isShareSource(film.fileSystem))
        return onShareByWhatItHolds(entry, trust);
    for (const QString &place : VLFileSystemIdentity::placesOf(film.fileSystem, film.pathInFileSystem, film.medium)) {
        // The recorded place is for of() to judge. The recorded path is cleaned first, so that a
        // doubled slash in it does not make it look like another place.
        if (place == QDir::cleanPath(entry.target))
            continue;
        const DriveEntry moved = movedTo(entry, place);
        // A place whose drive does not answer is passed over: met again at
        // a later look.
        if (!VLDriveAnswer::answers(QFileInfo(place).absolutePath(), nullptr, {place})
            || !VLDriveAnswer::answers(QFileInfo(moved.path).absolutePath(), nullptr, {}, true))
            continue;
        struct stat folder = {};
        if (::lstat(QFile::encodeName(QFileInfo(moved.path).absolutePath()).constData(), &folder) == 0
            && S_ISDIR(folder.st_mode))
            return moved;
    }
    // A share known by its source, back from its server under another name.
    return VLFileSystemIdentity::isShareSource(film.fileSystem) ? onShareByWhatItHolds(entry, trust) : std::nullopt;
}

std::optional<DriveEntry> VLWriteBackDrive::onShareByWhatItHolds(const DriveEntry &entry, VLWriteBackTrust *trust)
{
    const VLTemporaryFileJournal::WriteBackTarget &film = entry.targetFile;
    // Only a film that was on a file system without a device (a FUSE
    // share), and only with this user's key: nothing else proves a place.
    if (!trust || film.pathInFileSystem.isEmpty() || film.device == 0 || major(dev_t(film.device)) != 0)
        return std::nullopt;
    std::optional<DriveEntry> found;
    // The search goes on after a match, because a second one must cancel the first.
    for (const QString &place : VLFileSystemIdentity::sharePlacesOf(film.pathInFileSystem)) {
        if (place == QDir::cleanPath(entry.target))
            continue;
        const DriveEntry moved = movedTo(entry, place);
        if (!driveElsewhereHoldsFolder(place, QFileInfo(moved.path).absolutePath()) || !holdsSealedRecordOf(entry, moved, trust))
            continue;
        // Two places holding it (the share mounted twice, or a copy of it
        // mounted beside it) prove neither.
        if (found) {
            VLMEDIA_LOG_WARN("The write-back into %@ is recorded both at %@ and at %@: neither is taken for its drive",
                             entry.target, found->target, moved.target);
            return std::nullopt;
        }
        found = moved;
    }
    return found;
}

bool VLWriteBackDrive::isLookedForElsewhere(const DriveEntry &entry)
{
    const VLTemporaryFileJournal::WriteBackTarget &film = entry.targetFile;
    if (film.pathInFileSystem.isEmpty())
        return false;
    return VLFileSystemIdentity::isShareSource(film.fileSystem)
           || (VLFileSystemIdentity::provesSameFileSystem(film.fileSystem, film.fileSystem)
               && (film.fileSystem.startsWith(QLatin1String("uuid:")) || !film.medium.isEmpty()));
}

std::optional<QString> VLWriteBackDrive::folderElsewhere(const DriveEntry &entry)
{
    const VLTemporaryFileJournal::WriteBackTarget &where = entry.targetFile;
    if (entry.kind != VLTemporaryFileJournal::Kind::OptimizingFolder || where.pathInFileSystem.isEmpty()
        || (!VLFileSystemIdentity::provesSameFileSystem(where.fileSystem, where.fileSystem)
            && !VLFileSystemIdentity::isShareSource(where.fileSystem) && !VLFileSystemIdentity::isDiskMedium(where.medium)))
        return std::nullopt;
    // The folder itself is what is looked for here, so each place is compared with the entry's
    // path, not its target, and is passed as both arguments.
    for (const QString &place : VLFileSystemIdentity::placesOf(where.fileSystem, where.pathInFileSystem, where.medium)) {
        if (place != QDir::cleanPath(entry.path) && driveElsewhereHoldsFolder(place, place))
            return place;
    }
    return std::nullopt;
}
