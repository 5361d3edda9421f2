#include "core/controller/VLTemporaryOutputCleanup.h"

#include "VLLogger.h"

#include <VLMedia/VLTemporaryFileJournal.h>
#include <VLMedia/VLTemporaryOutput.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void cleanupLog(int flag, const QString &message)
{
    VLLogger::sharedLogger()->log(flag, message);
}

QString cleanupSystemError()
{
    return QString::fromLocal8Bit(strerror(errno));
}

// Whether the journal is done with a path that is not there: yes when its
// folder is there, or was an optimising folder (removed, it never comes
// back); a folder that is missing may be on a drive that comes back.
bool cleanupIsGoneForGood(const QString &path)
{
    QString folder = QFileInfo(path).absolutePath();
    while (!QFileInfo(folder).isDir() && VLTemporaryOutput::isTemporaryOutputName(QFileInfo(folder).fileName()))
        folder = QFileInfo(folder).absolutePath();
    return QFileInfo(folder).isDir();
}

// Finishes a write-back a kill cut short, from the optimised copy it kept.
bool cleanupFinishWriteBack(const VLTemporaryFileJournal::Entry &entry)
{
    const QFileInfo copy(entry.path);
    if (!copy.isFile() || copy.isSymLink() || copy.size() != entry.size) {
        if (!copy.exists() && !cleanupIsGoneForGood(entry.path))
            return false;
        cleanupLog(VLLoggerFlagError, QStringLiteral("The optimized copy %1 to write into %2 is missing or incomplete; "
                                                     "%2 may be damaged")
                                          .arg(entry.path, entry.target));
        return true;
    }
    if (const int code = VLTemporaryOutput::writeBack(entry.path, entry.target); code != 0) {
        cleanupLog(VLLoggerFlagError, QStringLiteral("Could not finish writing the optimized copy %1 into %2: %3")
                                          .arg(entry.path, entry.target, QString::fromLocal8Bit(strerror(code))));
        return false;
    }
    cleanupLog(VLLoggerFlagWarning, QStringLiteral("Finished writing the optimized copy %1 into %2").arg(entry.path, entry.target));
    return true;
}

// Removes a temporary the journal lists, if it is still what the program
// made: a regular file, or an optimising folder and the files in it.
bool cleanupRemoveLeftover(const VLTemporaryFileJournal::Entry &entry, int *removed)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(entry.path).constData(), &info) != 0)
        return errno == ENOENT && cleanupIsGoneForGood(entry.path);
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
