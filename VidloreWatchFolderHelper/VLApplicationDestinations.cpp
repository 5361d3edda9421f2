/*
 * Works out which folders hold the application's outputs and whether a given path is such an
 * output. The configured destination and the default folder under Movies become canonical paths of
 * existing directories; a path then counts when its extension fits and its canonical parent is one
 * of them. No result is kept between calls, so each answer follows the settings and the disk as
 * they are then.
 */
#include "VLApplicationDestinations.h"

#include <QByteArray>
#include <QCborValue>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QVariant>

namespace {

// The application's settings domain and its key of the destination of new
// videos: a folder path as bytes or text, a file URL, or the encoded null
// value for "beside the source".
constexpr const char *DestinationsSettingsOrganization = "Vidlore";
constexpr const char *DestinationsSettingsDomain = "Vidlore";
constexpr const char *DestinationSettingKey = "VLVideoDestination";
constexpr const char *DefaultDestinationFolderName = "Vidlore";

// An empty answer stands for no usable destination: the encoded null, a URL that is not local, and
// a missing value or one of another type all give it. folders() then drops it because it is not an
// absolute path.
QString configuredApplicationDestination()
{
    const QSettings settings(QString::fromLatin1(DestinationsSettingsOrganization),
                             QString::fromLatin1(DestinationsSettingsDomain));
    const QVariant stored = settings.value(QLatin1String(DestinationSettingKey));
    switch (stored.typeId()) {
    case QMetaType::QByteArray: {
        // CBOR null is the single byte 0xF6, which cannot occur in valid UTF-8, so no path stored
        // as bytes is mistaken for it.
        const QByteArray data = stored.toByteArray();
        return data == QCborValue(QCborValue::Null).toCbor() ? QString() : QString::fromUtf8(data);
    }
    case QMetaType::QUrl:
        return stored.toUrl().isLocalFile() ? stored.toUrl().toLocalFile() : QString();
    case QMetaType::QString: {
        const QString text = stored.toString();
        return text.startsWith(QLatin1String("file:")) ? QUrl(text).toLocalFile() : text;
    }
    default:
        return {};
    }
}

} // namespace

QStringList VLApplicationDestinations::folders()
{
    const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    QStringList candidates{configuredApplicationDestination()};
    if (!movies.isEmpty())
        candidates.append(movies + QLatin1Char('/') + QLatin1String(DefaultDestinationFolderName));
    QStringList result;
    for (const QString &candidate : std::as_const(candidates)) {
        if (!QDir::isAbsolutePath(candidate))
            continue;
        // Empty for a folder that does not exist. Links are resolved, so a destination that leads
        // to the default folder is listed once.
        const QString folder = QFileInfo(candidate).canonicalFilePath();
        if (!folder.isEmpty() && QFileInfo(folder).isDir() && !result.contains(folder))
            result.append(folder);
    }
    return result;
}

bool VLApplicationDestinations::holdsOutput(const QString &path)
{
    const QFileInfo info(path);
    const QString extension = info.suffix().toLower();
    if (extension != QLatin1String("m4v") && extension != QLatin1String("mp4"))
        return false;
    // The parent is resolved rather than the file, so the file itself need not exist. With
    // /m/Vidlore listed, /m/Vidlore/a.MP4 counts and /m/Vidlore/sub/a.mp4 does not.
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    return !parent.isEmpty() && folders().contains(parent);
}
