/*
 * Recognises the temporary names jobs use and gives a finished file a lasting, numbered name
 * beside a target. Both ways of doing so try number after number until the file system accepts a
 * name, so no separate existence check can go stale between looking and taking. One moves a copy
 * by rename, the other adds a hard link to an open file.
 */
#include "VLTemporaryOutput.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLOutputFileName.h>
#include <VLMedia/mp4/TemporaryReplacement.h>
#include "VLWrittenFileMark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

QStringList VLTemporaryOutput::namePrefixes()
{
    return {VLJob::optimizingCopyPrefix(), VLJob::temporaryOutputPrefix()};
}

bool VLTemporaryOutput::isTemporaryOutputName(const QString &fileName)
{
    for (const QString &prefix : namePrefixes()) {
        // The prefix alone is no name the program makes.
        if (fileName.size() > prefix.size() && fileName.startsWith(prefix) && !fileName.contains(QLatin1Char('/')))
            return true;
    }
    return false;
}

QString VLTemporaryOutput::writeBackLinkName()
{
    return QStringLiteral(".vidlore-writeback-target");
}

int VLTemporaryOutput::keepCopyBeside(const QString &copy, const QString &target, QString *kept)
{
    // AT_FDCWD lets the copy's path serve as the name to rename from.
    return keepCopyBeside(AT_FDCWD, copy, copy, target, kept);
}

int VLTemporaryOutput::keepCopyBeside(int folder, const QString &name, const QString &copy, const QString &target,
                                      QString *kept)
{
    const QFileInfo info(target);
    const QString beside = info.absolutePath();
    const int maximum = VLOutputFileName::maximumLength(beside);
    for (int64_t number = 1; number < 100000; ++number) {
        const QString numbered = VLOutputFileName::numbered(info.fileName(), number, maximum);
        if (numbered.isEmpty())
            return ENAMETOOLONG;
        const QString path = QDir(beside).filePath(numbered);
        // Marked again in each round, since the mark is for one path. A failed mark is only logged
        // and the move still goes ahead.
        if (!VLWrittenFileMark::mark(copy, path))
            VLMEDIA_LOG_WARN("Could not mark %@ as written: %@", path, QString::fromLocal8Bit(strerror(errno)));
        const int result = vl::mp4::renameWithoutReplacing(folder, QFile::encodeName(name), AT_FDCWD,
                                                           QFile::encodeName(path));
        if (result == 0)
            *kept = path;
        // Only a taken name leads to another round: with Film-1.m4v there, number 2 is tried.
        // Success and other errors end the search.
        if (result != EEXIST)
            return result;
    }
    return EEXIST;
}

int VLTemporaryOutput::linkBeside(int fd, const QString &target, QString *kept)
{
    const QFileInfo info(target);
    const QString beside = info.absolutePath();
    const int maximum = VLOutputFileName::maximumLength(beside);
    // Followed through AT_SYMLINK_FOLLOW, this entry leads to the open file itself, whatever its
    // old name refers to now.
    const QByteArray open = QFile::encodeName(QStringLiteral("/proc/self/fd/%1").arg(fd));
    for (int64_t number = 1; number < 100000; ++number) {
        const QString numbered = VLOutputFileName::numbered(info.fileName(), number, maximum);
        if (numbered.isEmpty())
            return ENAMETOOLONG;
        const QString path = QDir(beside).filePath(numbered);
        if (::linkat(AT_FDCWD, open.constData(), AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_FOLLOW) == 0) {
            *kept = path;
            // The link already exists here, so a failed mark does not turn the result into an
            // error.
            if (!VLWrittenFileMark::mark(path))
                VLMEDIA_LOG_WARN("Could not mark %@ as written: %@", path, QString::fromLocal8Bit(strerror(errno)));
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}
