#include "rules/builtin/VLBuiltinRules.h"

#include <QFile>
#include <QJsonDocument>

// The 47 rules live as data in BuiltinRules.json, compiled in as a resource.
// Rules 21 and 24 refuse a picture size such as "[848x480" as season and
// episode.
static void initBuiltinRulesResource()
{
    // The resource sits in a static library: its initialiser must be referenced.
    Q_INIT_RESOURCE(BuiltinRules);
}

QJsonArray VLBuiltinRules::builtinRules()
{
    initBuiltinRulesResource();
    QFile file(QStringLiteral(":/rules/BuiltinRules.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}
