#include "VLWriteBackCleanup.h"

#include "VLDriveAnswer.h"
#include "VLFileSystemIdentity.h"
#include "VLIncompleteFilmsTelling.h"
#include "VLTemporaryOutput.h"
#include "VLWriteBack.h"
#include "VLWriteBackDrive.h"
#include "VLWriteBackEvidence.h"
#include "VLWriteBackRecord.h"
#include "VLWritingInPlace.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMedia.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using WriteBackEntry = VLTemporaryFileJournal::Entry;

QString writeBackCleanupSystemError(int code = errno)
{
    return QString::fromLocal8Bit(strerror(code));
}

// The names the file open at `fd` has in `folder` besides `except`.
QStringList cleanupNamesOf(int fd, const QString &folder, const QString &except)
{
    struct stat file = {};
    QStringList names;
    if (::fstat(fd, &file) != 0)
        return names;
    const QDir directory(folder);
    for (const QString &name : directory.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        const QString path = directory.filePath(name);
        struct stat info = {};
        if (path != except && ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode)
            && info.st_dev == file.st_dev && info.st_ino == file.st_ino)
            names.append(path);
    }
    return names;
}

// What is said of the file at `target` now that the film it was left that
// name: another file, never written into, with whose it is where it is not
// this user's (another user of a shared folder put it there); "" where
// nothing is at that name.
QString cleanupFileAtName(const QString &target)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(target).constData(), &info) != 0)
        return {};
    if (info.st_uid == ::geteuid())
        return vlFormat("Whatever is at %@ now is another file, which Vidlore did not write into.", target);
    QString owner = vlFormat("user %@", qint64(info.st_uid));
    struct passwd entry = {};
    struct passwd *found = nullptr;
    std::vector<char> buffer(4096);
    if (::getpwuid_r(info.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        owner = vlFormat("%@ (user %@)", QString::fromLocal8Bit(found->pw_name), qint64(info.st_uid));
    return vlFormat("Whatever is at %@ now is another file, someone else's (it belongs to %@), which Vidlore did not "
                    "write into.",
                    target, owner);
}

// The film a write-back goes into, opened for reading and writing without
// following a link or waiting: through its name, or through its second name
// in the hidden folder.
struct CleanupCandidate {
    QString path;
    int fd = -1;
    bool secondName = false;
};

} // namespace

VLWriteBackCleanup::VLWriteBackCleanup(VLTemporaryFileJournal &journal, const std::function<bool()> &stop,
                                       const VLLeftoverCleanup::Tell &tell)
    : m_journal(journal)
    , m_stop(stop)
    , m_telling(journal, tell)
{
}

bool VLWriteBackCleanup::isOptimizersCopy(const WriteBackEntry &entry)
{
    const QFileInfo copy(QDir::cleanPath(entry.path));
    const QFileInfo target(QDir::cleanPath(entry.target));
    const QString folder = copy.absolutePath();
    const QString folderName = QFileInfo(folder).fileName();
    return copy.isAbsolute() && target.isAbsolute() && copy.fileName() == target.fileName()
           && folderName.startsWith(VLJob::optimizingCopyPrefix()) && VLTemporaryOutput::isTemporaryOutputName(folderName)
           && QFileInfo(folder).absolutePath() == target.absolutePath();
}

qint64 VLWriteBackCleanup::ownerProcess(const WriteBackEntry &entry)
{
    // A process of another machine is not this machine's to watch.
    if (entry.ownerIsOnAnotherMachine())
        return 0;
    bool ok = false;
    const qint64 pid = entry.owner.section(QLatin1Char(':'), 0, 0).toLongLong(&ok);
    return ok ? pid : 0;
}

