#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

// One command of vl-rules-tool. Each command lives in a file of its own and
// registers itself with a static RulesToolCommand; the dispatcher calls it with
// the arguments after the command's name. A command prints one JSON document
// (or one per line) and answers the exit code.
using RulesToolCommandFunction = int (*)(const QStringList &arguments);

struct RulesToolCommand {
    RulesToolCommand(const char *name, RulesToolCommandFunction function);
};

QMap<QString, RulesToolCommandFunction> &rulesToolCommands();

// Prints the object as one line of compact JSON; answers 0.
int printJson(const QJsonObject &object);
// Prints {"error": message}; answers 1.
int fail(const QString &message);
// Takes "--name VALUE" out of the arguments; a null QString when absent.
QString takeOption(QStringList &arguments, const QString &name);
// A RECORD argument: a JSON file, or JSON text itself when it begins with "{".
QByteArray readRecordArgument(const QString &argument, QString *error);
