#include "core/controller/VLTemporaryOutputCleanup.h"

#include "VLLogger.h"
#include "VLUserPrompt.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/files/VLTemporaryOutput.h>
#include <VLMedia/files/VLWriteBack.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using CleanupEntry = VLTemporaryFileJournal::Entry;

// How long an entry whose folder is missing (a drive away) is kept for the
// folder to come back.
constexpr int64_t CleanupMissingFolderDays = 30;

void cleanupLog(int flag, const QString &message)
{
    VLLogger::sharedLogger()->log(flag, message);
}

// Logged, and told the user (the Error signal, the window).
void cleanupTell(const QString &message)
{
    VLUserPrompt::shared()->presentError(message);
}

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
        cleanupLog(VLLoggerFlagWarning, QStringLiteral("The folder of the leftover temporary %1 has been missing for more "
                                                       "than %2 days; it is no longer waited for")
                                            .arg(path)
                                            .arg(CleanupMissingFolderDays));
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

// Moves the copy out of the hidden folder beside its target and tells where;
// where it cannot be moved (a read-only folder), tells where it is. True
// once it is kept beside.
bool cleanupKeepCopy(const CleanupEntry &entry, const QString &why)
{
    QString kept;
    if (const int code = VLTemporaryOutput::keepCopyBeside(entry.path, entry.target, &kept); code != 0) {
        cleanupTell(QStringLiteral("Optimizing %1 was interrupted, and its optimized copy was not written back, as %2. "
                                   "The optimized copy could not be kept beside it (%3); it is at %4.")
                        .arg(entry.target, why, cleanupSystemError(code), entry.path));
        return false;
    }
    cleanupTell(QStringLiteral("Optimizing %1 was interrupted, and its optimized copy was not written back, as %2. "
                               "The optimized copy is kept as %3.")
                    .arg(entry.target, why, kept));
    return true;
}

