#include "VLLeftoverCleanup.h"

#include "VLFileSystemIdentity.h"
#include "VLTemporaryFileJournal.h"
#include "VLTemporaryOutput.h"
#include "VLWriteBack.h"
#include "VLWriteBackEvidence.h"
#include "VLWriteBackRecord.h"
#include "VLWriteBackTrust.h"
#include "VLWritingInPlace.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMedia.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using CleanupEntry = VLTemporaryFileJournal::Entry;

// How long an entry whose folder is missing (a drive away) is kept for the
// folder to come back.
constexpr int64_t CleanupMissingFolderDays = 30;

QString cleanupSystemError(int code = errno)
{
    return QString::fromLocal8Bit(strerror(code));
}

// Whether the journal is done with a path that is not there: yes when its
// folder is there, or was an optimising folder (removed, it never comes
// back); a folder that is missing may be on a drive that comes back, and is
// waited for a while.
bool cleanupIsGoneForGood(const CleanupEntry &entry, const QString &path)
{
    QString folder = QFileInfo(path).absolutePath();
    while (!QFileInfo(folder).isDir() && VLTemporaryOutput::isTemporaryOutputName(QFileInfo(folder).fileName()))
        folder = QFileInfo(folder).absolutePath();
    if (QFileInfo(folder).isDir())
        return true;
    if (entry.recorded > 0
        && QDateTime::currentSecsSinceEpoch() - entry.recorded > CleanupMissingFolderDays * 24 * 60 * 60) {
        VLMEDIA_LOG_WARN("The folder of the leftover temporary %@ has been missing for more than %@ days; it is no "
                         "longer waited for",
                         path, CleanupMissingFolderDays);
        return true;
    }
    return false;
}

// Whether a write-back line names what the optimiser makes: a copy with the
// target's name in a hidden folder of its own beside the target. A damaged
// or planted line must never write one user file over another.
bool cleanupIsOptimizersCopy(const CleanupEntry &entry)
{
    const QFileInfo copy(QDir::cleanPath(entry.path));
    const QFileInfo target(QDir::cleanPath(entry.target));
    const QString folder = copy.absolutePath();
    const QString folderName = QFileInfo(folder).fileName();
    return copy.isAbsolute() && target.isAbsolute() && copy.fileName() == target.fileName()
           && folderName.startsWith(VLJob::optimizingCopyPrefix()) && VLTemporaryOutput::isTemporaryOutputName(folderName)
           && QFileInfo(folder).absolutePath() == target.absolutePath();
}

// What became of a file whose write-back is not finished.
enum class CleanupFileState {
    // Partly the copy's: unplayable as it is.
    Incomplete,
    // Perhaps partly the copy's: it was not looked at, or cannot be told.
    MaybeIncomplete,
    // Never written into.
    Intact,
    // Gone from its drive, or another file has its name: what it was when it
    // left is told by `why`.
    Gone,
};

// Messages said while something waits (a drive that is not there, a
// process that still runs) are said once per run of the program, not at
// every look again.
bool cleanupFirstTime(const QString &message)
{
    // Never destroyed: a look may still run while the process exits.
    static auto *mutex = new std::mutex;
    static auto *said = new QSet<QString>;
    std::lock_guard lock(*mutex);
    if (said->contains(message))
        return false;
    said->insert(message);
    return true;
}

// The process id an entry's owner names; 0 when it names none.
qint64 cleanupOwnerProcess(const CleanupEntry &entry)
{
    bool ok = false;
    const qint64 pid = entry.owner.section(QLatin1Char(':'), 0, 0).toLongLong(&ok);
    return ok ? pid : 0;
}

// Where the write-back's drive stands, as far as the file system at the
// film's folder tells it.
enum class CleanupDrive {
    // Not there: no such folder, or a file system of another identity
    // (the empty mount point of a drive unplugged, another drive mounted
    // at its place). Waited for.
    Away,
    // Its identity reads as recorded, but does not prove the file system
    // (a FUSE mount known only by where it was mounted from), or the
    // hidden folder beside the film is there under another identity (the
    // drive under another device number where the identity falls back to
    // one made of it, or a clone of the drive).
    Seen,
    // The recorded identity proves the file system the film was on.
    Proven,
    // The drive is there (the identity of the nearest folder there proves
    // it), but the film's folder is not: moved or deleted with the hidden
    // folder in it.
    FolderGone,
    // The hidden folder is there, on another medium than the one recorded
    // with the same identity: a block-for-block copy of the drive (a
    // clone), which is finished only where its pieces prove it holds the
    // same half-written file, and never ends the entry, which waits for
    // the drive the film was written on.
    Clone,
};

CleanupDrive cleanupDriveOf(const CleanupEntry &entry)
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
        const QString medium = VLFileSystemIdentity::mediumOf(above);
        const bool otherMedium = !entry.targetFile.medium.isEmpty() && !medium.isEmpty() && medium != entry.targetFile.medium;
        return !otherMedium && VLFileSystemIdentity::provesSameFileSystem(entry.targetFile.fileSystem, VLFileSystemIdentity::of(above))
                   ? CleanupDrive::FolderGone
                   : CleanupDrive::Away;
    }
    if (const QString medium = VLFileSystemIdentity::mediumOf(folder);
        !entry.targetFile.medium.isEmpty() && !medium.isEmpty() && medium != entry.targetFile.medium)
        return hiddenThere ? CleanupDrive::Clone : CleanupDrive::Away;
    if (entry.targetFile.fileSystem.isEmpty()) {
        if (entry.targetFile.device != 0 && uint64_t(info.st_dev) == entry.targetFile.device)
            return hiddenThere || !entry.checked ? CleanupDrive::Proven : CleanupDrive::Seen;
        return hiddenThere ? CleanupDrive::Seen : CleanupDrive::Away;
    }
    const QString identity = VLFileSystemIdentity::of(folder);
    if (VLFileSystemIdentity::provesSameFileSystem(entry.targetFile.fileSystem, identity))
        return CleanupDrive::Proven;
    return hiddenThere || identity == entry.targetFile.fileSystem ? CleanupDrive::Seen : CleanupDrive::Away;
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

