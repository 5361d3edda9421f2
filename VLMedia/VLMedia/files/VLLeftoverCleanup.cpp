#include "VLLeftoverCleanup.h"

#include "VLFileSystemIdentity.h"
#include "VLTemporaryFileJournal.h"
#include "VLTemporaryOutput.h"
#include "VLWriteBack.h"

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

class LeftoverCleanup {
public:
    LeftoverCleanup(VLTemporaryFileJournal &journal, const std::function<bool()> &stop, const VLLeftoverCleanup::Tell &tell)
        : m_journal(journal)
        , m_stop(stop)
        , m_tell(tell)
    {
    }

    bool stopped() const { return m_stop && m_stop(); }

    // Moves the copy out of the hidden folder beside its target and tells
    // the user what became of the file and where the whole copy is; where
    // it cannot be moved (a read-only folder), tells where it is. True once
    // it is kept beside. `after` ends the message (the file's other names).
    bool keepCopy(const CleanupEntry &entry, CleanupFileState file, const QString &why, const QString &after = {})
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
        if (const int code = VLTemporaryOutput::keepCopyBeside(entry.path, entry.target, &kept); code != 0) {
            m_tell(vlFormat("%@ The whole optimized copy could not be kept beside it (%@); it is at %@.", opening,
                            cleanupSystemError(code), entry.path));
            return false;
        }
        m_tell(vlFormat("%@ The whole optimized copy is kept as %@.", opening, kept));
        return true;
    }

    // keepCopy(), and once the copy is kept beside, the file's second name
    // in the hidden folder goes: nothing is left to finish through it.
    bool keepCopyAndDropLink(const CleanupEntry &entry, CleanupFileState file, const QString &why,
                             const QString &after = {})
    {
        if (!keepCopy(entry, file, why, after))
            return false;
        ::unlink(QFile::encodeName(QFileInfo(entry.path).absolutePath() + QLatin1Char('/')
                                   + VLTemporaryOutput::writeBackLinkName())
                     .constData());
        return true;
    }

    bool finishWriteBack(const CleanupEntry &entry, bool fromFolder = false);
    void tellWriteBackOfRunningOwner(const CleanupEntry &entry);
    void tellOriginalNeedsFinishing(const CleanupEntry &entry, const QString &here);
    void keepWriteBackOfRefusedJournal(const CleanupEntry &entry, const QString &refusal);
    bool removeClaim(const CleanupEntry &entry);
    bool removeLeftover(const CleanupEntry &entry);
    bool settleUnrecordedWriteBack(const QString &folder);
    void meetFolder(const QString &folder);

    int removed = 0;
    // Write-backs kept for their drive.
    bool waitsForDrives = false;

private:
    // Decides by the content of the file open at `fd`, found at `candidate`
    // with the recorded inode: finishes it, or tells what it holds.
    // True once the entry is done with.
    bool decideByContent(const CleanupEntry &entry, int fd, const QString &candidate, bool fromFolder,
                         bool onlyHiddenName);
    // The same on a clone of the drive: never ends the entry.
    bool decideOnClone(const CleanupEntry &entry, int fd);

    VLTemporaryFileJournal &m_journal;
    const std::function<bool()> &m_stop;
    const VLLeftoverCleanup::Tell &m_tell;
};