bool VLWriteBackCleanup::finishWriteBack(const WriteBackEntry &entry)
{
    if (!isOptimizersCopy(entry)) {
        VLMEDIA_LOG_ERROR("The journal of temporaries asks to write %@ into %@, which is not an optimized copy beside "
                          "its file; nothing is written",
                          entry.path, entry.target);
        return true;
    }
    // A drive that does not answer is never waited on: the entry stays for
    // a later look, and the film is told as waiting for it.
    if (QString point; !VLDriveAnswer::answers(QFileInfo(entry.target).absolutePath(), &point, {entry.target})
                       || !VLDriveAnswer::answers(QFileInfo(entry.path).absolutePath(), &point, {}, true)) {
        tellDriveDoesNotAnswer(entry.target, point, entry.path);
        m_waitsForDrives = true;
        return false;
    }
    WriteBackEntry here = entry;
    VLWriteBackDrive::Standing drive = VLWriteBackDrive::of(here);
    if (drive == VLWriteBackDrive::Standing::Away || drive == VLWriteBackDrive::Standing::FolderGone) {
        if (const std::optional<WriteBackEntry> moved = VLWriteBackDrive::elsewhere(entry, trust())) {
            VLMEDIA_LOG_WARN("The drive of %@ is mounted at another place: the write-back of %@ goes on at %@",
                             entry.target, entry.path, moved->target);
            here = *moved;
            drive = VLWriteBackDrive::of(here);
        }
    }
    struct stat folderInfo = {};
    const QString folder = QFileInfo(here.path).absolutePath();
    const bool folderThere = ::lstat(QFile::encodeName(folder).constData(), &folderInfo) == 0;
    if (drive == VLWriteBackDrive::Standing::FolderGone) {
        m_telling.tell(vlFormat("Writing the optimized copy of %@ back into it was interrupted and cannot be finished: "
                                "its folder is not on its drive any more (it was moved elsewhere or deleted), with the "
                                "hidden folder %@ that holds the whole optimized copy. Wherever the folder went, %@ may "
                                "be incomplete, and the whole copy is in that hidden folder beside it.",
                                entry.target, folder, QFileInfo(entry.target).fileName()));
        return true;
    }
    if (drive == VLWriteBackDrive::Standing::Away || (!folderThere && drive != VLWriteBackDrive::Standing::Proven)) {
        // Its folder renamed beside the film shows the drive is there.
        if (const std::optional<bool> done = settleInRenamedFolder(entry, here))
            return *done;
        // Never "gone" from a place that is not the drive: looked at again
        // when the mounts change and at the next launches.
        VLMEDIA_LOG_WARN("Writing the optimized copy %@ into %@ waits for its drive, which is not at %@", entry.path,
                         entry.target, QFileInfo(entry.target).absolutePath());
        tellWaitingForDrive(entry);
        m_waitsForDrives = true;
        return false;
    }
    const VLWriteBackEvidence evidence = VLWriteBackEvidence::open(folder, trust());
    const auto copyMissing = [&] {
        m_telling.recordIncomplete(entry, {}, {}, VLIncompleteFilms::Reason::CopyMissing,
                                   vlFormat("%@ may be incomplete: writing its optimized copy back into it was "
                                            "interrupted, and the copy %@ is missing or incomplete.",
                                            entry.target, here.path));
        return true;
    };
    switch (evidence.standing()) {
    case VLWriteBackEvidence::Standing::Missing:
    case VLWriteBackEvidence::Standing::Untrusted: {
        // Its folder renamed (another user may rename what is in a shared
        // folder, and put their own at its name): met under its new name.
        if (const std::optional<bool> done = settleInRenamedFolder(entry, here))
            return *done;
        if (evidence.standing() == VLWriteBackEvidence::Standing::Missing) {
            m_telling.recordIncomplete(entry, {}, {}, VLIncompleteFilms::Reason::FolderMissing,
                                       vlFormat("%@ may be incomplete: writing its optimized copy back into it was "
                                                "interrupted, and its hidden folder %@, which held the whole optimized "
                                                "copy, is not there any more (it was removed, or renamed away).",
                                                entry.target, folder));
            return true;
        }
        m_telling.recordIncomplete(
            entry, {}, {}, VLIncompleteFilms::Reason::FolderNotTrusted,
            vlFormat("%@ may be incomplete: writing its optimized copy back into it was interrupted, and the hidden "
                     "folder at %@, which held its whole optimized copy, is not one this user's Vidlore can trust any "
                     "more (owned by %@: %@). Vidlore trusts nothing in it and writes nothing into %@. This user's own hidden folder with the whole copy is not beside "
                     "the film any more: whoever may write that folder can rename it away.",
                     entry.target, folder, evidence.ownerName(), evidence.reason(), QFileInfo(entry.target).fileName()));
        return true;
    }
    case VLWriteBackEvidence::Standing::Unsealed: {
        if (evidence.keyUnusable()) {
            // Proven, maybe, once the key can be used again: the entry waits.
            m_telling.tellEveryLaunch(vlFormat("%@ may be incomplete: writing its optimized copy back into it was "
                                               "interrupted, and it cannot be finished now, as %@. It is finished once "
                                               "the key can be used; the whole optimized copy is at %@.",
                                               entry.target, evidence.reason(), here.path));
            return false;
        }
        // This user's own copy, its record missing, damaged, older or of
        // another key: never written, kept beside the film in sight.
        const int copy = evidence.openFile(QFileInfo(here.path).fileName());
        struct stat copyInfo = {};
        const bool whole = copy >= 0 && ::fstat(copy, &copyInfo) == 0 && copyInfo.st_size == here.size;
        if (copy >= 0)
            ::close(copy);
        if (!whole)
            return copyMissing();
        return m_telling.keepCopy(here, evidence, VLWriteBackTelling::FileState::MaybeIncomplete,
                                  entry.checked ? evidence.reason()
                                                : QStringLiteral("an older version of the program recorded it, "
                                                                 "without checksums"));
    }
    case VLWriteBackEvidence::Standing::Proven:
        break;
    }
    if (!entry.targetFile.isKnown())
        return m_telling.keepCopy(here, evidence, VLWriteBackTelling::FileState::MaybeIncomplete,
                                  QStringLiteral("the record does not say enough about the file it came from"));
    const VLWriteBackRecord &record = evidence.record();
    if (!isOfEntry(record, entry)) {
        m_telling.tellEveryLaunch(vlFormat("%@ may be incomplete: writing its optimized copy back into it was "
                                           "interrupted, and its hidden folder %@ holds the record of another "
                                           "write-back (for %@): nothing is written, and the folder is left as it is.",
                                           entry.target, folder, record.film.path));
        return false;
    }
    if (!settle(entry, here, evidence, false))
        return false;
    if (here.path != entry.path) {
        tellFinishedElsewhere(entry, here, evidence);
        endMovedWriteBack(entry, evidence);
    }
    return true;
}

bool VLWriteBackCleanup::isOfEntry(const VLWriteBackRecord &record, const WriteBackEntry &entry)
{
    return record.film.inode == entry.targetFile.inode && record.copy.size == entry.size
           && record.film.size == entry.targetFile.originalSize
           && QFileInfo(record.film.path).fileName() == QFileInfo(entry.target).fileName();
}

