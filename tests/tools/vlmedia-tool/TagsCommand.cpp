// tags FILE: prints the tag record of the file opened as a movie, as JSON
// keyed by the record's key names: the FFmpeg dictionary, the MP4 tag reader
// for MP4-family files, and the DVD-Video and EyeTV sidecars. Absent values
// print as null, dates as ISO 8601 in the local time zone, artworks as their
// sizes (null for the empty slot).
#include "ToolCommand.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace {

QJsonValue jsonValue(const QVariant &value, VLMetaData::ValueType type)
{
    if (!value.isValid())
        return QJsonValue::Null;
    switch (type) {
    case VLMetaData::ValueType::Date: {
        const QDateTime local = value.toDateTime().toLocalTime();
        return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
    }
    case VLMetaData::ValueType::ImageList: {
        QJsonArray images;
        // Sizes as the pictures' headers give them: covers are not decoded
        // to be listed.
        for (const VLArtworkValue &artwork : value.value<VLArtworkList>()) {
            const QSize size = artwork.size();
            images.append(size.isEmpty() ? QJsonValue(QJsonValue::Null)
                                         : QJsonValue(QJsonObject{{QStringLiteral("width"), size.width()},
                                                                  {QStringLiteral("height"), size.height()}}));
        }
        return images;
    }
    case VLMetaData::ValueType::Unsigned64: return qint64(value.toULongLong());
    case VLMetaData::ValueType::URL: return value.toUrl().toString();
    default: return QJsonValue::fromVariant(value);
    }
}

int tagsCommand(const QStringList &arguments)
{
    if (arguments.size() != 1)
        return ToolCommand::fail(QStringLiteral("tags FILE"));
    VLError error;
    const VLMovieRef movie = VLMovie::initWithURL(QUrl::fromLocalFile(QFileInfo(arguments[0]).absoluteFilePath()), &error);
    if (!movie) {
        fprintf(stderr, "vlmedia-tool: cannot open %s: %s\n", arguments[0].toUtf8().constData(),
                error.localizedDescription().toUtf8().constData());
        return 1;
    }
    const std::shared_ptr<VLMetaData> record = movie->metadata();

    QJsonObject json;
    QStringList keys = record->allKeys();
    keys.append(QStringLiteral("compilation"));
    for (const QString &key : keys) {
        const auto type = VLMetaData::declaredType(key);
        json.insert(key, jsonValue(record->value(key), type.value_or(VLMetaData::ValueType::Text)));
    }
    ToolCommand::print(json);
    return 0;
}

const ToolCommand::Registration tagsRegistration("tags", "FILE", tagsCommand);

} // namespace