// Finishes a write-back a kill cut short, from the optimised copy it kept,
// only into the file it came from while its pieces prove it is as the
// write-back left it (VLWriteBack): through its name, or through the second
// name it has in the hidden folder when its own was deleted, moved or given
// to another file. Each name is looked up, then opened without following a
// link and written only when the opened file is the one looked up. A drive
// that is not there (nothing at the film's folder, or another file system
// there, with no hidden folder) is waited for: nothing is decided from a
// place that is not the drive. Where the file cannot be finished, the copy
// is kept beside it and the user told what it holds. True once the entry is
// done with; false when it stays for a later look (the drive away, the
// program quits, the write failed, or the file looked at is not the one
// written).
bool LeftoverCleanup::finishWriteBack(const CleanupEntry &entry, bool fromFolder)
{
    if (!cleanupIsOptimizersCopy(entry)) {
        VLMEDIA_LOG_ERROR("The journal of temporaries asks to write %@ into %@, which is not an optimized copy beside "
                          "its file; nothing is written",
                          entry.path, entry.target);
        return true;
    }
    const CleanupDrive drive = cleanupDriveOf(entry);
    struct stat folderInfo = {};
    struct stat copyInfo = {};
    const QByteArray folder = QFile::encodeName(QFileInfo(entry.path).absolutePath());
    const bool folderThere = ::lstat(folder.constData(), &folderInfo) == 0 && S_ISDIR(folderInfo.st_mode);
    if (drive == CleanupDrive::FolderGone) {
        m_tell(vlFormat("Writing the optimized copy of %@ back into it was interrupted and cannot be finished: its folder "
                        "is not on its drive any more (it was moved elsewhere or deleted), with the hidden folder %@ "
                        "that holds the whole optimized copy. Wherever the folder went, %@ may be incomplete, and the "
                        "whole copy is in that hidden folder beside it.",
                        entry.target, QFileInfo(entry.path).absolutePath(), QFileInfo(entry.target).fileName()));
        return true;
    }
    if (drive == CleanupDrive::Away || (!folderThere && drive != CleanupDrive::Proven)) {
        // Never "gone" from a place that is not the drive: looked at again
        // when the mounts change and at the next launches.
        VLMEDIA_LOG_WARN("Writing the optimized copy %@ into %@ waits for its drive, which is not at %@", entry.path,
                         entry.target, QFileInfo(entry.target).absolutePath());
        waitsForDrives = true;
        return false;
    }
    if (!folderThere || ::lstat(QFile::encodeName(entry.path).constData(), &copyInfo) != 0 || !S_ISREG(copyInfo.st_mode)
        || copyInfo.st_size != entry.size) {
        m_tell(vlFormat("%@ may be incomplete: writing its optimized copy back into it was interrupted, and the copy %@ "
                        "is missing or incomplete.",
                        entry.target, entry.path));
        return true;
    }
    if (!entry.targetFile.isKnown())
        return keepCopy(entry, CleanupFileState::MaybeIncomplete,
                        QStringLiteral("the record does not say enough about the file it came from"));

    const QString link = QFileInfo(entry.path).absolutePath() + QLatin1Char('/') + VLTemporaryOutput::writeBackLinkName();
    bool nameTaken = false;
    for (const QString &candidate : {entry.target, link}) {
        const QByteArray name = QFile::encodeName(candidate);
        struct stat info = {};
        if (::lstat(name.constData(), &info) != 0)
            continue;
        // The inode alone: which file system identity it reads under now
        // does not matter, its pieces prove it or not.
        const bool theFile = S_ISREG(info.st_mode) && uint64_t(info.st_ino) == entry.targetFile.inode;
        const int fd = theFile ? ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
        struct stat opened = {};
        if (fd < 0 && theFile && errno != ELOOP && errno != ENOENT) {
            m_tell(vlFormat("%@ is incomplete: writing its optimized copy back into it was interrupted, and it cannot be "
                            "finished now (%@). The whole optimized copy is at %@; it is tried again at the next launch.",
                            entry.target, cleanupSystemError(), entry.path));
            return false;
        }
        if (fd < 0 || ::fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
            // Another file has the name (or took it since it was looked up).
            if (fd >= 0)
                ::close(fd);
            nameTaken = nameTaken || candidate == entry.target;
            continue;
        }
        const bool done = drive == CleanupDrive::Clone
                              ? decideOnClone(entry, fd)
                              : decideByContent(entry, fd, candidate, fromFolder, candidate == link && opened.st_nlink <= 1);
        ::close(fd);
        return done;
    }
    if (drive == CleanupDrive::Clone) {
        tellOriginalNeedsFinishing(entry, QStringLiteral("the film is not found on it"));
        return false;
    }
    if (nameTaken)
        return keepCopy(entry, CleanupFileState::Gone,
                        QStringLiteral("another file has taken its name, and the file it was being written into is "
                                       "not found on its drive any more"));
    return keepCopy(entry, CleanupFileState::Gone,
                    QStringLiteral("the file is not found on its drive any more (it was moved elsewhere or deleted); "
                                   "wherever it went, it may be incomplete"));
}

