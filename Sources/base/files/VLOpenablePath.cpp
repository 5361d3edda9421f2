#include "base/files/VLOpenablePath.h"

#include <VLMedia/files/VLFileName.h>

#include <QFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

QString VLOpenablePath::refusal(const QUrl &url)
{
    if (!url.isLocalFile())
        return refusal(QString());
    QString nameRefusal;
    const std::optional<QString> path = VLFileName::pathFromURL(url, &nameRefusal);
    if (!path)
        return QStringLiteral("The file cannot be opened: %1.").arg(nameRefusal);
    return refusal(*path);
}

QString VLOpenablePath::refusal(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("No file was named.");
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        const int error = errno;
        // Names that were not UTF-8 arrive with replacement characters and
        // can never be found again.
        if (error == ENOENT && path.contains(QChar::ReplacementCharacter))
            return QStringLiteral("The file name \u201c%1\u201d is not valid UTF-8; the file cannot be opened.").arg(path);
        return QStringLiteral("The file \u201c%1\u201d cannot be opened: %2.")
            .arg(path, QString::fromLocal8Bit(std::strerror(error)));
    }
    if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
        return {};
    QString kind = QStringLiteral("a special file");
    if (S_ISFIFO(info.st_mode))
        kind = QStringLiteral("a named pipe (FIFO)");
    else if (S_ISSOCK(info.st_mode))
        kind = QStringLiteral("a socket");
    else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        kind = QStringLiteral("a device");
    return QStringLiteral("\u201c%1\u201d is %2, not a video file or folder.").arg(path, kind);
}
