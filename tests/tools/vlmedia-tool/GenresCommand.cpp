// genres KIND [NAME]: the store genre table of a video kind as a JSON object
// {identifier: name} (null for a kind without one), or with NAME the
// identifier of that exact name (0 when none).
#include "ToolCommand.h"

#include <VLMedia/metadata/VLGenreIDs.h>

#include <QJsonObject>

namespace {

int genresCommand(const QStringList &arguments)
{
    bool ok = false;
    const qint64 kind = arguments.isEmpty() ? 0 : arguments[0].toLongLong(&ok);
    if (!ok || arguments.size() > 2)
        return ToolCommand::fail(QStringLiteral("genres KIND [NAME]"));
    if (arguments.size() == 2) {
        ToolCommand::print(qint64(VLGenreIDs::genreIDForString(arguments[1], kind)));
        return 0;
    }
    const auto table = VLGenreIDs::genreIDsForVideoKind(kind);
    if (!table) {
        ToolCommand::print(QJsonValue::Null);
        return 0;
    }
    QJsonObject json;
    for (auto it = table->constBegin(); it != table->constEnd(); ++it)
        json.insert(QString::number(it.key()), it.value());
    ToolCommand::print(json);
    return 0;
}

const ToolCommand::Registration genresRegistration("genres", "KIND [NAME]", genresCommand);

} // namespace
