// tags FILE: prints the tag record a file opens with, as JSON keyed by the
// record's key names. MP4-family files get the MP4 tag reader laid over the
// FFmpeg dictionary, as movie opening does. Absent values print as null,
// dates as ISO 8601 in the local time zone, artworks as their sizes (null
// for the empty slot).
#include "ToolCommand.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/metadata/VLMetaDataMP4Reader.h>

#include <QJsonArray>
#include <QJsonObject>

extern "C" {
#include <libavformat/avformat.h>
}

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
        for (const QImage &image : value.value<VLArtworkList>())
            images.append(image.isNull() ? QJsonValue(QJsonValue::Null)
                                         : QJsonValue(QJsonObject{{QStringLiteral("width"), image.width()},
                                                                  {QStringLiteral("height"), image.height()}}));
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
    const QByteArray path = arguments[0].toUtf8();
    AVFormatContext *context = nullptr;
    const int status = avformat_open_input(&context, path.constData(), nullptr, nullptr);
    if (status < 0) {
        char text[64] = {};
        av_strerror(status, text, sizeof(text));
        fprintf(stderr, "vlmedia-tool: cannot open %s: %s\n", path.constData(), text);
        return 1;
    }
    const auto record = VLMetaData::initWithDictionary(context->metadata);
    const bool mp4Family = VLMetaDataMP4Reader::isMP4FamilyFormat(context->iformat->name);
    avformat_close_input(&context);
    if (mp4Family)
        VLMetaDataMP4Reader::readFile(arguments[0], *record);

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

const ToolCommand::Registration registration("tags", "FILE", tagsCommand);

} // namespace