void VLWriteBackCleanup::tellDriveDoesNotAnswer(const QString &film, const QString &mountPoint, const QString &copy)
{
    m_telling.tellEveryLaunch(VLIncompleteFilms::waitingForSilentDrive(film, mountPoint, copy));
}

void VLWriteBackCleanup::tellWaitingForDrive(const WriteBackEntry &entry)
{
    const QString place = QFileInfo(entry.target).absolutePath();
    const QString copy = QFileInfo(entry.path).absolutePath();
    if (VLWriteBackDrive::isLookedForElsewhere(entry)) {
        m_telling.tellEveryLaunch(vlFormat("%@ is half-written: writing its optimized copy back into it was interrupted, "
                                           "and its drive is not there now (nothing of it at %@). It is finished as soon "
                                           "as the drive is back, wherever it is mounted; until then it does not play "
                                           "whole. The whole optimized copy is in %@ on that drive.",
                                           entry.target, place, copy));
        return;
    }
    // Where its file system cannot be told apart wherever it is mounted (a
    // network share known by nothing the mount table says), only what the
    // program does is promised.
    m_telling.tellEveryLaunch(vlFormat("%@ is half-written: writing its optimized copy back into it was interrupted, and "
                                       "its drive is not there now (nothing of it at %@). It is finished when the drive "
                                       "is back at %@, or when %@ is opened wherever the drive is then; until then it "
                                       "does not play whole. The whole optimized copy is in %@ on that drive.",
                                       entry.target, place, place, QFileInfo(entry.target).fileName(), copy));
}

// This user's own folder of the write-back `entry` under another name beside
// its film (a folder of this user's, holding a record its key sealed for the
// same film and copy), opened; none where there is none.
std::optional<VLWriteBackEvidence> VLWriteBackCleanup::ownFolderElsewhere(const WriteBackEntry &entry) const
{
    const QString recorded = QFileInfo(entry.path).absolutePath();
    const QDir parent(QFileInfo(entry.target).absolutePath());
    for (const QString &name : parent.entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoSymLinks
                                                | QDir::NoDotAndDotDot)) {
        const QString path = parent.filePath(name);
        if (path == recorded || !holdsOwnRecord(path))
            continue;
        VLWriteBackEvidence evidence = VLWriteBackEvidence::open(path, trust(), true);
        if (evidence.standing() == VLWriteBackEvidence::Standing::Proven && isOfEntry(evidence.record(), entry))
            return evidence;
    }
    return std::nullopt;
}

bool VLWriteBackCleanup::holdsOwnRecord(const QString &folder)
{
    struct stat info = {};
    struct stat record = {};
    return ::lstat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
           && ::lstat(QFile::encodeName(folder + QLatin1Char('/') + VLWriteBack::formerContentName()).constData(), &record) == 0;
}

void VLWriteBackCleanup::endMovedWriteBack(const WriteBackEntry &recorded, const VLWriteBackEvidence &evidence)
{
    if (evidence.remove(QFileInfo(evidence.record().copy.path).fileName()))
        VLMEDIA_LOG_WARN("Removed the leftover folder %@", evidence.folder());
    const QString recordedFolder = QFileInfo(recorded.path).absolutePath();
    for (const WriteBackEntry &entry : m_journal.entries()) {
        if (entry.owner == recorded.owner && entry.kind == VLTemporaryFileJournal::Kind::OptimizingFolder
            && entry.path == recordedFolder)
            m_journal.forget(entry.path, entry.owner);
    }
}

bool VLWriteBackCleanup::filmIsThere(const VLWriteBackEvidence &evidence) const
{
    const VLWriteBackRecord &record = evidence.record();
    const QString film = QFileInfo(evidence.folder()).absolutePath() + QLatin1Char('/') + QFileInfo(record.film.path).fileName();
    // Where numbers prove nothing, a file by either name is the film for
    // its content to prove (settle).
    const bool byContent = !VLFileSystemIdentity::keepsFileNumbers(QFileInfo(evidence.folder()).absolutePath());
    struct stat info = {};
    for (const bool second : {false, true}) {
        const bool found = second ? ::fstatat(evidence.folderDescriptor(),
                                              QFile::encodeName(VLTemporaryOutput::writeBackLinkName()).constData(), &info,
                                              AT_SYMLINK_NOFOLLOW) == 0
                                  : ::lstat(QFile::encodeName(film).constData(), &info) == 0;
        if (found && S_ISREG(info.st_mode) && (byContent || uint64_t(info.st_ino) == record.film.inode)
            && info.st_dev == evidence.device())
            return true;
    }
    return false;
}

