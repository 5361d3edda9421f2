#include "core/controller/VLTemporaryOutputCleanup.h"

#include "VLLogger.h"
#include "VLUserPrompt.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLTemporaryFileJournal.h>
#include <VLMedia/VLTemporaryOutput.h>
#include <VLMedia/platform/VLWrittenFileMark.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>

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

int64_t cleanupModificationMark(const struct stat &info)
{
    return int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

bool cleanupSameContents(const QString &first, const QString &second)
{
    QFile a(first);
    QFile b(second);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    while (!a.atEnd()) {
        const QByteArray chunk = a.read(1 << 20);
        if (chunk.isEmpty() || chunk != b.read(chunk.size()))
            return false;
    }
    return true;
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

// Moves the copy out of the hidden folder beside its target and tells where.
bool cleanupKeepCopy(const CleanupEntry &entry, const QString &why)
{
    QString kept;
    if (const int code = VLTemporaryOutput::keepCopyBeside(entry.path, entry.target, &kept); code != 0) {
        cleanupLog(VLLoggerFlagError, QStringLiteral("The optimized copy %1 could not be written back into %2 (%3) and "
                                                     "could not be kept beside it: %4")
                                          .arg(entry.path, entry.target, why, cleanupSystemError(code)));
        return false;
    }
    // A copy the program made, never handed back by a watched folder.
    VLWrittenFileMark::mark(kept);
    cleanupTell(QStringLiteral("Optimizing %1 was interrupted, and its optimized copy was not written back, as %2. "
                               "The optimized copy is kept as %3.")
                    .arg(entry.target, why, kept));
    return true;
}

// Finishes a write-back a kill cut short, from the optimised copy it kept,
// only into the file it came from (its device and inode) as the write-back
// left it (its mark): through its name, or through the second name it has in
// the hidden folder when its own was deleted or given to another file.
// Otherwise the copy is kept beside the file and the user told where.
bool cleanupFinishWriteBack(const CleanupEntry &entry)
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
        return cleanupKeepCopy(entry, QStringLiteral("the record does not say which file it came from"));

    const QString link = QFileInfo(entry.path).absolutePath() + QLatin1Char('/') + VLTemporaryOutput::writeBackLinkName();
    bool changed = false;
    bool nameTaken = false;
    for (const QString &candidate : {entry.target, link}) {
        struct stat info = {};
        if (::lstat(QFile::encodeName(candidate).constData(), &info) != 0)
            continue;
        const bool same = S_ISREG(info.st_mode) && uint64_t(info.st_dev) == entry.targetFile.device
                          && uint64_t(info.st_ino) == entry.targetFile.inode;
        if (!same) {
            nameTaken = nameTaken || candidate == entry.target;
            continue;
        }
        if (cleanupModificationMark(info) != entry.targetFile.mark) {
            // Finished just before the end, or changed since.
            if (cleanupSameContents(entry.path, candidate))
                return true;
            changed = true;
            break;
        }
        // Only the hidden name is left: every name of the file was deleted.
        if (candidate == link && info.st_nlink <= 1)
            return cleanupKeepCopy(entry, QStringLiteral("the file was deleted"));
        if (const int code = VLTemporaryOutput::writeBack(entry.path, candidate, nullptr, entry.targetFile.mark); code != 0) {
            cleanupLog(VLLoggerFlagError, QStringLiteral("Could not finish writing the optimized copy %1 into %2: %3")
                                              .arg(entry.path, entry.target, cleanupSystemError(code)));
            return false;
        }
        cleanupLog(VLLoggerFlagWarning,
                   candidate == entry.target
                       ? QStringLiteral("Finished writing the optimized copy %1 into %2").arg(entry.path, entry.target)
                       : QStringLiteral("Finished writing the optimized copy %1 into the file that was %2 (its other "
                                        "names)")
                             .arg(entry.path, entry.target));
        return true;
    }
    return cleanupKeepCopy(entry, changed     ? QStringLiteral("the file was changed after the program stopped")
                                  : nameTaken ? QStringLiteral("another file has taken its name")
                                              : QStringLiteral("the file is gone"));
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

int VLTemporaryOutputCleanup::removeLeftovers(const QString &stateFolder)
{
    const QString path = journalPath(stateFolder);
    std::shared_ptr<VLTemporaryFileJournal> journal = VLTemporaryFileJournal::shared();
    if (!journal || journal->path() != path)
        journal = std::make_shared<VLTemporaryFileJournal>(path);

    // Write-backs first: their copies lie in folders removed below.
    QSet<QString> keptCopies;
    journal->settleLeftovers([&](const VLTemporaryFileJournal::Entry &entry) {
        if (entry.kind != VLTemporaryFileJournal::Kind::WriteBack)
            return false;
        const bool done = cleanupFinishWriteBack(entry);
        if (!done)
            keptCopies.insert(QFileInfo(entry.path).absolutePath());
        return done;
    });
    int removed = 0;
    journal->settleLeftovers([&](const VLTemporaryFileJournal::Entry &entry) {
        if (entry.kind == VLTemporaryFileJournal::Kind::WriteBack || keptCopies.contains(QDir::cleanPath(entry.path)))
            return false;
        return cleanupRemoveLeftover(entry, &removed);
    });
    return removed;
}

void VLTemporaryOutputCleanup::startRecording(const QString &stateFolder)
{
    VLTemporaryFileJournal::setShared(std::make_shared<VLTemporaryFileJournal>(journalPath(stateFolder)));
}
