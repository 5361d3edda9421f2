/*
 * Builds a text from a file's size and modification time, and stores it in or reads it from an
 * extended attribute of that file.
 */
#include "VLWrittenFileMark.h"

#include <QByteArray>
#include <QFile>

#include <sys/stat.h>
#include <sys/xattr.h>

QString VLWrittenFileMark::currentValue(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // Cut to whole milliseconds: 5 s and 1999999 ns give 5001.
    const qint64 modifiedMs = qint64(info.st_mtim.tv_sec) * 1000 + qint64(info.st_mtim.tv_nsec) / 1000000;
    return QStringLiteral("%1:%2").arg(qint64(info.st_size)).arg(modifiedMs);
}

bool VLWrittenFileMark::mark(const QString &path)
{
    const QByteArray value = currentValue(path).toLatin1();
    if (value.isEmpty())
        return false;
    return ::setxattr(QFile::encodeName(path).constData(), AttributeName, value.constData(), size_t(value.size()), 0)
        == 0;
}

QString VLWrittenFileMark::storedValue(const QString &path)
{
    char value[64] = {};
    // An attribute longer than 63 bytes makes the call fail, which reads as no mark.
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), AttributeName, value, sizeof value - 1);
    return size > 0 ? QString::fromLatin1(value, size) : QString();
}