bool VLWriteBackCleanup::settle(const WriteBackEntry &recorded, const WriteBackEntry &found, const VLWriteBackEvidence &evidence,
                             bool fromFolder)
{
    const VLWriteBackRecord &record = evidence.record();
    switch (record.ownerStanding()) {
    case VLWriteBackRecord::OwnerStanding::ThisProcess:
        return false;
    case VLWriteBackRecord::OwnerStanding::Running: {
        WriteBackEntry running = found;
        running.owner = record.owner.process;
        tellWriteBackOfRunningOwner(running);
        return false;
    }
    case VLWriteBackRecord::OwnerStanding::OtherMachine:
        m_telling.tellOfOtherMachine(evidence);
        return false;
    case VLWriteBackRecord::OwnerStanding::Ended:
        break;
    }
    if (tellStaleCopyOfFolder(recorded, found.target, evidence))
        return false;
    if (!m_telling.copyHoldsUp(evidence))
        return false;
    // What the sealed record says of the film decides, not the journal.
    WriteBackEntry here = found;
    here.targetFile = {record.film.device,     record.film.inode,  record.film.size,
                       record.film.fileSystem, record.film.medium, record.film.pathInFileSystem};
    const VLWriteBackDrive::Standing drive = VLWriteBackDrive::of(here);

    // The film by its name beside the folder, and by its second name in it;
    // each opened without following a link and taken only where the file
    // opened is the one the record names, on the folder's file system.
    const QString parent = QFileInfo(here.target).absolutePath();
    // A drive that numbers its files anew at each mount (a FUSE share: sshfs,
    // rclone) gives the film another number there, and each of its names one
    // of its own: a number proves nothing either way. A file by either name
    // is then the film only where its pieces say so (VLWriteBack::assess:
    // the sealed checksums of its untouched pieces and the copy's), and the
    // first that does is taken; and only a file of this user's (another
    // user's at its name proves nothing of where the film went). There the
    // second name, in this user's own private folder that no one else can
    // change, is looked at first: a file put at the film's name may hold
    // what the film held (a copy of it), and is taken only where the second
    // name is gone or not the film.
    const bool byContent = !VLFileSystemIdentity::keepsFileNumbers(parent);
    bool notAsLeftByName = false;
    bool othersAtName = false;
    const int parentFd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const QByteArray filmName = QFile::encodeName(QFileInfo(here.target).fileName());
    const QString link = QFileInfo(here.path).absolutePath() + QLatin1Char('/') + VLTemporaryOutput::writeBackLinkName();
    bool nameTaken = false;
    bool cannotOpen = false;
    int openError = 0;
    std::optional<CleanupCandidate> film;
    const std::array<bool, 2> order = byContent ? std::array{true, false} : std::array{false, true};
    for (const bool second : order) {
        struct stat info = {};
        const int folderFd = second ? evidence.folderDescriptor() : parentFd;
        const QByteArray name = second ? QFile::encodeName(VLTemporaryOutput::writeBackLinkName()) : filmName;
        if (folderFd < 0 || ::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (byContent && !second && info.st_uid != ::geteuid()) {
            // Never opened for writing, whatever its mode.
            othersAtName = true;
            continue;
        }
        const bool theFile = S_ISREG(info.st_mode) && (byContent || uint64_t(info.st_ino) == record.film.inode);
        const int fd = theFile ? (second ? evidence.openSecondName()
                                         : ::openat(folderFd, name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC))
                               : -1;
        struct stat opened = {};
        if (fd < 0 && theFile && errno != ELOOP && errno != ENOENT) {
            cannotOpen = true;
            openError = errno;
            break;
        }
        if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != info.st_dev
            || opened.st_ino != info.st_ino || opened.st_dev != evidence.device()) {
            // Another file has the name (or took it since it was looked up).
            if (fd >= 0)
                ::close(fd);
            nameTaken = nameTaken || !second;
            continue;
        }
        if (byContent && !second && opened.st_uid != ::geteuid()) {
            ::close(fd);
            othersAtName = true;
            continue;
        }
        if (QString ignored; byContent && VLWriteBack::assess(recorded, evidence, fd, &ignored) == VLWriteBack::Holds::Other) {
            ::close(fd);
            notAsLeftByName = notAsLeftByName || !second;
            continue;
        }
        film = CleanupCandidate{second ? link : here.target, fd, second};
        break;
    }
    if (parentFd >= 0)
        ::close(parentFd);
    if (cannotOpen) {
        m_telling.tellEveryLaunch(vlFormat("%@ is incomplete: writing its optimized copy back into it was interrupted, "
                                           "and it cannot be finished now (%@). The whole optimized copy is at %@; it is "
                                           "tried again at the next launch.",
                                           here.target, writeBackCleanupSystemError(openError), here.path));
        return false;
    }
    if (film) {
        struct stat opened = {};
        ::fstat(film->fd, &opened);
        const bool done = drive == VLWriteBackDrive::Standing::Clone
                              ? decideOnClone(recorded, here, evidence, film->fd)
                              : decideByContent(recorded, here, evidence, film->fd, film->path, fromFolder,
                                                film->secondName && opened.st_nlink <= 1);
        ::close(film->fd);
        return done;
    }
    if (drive == VLWriteBackDrive::Standing::Clone) {
        tellOriginalNeedsFinishing(here, QStringLiteral("the film is not found on it"));
        return false;
    }
    // Met by its folder alone (filmIsThere), the film went meanwhile: left
    // for a later look.
    if (fromFolder)
        return false;
    if (othersAtName)
        return m_telling.keepCopy(here, evidence, VLWriteBackTelling::FileState::MaybeIncomplete,
                                  QStringLiteral("a file of another user has its name, and its drive numbers its files "
                                                 "anew each time it is mounted, so Vidlore cannot tell whether it is the "
                                                 "file being written; nothing is written into it"));
    if (notAsLeftByName)
        return m_telling.keepCopy(here, evidence, VLWriteBackTelling::FileState::MaybeIncomplete,
                                  QStringLiteral("the file at its name is not as the write-back left it, and its drive "
                                                 "numbers its files anew each time it is mounted, so Vidlore cannot "
                                                 "tell whether another program changed it or another file took its "
                                                 "name"));
    if (nameTaken)
        return m_telling.keepCopy(here, evidence, VLWriteBackTelling::FileState::Gone,
                                  QStringLiteral("another file has taken its name, and the file it was being written "
                                                 "into is not found on its drive any more"));
    return m_telling.keepCopy(here, evidence, VLWriteBackTelling::FileState::Gone,
                              QStringLiteral("the file is not found on its drive any more (it was moved elsewhere or "
                                             "deleted); wherever it went, it may be incomplete"));
}

