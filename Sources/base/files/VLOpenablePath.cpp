/*
 * Answers whether a file may be opened with a sentence for the user, empty when it may. The URL
 * overload tests the name's raw bytes first and only then decodes them for the path overload,
 * which judges by a single stat() call. Nothing is kept between calls.
 */
#include "base/files/VLOpenablePath.h"

#include <VLMedia/files/VLFileName.h>

#include <QFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// The bytes of the path a file: URI names.
QByteArray pathBytes(const QUrl &url)
{
    // Fully encoded, the path is plain ASCII, so toLatin1() loses nothing and decoding restores
    // the exact bytes: "%FF" becomes the one byte 0xFF, not a replacement character.
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

} // namespace

QString VLOpenablePath::refusal(const QUrl &url)
{
    // A URL of another scheme goes on as an empty path and gets the "No file was named." answer.
    if (!url.isLocalFile())
        return refusal(QString());
    if (const std::optional<QString> reason = uncarriedNameReason(url))
        return QStringLiteral("\u201c%1\u201d could not be opened: %2").arg(shownName(url), *reason);
    return refusal(url.toLocalFile());
}

QString VLOpenablePath::shownName(const QUrl &url)
{
    if (!url.isLocalFile() || url.path().isEmpty())
        return url.toDisplayString();
    return shownName(pathBytes(url));
}

QString VLOpenablePath::shownName(const QByteArray &path)
{
    if (const std::optional<QString> carried = VLFileName::pathFromBytes(path))
        return *carried;
    return VLFileName::displayName(path);
}

std::optional<QString> VLOpenablePath::uncarriedNameReason(const QUrl &url)
{
    if (!url.isLocalFile() || url.path().isEmpty() || VLFileName::canCarry(pathBytes(url)))
        return std::nullopt;
    return uncarriedNameReason();
}

QString VLOpenablePath::uncarriedNameReason()
{
    // Starts in lower case because both refusals append it after "could not be opened: ".
    return QStringLiteral("its name is not UTF-8 text, so Vidlore cannot open it by that name; rename the file to "
                          "open it.");
}

QString VLOpenablePath::refusal(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("No file was named.");
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        // Saved at once, since the string work below may change errno before strerror() reads it.
        const int error = errno;
        // Names that were not UTF-8 arrive with replacement characters and
        // can never be found again.
        if (error == ENOENT && path.contains(QChar::ReplacementCharacter))
            return QStringLiteral("\u201c%1\u201d could not be opened: %2").arg(path, uncarriedNameReason());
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