// The write-back `entry` with its film at `target`: its drive mounted
// elsewhere, the copy's folder is beside the film there too.
CleanupEntry cleanupMovedTo(const CleanupEntry &entry, const QString &target)
{
    CleanupEntry moved = entry;
    const QFileInfo copy(entry.path);
    moved.target = target;
    moved.path = QFileInfo(target).absolutePath() + QLatin1Char('/') + QFileInfo(copy.absolutePath()).fileName()
                 + QLatin1Char('/') + copy.fileName();
    return moved;
}

// The write-back `entry` on its drive mounted at another place than the one
// recorded (a desktop mounts a stick again under another name while the old
// one is still taken), found by its file system's identity and the film's
// place within its file system, where its hidden folder is there; none
// where the drive is not mounted elsewhere.
std::optional<CleanupEntry> cleanupOnItsDriveElsewhere(const CleanupEntry &entry)
{
    const VLTemporaryFileJournal::WriteBackTarget &film = entry.targetFile;
    if (!VLFileSystemIdentity::provesSameFileSystem(film.fileSystem, film.fileSystem) || film.pathInFileSystem.isEmpty())
        return std::nullopt;
    for (const QString &place : VLFileSystemIdentity::placesOf(film.fileSystem, film.pathInFileSystem)) {
        if (place == QDir::cleanPath(entry.target))
            continue;
        const CleanupEntry moved = cleanupMovedTo(entry, place);
        struct stat folder = {};
        if (::lstat(QFile::encodeName(QFileInfo(moved.path).absolutePath()).constData(), &folder) == 0
            && S_ISDIR(folder.st_mode))
            return moved;
    }
    return std::nullopt;
}

// The film a write-back goes into, opened for reading and writing without
// following a link or waiting: through its name, or through its second name
// in the hidden folder.
struct CleanupCandidate {
    QString path;
    int fd = -1;
    bool secondName = false;
};

class LeftoverCleanup {
public:
    LeftoverCleanup(VLTemporaryFileJournal &journal, const std::function<bool()> &stop, const VLLeftoverCleanup::Tell &tell)
        : m_journal(journal)
        , m_stop(stop)
        , m_tell(tell)
    {
    }

    bool stopped() const { return m_stop && m_stop(); }

    // Tells `message` once: `what` (a folder's identity and what is said of
    // it) is remembered in the state folder, so that a later launch does not
    // say it again.
    void tellOnce(const QString &what, const QString &message)
    {
        VLWriteBackTrust *trust = m_journal.trust().get();
        if (trust ? trust->firstTelling(what) : cleanupFirstTime(what))
            m_tell(message);
    }

    // A hidden folder that is not this user's own, or whose record proves
    // nothing: nothing in it or beside it is touched, and the user is told
    // once, with its owner.
    void tellLeftAlone(const VLWriteBackEvidence &evidence)
    {
        if (evidence.standing() == VLWriteBackEvidence::Standing::Untrusted) {
            tellOnce(QStringLiteral("untrusted:") + evidence.identity(),
                     vlFormat("The hidden folder %@, owned by %@, is not this user's own Vidlore folder: %@. Vidlore "
                              "trusts nothing in it, and leaves it and the files beside it as they are.",
                              evidence.folder(), evidence.ownerName(), evidence.reason()));
            return;
        }
        tellOnce(QStringLiteral("unproven:") + evidence.identity(),
                 vlFormat("The hidden folder %@ holds what an interrupted optimizing left, but nothing in it proves that "
                          "this user's Vidlore made it (%@). Nothing is written into the files beside it, and the folder "
                          "is left as it is.",
                          evidence.folder(), evidence.reason()));
    }

    // A write-back whose record names a process on another machine that
    // shares the film's folder: whether it still writes cannot be told from
    // here, so it is that machine's to finish.
    void tellOfOtherMachine(const VLWriteBackEvidence &evidence)
    {
        tellOnce(QStringLiteral("machine:") + evidence.identity(),
                 vlFormat("%@ is being written back, or was, by Vidlore on another computer that shares its folder "
                          "(machine %@): it may be incomplete until that is finished, which is done there. Nothing is "
                          "written into it from here.",
                          evidence.record().film.path, evidence.record().owner.machine));
    }

    // Whether the proven copy still holds what its record sealed; otherwise
    // nothing is written from it, and the user told once.
    bool copyHoldsUp(const VLWriteBackEvidence &evidence)
    {
        if (evidence.copyIsAsSealed())
            return true;
        tellOnce(QStringLiteral("changed:") + evidence.identity(),
                 vlFormat("%@ may be incomplete: writing its optimized copy back into it was interrupted, and the copy in "
                          "%@ is not the one the write-back began with any more. Nothing is written into it, and the "
                          "folder is left as it is.",
                          QFileInfo(evidence.folder()).absolutePath() + QLatin1Char('/')
                              + QFileInfo(evidence.record().film.path).fileName(),
                          evidence.folder()));
        return false;
    }

