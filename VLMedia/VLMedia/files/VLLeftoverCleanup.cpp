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
    // Gone, or another file has its name.
    Gone,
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

    // Moves the copy out of the hidden folder beside its target and tells
    // the user what became of the file and where the whole copy is; where
    // it cannot be moved (a read-only folder), tells where it is. True once
    // it is kept beside.
    bool keepCopy(const CleanupEntry &entry, CleanupFileState file, const QString &why)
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
            opening = vlFormat("Optimizing %@ was interrupted, and its optimized copy was not written back, as %@.",
                               entry.target, why);
            break;
        }
        QString kept;
        if (const int code = VLTemporaryOutput::keepCopyBeside(entry.path, entry.target, &kept); code != 0) {
            m_tell(vlFormat("%@ The whole optimized copy could not be kept beside it (%@); it is at %@.", opening,
                            cleanupSystemError(code), entry.path));
            return false;
        }
        m_tell(vlFormat("%@ The whole optimized copy is kept as %@.", opening, kept));
        return true;
    }

    bool finishWriteBack(const CleanupEntry &entry);
    void keepWriteBackOfRefusedJournal(const CleanupEntry &entry, const QString &refusal);
    bool removeClaim(const CleanupEntry &entry);
    bool removeLeftover(const CleanupEntry &entry);
    bool keepCopiesOfUnrecordedWriteBack(const CleanupEntry &folder);

    int removed = 0;

private:
    // Whether the entry at `name` (looked up as `info`) is the file the
    // write-back went into: its inode on its file system, told by the file
    // system's identity, which survives the drive being attached again
    // under another device number; by the device number only where the file
    // system has no identity, or an older record does not say it. Content
    // is proved apart (VLWriteBack).
    static bool isTheFile(const CleanupEntry &entry, const QString &name, const struct stat &info)
    {
        if (!S_ISREG(info.st_mode) || uint64_t(info.st_ino) != entry.targetFile.inode)
            return false;
        if (entry.targetFile.fileSystem.isEmpty())
            return uint64_t(info.st_dev) == entry.targetFile.device;
        return VLFileSystemIdentity::of(name) == entry.targetFile.fileSystem;
    }

    VLTemporaryFileJournal &m_journal;
    const std::function<bool()> &m_stop;
    const VLLeftoverCleanup::Tell &m_tell;
};

// Finishes a write-back a kill cut short, from the optimised copy it kept,
// only into the file it came from while it is as the write-back left it
// (VLWriteBack): through its name, or through the second name it has in the
// hidden folder when its own was deleted or given to another file. Each name
// is looked up, then opened without following a link and written only when
// the opened file is the one looked up. Otherwise the copy is kept beside the
// file and the user told. True once the entry is done with; false when it
// stays for a later launch (the program quits, or the write failed).
bool LeftoverCleanup::finishWriteBack(const CleanupEntry &entry)
{
    if (!cleanupIsOptimizersCopy(entry)) {
        VLMEDIA_LOG_ERROR("The journal of temporaries asks to write %@ into %@, which is not an optimized copy beside "
                          "its file; nothing is written",
                          entry.path, entry.target);
        return true;
    }
    struct stat folderInfo = {};
    struct stat copyInfo = {};
    const QByteArray folder = QFile::encodeName(QFileInfo(entry.path).absolutePath());
    if (::lstat(folder.constData(), &folderInfo) != 0 && errno == ENOENT && !cleanupIsGoneForGood(entry, entry.path))
        return false; // a drive away
    if (!S_ISDIR(folderInfo.st_mode) || ::lstat(QFile::encodeName(entry.path).constData(), &copyInfo) != 0
        || !S_ISREG(copyInfo.st_mode) || copyInfo.st_size != entry.size) {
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
        const bool theFile = isTheFile(entry, candidate, info);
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
        // Only the hidden name is left: every name of the file was deleted.
        if (candidate == link && opened.st_nlink <= 1) {
            ::close(fd);
            return keepCopy(entry, CleanupFileState::Gone, QStringLiteral("the file was deleted"));
        }
        int error = 0;
        bool intact = false;
        QString reason;
        const VLWriteBack::Outcome outcome = VLWriteBack::finish(entry, fd, m_journal, m_stop, &error, &reason, &intact);
        ::close(fd);
        switch (outcome) {
        case VLWriteBack::Outcome::Finished:
            if (candidate == entry.target)
                VLMEDIA_LOG_WARN("Finished writing the optimized copy %@ into %@", entry.path, entry.target);
            else
                VLMEDIA_LOG_WARN("Finished writing the optimized copy %@ into the file that was %@ (its other names)",
                                 entry.path, entry.target);
            return true;
        case VLWriteBack::Outcome::Changed:
            return keepCopy(entry, intact ? CleanupFileState::Intact : CleanupFileState::Incomplete, reason);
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
    return keepCopy(entry, CleanupFileState::Gone,
                    nameTaken ? QStringLiteral("another file has taken its name") : QStringLiteral("the file is gone"));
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

// An optimiser's folder that holds the side file of a write-back whose own
// record is gone (its line damaged, say): the file may be incomplete, and
// the copy in the folder may be its only whole version. It is kept beside
// the file, never removed with the folder, and the user told. False when a
// copy could not be kept beside.
bool LeftoverCleanup::keepCopiesOfUnrecordedWriteBack(const CleanupEntry &folder)
{
    bool kept = true;
    const QDir directory(folder.path);
    for (const QFileInfo &file : directory.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString name = file.fileName();
        if (file.isSymLink() || name == VLWriteBack::formerContentName() || name == VLTemporaryOutput::writeBackLinkName()
            || VLTemporaryOutput::isTemporaryOutputName(name))
            continue;
        CleanupEntry copy = folder;
        copy.kind = VLTemporaryFileJournal::Kind::WriteBack;
        copy.path = file.filePath();
        copy.target = QFileInfo(folder.path).absolutePath() + QLatin1Char('/') + name;
        kept = keepCopy(copy, CleanupFileState::MaybeIncomplete,
                        QStringLiteral("its record in the journal of temporaries is missing or damaged"))
               && kept;
    }
    return kept;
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
    if (folder && QFileInfo::exists(entry.path + QLatin1Char('/') + VLWriteBack::formerContentName())
        && !keepCopiesOfUnrecordedWriteBack(entry))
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

int VLLeftoverCleanup::run(VLTemporaryFileJournal &journal, const std::function<bool()> &stop, const Tell &tell)
{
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
    for (const CleanupEntry &entry : journal.entries()) {
        if (entry.kind != VLTemporaryFileJournal::Kind::WriteBack || entry.ownerIsRunning())
            continue;
        if (!cleanup.stopped() && cleanup.finishWriteBack(entry))
            journal.forget(entry.path, entry.owner);
        else
            keptCopies.insert(QFileInfo(entry.path).absolutePath());
    }
    journal.settleLeftovers([&](const CleanupEntry &entry) {
        if (entry.kind == VLTemporaryFileJournal::Kind::WriteBack || keptCopies.contains(QDir::cleanPath(entry.path))
            || cleanup.stopped())
            return false;
        if (entry.kind == VLTemporaryFileJournal::Kind::NameClaim)
            return cleanup.removeClaim(entry);
        return cleanup.removeLeftover(entry);
    });
    return cleanup.removed;
}
