// write-tags FILE JSON: writes tags into an MP4 file in place. JSON is a JSON
// object (inline, or the path of a file holding one) keyed by the tag
// record's key names; the record starts from the file's own tags and the
// given keys replace theirs. null makes a key absent; dates are texts as tags
// carry them; "artworks" lists image paths (null for the empty slot) and
// "artwork" is one image path.
#include "ToolCommand.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/metadata/VLMetaDataMP4Reader.h>
#include <VLMedia/metadata/VLTagTextConversion.h>
#include <VLMedia/mp4/File.h>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

bool loadImage(const QJsonValue &value, QImage *image)
{
    if (value.isNull()) {
        *image = QImage();
        return true;
    }
    *image = QImage(value.toString());
    if (image->isNull())
        fprintf(stderr, "vlmedia-tool: cannot read the image %s\n", value.toString().toUtf8().constData());
    return !image->isNull();
}

bool applyJson(const QJsonObject &json, VLMetaData &record)
{
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        const auto type = VLMetaData::declaredType(key);
        if (key == QLatin1String("artwork")) {
            QImage image;
            if (!loadImage(value, &image))
                return false;
            record.setArtwork(image);
        } else if (type == VLMetaData::ValueType::ImageList && !value.isNull()) {
            VLArtworkList images;
            for (const QJsonValue &entry : value.toArray()) {
                QImage image;
                if (!loadImage(entry, &image))
                    return false;
                images.append(image);
            }
            record.setArtworks(images);
        } else if (type == VLMetaData::ValueType::Date && !value.isNull()) {
            const QDateTime date = VLTagTextConversion::dateFromText(value.toString());
            if (!date.isValid()) {
                fprintf(stderr, "vlmedia-tool: %s is no date\n", key.toUtf8().constData());
                return false;
            }
            record.setValue(key, date);
        } else {
            record.setValue(key, value.toVariant());
        }
    }
    return true;
}

int writeTagsCommand(const QStringList &arguments)
{
    if (arguments.size() != 2)
        return ToolCommand::fail(QStringLiteral("write-tags FILE JSON"));
    QByteArray text = arguments[1].toUtf8();
    if (!text.trimmed().startsWith('{')) {
        QFile file(arguments[1]);
        if (!file.open(QIODevice::ReadOnly))
            return ToolCommand::fail(QStringLiteral("cannot read ") + arguments[1]);
        text = file.readAll();
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (!document.isObject())
        return ToolCommand::fail(QStringLiteral("JSON must be an object: ") + error.errorString());

    vl::mp4::Result result;
    const std::unique_ptr<vl::mp4::File> file = vl::mp4::File::modify(arguments[0], &result);
    if (!file) {
        fprintf(stderr, "vlmedia-tool: cannot open %s: %s\n", arguments[0].toUtf8().constData(),
                result.description().toUtf8().constData());
        return 1;
    }
    VLMetaData record;
    VLMetaDataMP4Reader::read(*file, record);
    if (!applyJson(document.object(), record))
        return 1;
    record.writeToFile(file.get());
    result = file->close();
    if (!result) {
        fprintf(stderr, "vlmedia-tool: cannot save %s: %s\n", arguments[0].toUtf8().constData(),
                result.description().toUtf8().constData());
        return 1;
    }
    ToolCommand::print(QJsonObject{{QStringLiteral("written"), arguments[0]}});
    return 0;
}

const ToolCommand::Registration writeTagsRegistration("write-tags", "FILE JSON", writeTagsCommand);

} // namespace