// Finishes a write-back a kill cut short, from the optimised copy it kept,
// only into the file it came from (its device and inode) while it is as the
// write-back left it (VLWriteBack): through its name, or through the second
// name it has in the hidden folder when its own was deleted or given to
// another file. Each name is looked up, then opened without following a
// link and written only when the opened file is the one looked up.
// Otherwise the copy is kept beside the file and the user told where. True
// once the entry is done with; false when it stays for a later launch (the
// program quits, or the write failed).
bool cleanupFinishWriteBack(const CleanupEntry &entry, VLTemporaryFileJournal &journal, const std::function<bool()> &stop)
{
    if (!cleanupIsOptimizersCopy(entry)) {
        cleanupLog(VLLoggerFlagError, QStringLiteral("The journal of temporaries asks to write %1 into %2, which is not an "
                                                     "optimized copy beside its file; nothing is written")
                                          .arg(entry.path, entry.target));
        return true;
    }
    struct stat folderInfo = {};
    struct stat copyInfo = {};
    const QByteArray folder = QFile::encodeName(QFileInfo(entry.path).absolutePath());
    if (::lstat(folder.constData(), &folderInfo) != 0 && errno == ENOENT && !cleanupIsGoneForGood(entry, entry.path))
        return false; // a drive away
    if (!S_ISDIR(folderInfo.st_mode) || ::lstat(QFile::encodeName(entry.path).constData(), &copyInfo) != 0
        || !S_ISREG(copyInfo.st_mode) || copyInfo.st_size != entry.size) {
        cleanupTell(QStringLiteral("Optimizing %1 was interrupted, and its optimized copy %2 is missing or incomplete; "
                                   "%1 may be damaged.")
                        .arg(entry.target, entry.path));
        return true;
    }
    if (!entry.targetFile.isKnown())
        return cleanupKeepCopy(entry, QStringLiteral("the record does not say enough about the file it came from"));

    const QString link = QFileInfo(entry.path).absolutePath() + QLatin1Char('/') + VLTemporaryOutput::writeBackLinkName();
    bool nameTaken = false;
    for (const QString &candidate : {entry.target, link}) {
        const QByteArray name = QFile::encodeName(candidate);
        struct stat info = {};
        if (::lstat(name.constData(), &info) != 0)
            continue;
        const auto isTheFile = [&entry](const struct stat &file) {
            return S_ISREG(file.st_mode) && uint64_t(file.st_dev) == entry.targetFile.device
                   && uint64_t(file.st_ino) == entry.targetFile.inode;
        };
        const int fd = isTheFile(info) ? ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
        struct stat opened = {};
        if (fd < 0 && isTheFile(info) && errno != ELOOP && errno != ENOENT) {
            cleanupTell(QStringLiteral("Optimizing %1 was interrupted, and its optimized copy %2 could not be written "
                                       "back: %3. It is tried again at the next launch.")
                            .arg(entry.target, entry.path, cleanupSystemError()));
            return false;
        }
        if (fd < 0 || ::fstat(fd, &opened) != 0 || !isTheFile(opened)) {
            // Another file has the name (or took it since it was looked up).
            if (fd >= 0)
                ::close(fd);
            nameTaken = nameTaken || candidate == entry.target;
            continue;
        }
        // Only the hidden name is left: every name of the file was deleted.
        if (candidate == link && opened.st_nlink <= 1) {
            ::close(fd);
            return cleanupKeepCopy(entry, QStringLiteral("the file was deleted"));
        }
        int error = 0;
        QString reason;
        const VLWriteBack::Outcome outcome = VLWriteBack::finish(entry, fd, journal, stop, &error, &reason);
        ::close(fd);
        switch (outcome) {
        case VLWriteBack::Outcome::Finished:
            cleanupLog(VLLoggerFlagWarning,
                       candidate == entry.target
                           ? QStringLiteral("Finished writing the optimized copy %1 into %2").arg(entry.path, entry.target)
                           : QStringLiteral("Finished writing the optimized copy %1 into the file that was %2 (its other "
                                            "names)")
                                 .arg(entry.path, entry.target));
            return true;
        case VLWriteBack::Outcome::Changed:
            return cleanupKeepCopy(entry, reason);
        case VLWriteBack::Outcome::Stopped:
            cleanupLog(VLLoggerFlagInfo, QStringLiteral("Writing the optimized copy %1 into %2 goes on at the next launch")
                                             .arg(entry.path, entry.target));
            return false;
        case VLWriteBack::Outcome::Failed:
            cleanupTell(QStringLiteral("Optimizing %1 was interrupted, and its optimized copy %2 could not be written "
                                       "back: %3. It is tried again at the next launch.")
                            .arg(entry.target, entry.path, reason.isEmpty() ? cleanupSystemError(error) : reason));
            return false;
        }
    }
    return cleanupKeepCopy(entry, nameTaken ? QStringLiteral("another file has taken its name")
                                            : QStringLiteral("the file is gone"));
}

// An empty file that claimed a final name before a kill: removed while it
// is still empty; a file that has the name now (the output renamed over the
// claim, or the user's) stays.
bool cleanupRemoveClaim(const CleanupEntry &entry)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(entry.path).constData(), &info) != 0)
        return errno == ENOENT && cleanupIsGoneForGood(entry, entry.path);
    if (!S_ISREG(info.st_mode) || info.st_size != 0)
        return true;
    if (::unlink(QFile::encodeName(entry.path).constData()) != 0) {
        cleanupLog(VLLoggerFlagWarning, QStringLiteral("Could not remove the empty file %1 left claiming its name: %2")
                                            .arg(entry.path, cleanupSystemError()));
        return false;
    }
    cleanupLog(VLLoggerFlagWarning, QStringLiteral("Removed the empty file %1 left claiming its name").arg(entry.path));
    return true;
}