    // Moves the copy out of the hidden folder beside its target and tells
    // the user what became of the file and where the whole copy is; where
    // it cannot be moved (a read-only folder), tells where it is. True once
    // it is kept beside. `after` ends the message (the file's other names).
    bool keepCopy(const CleanupEntry &entry, const VLWriteBackEvidence &evidence, CleanupFileState file,
                  const QString &why, const QString &after = {})
    {
        QString opening;
        switch (file) {
        case CleanupFileState::Incomplete:
            opening = vlFormat("%@ is incomplete: writing its optimized copy back into it was interrupted and cannot be "
                               "finished, as %@.",
                               entry.target, why);
            break;
        case CleanupFileState::MaybeIncomplete:
            opening = vlFormat("%@ may be incomplete: writing its optimized copy back into it was interrupted and is not "
                               "finished, as %@.",
                               entry.target, why);
            break;
        case CleanupFileState::Intact:
            opening = vlFormat("Optimizing %@ was interrupted before its optimized copy was written into it, and it is "
                               "not written now, as %@; %@ is as it was.",
                               entry.target, why, entry.target);
            break;
        case CleanupFileState::Gone:
            opening = vlFormat("Writing the optimized copy of %@ back into it was interrupted and cannot be finished: %@.",
                               entry.target, why);
            break;
        }
        if (!after.isEmpty())
            opening += QLatin1Char(' ') + after;
        QString kept;
        if (const int code = evidence.keepCopyBeside(QFileInfo(entry.path).fileName(), entry.target, &kept); code != 0) {
            m_tell(vlFormat("%@ The whole optimized copy could not be kept beside it (%@); it is at %@.", opening,
                            cleanupSystemError(code), entry.path));
            return false;
        }
        m_tell(vlFormat("%@ The whole optimized copy is kept as %@.", opening, kept));
        // Nothing is left to finish: the record and the second name go.
        evidence.dropSideFiles();
        return true;
    }

    bool finishWriteBack(const CleanupEntry &entry);
    void tellWriteBackOfRunningOwner(const CleanupEntry &entry);
    void tellOriginalNeedsFinishing(const CleanupEntry &entry, const QString &here);
    void keepWriteBackOfRefusedJournal(const CleanupEntry &entry, const QString &refusal);
    bool removeClaim(const CleanupEntry &entry);
    bool removeLeftover(const CleanupEntry &entry);
    void meetFolder(const QString &folder);

    int removed = 0;
    // Write-backs kept for their drive.
    bool waitsForDrives = false;

private:
    VLWriteBackTrust *trust() const { return m_journal.trust().get(); }
    // Acts on the write-back `recorded` (the entry the journal keeps its
    // progress under), found `here`, by what its proven `evidence` says.
    bool settle(const CleanupEntry &recorded, const CleanupEntry &here, const VLWriteBackEvidence &evidence,
                bool fromFolder);
    // Once a write-back met away from where it was recorded (its drive
    // mounted elsewhere, its folder moved) is done with: its folder goes
    // there, with the copy, and the journal's entry of the folder ends.
    void endMovedWriteBack(const CleanupEntry &recorded, const VLWriteBackEvidence &evidence);
    // Whether the film the proven record names is beside the folder, by
    // its name or its second name.
    bool filmIsThere(const VLWriteBackEvidence &evidence) const;
    // An optimiser's folder proven this user's, of a write-back no journal
    // entry names where it lies: its own entry, or one of its own, settles it.
    bool settleUnrecordedWriteBack(const VLWriteBackEvidence &evidence);
    // Decides by the content of the film open at `fd`, found at `candidate`
    // with the recorded inode: finishes it, or tells what it holds.
    // True once the entry is done with.
    bool decideByContent(const CleanupEntry &recorded, const CleanupEntry &here, const VLWriteBackEvidence &evidence,
                         int fd, const QString &candidate, bool fromFolder, bool onlyHiddenName);
    // The same on a clone of the drive: never ends the entry.
    bool decideOnClone(const CleanupEntry &recorded, const CleanupEntry &here, const VLWriteBackEvidence &evidence, int fd);

    VLTemporaryFileJournal &m_journal;
    const std::function<bool()> &m_stop;
    const VLLeftoverCleanup::Tell &m_tell;
};

