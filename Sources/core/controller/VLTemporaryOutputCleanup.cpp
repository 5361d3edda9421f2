#include "core/controller/VLTemporaryOutputCleanup.h"

#include "VLLogger.h"

#include <VLMedia/VLTemporaryOutput.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

int VLTemporaryOutputCleanup::removeTemporaryOutputs(const QStringList &folders)
{
    QStringList patterns;
    for (const QString &prefix : VLTemporaryOutput::namePrefixes())
        patterns.append(prefix + QLatin1Char('*'));
    int removed = 0;
    QSet<QString> seen;
    for (const QString &path : folders) {
        const QString folder = QDir::cleanPath(path);
        if (folder.isEmpty() || seen.contains(folder))
            continue;
        seen.insert(folder);
        if (!QFileInfo(folder).isDir())
            continue;
        const QFileInfoList entries = QDir(folder).entryInfoList(
            patterns, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries) {
            if (!VLTemporaryOutput::isTemporaryOutputName(entry.fileName()))
                continue;
            // A link is removed itself, never what it points to.
            const bool ok = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                : QFile::remove(entry.filePath());
            if (ok) {
                ++removed;
                VLLogger::sharedLogger()->log(VLLoggerFlagInfo,
                                              QStringLiteral("Removed the leftover temporary output %1").arg(entry.filePath()));
            } else {
                VLLogger::sharedLogger()->log(VLLoggerFlagWarning,
                                              QStringLiteral("Could not remove the leftover temporary output %1").arg(entry.filePath()));
            }
        }
    }
    return removed;
}