bool VLWriteBackCleanup::decideByContent(const WriteBackEntry &recorded, const WriteBackEntry &here,
                                      const VLWriteBackEvidence &evidence, int fd, const QString &candidate,
                                      bool fromFolder, bool onlyHiddenName)
{
    QString reason;
    const VLWriteBack::Holds holds = VLWriteBack::assess(recorded, evidence, fd, &reason);
    const bool written = recorded.progress > 0 || recorded.torn.isKnown();
    const QString link = QFileInfo(here.path).absolutePath() + QLatin1Char('/') + VLTemporaryOutput::writeBackLinkName();
    if (holds == VLWriteBack::Holds::Copy) {
        // Its second name its only one (every other name it had gone): it is
        // given a name beside the film before the hidden folder's names go,
        // or the only whole file would go with them.
        QString kept;
        if (onlyHiddenName) {
            const int code = VLTemporaryOutput::linkBeside(fd, here.target, &kept);
            if (code != 0) {
                m_telling.tellEveryLaunch(vlFormat(
                    "%@ was moved or deleted while its optimized copy was being written back into it. The file it "
                    "was holds the optimized copy whole, but only as %@, in Vidlore's hidden folder, and it could "
                    "not be given a name beside %@ (%@); it is tried again at the next launch. A copy of %@ made "
                    "before that (on another drive, say) may be incomplete.",
                    here.target, link, QFileInfo(here.target).fileName(), writeBackCleanupSystemError(code),
                    QFileInfo(here.target).fileName()));
                return false;
            }
        }
        evidence.dropSideFiles();
        VLMEDIA_LOG_WARN("%@ holds its optimized copy %@ whole already", here.target, here.path);
        filmIsWhole(recorded, here, fd);
        renumberFolder(evidence);
        if (!kept.isEmpty()) {
            m_telling.tell(vlFormat("%@ was moved or deleted while its optimized copy was being written back into it, "
                                    "with every name it had on its drive. The file it was holds the optimized copy "
                                    "whole, and is kept as %@. A copy of %@ made before that (on another drive, say) "
                                    "may be incomplete; %@ is a whole one.",
                                    here.target, kept, QFileInfo(here.target).fileName(), kept));
            return true;
        }
        // Found whole through its second name: where the name does not hold
        // the same (where numbers prove nothing, by its content), the names
        // that do are told.
        if (candidate != here.target && !nameHoldsTheSame(here.target, fd))
            tellFinishedThroughOtherNames(here, fd, candidate, true);
        return true;
    }
    if (onlyHiddenName) {
        // Every other name of the file went while the program was away: the
        // file was deleted, or moved to another drive (a copy, whose bytes
        // are these).
        QString why = QStringLiteral("the file is not on its drive any more (it was moved elsewhere or deleted)");
        if (holds == VLWriteBack::Holds::Former)
            why += QStringLiteral("; nothing had been written into it yet, so wherever it went it is whole as it was "
                                  "before optimizing");
        else if (holds == VLWriteBack::Holds::AsLeft || holds == VLWriteBack::Holds::Other)
            why += QStringLiteral(" after writing the copy into it had begun, so wherever it went it is incomplete");
        else
            why += QStringLiteral("; wherever it went, it may be incomplete");
        return m_telling.keepCopy(here, evidence,
                                  holds == VLWriteBack::Holds::Former ? VLWriteBackTelling::FileState::GoneWhole
                                                                      : VLWriteBackTelling::FileState::Gone,
                                  why);
    }
    if ((holds == VLWriteBack::Holds::Former && written) || holds == VLWriteBack::Holds::Earlier) {
        // The record says the write-back wrote further into the file than
        // its pieces show: this is not the file it wrote into (a copy of the
        // drive made earlier, or the film put back). Nothing is written,
        // and the entry stays for the drive it was written on.
        tellOriginalNeedsFinishing(
            here, holds == VLWriteBack::Holds::Former
                      ? QStringLiteral("the film here holds its content from before optimizing, whereas the copy had "
                                       "begun to be written into it; nothing is written into this one")
                      : QStringLiteral("the film here holds less of the optimized copy than had been written into it; "
                                       "nothing is written into this one"));
        return false;
    }
    if (holds == VLWriteBack::Holds::Former && fromFolder && candidate != link) {
        // Found by its name alone, with no record nor second name saying the
        // write-back had reached it: it is left as it is.
        return m_telling.keepCopy(here, evidence, VLWriteBackTelling::FileState::Intact,
                                  QStringLiteral("the journal of temporaries does not list it, so nothing shows that "
                                                 "writing it back had begun"));
    }
    if (holds == VLWriteBack::Holds::AsLeft || holds == VLWriteBack::Holds::Former) {
        int error = 0;
        VLWriteBack::Outcome outcome = VLWriteBack::Outcome::Changed;
        {
            // Marked when the hold ends, before the film is noted finished:
            // the mark changes its status, by which a restore knows it.
            VLWritingInPlace writing(fd, here.target);
            outcome = VLWriteBack::finish(recorded, evidence, fd, &m_journal, m_stop, &error, &reason);
            if (outcome != VLWriteBack::Outcome::Finished)
                writing.leaveUnmarked();
        }
        switch (outcome) {
        case VLWriteBack::Outcome::Finished:
            filmIsWhole(recorded, here, fd);
            renumberFolder(evidence);
            if (fromFolder)
                m_telling.tell(vlFormat("%@ was left incomplete by an interrupted optimizing that the journal of "
                                        "temporaries does not list (its line damaged, or the journal emptied or put "
                                        "back from a backup); the sealed record in its hidden folder proves it is the "
                                        "file being written, and its optimized copy is now written into it whole.",
                                        here.target));
            if (candidate == here.target || nameHoldsTheSame(here.target, fd)) {
                VLMEDIA_LOG_WARN("Finished writing the optimized copy %@ into %@", here.path, here.target);
            } else {
                VLMEDIA_LOG_WARN("Finished writing the optimized copy %@ into the file that was %@ (its other names)",
                                 here.path, here.target);
                tellFinishedThroughOtherNames(here, fd, candidate);
            }
            return true;
        case VLWriteBack::Outcome::Changed:
            break;
        case VLWriteBack::Outcome::Stopped:
            VLMEDIA_LOG_INFO("Writing the optimized copy %@ into %@ goes on at the next launch", here.path, here.target);
            return false;
        case VLWriteBack::Outcome::Failed:
            m_telling.tellEveryLaunch(vlFormat("%@ is incomplete: writing its optimized copy back into it was "
                                               "interrupted, and finishing it failed (%@). The whole optimized copy is "
                                               "at %@; it is tried again at the next launch.",
                                               here.target, reason.isEmpty() ? writeBackCleanupSystemError(error) : reason,
                                               here.path));
            return false;
        }
    }
    // Not to be finished: what it holds, and its other names, are told.
    QStringList others = cleanupNamesOf(fd, QFileInfo(here.target).absolutePath(), candidate);
    others.removeAll(link);
    others.removeAll(here.target);
    QString after;
    if (!others.isEmpty())
        after = vlFormat("Its other names hold the same: %@.", others.join(QStringLiteral(", ")));
    if (holds == VLWriteBack::Holds::Former)
        return m_telling.keepCopy(here, evidence, VLWriteBackTelling::FileState::Intact, reason, after);
    return m_telling.keepCopy(here, evidence,
                              holds == VLWriteBack::Holds::Unknown ? VLWriteBackTelling::FileState::MaybeIncomplete
                                                                   : VLWriteBackTelling::FileState::Incomplete,
                              reason, after);
}

