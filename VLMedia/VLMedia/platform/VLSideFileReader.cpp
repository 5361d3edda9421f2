/*
 * Loads a regular file of bounded size whole into memory, or only tests that it could be opened
 * that way. Both entry points share one opening step, which checks type and size on the open
 * descriptor and gives either that descriptor or -1 with a reason. A small owner object then
 * closes the descriptor on every way out. The read loop checks the bound again, since the file may
 * have grown after it was opened.
 */
#include "VLSideFileReader.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SideFileDescriptor {
public:
    explicit SideFileDescriptor(int fd) : m_fd(fd) {}
    ~SideFileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor number twice, and by then the number might belong to
    // another file.
    SideFileDescriptor(const SideFileDescriptor &) = delete;
    SideFileDescriptor &operator=(const SideFileDescriptor &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

bool sideFileFails(QString *problem, const QString &why)
{
    if (problem)
        *problem = why;
    return false;
}

QString sideFileSystemError(int error)
{
    return QStringLiteral("it cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
}

QString sideFileTooLarge(int64_t maximumSize)
{
    // Whole mebibytes only: 3145728 gives "3 MiB", while 1500000 is shown in bytes.
    if (maximumSize >= (1 << 20) && maximumSize % (1 << 20) == 0)
        return QStringLiteral("it is larger than %1 MiB").arg(maximumSize >> 20);
    return QStringLiteral("it is larger than %1 bytes").arg(maximumSize);
}

// Opens without waiting (O_NONBLOCK: a FIFO opens at once) and checks the
// opened file, not the name, so nothing can be swapped in between.
int openSideFile(const QString &path, int64_t maximumSize, struct stat *info, QString *problem)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        sideFileFails(problem, sideFileSystemError(errno));
        return -1;
    }
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        ::close(fd);
        sideFileFails(problem, QStringLiteral("it is not a regular file"));
        return -1;
    }
    if (info->st_size > maximumSize) {
        ::close(fd);
        sideFileFails(problem, sideFileTooLarge(maximumSize));
        return -1;
    }
    return fd;
}

} // namespace

std::optional<QByteArray> VLSideFileReader::read(const QString &path, int64_t maximumSize, QString *problem)
{
    struct stat info {};
    const SideFileDescriptor file(openSideFile(path, maximumSize, &info, problem));
    if (file.fd() < 0)
        return std::nullopt;
    // The size is only a hint (the file may grow while it is read): reading
    // stops one byte past the bound.
    QByteArray bytes;
    // The extra byte lets a file of unchanged size end without growing the buffer: for 100 bytes
    // the buffer has 101, the first read fills 100 and the next returns 0.
    bytes.resize(qsizetype(std::min<int64_t>(info.st_size, maximumSize)) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // Only a buffer of maximumSize + 1 bytes can be filled this far, so a file of exactly
            // maximumSize still passes.
            if (filled > maximumSize) {
                sideFileFails(problem, sideFileTooLarge(maximumSize));
                return std::nullopt;
            }
            bytes.resize(qsizetype(std::min<int64_t>(int64_t(filled) * 2, maximumSize + 1)));
        }
        const ssize_t got = ::read(file.fd(), bytes.data() + filled, size_t(bytes.size() - filled));
        // A signal interrupted the call before any byte arrived, so nothing is lost by asking
        // again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            sideFileFails(problem, sideFileSystemError(errno));
            return std::nullopt;
        }
        if (got == 0)
            break;
        filled += qsizetype(got);
    }
    bytes.truncate(filled);
    return bytes;
}

bool VLSideFileReader::isReadable(const QString &path, int64_t maximumSize, QString *problem)
{
    struct stat info {};
    const SideFileDescriptor file(openSideFile(path, maximumSize, &info, problem));
    return file.fd() >= 0;
}
