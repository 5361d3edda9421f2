/*
 * Keeps the table of subcommands and the output helpers that their handlers share. Registration
 * objects fill the table by name as static objects are constructed. Results go to standard output
 * as JSON and messages to standard error, so a caller can parse the first undisturbed. The
 * helpers' return values serve as exit codes: 2 for wrong usage, 0 or 1 for a job's outcome.
 */
#include "ToolCommand.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLPreset.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

ToolCommand::Registration::Registration(const char *name, const char *usage, Handler handler, int firstListedFile)
{
    // A second registration under the same name replaces the first.
    all()[QString::fromLatin1(name)] = {QString::fromLatin1(usage), std::move(handler), firstListedFile};
}

std::map<QString, ToolCommand::Entry> &ToolCommand::all()
{
    // Local to the function so that it exists on first use: registrations in other source files
    // run in no fixed order.
    static std::map<QString, Entry> commands;
    return commands;
}

void ToolCommand::print(const QJsonValue &value)
{
    // QJsonDocument holds only an object or an array, so a bare value is wrapped in an array and
    // the brackets cut off: [5] becomes 5.
    QByteArray text;
    if (value.isObject())
        text = QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
    else if (value.isArray())
        text = QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented);
    else
        text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + '\n';
    fwrite(text.constData(), 1, size_t(text.size()), stdout);
    fflush(stdout);
}

int ToolCommand::fail(const QString &message)
{
    note(message);
    return 2;
}

void ToolCommand::note(const QString &message)
{
    fprintf(stderr, "vlmedia-tool: %s\n", message.toUtf8().constData());
}

bool ToolCommand::isUpdatePreset(const QString &identifier)
{
    return identifier == QLatin1String(VLPresetUpdate) || identifier == QLatin1String(VLPresetUpdateRename);
}

int ToolCommand::printJobResult(const std::shared_ptr<VLJob> &job, const QString &preset, bool fellBack)
{
    QJsonObject result{{QStringLiteral("preset"), preset},
                       {QStringLiteral("status"), qint64(job->status())},
                       {QStringLiteral("destination"), job->destination().toLocalFile()},
                       {QStringLiteral("fellBack"), fellBack}};
    if (const QStringList warnings = job->warnings(); !warnings.isEmpty())
        result.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
    if (!job->error().isNull()) {
        result.insert(QStringLiteral("error"), job->error().localizedDescription());
        result.insert(QStringLiteral("code"), qint64(job->error().code()));
    }
    print(result);
    return job->status() == VLJobStatusFinished ? 0 : 1;
}