// On a drive that numbers its files anew at each mount, the file at the
// film's name, after the film was finished through its second name, is the
// same file as far as the drive lets anything be proven where it now reads
// as the film does: a file of this user's, on the film's drive, holding the
// optimized copy whole. It is opened only for reading.
bool VLWriteBackCleanup::nameHoldsTheSame(const QString &target, int film)
{
    if (VLFileSystemIdentity::keepsFileNumbers(QFileInfo(target).absolutePath()))
        return false;
    const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat atName = {};
    struct stat ofFilm = {};
    const bool same = ::fstat(fd, &atName) == 0 && ::fstat(film, &ofFilm) == 0 && S_ISREG(atName.st_mode)
                      && atName.st_dev == ofFilm.st_dev && atName.st_uid == ::geteuid()
                      && VLWriteBack::sameContents(fd, film);
    ::close(fd);
    return same;
}

// On a drive that numbers its files anew at each mount, the hidden folder
// has another number than the one its journal entry noted; its sealed
// record, just read, proved it the program's, so the entry notes its number
// now and the folder is removed as the program's own once done with.
void VLWriteBackCleanup::renumberFolder(const VLWriteBackEvidence &evidence)
{
    struct stat info = {};
    if (evidence.standing() != VLWriteBackEvidence::Standing::Proven
        || VLFileSystemIdentity::keepsFileNumbers(QFileInfo(evidence.folder()).absolutePath())
        || ::fstat(evidence.folderDescriptor(), &info) != 0)
        return;
    for (const WriteBackEntry &entry : m_journal.entries()) {
        if (entry.kind == VLTemporaryFileJournal::Kind::OptimizingFolder
            && QDir::cleanPath(entry.path) == QDir::cleanPath(evidence.folder())
            && entry.folderInode != uint64_t(info.st_ino))
            m_journal.recordFolderInode(entry.path, uint64_t(info.st_ino), nullptr, entry.owner);
    }
}

void VLWriteBackCleanup::filmIsWhole(const WriteBackEntry &recorded, const WriteBackEntry &here, int fd)
{
    m_telling.filmIsWhole(here.target, here.targetFile.inode);
    if (recorded.target != here.target)
        m_telling.filmIsWhole(recorded.target, here.targetFile.inode);
    VLLeftoverCleanup::noteFinished(here.target, fd);
}

