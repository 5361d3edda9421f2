#include "VLTemporaryOutput.h"

#include "VLJob.h"

#include <QFile>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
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

int VLTemporaryOutput::writeBack(const QString &copy, const QString &file, bool *touched)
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
    const auto finish = [from, to](int code) {
        ::close(from);
        ::close(to);
        return code;
    };
    struct stat copyInfo = {};
    struct stat fileInfo = {};
    if (::fstat(from, &copyInfo) != 0 || ::fstat(to, &fileInfo) != 0)
        return finish(errno);
    if (copyInfo.st_size > 0 && ::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, copyInfo.st_size) != 0) {
        // Without reservations, only a copy no larger than the file is
        // known to fit in the blocks the file has.
        if ((errno != EOPNOTSUPP && errno != ENOSYS) || copyInfo.st_size > fileInfo.st_size)
            return finish(errno == EDQUOT ? ENOSPC : errno);
    }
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
        at += got;
    }
    if (::ftruncate(to, copyInfo.st_size) != 0 || ::fsync(to) != 0)
        return finish(errno);
    return finish(0);
}
