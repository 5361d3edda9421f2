#pragma once

// The bytes of one fuzz input as a file the code under test opens by path:
// an anonymous memory file, reached through /proc/self/fd.
#include <QString>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

class FuzzInputFile {
public:
    FuzzInputFile(const uint8_t *data, size_t size) : m_fd(memfd_create("fuzz-input", 0))
    {
        if (m_fd >= 0 && write(m_fd, data, size) != ssize_t(size)) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~FuzzInputFile()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    FuzzInputFile(const FuzzInputFile &) = delete;
    FuzzInputFile &operator=(const FuzzInputFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return QStringLiteral("/proc/self/fd/%1").arg(m_fd); }

private:
    int m_fd;
};