// The film was finished through its second name in the hidden folder, its
// own name gone (deleted, or the film moved within its drive, or copied to
// another drive and deleted): it is told with the names that hold it now,
// and that a copy of it made before is not whole. Where none of its names
// is found beside it (all moved into a folder of another user's, say, or
// its drive numbers its files anew), the second name goes with the hidden
// folder: the file is given a name beside the film first, so that the user
// is told where it is and can reach it.
void VLWriteBackCleanup::tellFinishedThroughOtherNames(const WriteBackEntry &here, int fd, const QString &candidate,
                                                       bool foundWhole)
{
    QStringList names = cleanupNamesOf(fd, QFileInfo(here.target).absolutePath(), candidate);
    names.removeAll(here.target);
    const bool numbersChange = !VLFileSystemIdentity::keepsFileNumbers(QFileInfo(here.target).absolutePath());
    // Found whole, it may have been whole before a copy of it was made.
    const QString earlierCopy = foundWhole ? QStringLiteral("may be incomplete") : QStringLiteral("is incomplete");
    if (!names.isEmpty()) {
        m_telling.tell(vlFormat("%@ was moved or deleted while its optimized copy was being written back into it. The "
                                "file it was is %@ through its other name %@, which now holds the optimized copy "
                                "whole. A copy of %@ made before that (on another drive, say) %@; %@ is the whole one.",
                                here.target, foundWhole ? QStringLiteral("found whole") : QStringLiteral("finished"),
                                names.join(QStringLiteral(", ")), QFileInfo(here.target).fileName(), earlierCopy,
                                names.first()));
        return;
    }
    QString kept;
    const int code = VLTemporaryOutput::linkBeside(fd, here.target, &kept);
    if (code == 0)
        VLMEDIA_LOG_WARN("The file that was %@, finished through its second name, is kept as %@ too", here.target, kept);
    else
        VLMEDIA_LOG_WARN("The file that was %@ cannot be given a name beside it: %@", here.target,
                         writeBackCleanupSystemError(code));
    if (numbersChange) {
        // Numbered anew at each mount, its names are not found by number.
        m_telling.tell(code == 0
                           ? vlFormat("%@ was moved or replaced while its optimized copy was being written back into it. "
                                      "The file it was is finished through the second name Vidlore kept for it, and is "
                                      "now also at %@, which holds the optimized copy whole, as do its other names "
                                      "wherever they are (its drive numbers its files anew each time it is mounted, so "
                                      "Vidlore cannot tell which). Whatever is at %@ now is another file, which Vidlore "
                                      "did not write into.",
                                      here.target, kept, here.target)
                           : vlFormat("%@ was moved or replaced while its optimized copy was being written back into it. "
                                      "The file it was is finished through the second name Vidlore kept for it, and holds "
                                      "the optimized copy whole under whatever names it has now; its drive numbers its "
                                      "files anew each time it is mounted, so Vidlore cannot tell which, and it could not "
                                      "be given a name beside %@ (%@). Whatever is at %@ now is another file, which "
                                      "Vidlore did not write into.",
                                      here.target, QFileInfo(here.target).fileName(), writeBackCleanupSystemError(code),
                                      here.target));
        return;
    }
    const QString atName = cleanupFileAtName(here.target);
    m_telling.tell((code == 0
                       ? vlFormat("%@ was moved or deleted while its optimized copy was being written back into it, with "
                                  "every name it had in %@. The file it was is finished through the second name Vidlore "
                                  "kept for it, and is now also at %@, which holds the optimized copy whole, as do its "
                                  "names wherever they went. A copy of %@ made before that (on another drive, say) %@; "
                                  "%@ is a whole one.",
                                  here.target, QFileInfo(here.target).absolutePath(), kept,
                                  QFileInfo(here.target).fileName(), earlierCopy, kept)
                       : vlFormat("%@ was moved or deleted while its optimized copy was being written back into it, with "
                                  "every name it had in %@. The file it was is finished through the second name Vidlore "
                                  "kept for it, and holds the optimized copy whole under the names it has wherever they "
                                  "went, which Vidlore does not know; it could not be given a name beside %@ (%@). A copy "
                                  "of %@ made before that (on another drive, say) %@.",
                                  here.target, QFileInfo(here.target).absolutePath(), QFileInfo(here.target).fileName(),
                                  writeBackCleanupSystemError(code), QFileInfo(here.target).fileName(), earlierCopy))
                   + (atName.isEmpty() ? QString() : QLatin1Char(' ') + atName));
}