bool LeftoverCleanup::decideByContent(const CleanupEntry &entry, int fd, const QString &candidate, bool fromFolder,
                                      bool onlyHiddenName)
{
    QString reason;
    const VLWriteBack::Holds holds = VLWriteBack::assess(entry, fd, &reason);
    const bool written = entry.progress > 0 || entry.torn.isKnown();
    const QString link = QFileInfo(entry.path).absolutePath() + QLatin1Char('/') + VLTemporaryOutput::writeBackLinkName();
    if (holds == VLWriteBack::Holds::Copy) {
        VLWriteBack::dropSideFiles(entry.path);
        VLMEDIA_LOG_WARN("%@ holds its optimized copy %@ whole already", entry.target, entry.path);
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
        return keepCopyAndDropLink(entry, CleanupFileState::Gone, why);
    }
    if ((holds == VLWriteBack::Holds::Former && written) || holds == VLWriteBack::Holds::Earlier) {
        // The record says the write-back wrote further into the file than
        // its pieces show: this is not the file it wrote into (a copy of the
        // drive made earlier, or the film put back). Nothing is written,
        // and the entry stays for the drive it was written on.
        tellOriginalNeedsFinishing(
            entry, holds == VLWriteBack::Holds::Former
                       ? QStringLiteral("the film here holds its content from before optimizing, whereas the copy had "
                                        "begun to be written into it; nothing is written into this one")
                       : QStringLiteral("the film here holds less of the optimized copy than had been written into it; "
                                        "nothing is written into this one"));
        return false;
    }
    if (holds == VLWriteBack::Holds::Former && fromFolder && candidate != link) {
        // Found by its name alone, with no record nor second name saying the
        // write-back had reached it: it is left as it is.
        return keepCopy(entry, CleanupFileState::Intact,
                        QStringLiteral("its record in the journal of temporaries is missing or damaged"));
    }
    if (holds == VLWriteBack::Holds::AsLeft || holds == VLWriteBack::Holds::Former) {
        int error = 0;
        const VLWriteBack::Outcome outcome = VLWriteBack::finish(entry, fd, &m_journal, m_stop, &error, &reason);
        switch (outcome) {
        case VLWriteBack::Outcome::Finished:
            if (fromFolder)
                m_tell(vlFormat("%@ was left incomplete by an interrupted optimizing whose record is missing or damaged; "
                                "its pieces prove it is the file being written, and its optimized copy is now written "
                                "into it whole.",
                                entry.target));
            if (candidate == entry.target)
                VLMEDIA_LOG_WARN("Finished writing the optimized copy %@ into %@", entry.path, entry.target);
            else
                VLMEDIA_LOG_WARN("Finished writing the optimized copy %@ into the file that was %@ (its other names)",
                                 entry.path, entry.target);
            return true;
        case VLWriteBack::Outcome::Changed:
            break;
        case VLWriteBack::Outcome::Stopped:
            VLMEDIA_LOG_INFO("Writing the optimized copy %@ into %@ goes on at the next launch", entry.path, entry.target);
            return false;
        case VLWriteBack::Outcome::Failed:
            m_tell(vlFormat("%@ is incomplete: writing its optimized copy back into it was interrupted, and finishing it "
                            "failed (%@). The whole optimized copy is at %@; it is tried again at the next launch.",
                            entry.target, reason.isEmpty() ? cleanupSystemError(error) : reason, entry.path));
            return false;
        }
    }
    // Not to be finished: what it holds, and its other names, are told.
    QStringList others = cleanupNamesOf(fd, QFileInfo(entry.target).absolutePath(), candidate);
    others.removeAll(link);
    others.removeAll(entry.target);
    QString after;
    if (!others.isEmpty())
        after = vlFormat("Its other names hold the same: %@.", others.join(QStringLiteral(", ")));
    if (holds == VLWriteBack::Holds::Former)
        return keepCopyAndDropLink(entry, CleanupFileState::Intact, reason, after);
    return keepCopyAndDropLink(
        entry, holds == VLWriteBack::Holds::Unknown ? CleanupFileState::MaybeIncomplete : CleanupFileState::Incomplete,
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
bool LeftoverCleanup::decideOnClone(const CleanupEntry &entry, int fd)
{
    QString reason;
    const VLWriteBack::Holds holds = VLWriteBack::assess(entry, fd, &reason);
    if (holds == VLWriteBack::Holds::AsLeft) {
        int error = 0;
        if (VLWriteBack::finish(entry, fd, nullptr, m_stop, &error, &reason) == VLWriteBack::Outcome::Finished) {
            VLMEDIA_LOG_WARN("Finished writing the optimized copy %@ into %@ on a copy of its drive", entry.path,
                             entry.target);
            tellOriginalNeedsFinishing(entry, QStringLiteral("the film on this copy is finished now"));
            return false;
        }
    }
    if (holds == VLWriteBack::Holds::Copy) {
        tellOriginalNeedsFinishing(entry, QStringLiteral("the film on this copy holds the optimized copy whole"));
        return false;
    }
    tellOriginalNeedsFinishing(entry, vlFormat("the film on this copy is not finished, as %@",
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
// is moved where the user sees it and the user told.
void LeftoverCleanup::keepWriteBackOfRefusedJournal(const CleanupEntry &entry, const QString &refusal)
{
    struct stat copyInfo = {};
    if (!cleanupIsOptimizersCopy(entry) || ::lstat(QFile::encodeName(entry.path).constData(), &copyInfo) != 0
        || !S_ISREG(copyInfo.st_mode))
        return;
    keepCopy(entry, CleanupFileState::MaybeIncomplete, refusal);
}

// An optimiser's folder holding the checksums of a write-back that no
// journal entry names (its line damaged or cut, the journal emptied or
// removed): the folder is the evidence. The file it went into is found by
// its second name in the folder (or by its name), and the write-back is
// recorded again, as this process's, and finished where the pieces prove the
// file is the one being written; otherwise its copy is kept beside it, never
// removed with the folder, and the user told what the file holds. False
// when something stays for later (a copy that could not be kept beside, a
// write-back stopped or failed).
bool LeftoverCleanup::settleUnrecordedWriteBack(const QString &folderPath)
{
    bool settled = true;
    const QDir directory(folderPath);
    const QString target = QFileInfo(folderPath).absolutePath();
    for (const QFileInfo &file : directory.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString name = file.fileName();
        if (file.isSymLink() || name == VLWriteBack::formerContentName() || name == VLTemporaryOutput::writeBackLinkName()
            || VLTemporaryOutput::isTemporaryOutputName(name))
            continue;
        CleanupEntry copy;
        copy.kind = VLTemporaryFileJournal::Kind::WriteBack;
        copy.path = file.filePath();
        copy.target = target + QLatin1Char('/') + name;
        copy.size = file.size();
        copy.owner = VLTemporaryFileJournal::currentOwner();
        int64_t originalSize = -1;
        int64_t copySize = -1;
        struct stat info = {};
        const QString link = folderPath + QLatin1Char('/') + VLTemporaryOutput::writeBackLinkName();
        const bool known = VLWriteBack::recordedSizes(copy.path, &originalSize, &copySize) && copySize == copy.size
                           && (::lstat(QFile::encodeName(link).constData(), &info) == 0
                               || ::lstat(QFile::encodeName(copy.target).constData(), &info) == 0)
                           && S_ISREG(info.st_mode);
        if (!known) {
            settled = keepCopy(copy, CleanupFileState::MaybeIncomplete,
                               QStringLiteral("its record in the journal of temporaries is missing or damaged"))
                      && settled;
            continue;
        }
        copy.targetFile = {uint64_t(info.st_dev), uint64_t(info.st_ino), originalSize, {}};
        QString error;
        if (!m_journal.record(VLTemporaryFileJournal::Kind::WriteBack, copy.path, copy.target, copy.size, copy.targetFile,
                              &error)) {
            m_tell(vlFormat("%@ may be incomplete: writing its optimized copy back into it was interrupted, its record "
                            "is missing, and it cannot be recorded again (%@). The whole optimized copy is at %@.",
                            copy.target, error, copy.path));
            settled = false;
            continue;
        }
        // Recorded again: a kill from here on leaves an entry like any other.
        copy.recorded = QDateTime::currentSecsSinceEpoch();
        if (finishWriteBack(copy, true)) {
            m_journal.forget(copy.path);
            QFile::remove(copy.path);
        } else {
            settled = false;
        }
    }
    return settled;
}

// Meets the optimiser's hidden folders in `folder` that hold what a
// write-back left and that no journal entry names (not a running session's,
// not an ended one's still listed), and settles each; a folder so settled
// goes with what is left in it of the program's.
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
        if (!VLTemporaryOutput::isTemporaryOutputName(name)
            || !QFileInfo::exists(path + QLatin1Char('/') + VLWriteBack::formerContentName()))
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
        VLMEDIA_LOG_WARN("Found %@, left by a write-back that no journal entry names", path);
        if (!settleUnrecordedWriteBack(path))
            continue;
        // Settled: what is left in it of the program's goes (its side files,
        // the temporaries of the ended job).
        for (const QFileInfo &file : QDir(path).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (!file.isSymLink()
                && (file.fileName() == VLWriteBack::formerContentName()
                    || file.fileName() == VLTemporaryOutput::writeBackLinkName()
                    || VLTemporaryOutput::isTemporaryOutputName(file.fileName())))
                QFile::remove(file.filePath());
        }
        if (::rmdir(QFile::encodeName(path).constData()) == 0)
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
// made: a regular file, or an optimising folder and the files in it.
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
    // Stays, with the copy, where the copy cannot be kept beside its file.
    // What a write-back left in it was settled (meetFolder) before: where
    // its checksums are still there, something of it stays for later.
    if (folder && QFileInfo::exists(entry.path + QLatin1Char('/') + VLWriteBack::formerContentName()))
        return false;
    if (folder) {
        QDir directory(entry.path);
        for (const QFileInfo &file : directory.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (!file.isFile() || file.isSymLink())
                continue;
            if (QFile::remove(file.filePath()))
                VLMEDIA_LOG_WARN("Removed the leftover temporary file %@", file.filePath());
        }
        if (::rmdir(QFile::encodeName(entry.path).constData()) != 0) {
            // Something else was put in it: the folder stays with that.
            const bool kept = errno == ENOTEMPTY || errno == EEXIST;
            VLMEDIA_LOG_WARN("Could not remove the leftover folder %@: %@", entry.path, cleanupSystemError());
            return kept;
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
