// The record of incomplete films as a file: read, and changed under its
// lock, written whole under a name of its own and put in place in one
// rename.
#include "VLIncompleteFilms.h"

#include "VLIncompleteFilmsLine.h"

#include <VLMedia/VLMedia.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

QList<VLIncompleteFilms::Film> VLIncompleteFilms::read(int fd) const
{
    QList<Film> films;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || info.st_size > VLIncompleteFilmsLine::LargestFile)
        return films;
    QByteArray text(qsizetype(info.st_size), Qt::Uninitialized);
    for (qsizetype got = 0; got < text.size();) {
        const ssize_t read = ::pread(fd, text.data() + got, size_t(text.size() - got), off_t(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0) {
            text.truncate(got);
            break;
        }
        got += read;
    }
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        if (const std::optional<Film> film = VLIncompleteFilmsLine::decode(line); film && films.size() < VLIncompleteFilmsLine::MostFilms)
            films.append(*film);
        else
            VLMEDIA_LOG_WARN("A damaged line of %@ is skipped", m_path);
    }
    return films;
}

bool VLIncompleteFilms::change(const std::function<bool(QList<Film> &films)> &edit)
{
    if (m_path.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(m_path);
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Another process may replace the file while this one waits for its
    // lock: the file with the name now is locked instead.
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0)
            break;
        struct stat opened = {};
        struct stat current = {};
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &current) == 0 && opened.st_dev == current.st_dev
            && opened.st_ino == current.st_ino && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid())
            break;
        ::close(fd);
        fd = -1;
        if (!S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
            errno = EPERM;
            break;
        }
    }
    if (fd < 0) {
        VLMEDIA_LOG_WARN("Cannot keep the record of incomplete films %@: %@", m_path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    QList<Film> films = read(fd);
    bool written = true;
    const bool changed = edit(films);
    if (changed && films.isEmpty()) {
        // None left: no file, as before the first.
        written = ::unlink(path.constData()) == 0 || errno == ENOENT;
    } else if (changed) {
        QByteArray text;
        for (const Film &film : std::as_const(films))
            text += VLIncompleteFilmsLine::encode(film);
        // Written whole under a name of its own, then put in place in one
        // rename: a kill or a power cut leaves the old record or the new.
        const QByteArray draft = path + ".new-" + QByteArray::number(QRandomGenerator::system()->generate(), 16);
        const int out = ::open(draft.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        QFile draftFile;
        written = out >= 0 && draftFile.open(out, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)
                  && draftFile.write(text) == text.size() && draftFile.flush() && ::fsync(out) == 0;
        const int code = errno;
        if (out >= 0)
            ::close(out);
        written = written && ::rename(draft.constData(), path.constData()) == 0;
        if (!written) {
            VLMEDIA_LOG_WARN("Cannot keep the record of incomplete films %@: %@", m_path,
                             QString::fromLocal8Bit(strerror(code ? code : errno)));
            ::unlink(draft.constData());
        } else if (const int dir = ::open(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(),
                                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                   dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return written;
}

void VLIncompleteFilms::remove(const std::function<bool(const Film &film)> &which)
{
    // No file, none to end: nothing is written.
    struct stat info = {};
    if (m_path.isEmpty() || ::stat(QFile::encodeName(m_path).constData(), &info) != 0 || info.st_size == 0)
        return;
    change([&which](QList<Film> &films) { return films.removeIf(which) > 0; });
}

QList<VLIncompleteFilms::Film> VLIncompleteFilms::records() const
{
    QList<Film> films;
    if (m_path.isEmpty())
        return films;
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return films;
    struct stat info = {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
        films = read(fd);
    ::close(fd);
    return films;
}
