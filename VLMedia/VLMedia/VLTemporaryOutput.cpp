/*
 * Recognises the names of a job's unfinished outputs and brings a finished copy to its place.
 * writeBack overwrites an existing file through an open descriptor, in a fixed order: reserve
 * space, set the mark, copy, cut to length, sync. keepCopyBeside renames the copy next to the
 * target instead, under the first free numbered name. Both return 0 or an errno value and keep no
 * state between calls.
 */
#include "VLTemporaryOutput.h"

#include "VLJob.h"
#include "VLOutputFileName.h"
#include "mp4/TemporaryReplacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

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

int VLTemporaryOutput::writeBack(const QString &copy, const QString &file, bool *touched, int64_t mark)
{
    if (touched)
        *touched = false;
    const int from = ::open(QFile::encodeName(copy).constData(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return errno;
    const int to = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CLOEXEC);
    if (to < 0) {
        const int code = errno;
        ::close(from);
        return code;
    }
    // The errno passed in is read as the argument, before the two closes can overwrite it.
    const auto finish = [from, to](int code) {
        ::close(from);
        ::close(to);
        return code;
    };
    struct stat copyInfo = {};
    struct stat fileInfo = {};
    if (::fstat(from, &copyInfo) != 0 || ::fstat(to, &fileInfo) != 0)
        return finish(errno);
    // KEEP_SIZE reserves blocks without changing the visible length, so a failure here leaves the
    // content as it was. An empty copy skips this, since fallocate rejects a length of 0.
    if (copyInfo.st_size > 0 && ::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, copyInfo.st_size) != 0) {
        // Without reservations, only a copy no larger than the file is
        // known to fit in the blocks the file has.
        if ((errno != EOPNOTSUPP && errno != ENOSYS) || copyInfo.st_size > fileInfo.st_size)
            return finish(errno == EDQUOT ? ENOSPC : errno);
    }
    // The access time is left alone. A mark of 1500000000 becomes 1 second and 500000000
    // nanoseconds.
    const timespec marked[2] = {{0, UTIME_OMIT}, {time_t(mark / 1000000000), long(mark % 1000000000)}};
    const auto keepMark = [&] { return mark == 0 || ::futimens(to, marked) == 0; };
    if (!keepMark())
        return finish(errno);
    // Set before the first write, and for an empty copy too, because the truncation below also
    // changes the file.
    if (touched)
        *touched = true;
    std::vector<char> buffer(size_t(1) << 20);
    for (off_t at = 0; at < copyInfo.st_size;) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return finish(got < 0 ? errno : EIO);
        for (ssize_t written = 0; written < got;) {
            const ssize_t wrote = ::pwrite(to, buffer.data() + written, size_t(got - written), at + written);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return finish(wrote < 0 ? errno : EIO);
            written += wrote;
        }
        // Writing moved the modification time to the present, so the mark is put back after each
        // block.
        if (!keepMark())
            return finish(errno);
        at += got;
    }
    // A file that was longer than the copy still has its old tail until this cut.
    if (::ftruncate(to, copyInfo.st_size) != 0 || !keepMark() || ::fsync(to) != 0)
        return finish(errno);
    // Whole: the mark gives way to the time of the change.
    if (mark != 0 && ::futimens(to, nullptr) != 0)
        return finish(errno);
    return finish(0);
}

int VLTemporaryOutput::keepCopyBeside(const QString &copy, const QString &target, QString *kept)
{
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    const int maximum = VLOutputFileName::maximumLength(folder);
    // Only a taken name moves on to the next number; any other failure ends the search at once.
    for (int64_t number = 1; number < 100000; ++number) {
        const QString name = VLOutputFileName::numbered(info.fileName(), number, maximum);
        if (name.isEmpty())
            return ENAMETOOLONG;
        const QString path = QDir(folder).filePath(name);
        const int result = vl::mp4::renameWithoutReplacing(AT_FDCWD, QFile::encodeName(copy), AT_FDCWD,
                                                           QFile::encodeName(path));
        if (result == 0)
            *kept = path;
        if (result != EEXIST)
            return result;
    }
    return EEXIST;
}