// Finishes a write-back a kill cut short, from the optimised copy it kept,
// only where the hidden folder is proven this user's program's
// (VLWriteBackEvidence) and only into the file its sealed record names,
// while its pieces prove it is as the write-back left it (VLWriteBack):
// through its name, or through the second name it has in the hidden folder
// when its own was deleted, moved or given to another file. A drive that is
// not there (nothing at the film's folder, or another file system there,
// with no hidden folder) is looked for wherever it is mounted, else waited
// for, and the user told once that the film waits for it: nothing is decided
// from a place that is not the drive. A hidden folder that is not this
// user's is left alone (told once). Where the file cannot be finished, the
// copy is kept beside it and the user told what it holds. True once the
// entry is done with; false when it stays for a later look.
bool LeftoverCleanup::finishWriteBack(const CleanupEntry &entry)
{
    if (!cleanupIsOptimizersCopy(entry)) {
        VLMEDIA_LOG_ERROR("The journal of temporaries asks to write %@ into %@, which is not an optimized copy beside "
                          "its file; nothing is written",
                          entry.path, entry.target);
        return true;
    }
    CleanupEntry here = entry;
    CleanupDrive drive = cleanupDriveOf(here);
    if (drive == CleanupDrive::Away || drive == CleanupDrive::FolderGone) {
        if (const std::optional<CleanupEntry> moved = cleanupOnItsDriveElsewhere(entry)) {
            VLMEDIA_LOG_WARN("The drive of %@ is mounted at another place: the write-back of %@ goes on at %@",
                             entry.target, entry.path, moved->target);
            here = *moved;
            drive = cleanupDriveOf(here);
        }
    }
    struct stat folderInfo = {};
    const QString folder = QFileInfo(here.path).absolutePath();
    const bool folderThere = ::lstat(QFile::encodeName(folder).constData(), &folderInfo) == 0;
    if (drive == CleanupDrive::FolderGone) {
        m_tell(vlFormat("Writing the optimized copy of %@ back into it was interrupted and cannot be finished: its folder "
                        "is not on its drive any more (it was moved elsewhere or deleted), with the hidden folder %@ "
                        "that holds the whole optimized copy. Wherever the folder went, %@ may be incomplete, and the "
                        "whole copy is in that hidden folder beside it.",
                        entry.target, folder, QFileInfo(entry.target).fileName()));
        return true;
    }
    if (drive == CleanupDrive::Away || (!folderThere && drive != CleanupDrive::Proven)) {
        // Never "gone" from a place that is not the drive: looked at again
        // when the mounts change and at the next launches.
        VLMEDIA_LOG_WARN("Writing the optimized copy %@ into %@ waits for its drive, which is not at %@", entry.path,
                         entry.target, QFileInfo(entry.target).absolutePath());
        tellOnce(QStringLiteral("waiting:") + entry.owner + QLatin1Char(' ') + entry.path,
                 vlFormat("%@ is half-written: writing its optimized copy back into it was interrupted, and its drive is "
                          "not there now (nothing of it at %@). It is finished as soon as the drive is back, wherever it "
                          "is mounted; until then it does not play whole. The whole optimized copy is in %@ on that "
                          "drive.",
                          entry.target, QFileInfo(entry.target).absolutePath(), folder));
        waitsForDrives = true;
        return false;
    }
    const VLWriteBackEvidence evidence = VLWriteBackEvidence::open(folder, trust());
    const auto copyMissing = [&] {
        m_tell(vlFormat("%@ may be incomplete: writing its optimized copy back into it was interrupted, and the copy %@ "
                        "is missing or incomplete.",
                        entry.target, here.path));
        return true;
    };
    switch (evidence.standing()) {
    case VLWriteBackEvidence::Standing::Missing:
        return copyMissing();
    case VLWriteBackEvidence::Standing::Untrusted:
        // Not this user's: another user's folder at its name, say. The entry
        // stays; the film's own folder may be met elsewhere.
        tellLeftAlone(evidence);
        return false;
    case VLWriteBackEvidence::Standing::Unsealed: {
        // This user's own copy, its record missing, damaged or older:
        // never written, kept beside the film in sight.
        const int copy = evidence.openFile(QFileInfo(here.path).fileName());
        struct stat copyInfo = {};
        const bool whole = copy >= 0 && ::fstat(copy, &copyInfo) == 0 && copyInfo.st_size == here.size;
        if (copy >= 0)
            ::close(copy);
        if (!whole)
            return copyMissing();
        return keepCopy(here, evidence, CleanupFileState::MaybeIncomplete,
                        entry.checked ? evidence.reason()
                                      : QStringLiteral("an older version of the program recorded it, without checksums"));
    }
    case VLWriteBackEvidence::Standing::Proven:
        break;
    }
    if (!entry.targetFile.isKnown())
        return keepCopy(here, evidence, CleanupFileState::MaybeIncomplete,
                        QStringLiteral("the record does not say enough about the file it came from"));
    const VLWriteBackRecord &record = evidence.record();
    if (record.film.inode != entry.targetFile.inode || record.copy.size != entry.size
        || record.film.size != entry.targetFile.originalSize
        || QFileInfo(record.film.path).fileName() != QFileInfo(entry.target).fileName()) {
        tellOnce(QStringLiteral("another:") + evidence.identity(),
                 vlFormat("The hidden folder %@ holds the record of another write-back than the one of %@ (for %@): "
                          "nothing is written, and the folder is left as it is.",
                          folder, entry.target, record.film.path));
        return false;
    }
    if (!settle(entry, here, evidence, false))
        return false;
    if (here.path != entry.path)
        endMovedWriteBack(entry, evidence);
    return true;
}

void LeftoverCleanup::endMovedWriteBack(const CleanupEntry &recorded, const VLWriteBackEvidence &evidence)
{
    if (evidence.remove(QFileInfo(evidence.record().copy.path).fileName()))
        VLMEDIA_LOG_WARN("Removed the leftover folder %@", evidence.folder());
    const QString recordedFolder = QFileInfo(recorded.path).absolutePath();
    for (const CleanupEntry &entry : m_journal.entries()) {
        if (entry.owner == recorded.owner && entry.kind == VLTemporaryFileJournal::Kind::OptimizingFolder
            && entry.path == recordedFolder)
            m_journal.forget(entry.path, entry.owner);
    }
}

bool LeftoverCleanup::filmIsThere(const VLWriteBackEvidence &evidence) const
{
    const VLWriteBackRecord &record = evidence.record();
    const QString film = QFileInfo(evidence.folder()).absolutePath() + QLatin1Char('/') + QFileInfo(record.film.path).fileName();
    struct stat info = {};
    for (const bool second : {false, true}) {
        const bool found = second ? ::fstatat(evidence.folderDescriptor(),
                                              QFile::encodeName(VLTemporaryOutput::writeBackLinkName()).constData(), &info,
                                              AT_SYMLINK_NOFOLLOW) == 0
                                  : ::lstat(QFile::encodeName(film).constData(), &info) == 0;
        if (found && S_ISREG(info.st_mode) && uint64_t(info.st_ino) == record.film.inode && info.st_dev == evidence.device())
            return true;
    }
    return false;
}

