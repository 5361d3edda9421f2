// name-parse [NAME...]: one JSON line per name (names from standard input,
// one a line, when none is given): category -> element texts in parser order.
#include "RulesToolCommand.h"

#include "rules/releasename/VLReleaseNameParser.h"

#include <QJsonArray>
#include <QTextStream>

namespace {

QJsonObject elementsOf(const QString &name)
{
    QJsonObject object;
    for (const VLReleaseNameElement &element : VLReleaseNameParser::parse(name)) {
        const QString category = VLReleaseNameParser::categoryName(element.category);
        QJsonArray values = object.value(category).toArray();
        values.append(element.value);
        object.insert(category, values);
    }
    return object;
}

int nameParse(const QStringList &arguments)
{
    if (!arguments.isEmpty()) {
        for (const QString &name : arguments)
            printJson(elementsOf(name));
        return 0;
    }
    QTextStream input(stdin);
    input.setEncoding(QStringConverter::Utf8);
    QString line;
    while (input.readLineInto(&line))
        printJson(elementsOf(line));
    return 0;
}

const RulesToolCommand nameParseRegistration("name-parse", nameParse);

} // namespace
