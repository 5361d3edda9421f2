#pragma once

// The bytes of one fuzz input as a file the code under test opens by path: a
// file of its own in the temporary folder ($TMPDIR, else /tmp), removed when
// the input is done. A named file, not an anonymous one: the framework's
// readers refuse a file that has no name left (VLOpenedFile).
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

class FuzzInputFile {
public:
    FuzzInputFile(const uint8_t *data, size_t size)
    {
        const char *folder = std::getenv("TMPDIR");
        m_path = QByteArray(folder && *folder ? folder : "/tmp") + "/vidlore-fuzz-XXXXXX";
        const int fd = mkstemp(m_path.data());
        if (fd < 0) {
            m_path.clear();
            return;
        }
        const bool written = write(fd, data, size) == ssize_t(size);
        close(fd);
        if (!written) {
            unlink(m_path.constData());
            m_path.clear();
        }
    }
    ~FuzzInputFile()
    {
        if (!m_path.isEmpty())
            unlink(m_path.constData());
    }
    FuzzInputFile(const FuzzInputFile &) = delete;
    FuzzInputFile &operator=(const FuzzInputFile &) = delete;

    bool isOpen() const { return !m_path.isEmpty(); }
    QString path() const { return QString::fromLocal8Bit(m_path); }

private:
    QByteArray m_path;
};