bool LeftoverCleanup::settle(const CleanupEntry &recorded, const CleanupEntry &found, const VLWriteBackEvidence &evidence,
                             bool fromFolder)
{
    const VLWriteBackRecord &record = evidence.record();
    switch (record.ownerStanding()) {
    case VLWriteBackRecord::OwnerStanding::ThisProcess:
        return false;
    case VLWriteBackRecord::OwnerStanding::Running: {
        CleanupEntry running = found;
        running.owner = record.owner.process;
        tellWriteBackOfRunningOwner(running);
        return false;
    }
    case VLWriteBackRecord::OwnerStanding::OtherMachine:
        tellOfOtherMachine(evidence);
        return false;
    case VLWriteBackRecord::OwnerStanding::Ended:
        break;
    }
    if (!copyHoldsUp(evidence))
        return false;
    // What the sealed record says of the film decides, not the journal.
    CleanupEntry here = found;
    here.targetFile = {record.film.device,     record.film.inode,  record.film.size,
                       record.film.fileSystem, record.film.medium, record.film.pathInFileSystem};
    const CleanupDrive drive = cleanupDriveOf(here);

    // The film by its name beside the folder, and by its second name in it;
    // each opened without following a link and taken only where the file
    // opened is the one the record names, on the folder's file system.
    const QString parent = QFileInfo(here.target).absolutePath();
    const int parentFd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const QByteArray filmName = QFile::encodeName(QFileInfo(here.target).fileName());
    const QString link = QFileInfo(here.path).absolutePath() + QLatin1Char('/') + VLTemporaryOutput::writeBackLinkName();
    bool nameTaken = false;
    bool cannotOpen = false;
    int openError = 0;
    std::optional<CleanupCandidate> film;
    for (const bool second : {false, true}) {
        struct stat info = {};
        const int folderFd = second ? evidence.folderDescriptor() : parentFd;
        const QByteArray name = second ? QFile::encodeName(VLTemporaryOutput::writeBackLinkName()) : filmName;
        if (folderFd < 0 || ::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const bool theFile = S_ISREG(info.st_mode) && uint64_t(info.st_ino) == record.film.inode;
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
        film = CleanupCandidate{second ? link : here.target, fd, second};
        break;
    }
    if (parentFd >= 0)
        ::close(parentFd);
    if (cannotOpen) {
        m_tell(vlFormat("%@ is incomplete: writing its optimized copy back into it was interrupted, and it cannot be "
                        "finished now (%@). The whole optimized copy is at %@; it is tried again at the next launch.",
                        here.target, cleanupSystemError(openError), here.path));
        return false;
    }
    if (film) {
        struct stat opened = {};
        ::fstat(film->fd, &opened);
        const bool done = drive == CleanupDrive::Clone
                              ? decideOnClone(recorded, here, evidence, film->fd)
                              : decideByContent(recorded, here, evidence, film->fd, film->path, fromFolder,
                                                film->secondName && opened.st_nlink <= 1);
        ::close(film->fd);
        return done;
    }
    if (drive == CleanupDrive::Clone) {
        tellOriginalNeedsFinishing(here, QStringLiteral("the film is not found on it"));
        return false;
    }
    // Met by its folder alone (filmIsThere), the film went meanwhile: left
    // for a later look.
    if (fromFolder)
        return false;
    if (nameTaken)
        return keepCopy(here, evidence, CleanupFileState::Gone,
                        QStringLiteral("another file has taken its name, and the file it was being written into is "
                                       "not found on its drive any more"));
    return keepCopy(here, evidence, CleanupFileState::Gone,
                    QStringLiteral("the file is not found on its drive any more (it was moved elsewhere or deleted); "
                                   "wherever it went, it may be incomplete"));
}

bool LeftoverCleanup::decideByContent(const CleanupEntry &recorded, const CleanupEntry &here,
                                      const VLWriteBackEvidence &evidence, int fd, const QString &candidate,
                                      bool fromFolder, bool onlyHiddenName)
{
    QString reason;
    const VLWriteBack::Holds holds = VLWriteBack::assess(recorded, evidence, fd, &reason);
    const bool written = recorded.progress > 0 || recorded.torn.isKnown();
    const QString link = QFileInfo(here.path).absolutePath() + QLatin1Char('/') + VLTemporaryOutput::writeBackLinkName();
    if (holds == VLWriteBack::Holds::Copy) {
        evidence.dropSideFiles();
        VLMEDIA_LOG_WARN("%@ holds its optimized copy %@ whole already", here.target, here.path);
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
        return keepCopy(here, evidence, CleanupFileState::Gone, why);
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
        return keepCopy(here, evidence, CleanupFileState::Intact,
                        QStringLiteral("its record in the journal of temporaries is missing or damaged"));
    }
    if (holds == VLWriteBack::Holds::AsLeft || holds == VLWriteBack::Holds::Former) {
        int error = 0;
        VLWritingInPlace writing(fd, here.target);
        const VLWriteBack::Outcome outcome = VLWriteBack::finish(recorded, evidence, fd, &m_journal, m_stop, &error, &reason);
        if (outcome != VLWriteBack::Outcome::Finished)
            writing.leaveUnmarked();
        switch (outcome) {
        case VLWriteBack::Outcome::Finished:
            if (fromFolder)
                m_tell(vlFormat("%@ was left incomplete by an interrupted optimizing whose record is missing or damaged; "
                                "its pieces prove it is the file being written, and its optimized copy is now written "
                                "into it whole.",
                                here.target));
            if (candidate == here.target)
                VLMEDIA_LOG_WARN("Finished writing the optimized copy %@ into %@", here.path, here.target);
            else
                VLMEDIA_LOG_WARN("Finished writing the optimized copy %@ into the file that was %@ (its other names)",
                                 here.path, here.target);
            return true;
        case VLWriteBack::Outcome::Changed:
            break;
        case VLWriteBack::Outcome::Stopped:
            VLMEDIA_LOG_INFO("Writing the optimized copy %@ into %@ goes on at the next launch", here.path, here.target);
            return false;
        case VLWriteBack::Outcome::Failed:
            m_tell(vlFormat("%@ is incomplete: writing its optimized copy back into it was interrupted, and finishing it "
                            "failed (%@). The whole optimized copy is at %@; it is tried again at the next launch.",
                            here.target, reason.isEmpty() ? cleanupSystemError(error) : reason, here.path));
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
        return keepCopy(here, evidence, CleanupFileState::Intact, reason, after);
    return keepCopy(
        here, evidence, holds == VLWriteBack::Holds::Unknown ? CleanupFileState::MaybeIncomplete : CleanupFileState::Incomplete,
        reason, after);
}

// Tells, once per run of the program, that the drive at the film's place
// is not the one the film was written on, and that the film there still
// needs finishing; the entry waits for that drive.
void LeftoverCleanup::tellOriginalNeedsFinishing(const CleanupEntry &entry, const QString &here)
{
    const QString message =
        vlFormat("The drive now at %@ is not the one %@ was being written back on, but a copy of it (%@). The film on "
                 "the drive it was written on is incomplete and still needs finishing, which is done once that drive "
                 "is back; the whole optimized copy is in %@ on that drive.",
                 QFileInfo(entry.target).absolutePath(), entry.target, here, QFileInfo(entry.path).absolutePath());
    if (cleanupFirstTime(message))
        m_tell(message);
    waitsForDrives = true;
}

// On a clone of the drive the film is finished only where its pieces prove
// it is the same half-written file; the journal's progress is not recorded
// from it, and its entry stays for the drive the film was written on.
bool LeftoverCleanup::decideOnClone(const CleanupEntry &recorded, const CleanupEntry &here,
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
void LeftoverCleanup::tellWriteBackOfRunningOwner(const CleanupEntry &entry)
{
    if (entry.owner == VLTemporaryFileJournal::currentOwner() || !cleanupIsOptimizersCopy(entry))
        return;
    const QString message =
        vlFormat("%@ is being written back by an earlier Vidlore process (%@) that has not ended: until it is finished "
                 "it is incomplete. It is finished once that process ends; the whole optimized copy is at %@.",
                 entry.target, cleanupOwnerProcess(entry), entry.path);
    if (cleanupFirstTime(message))
        m_tell(message);
}

// A write-back that a refused journal lists: never finished (nothing that
// journal says is trusted enough to write into a user's file), but its copy
// is moved where the user sees it, from a folder of this user's own, and the
// user told.
void LeftoverCleanup::keepWriteBackOfRefusedJournal(const CleanupEntry &entry, const QString &refusal)
{
    if (!cleanupIsOptimizersCopy(entry))
        return;
    const VLWriteBackEvidence evidence = VLWriteBackEvidence::open(QFileInfo(entry.path).absolutePath(), trust());
    if (evidence.standing() == VLWriteBackEvidence::Standing::Untrusted) {
        tellLeftAlone(evidence);
        return;
    }
    const int copy = evidence.openFile(QFileInfo(entry.path).fileName());
    if (copy < 0)
        return;
    ::close(copy);
    keepCopy(entry, evidence, CleanupFileState::MaybeIncomplete, refusal);
}

// An optimiser's folder, proven this user's program's, of a write-back that
// no journal entry names where it lies (its line damaged or cut, the journal
// emptied or removed, or its drive mounted at another place, its folder
// moved): an ended entry of the same write-back (the same film, sizes and
// name) goes on and ends; otherwise the write-back is recorded again, as
// this process's, and finished where the pieces prove the film is the one
// being written, or its copy kept beside the film and the user told what the
// film holds. Only the film the sealed record names is ever written. False
// when something stays for later.
bool LeftoverCleanup::settleUnrecordedWriteBack(const VLWriteBackEvidence &evidence)
{
    const VLWriteBackRecord &record = evidence.record();
    CleanupEntry here;
    here.kind = VLTemporaryFileJournal::Kind::WriteBack;
    here.path = evidence.folder() + QLatin1Char('/') + QFileInfo(record.copy.path).fileName();
    here.target = QFileInfo(evidence.folder()).absolutePath() + QLatin1Char('/') + QFileInfo(record.film.path).fileName();
    here.size = record.copy.size;
    here.targetFile = {record.film.device,     record.film.inode,  record.film.size,
                       record.film.fileSystem, record.film.medium, record.film.pathInFileSystem};
    const QList<CleanupEntry> entries = m_journal.entries();
    const auto same = std::find_if(entries.cbegin(), entries.cend(), [&](const CleanupEntry &entry) {
        return entry.kind == VLTemporaryFileJournal::Kind::WriteBack && entry.targetFile.inode == record.film.inode
               && entry.size == record.copy.size && entry.targetFile.originalSize == record.film.size
               && QFileInfo(entry.target).fileName() == QFileInfo(record.film.path).fileName();
    });
    if (same != entries.cend()) {
        if (same->ownerIsRunning())
            return false;
        // Its entry, met where its drive or its folder is now.
        CleanupEntry found = *same;
        found.path = here.path;
        found.target = here.target;
        if (!settle(*same, found, evidence, false))
            return false;
        m_journal.forget(same->path, same->owner);
        endMovedWriteBack(*same, evidence);
        return true;
    }
    if (!filmIsThere(evidence)) {
        // The folder alone is no evidence for a file it does not name: a
        // record of this user's put beside another film (a copy of the
        // folder, a backup put back) proves nothing for it.
        tellOnce(QStringLiteral("elsewhere:") + evidence.identity(),
                 vlFormat("The hidden folder %@ holds the record of an interrupted write-back into %@, which is not the "
                          "file at %@ now: it proves nothing for that file, nothing is written, and the folder is left "
                          "as it is.",
                          evidence.folder(), record.film.path, here.target));
        return false;
    }
    here.owner = VLTemporaryFileJournal::currentOwner();
    QString error;
    if (!m_journal.record(VLTemporaryFileJournal::Kind::WriteBack, here.path, here.target, here.size, here.targetFile,
                          &error)) {
        m_tell(vlFormat("%@ may be incomplete: writing its optimized copy back into it was interrupted, its record "
                        "is missing, and it cannot be recorded again (%@). The whole optimized copy is at %@.",
                        here.target, error, here.path));
        return false;
    }
    // Recorded again: a kill from here on leaves an entry like any other.
    here.recorded = QDateTime::currentSecsSinceEpoch();
    if (!settle(here, here, evidence, true))
        return false;
    m_journal.forget(here.path);
    return true;
}

// Meets the optimiser's hidden folders in `folder` that hold what a
// write-back left and that no journal entry names (not a running session's,
// not an ended one's still listed), and settles each that is proven this
// user's program's; a folder so settled goes with what is left in it of the
// program's. Any other is left alone, and told once.
void LeftoverCleanup::meetFolder(const QString &folder)
{
    if (!m_journal.refusal().isEmpty())
        return;
    const QDir directory(folder);
    const QStringList hidden = directory.entryList({VLJob::optimizingCopyPrefix() + QLatin1Char('*')},
                                                   QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    if (hidden.isEmpty())
        return;
    const QList<CleanupEntry> entries = m_journal.entries();
    for (const QString &name : hidden) {
        const QString path = directory.filePath(name);
        struct stat record = {};
        if (!VLTemporaryOutput::isTemporaryOutputName(name)
            || ::lstat(QFile::encodeName(path + QLatin1Char('/') + VLWriteBack::formerContentName()).constData(), &record)
                   != 0)
            continue;
        // A write-back listed is dealt with by its entry; a running
        // session's folder (its checksums stored before its write-back is
        // recorded) is its own.
        const bool listed = std::any_of(entries.cbegin(), entries.cend(), [&path](const CleanupEntry &entry) {
            const bool inside = entry.path.startsWith(path + QLatin1Char('/'));
            return (entry.kind == VLTemporaryFileJournal::Kind::WriteBack && inside)
                   || ((inside || entry.path == path) && entry.ownerIsRunning());
        });
        if (listed || stopped())
            continue;
        const VLWriteBackEvidence evidence = VLWriteBackEvidence::open(path, trust());
        if (evidence.standing() == VLWriteBackEvidence::Standing::Missing)
            continue;
        if (evidence.standing() != VLWriteBackEvidence::Standing::Proven) {
            VLMEDIA_LOG_WARN("Left %@ alone: %@", path, evidence.reason());
            tellLeftAlone(evidence);
            continue;
        }
        switch (evidence.record().ownerStanding()) {
        case VLWriteBackRecord::OwnerStanding::ThisProcess:
            continue;
        case VLWriteBackRecord::OwnerStanding::Running: {
            CleanupEntry running;
            running.path = path + QLatin1Char('/') + QFileInfo(evidence.record().copy.path).fileName();
            running.target = folder + QLatin1Char('/') + QFileInfo(evidence.record().film.path).fileName();
            running.owner = evidence.record().owner.process;
            tellWriteBackOfRunningOwner(running);
            continue;
        }
        case VLWriteBackRecord::OwnerStanding::OtherMachine:
            tellOfOtherMachine(evidence);
            continue;
        case VLWriteBackRecord::OwnerStanding::Ended:
            break;
        }
        VLMEDIA_LOG_WARN("Found %@, left by a write-back that no journal entry names", path);
        if (!copyHoldsUp(evidence) || !settleUnrecordedWriteBack(evidence))
            continue;
        // Settled: what is left in it of the program's goes (its side files,
        // the temporaries of the ended job, the copy once written or kept).
        if (evidence.remove(QFileInfo(evidence.record().copy.path).fileName()))
            VLMEDIA_LOG_WARN("Removed the leftover folder %@", path);
    }
}

// An empty file that claimed a final name before a kill: removed while it
// is still empty; a file that has the name now (the output renamed over the
// claim, or the user's) stays.
bool LeftoverCleanup::removeClaim(const CleanupEntry &entry)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(entry.path).constData(), &info) != 0)
        return errno == ENOENT && cleanupIsGoneForGood(entry, entry.path);
    if (!S_ISREG(info.st_mode) || info.st_size != 0)
        return true;
    if (::unlink(QFile::encodeName(entry.path).constData()) != 0) {
        VLMEDIA_LOG_WARN("Could not remove the empty file %@ left claiming its name: %@", entry.path, cleanupSystemError());
        return false;
    }
    VLMEDIA_LOG_WARN("Removed the empty file %@ left claiming its name", entry.path);
    return true;
}

// Removes a temporary the journal lists, if it is still what the program
// made: a regular file, or an optimising folder of this user's own (no one
// else may write it) and the files in it.
bool LeftoverCleanup::removeLeftover(const CleanupEntry &entry)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(entry.path).constData(), &info) != 0)
        return errno == ENOENT && cleanupIsGoneForGood(entry, entry.path);
    const bool folder = entry.kind == VLTemporaryFileJournal::Kind::OptimizingFolder;
    // A damaged journal line never names a user's file: the names are the program's own.
    const bool ours = VLTemporaryOutput::isTemporaryOutputName(QFileInfo(entry.path).fileName())
                      && (folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode));
    if (!ours) {
        VLMEDIA_LOG_WARN("Not removed, it is not what the program left: %@", entry.path);
        return true;
    }
    if (folder) {
        const VLWriteBackEvidence evidence = VLWriteBackEvidence::open(entry.path, trust());
        if (evidence.standing() == VLWriteBackEvidence::Standing::Untrusted) {
            // Another user's folder at its name, say: nothing of it is touched.
            VLMEDIA_LOG_WARN("Not removed, it is not this user's own: %@ (%@)", entry.path, evidence.reason());
            return true;
        }
        // Another folder of this user's put at its name (a shared folder
        // lets others rename folders in it) is not the one the program made.
        if (struct stat held = {}; entry.folderInode != 0
            && (::fstat(evidence.folderDescriptor(), &held) != 0 || uint64_t(held.st_ino) != entry.folderInode)) {
            VLMEDIA_LOG_WARN("Not removed, it is not the folder the program made: %@", entry.path);
            return true;
        }
        // Stays, with the copy, where the copy cannot be kept beside its
        // file. What a write-back left in it was settled (meetFolder)
        // before: where its record is still there, something of it stays
        // for later.
        if (::faccessat(evidence.folderDescriptor(), QFile::encodeName(VLWriteBack::formerContentName()).constData(), F_OK,
                        AT_SYMLINK_NOFOLLOW)
            == 0)
            return false;
        QStringList files;
        const bool gone = evidence.remove({}, true, &files);
        const int code = errno;
        for (const QString &file : std::as_const(files))
            VLMEDIA_LOG_WARN("Removed the leftover temporary file %@", file);
        if (!gone) {
            // Something else was put in it: the folder stays with that.
            VLMEDIA_LOG_WARN("Could not remove the leftover folder %@: %@", entry.path, cleanupSystemError(code));
            return code == ENOTEMPTY || code == EEXIST;
        }
    } else if (::unlink(QFile::encodeName(entry.path).constData()) != 0) {
        VLMEDIA_LOG_WARN("Could not remove the leftover temporary file %@: %@", entry.path, cleanupSystemError());
        return false;
    }
    ++removed;
    VLMEDIA_LOG_WARN("Removed the leftover temporary %@ %@", folder ? QStringLiteral("folder") : QStringLiteral("file"),
                     entry.path);
    return true;
}

} // namespace

