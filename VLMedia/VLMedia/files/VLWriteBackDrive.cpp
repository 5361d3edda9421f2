#include "VLWriteBackDrive.h"

#include "VLDriveAnswer.h"
#include "VLFileSystemIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using DriveEntry = VLTemporaryFileJournal::Entry;
using DriveStanding = VLWriteBackDrive::Standing;

DriveStanding VLWriteBackDrive::of(const DriveEntry &entry)
{
    const QString folder = QFileInfo(entry.target).absolutePath();
    struct stat info = {};
    const bool folderThere = ::stat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode);
    struct stat hidden = {};
    const bool hiddenThere = ::lstat(QFile::encodeName(QFileInfo(entry.path).absolutePath()).constData(), &hidden) == 0
                             && S_ISDIR(hidden.st_mode);
    if (!folderThere) {
        QString above = QFileInfo(folder).absolutePath();
        while (above.size() > 1 && !QFileInfo(above).isDir())
            above = QFileInfo(above).absolutePath();
        return !VLFileSystemIdentity::isOtherMedium(entry.targetFile.medium, VLFileSystemIdentity::mediumOf(above))
                       && VLFileSystemIdentity::provesSameFileSystem(entry.targetFile.fileSystem, VLFileSystemIdentity::of(above))
                   ? DriveStanding::FolderGone
                   : DriveStanding::Away;
    }
    if (VLFileSystemIdentity::isOtherMedium(entry.targetFile.medium, VLFileSystemIdentity::mediumOf(folder)))
        return hiddenThere ? DriveStanding::Clone : DriveStanding::Away;
    if (entry.targetFile.fileSystem.isEmpty()) {
        if (entry.targetFile.device != 0 && uint64_t(info.st_dev) == entry.targetFile.device)
            return hiddenThere || !entry.checked ? DriveStanding::Proven : DriveStanding::Seen;
        return hiddenThere ? DriveStanding::Seen : DriveStanding::Away;
    }
    const QString identity = VLFileSystemIdentity::of(folder);
    if (VLFileSystemIdentity::provesSameFileSystem(entry.targetFile.fileSystem, identity))
        return DriveStanding::Proven;
    return hiddenThere || identity == entry.targetFile.fileSystem ? DriveStanding::Seen : DriveStanding::Away;
}

DriveEntry VLWriteBackDrive::movedTo(const DriveEntry &entry, const QString &target)
{
    DriveEntry moved = entry;
    const QFileInfo copy(entry.path);
    moved.target = target;
    moved.path = QFileInfo(target).absolutePath() + QLatin1Char('/') + QFileInfo(copy.absolutePath()).fileName()
                 + QLatin1Char('/') + copy.fileName();
    return moved;
}

std::optional<DriveEntry> VLWriteBackDrive::elsewhere(const DriveEntry &entry)
{
    const VLTemporaryFileJournal::WriteBackTarget &film = entry.targetFile;
    if ((!VLFileSystemIdentity::provesSameFileSystem(film.fileSystem, film.fileSystem)
         && !VLFileSystemIdentity::isShareSource(film.fileSystem))
        || film.pathInFileSystem.isEmpty())
        return std::nullopt;
    for (const QString &place : VLFileSystemIdentity::placesOf(film.fileSystem, film.pathInFileSystem, film.medium)) {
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
    return std::nullopt;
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
