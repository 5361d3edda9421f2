// vl-rules-tool: the rules engine seen from the command line, for tests and
// checks by hand. JSON out; failures print {"error": ...} and exit non-zero.
#include "RulesToolCommand.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTextStream>

#include <cstdio>
#include <exception>

// Runs while static objects are initialised, before main, once for each registration object. A
// second registration under the same name would replace the first, as QMap::insert does.
RulesToolCommand::RulesToolCommand(const char *name, RulesToolCommandFunction function)
{
    rulesToolCommands().insert(QString::fromLatin1(name), function);
}

QMap<QString, RulesToolCommandFunction> &rulesToolCommands()
{
    // A local static is built on first use, so a registration in another source file finds a ready
    // map whatever the initialisation order.
    static QMap<QString, RulesToolCommandFunction> commands;
    return commands;
}

int printJson(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Flushed per line, so a reader on a pipe gets each result at once.
    fflush(stdout);
    return 0;
}

int fail(const QString &message)
{
    printJson(QJsonObject{{QStringLiteral("error"), message}});
    return 1;
}

// Takes the first match only: ["--state", "a", "x"] gives "a" and leaves ["x"]. A name with
// nothing after it stays in the list, where the caller's count check can see it.
QString takeOption(QStringList &arguments, const QString &name)
{
    const qsizetype index = arguments.indexOf(name);
    if (index < 0 || index + 1 >= arguments.size())
        return {};
    const QString value = arguments.at(index + 1);
    arguments.remove(index, 2);
    return value;
}

QByteArray readRecordArgument(const QString &argument, QString *error)
{
    // Trimmed for the test only; the text is returned with its blanks.
    if (argument.trimmed().startsWith(QLatin1Char('{')))
        return argument.toUtf8();
    QFile file(argument);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read %1: %2").arg(argument, file.errorString());
        return {};
    }
    return file.readAll();
}

int main(int argc, char **argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Vidlore"));
    QCoreApplication::setApplicationName(QStringLiteral("Vidlore"));
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    if (arguments.isEmpty())
        return fail(QStringLiteral("Usage: vl-rules-tool COMMAND ... (commands: %1)")
                        .arg(rulesToolCommands().keys().join(QLatin1StringView(", "))));
    const QString command = arguments.takeFirst();
    // An unknown name yields a null function pointer.
    const auto function = rulesToolCommands().value(command);
    if (!function)
        return fail(QStringLiteral("Unknown command %1").arg(command));
    // Exceptions from a command also end as a JSON error and exit code 1.
    try {
        return function(arguments);
    } catch (const std::exception &exception) {
        return fail(QString::fromLocal8Bit(exception.what()));
    }
}
