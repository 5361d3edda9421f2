// items FILE: the metadata items of the tag record the file opens with, as a
// JSON list of {"key", "keySpace", "value", "extra"}; bytes print as hex,
// extra attributes as an object (null without any). The builders' warnings
// go to standard error with the rest of the log.
#include "ToolCommand.h"

#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace {

QJsonValue valueJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QByteArray: return QString::fromLatin1(value.toByteArray().toHex());
    case QMetaType::QDateTime: return value.toDateTime().toString(Qt::ISODate);
    case QMetaType::ULongLong: return qint64(value.toULongLong());
    default: return QJsonValue::fromVariant(value);
    }
}

int itemsCommand(const QStringList &arguments)
{
    if (arguments.size() != 1)
        return ToolCommand::fail(QStringLiteral("items FILE"));
    VLError error;
    const VLMovieRef movie = VLMovie::initWithURL(QUrl::fromLocalFile(QFileInfo(arguments[0]).absoluteFilePath()), &error);
    if (!movie) {
        ToolCommand::note(QStringLiteral("cannot open %1: %2").arg(arguments[0], error.localizedDescription()));
        return 1;
    }
    QJsonArray items;
    for (const VLMetadataItem &item : movie->metadata()->metadataItems()) {
        items.append(QJsonObject{
            {QStringLiteral("key"), item.keyText()},
            {QStringLiteral("keySpace"), item.keySpace},
            {QStringLiteral("value"), valueJson(item.value)},
            {QStringLiteral("extra"), item.extraAttributes.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                     : QJsonValue(QJsonObject::fromVariantMap(item.extraAttributes))},
        });
    }
    ToolCommand::print(items);
    return 0;
}

const ToolCommand::Registration itemsRegistration("items", "FILE", itemsCommand);

} // namespace
