#include "VLOutputFileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

constexpr int kDefaultMaximumNameLength = 255;

} // namespace

int VLOutputFileName::maximumLength(const QString &folder)
{
    QString existing = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath() && !existing.isEmpty())
        existing = QFileInfo(existing).absolutePath();
    const long length = ::pathconf(QFile::encodeName(existing).constData(), _PC_NAME_MAX);
    return length > 0 && length < kDefaultMaximumNameLength * 16 ? int(length) : kDefaultMaximumNameLength;
}

QString VLOutputFileName::numbered(const QString &base, const QString &extension, int64_t number, int maximumBytes)
{
    QString tail = number == 0 ? QString() : QStringLiteral("-%1").arg(number);
    if (!extension.isEmpty())
        tail += QLatin1Char('.') + extension;
    QString head = base;
    const qsizetype tailBytes = QFile::encodeName(tail).size();
    while (!head.isEmpty() && QFile::encodeName(head).size() + tailBytes > maximumBytes) {
        // A character outside the basic plane is two UTF-16 units.
        const qsizetype cut = head.size() >= 2 && head.at(head.size() - 1).isLowSurrogate() ? 2 : 1;
        head.chop(cut);
    }
    return head.isEmpty() ? QString() : head + tail;
}

QString VLOutputFileName::numbered(const QString &fileName, int64_t number, int maximumBytes)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return numbered(fileName, QString(), number, maximumBytes);
    return numbered(fileName.left(dot), fileName.mid(dot + 1), number, maximumBytes);
}
