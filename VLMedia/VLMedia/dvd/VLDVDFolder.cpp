#include "VLMedia/dvd/VLDVDFolder.h"

#include "VLMedia/VLMedia.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// "VTS_nn_m.VOB": the title set's name ("VTS_nn") and the part number.
QRegularExpressionMatch matchDVDVideoObject(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^(VTS_[0-9]{2})_([0-9])\\.VOB$"));
    return pattern.match(name);
}

// The video object files of the folder, in name order.
QStringList dvdVideoObjectNames(const QDir &folder)
{
    QStringList names;
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        if (matchDVDVideoObject(name).hasMatch())
            names.append(name);
    }
    return names;
}

} // namespace

bool VLDVDFolder::isDiscFolder(const QString &folder)
{
    return QFileInfo(folder).fileName() == QLatin1String("VIDEO_TS");
}

QList<QUrl> VLDVDFolder::titleSets(const QString &folder)
{
    const QDir directory(folder);
    QList<QUrl> firsts;
    QString titleSet;
    for (const QString &name : dvdVideoObjectNames(directory)) {
        const QString current = matchDVDVideoObject(name).captured(1);
        if (current == titleSet)
            continue;
        titleSet = current;
        firsts.append(QUrl::fromLocalFile(directory.filePath(name)));
    }
    return firsts;
}

QList<QUrl> VLDVDFolder::titleSetParts(const QUrl &url)
{
    const QFileInfo info(url.toLocalFile());
    const QRegularExpressionMatch match = matchDVDVideoObject(info.fileName());
    if (!match.hasMatch() || !isDiscFolder(info.path()))
        return {};
    const QDir folder = info.dir();
    if (!folder.exists() || !folder.isReadable()) {
        VLMEDIA_LOG_WARN("Error getting contents of %@: %@", folder.path(), QStringLiteral("The folder cannot be read."));
        return {};
    }
    QList<QUrl> parts;
    for (const QString &name : dvdVideoObjectNames(folder)) {
        if (matchDVDVideoObject(name).captured(1) == match.captured(1))
            parts.append(QUrl::fromLocalFile(folder.filePath(name)));
    }
    // A later part of a title set (the title after its menu, the second
    // part of a title) is a file of its own.
    if (parts.isEmpty() || QFileInfo(parts.first().toLocalFile()).fileName() != info.fileName())
        return {};
    return parts;
}
