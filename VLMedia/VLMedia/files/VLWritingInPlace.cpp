#include "VLWritingInPlace.h"

#include "VLWrittenFileMark.h"

#include <VLMedia/VLMedia.h>

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

VLWritingInPlace::VLWritingInPlace(const QString &path)
    : m_path(path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0)
        hold(uint64_t(info.st_dev), uint64_t(info.st_ino));
}

VLWritingInPlace::VLWritingInPlace(int fd, const QString &path)
    : m_path(path)
{
    struct stat info = {};
    if (::fstat(fd, &info) == 0)
        hold(uint64_t(info.st_dev), uint64_t(info.st_ino));
}

void VLWritingInPlace::hold(uint64_t device, uint64_t inode)
{
    m_device = device;
    m_inode = inode;
    VLWrittenFileMark::hold(device, inode);
    m_held = true;
}

VLWritingInPlace::~VLWritingInPlace()
{
    if (!m_held)
        return;
    // Marked before it is let go: no moment between the two has the file
    // changed and unmarked. A name that another file took since (an update
    // that moved its file) is not this file's to mark.
    struct stat info = {};
    if (m_mark && ::stat(QFile::encodeName(m_path).constData(), &info) == 0 && uint64_t(info.st_dev) == m_device
        && uint64_t(info.st_ino) == m_inode && !VLWrittenFileMark::mark(m_path)) {
        const int code = errno;
        VLMEDIA_LOG_WARN("Could not mark %@ as written: %@", m_path, QString::fromLocal8Bit(strerror(code)));
    }
    VLWrittenFileMark::release(m_device, m_inode);
}

bool VLWritingInPlace::isHeld(const QString &path)
{
    return VLWrittenFileMark::isHeld(path);
}
