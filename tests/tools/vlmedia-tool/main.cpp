// vlmedia-tool: inspects what the framework sees, printing JSON. The
// framework's log records go to standard error as "E|W|I|D|V message"
// unless --no-sink is given.
#include "ToolCommand.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/files/VLFileName.h>
#include <VLMedia/platform/VLSettings.h>

#include <QCoreApplication>

#include <cstdio>

namespace {

char letterForFlag(int flag)
{
    switch (flag) {
    case VLLogFlagError: return 'E';
    case VLLogFlagWarning: return 'W';
    case VLLogFlagInfo: return 'I';
    case VLLogFlagDebug: return 'D';
    default: return 'V';
    }
}

int usage()
{
    fprintf(stderr, "usage: vlmedia-tool [--no-sink] COMMAND ARGS...\n");
    for (const auto &[name, entry] : ToolCommand::all())
        fprintf(stderr, "  %s%s%s\n", name.toUtf8().constData(), entry.usage.isEmpty() ? "" : " ",
                entry.usage.toUtf8().constData());
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(VLSettings::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(VLSettings::ApplicationDomain));
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);

    bool sink = true;
    int first = 1; // argv's index of the command
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--no-sink")) {
        sink = false;
        arguments.removeFirst();
        ++first;
    }
    if (sink) {
        VLMedia::sharedMedia()->setLogCallback([](const VLLogRecord &record) {
            // One copy of the message in UTF-8 and one line: a line may hold
            // megabytes (the Matroska walk logs attachments as hex).
            const QByteArray message = record.message.toUtf8();
            QByteArray line;
            line.reserve(message.size() + 3);
            line.append(letterForFlag(record.flag)).append(' ').append(message).append('\n');
            fwrite(line.constData(), 1, size_t(line.size()), stderr);
        });
    }
    if (arguments.isEmpty())
        return usage();
    const auto it = ToolCommand::all().find(arguments.takeFirst());
    // Decoded, a name that is no UTF-8 would come back as another file's:
    // an update would write over it. A file of a command's list is refused
    // on its own and the others go on; any other such argument refuses the
    // command.
    QStringList carried;
    bool refused = false;
    for (int i = first; i < argc; ++i) {
        if (VLFileName::canCarry(argv[i])) {
            if (i > first)
                carried.append(arguments.at(i - first - 1));
            continue;
        }
        fprintf(stderr, "vlmedia-tool: %s\n", VLFileName::refusal(argv[i]).toUtf8().constData());
        const int position = i - first - 1;
        if (it == ToolCommand::all().end() || it->second.firstListedFile < 0 || position < it->second.firstListedFile)
            return 2;
        refused = true;
    }
    if (it == ToolCommand::all().end())
        return usage();
    if (refused && carried.size() <= it->second.firstListedFile) {
        fprintf(stderr, "vlmedia-tool: no file is left to %s\n", it->first.toUtf8().constData());
        return 1;
    }
    const int status = it->second.handler(carried);
    // Whatever the others gave, the refused name is told in the status.
    return refused && status == 0 ? 1 : status;
}
