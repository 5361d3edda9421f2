// presets: prints the built-in presets in menu order, each an object of the
// preset's properties by name (the icon left out), with "width" and "height"
// repeating the frame box.
#include "ToolCommand.h"

#include <VLMedia/VLPreset.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaProperty>

namespace {

QJsonValue jsonValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::QString: return value.toString();
    case QMetaType::Double:
    case QMetaType::Float: return value.toDouble();
    case QMetaType::QVariantMap:
        // An empty options dictionary stands for "none".
        return value.toMap().isEmpty() ? QJsonValue() : QJsonValue(QJsonObject::fromVariantMap(value.toMap()));
    default: break;
    }
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    return ok ? QJsonValue(number) : QJsonValue();
}

QJsonObject presetObject(const VLPreset &preset)
{
    QJsonObject object;
    const QMetaObject *meta = preset.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.metaType().id() == QMetaType::QImage)
            continue;
        object.insert(QString::fromLatin1(property.name()), jsonValue(property.read(&preset)));
    }
    object.insert(QStringLiteral("width"), qint64(preset.videoWidth()));
    object.insert(QStringLiteral("height"), qint64(preset.videoHeight()));
    return object;
}

int presetsCommand(const QStringList &arguments)
{
    if (!arguments.isEmpty())
        return ToolCommand::fail(QStringLiteral("presets takes no arguments"));
    QJsonArray presets;
    for (const QString &identifier : VLPreset::presetIdentifiers())
        presets.append(presetObject(VLPreset(identifier)));
    ToolCommand::print(presets);
    return 0;
}

const ToolCommand::Registration presetsRegistration("presets", "", presetsCommand);

} // namespace