namespace {

// One clean-up at a time in the process: the launch's, a look again after a
// change of the mounts, and the look at a folder whose file is opened.
std::mutex cleanupRunning;

} // namespace

int VLLeftoverCleanup::run(VLTemporaryFileJournal &journal, const std::function<bool()> &stop, const Tell &tell,
                           Waiting *waiting)
{
    std::lock_guard running(cleanupRunning);
    LeftoverCleanup cleanup(journal, stop, tell);
    if (const QString refusal = journal.refusal(); !refusal.isEmpty()) {
        // Nothing of it is removed or finished; what it lists that may have
        // left a file incomplete is told.
        tell(vlFormat("The launch cannot clean up after an earlier session: %@. Until it is a file again no video is "
                      "processed, as no temporary could be recorded.",
                      refusal));
        for (const CleanupEntry &entry : journal.entriesOfRefused()) {
            if (entry.kind == VLTemporaryFileJournal::Kind::WriteBack && !entry.ownerIsRunning())
                cleanup.keepWriteBackOfRefusedJournal(entry, refusal);
        }
        return 0;
    }

    // Write-backs first: their copies lie in folders removed below. Each
    // may write a whole file, so the journal is not held meanwhile; its
    // entry records the progress and ends once it is done with.
    QSet<QString> keptCopies;
    QSet<QString> folders;
    QList<qint64> owners;
    for (const CleanupEntry &entry : journal.entries()) {
        if (entry.kind == VLTemporaryFileJournal::Kind::WriteBack) {
            folders.insert(QFileInfo(entry.target).absolutePath());
        } else {
            folders.insert(QFileInfo(entry.path).absolutePath());
        }
        if (entry.kind != VLTemporaryFileJournal::Kind::WriteBack)
            continue;
        if (entry.ownerIsRunning()) {
            if (entry.owner != VLTemporaryFileJournal::currentOwner()) {
                cleanup.tellWriteBackOfRunningOwner(entry);
                if (const qint64 pid = cleanupOwnerProcess(entry); pid > 0 && !owners.contains(pid))
                    owners.append(pid);
            }
            continue;
        }
        if (!cleanup.stopped() && cleanup.finishWriteBack(entry))
            journal.forget(entry.path, entry.owner);
        else
            keptCopies.insert(QFileInfo(entry.path).absolutePath());
    }
    // The hidden folders of write-backs whose entries are damaged or gone,
    // beside every file the journal knows.
    for (const QString &folder : std::as_const(folders)) {
        if (!cleanup.stopped())
            cleanup.meetFolder(folder);
    }
    journal.settleLeftovers([&](const CleanupEntry &entry) {
        if (entry.kind == VLTemporaryFileJournal::Kind::WriteBack || keptCopies.contains(QDir::cleanPath(entry.path))
            || cleanup.stopped())
            return false;
        if (entry.kind == VLTemporaryFileJournal::Kind::NameClaim)
            return cleanup.removeClaim(entry);
        return cleanup.removeLeftover(entry);
    });
    if (waiting) {
        waiting->drives = cleanup.waitsForDrives;
        waiting->owners = owners;
    }
    return cleanup.removed;
}

void VLLeftoverCleanup::meetFolder(VLTemporaryFileJournal &journal, const QString &folder,
                                   const std::function<bool()> &stop, const Tell &tell)
{
    std::lock_guard running(cleanupRunning);
    LeftoverCleanup cleanup(journal, stop, tell);
    cleanup.meetFolder(folder);
}