// Removes a temporary the journal lists, if it is still what the program
// made: a regular file, or an optimising folder and the files in it.
bool cleanupRemoveLeftover(const VLTemporaryFileJournal::Entry &entry, int *removed)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(entry.path).constData(), &info) != 0)
        return errno == ENOENT && cleanupIsGoneForGood(entry, entry.path);
    const bool folder = entry.kind == VLTemporaryFileJournal::Kind::OptimizingFolder;
    // A damaged journal line never names a user's file: the names are the program's own.
    const bool ours = VLTemporaryOutput::isTemporaryOutputName(QFileInfo(entry.path).fileName())
                      && (folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode));
    if (!ours) {
        cleanupLog(VLLoggerFlagWarning, QStringLiteral("Not removed, it is not what the program left: %1").arg(entry.path));
        return true;
    }
    if (folder) {
        QDir directory(entry.path);
        for (const QFileInfo &file : directory.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (!file.isFile() || file.isSymLink())
                continue;
            if (QFile::remove(file.filePath()))
                cleanupLog(VLLoggerFlagWarning, QStringLiteral("Removed the leftover temporary file %1").arg(file.filePath()));
        }
        if (::rmdir(QFile::encodeName(entry.path).constData()) != 0) {
            // Something else was put in it: the folder stays with that.
            const bool kept = errno == ENOTEMPTY || errno == EEXIST;
            cleanupLog(VLLoggerFlagWarning, QStringLiteral("Could not remove the leftover folder %1: %2").arg(entry.path, cleanupSystemError()));
            return kept;
        }
    } else if (::unlink(QFile::encodeName(entry.path).constData()) != 0) {
        cleanupLog(VLLoggerFlagWarning, QStringLiteral("Could not remove the leftover temporary file %1: %2").arg(entry.path, cleanupSystemError()));
        return false;
    }
    ++*removed;
    cleanupLog(VLLoggerFlagWarning, QStringLiteral("Removed the leftover temporary %1 %2")
                                        .arg(folder ? QStringLiteral("folder") : QStringLiteral("file"), entry.path));
    return true;
}

} // namespace

QString VLTemporaryOutputCleanup::journalPath(const QString &stateFolder)
{
    return stateFolder + QStringLiteral("/temporaries.journal");
}

int VLTemporaryOutputCleanup::removeLeftovers(const QString &stateFolder, const std::function<bool()> &stop)
{
    const QString path = journalPath(stateFolder);
    std::shared_ptr<VLTemporaryFileJournal> journal = VLTemporaryFileJournal::shared();
    if (!journal || journal->path() != path)
        journal = std::make_shared<VLTemporaryFileJournal>(path);

    // Write-backs first: their copies lie in folders removed below. Each
    // may write a whole file, so the journal is not held meanwhile; its
    // entry records the progress and ends once it is done with.
    QSet<QString> keptCopies;
    for (const CleanupEntry &entry : journal->entries()) {
        if (entry.kind != VLTemporaryFileJournal::Kind::WriteBack || entry.ownerIsRunning())
            continue;
        if ((!stop || !stop()) && cleanupFinishWriteBack(entry, *journal, stop))
            journal->forget(entry.path, entry.owner);
        else
            keptCopies.insert(QFileInfo(entry.path).absolutePath());
    }
    int removed = 0;
    journal->settleLeftovers([&](const CleanupEntry &entry) {
        if (entry.kind == VLTemporaryFileJournal::Kind::WriteBack || keptCopies.contains(QDir::cleanPath(entry.path))
            || (stop && stop()))
            return false;
        if (entry.kind == VLTemporaryFileJournal::Kind::NameClaim)
            return cleanupRemoveClaim(entry);
        return cleanupRemoveLeftover(entry, &removed);
    });
    return removed;
}

void VLTemporaryOutputCleanup::startRecording(const QString &stateFolder)
{
    VLTemporaryFileJournal::setShared(std::make_shared<VLTemporaryFileJournal>(journalPath(stateFolder)));
}
