#include "VLOpenedFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int64_t openedFileNanoseconds(const struct timespec &time)
{
    return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

} // namespace

VLOpenedFile::~VLOpenedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::shared_ptr<VLOpenedFile> VLOpenedFile::open(const QString &path, int *error)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO put in the file's place answers at once instead of
    // waiting for a writer; it is refused below.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (error)
            *error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::shared_ptr<VLOpenedFile> file(new VLOpenedFile);
    file->m_path = path;
    file->m_fd = fd;
    file->m_size = int64_t(info.st_size);
    file->m_modified = openedFileNanoseconds(info.st_mtim);
    file->m_budget = vl::mp4::CostBudget::forFile(file->m_size);
    return file;
}

bool VLOpenedFile::hasChanged() const
{
    struct stat info;
    if (fstat(m_fd, &info) != 0)
        return true;
    return info.st_nlink == 0 || int64_t(info.st_size) != m_size || openedFileNanoseconds(info.st_mtim) != m_modified;
}

int64_t VLOpenedFile::read(int64_t offset, void *buffer, int64_t size) const
{
    if (hasChanged()) {
        errno = EIO;
        return -1;
    }
    if (offset >= m_size || size <= 0)
        return 0;
    const int64_t wanted = std::min(size, m_size - offset);
    for (;;) {
        const ssize_t got = ::pread(m_fd, buffer, size_t(wanted), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}