// A write-back's second name in its hidden folder is the film itself (a
// name of the same file) for as long as the folder is the one the write-back
// made. Where the film at its name is the very file the record names (on a
// drive that keeps its files' numbers) but the second name is another file,
// older than the film, the folder is a copy taken while the write-back was
// cut short and put back after the film was written since (finished by a
// launch, then perhaps changed by the user): nothing in it applies to the
// film, which is never written from it. The folder is left as it is, and
// its entry goes, so that deleting it leaves nothing told of the film.
bool VLWriteBackCleanup::tellStaleCopyOfFolder(const WriteBackEntry &recorded, const QString &target,
                                               const VLWriteBackEvidence &evidence)
{
    if (!VLFileSystemIdentity::keepsFileNumbers(QFileInfo(target).absolutePath()))
        return false;
    struct stat film = {};
    struct stat second = {};
    if (::lstat(QFile::encodeName(target).constData(), &film) != 0 || !S_ISREG(film.st_mode)
        || uint64_t(film.st_ino) != evidence.record().film.inode || film.st_dev != evidence.device()
        || ::fstatat(evidence.folderDescriptor(), QFile::encodeName(VLTemporaryOutput::writeBackLinkName()).constData(),
                     &second, AT_SYMLINK_NOFOLLOW)
               != 0
        || !S_ISREG(second.st_mode) || (second.st_dev == film.st_dev && second.st_ino == film.st_ino))
        return false;
    // Written since the copy: later, or (the copy's times not kept) other
    // bytes than the copy of it holds.
    bool newer = film.st_mtim.tv_sec > second.st_mtim.tv_sec
                 || (film.st_mtim.tv_sec == second.st_mtim.tv_sec && film.st_mtim.tv_nsec > second.st_mtim.tv_nsec);
    if (!newer) {
        const int filmFd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const int secondFd = ::openat(evidence.folderDescriptor(),
                                      QFile::encodeName(VLTemporaryOutput::writeBackLinkName()).constData(),
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat opened = {};
        newer = filmFd >= 0 && secondFd >= 0 && ::fstat(filmFd, &opened) == 0 && opened.st_ino == film.st_ino
                && !VLWriteBack::sameContents(filmFd, secondFd);
        if (filmFd >= 0)
            ::close(filmFd);
        if (secondFd >= 0)
            ::close(secondFd);
    }
    if (!newer)
        return false;
    int64_t size = 0;
    const QDir folder(evidence.folder());
    for (const QFileInfo &file : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks))
        size += file.size();
    VLMEDIA_LOG_WARN("The hidden folder %@ is a stale copy of the folder of a finished write-back into %@: %@ is the "
                     "file written, newer than the folder's second name of it; the folder is left as it is",
                     evidence.folder(), target, target);
    m_journal.forget(recorded.path, recorded.owner);
    m_telling.tellEveryLaunch(vlFormat(
        "The hidden folder %@ (%@ MB) is a stale copy of the folder of a write-back into %@ that was finished since: "
        "%@ has been written since that folder was copied (its content is newer than the folder's), so nothing in the "
        "folder applies to it, and nothing is written from it. %@ is whole as it is now; the folder may be deleted. "
        "Vidlore leaves it as it is.",
        evidence.folder(), QString::number(double(size) / (1024.0 * 1024.0), 'f', 1), target, target,
        QFileInfo(target).fileName()));
    return true;
}

// Tells, once per run of the program, that the drive at the film's place
// is not the one the film was written on, and that the film there still
// needs finishing; the entry waits for that drive.
void VLWriteBackCleanup::tellOriginalNeedsFinishing(const WriteBackEntry &entry, const QString &here)
{
    const QString message =
        vlFormat("The drive now at %@ is not the one %@ was being written back on, but a copy of it (%@). The film on "
                 "the drive it was written on is incomplete and still needs finishing, which is done once that drive "
                 "is back; the whole optimized copy is in %@ on that drive.",
                 QFileInfo(entry.target).absolutePath(), entry.target, here, QFileInfo(entry.path).absolutePath());
    m_telling.tellEveryLaunch(message);
    m_waitsForDrives = true;
}

// On a clone of the drive the film is finished only where its pieces prove
// it is the same half-written file; the journal's progress is not recorded
// from it, and its entry stays for the drive the film was written on.
bool VLWriteBackCleanup::decideOnClone(const WriteBackEntry &recorded, const WriteBackEntry &here,
                                    const VLWriteBackEvidence &evidence, int fd)
{
    QString reason;
    const VLWriteBack::Holds holds = VLWriteBack::assess(recorded, evidence, fd, &reason);
    if (holds == VLWriteBack::Holds::AsLeft) {
        int error = 0;
        if (VLWriteBack::finish(recorded, evidence, fd, nullptr, m_stop, &error, &reason) == VLWriteBack::Outcome::Finished) {
            VLMEDIA_LOG_WARN("Finished writing the optimized copy %@ into %@ on a copy of its drive", here.path,
                             here.target);
            tellOriginalNeedsFinishing(here, QStringLiteral("the film on this copy is finished now"));
            return false;
        }
    }
    if (holds == VLWriteBack::Holds::Copy) {
        tellOriginalNeedsFinishing(here, QStringLiteral("the film on this copy holds the optimized copy whole"));
        return false;
    }
    tellOriginalNeedsFinishing(here, vlFormat("the film on this copy is not finished, as %@",
                                              reason.isEmpty() ? QStringLiteral("its pieces do not prove it is the "
                                                                                "same half-written file")
                                                               : reason));
    return false;
}

// A write-back whose process still runs, in another session than this one
// (an earlier one that lingers after its end was asked, in a write that
// does not return): it is that process's to finish, and this one never
// writes beside it. The user is told the file is incomplete until then;
// once the process ends, the write-back is this session's to finish.
void VLWriteBackCleanup::tellWriteBackOfRunningOwner(const WriteBackEntry &entry)
{
    if (entry.owner == VLTemporaryFileJournal::currentOwner() || !isOptimizersCopy(entry))
        return;
    // Told from the journal's line alone, also before the launch may act.
    m_telling.tellEveryLaunch(
        entry.ownerIsOnAnotherMachine()
            ? VLIncompleteFilmsTelling::writtenElsewhere(entry)
            : vlFormat("%@ is being written back by an earlier Vidlore process (%@) that has not ended: until it is "
                       "finished it is incomplete. It is finished once that process ends; the whole optimized copy is "
                       "at %@.",
                       entry.target, ownerProcess(entry), entry.path));
}
