#pragma once

#include <QString>
#include <QStringList>

// Removes "NAME VALUE" from the arguments and gives VALUE; empty when absent.
inline QString takeOption(QStringList &arguments, const QString &name)
{
    const qsizetype index = arguments.indexOf(name);
    if (index < 0 || index + 1 >= arguments.size())
        return {};
    const QString value = arguments.at(index + 1);
    arguments.remove(index, 2);
    return value;
}
