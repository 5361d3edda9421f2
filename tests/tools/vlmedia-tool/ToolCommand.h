#pragma once

#include <QJsonValue>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class VLJob;

// A subcommand of vlmedia-tool. Each lives in its own source file and
// registers itself with a static ToolCommand::Registration.
struct ToolCommand {
    using Handler = std::function<int(const QStringList &arguments)>;

    struct Entry {
        QString usage;
        Handler handler;
        // The first of the trailing arguments that are a list of files, each
        // refused on its own when the tool cannot carry its name; -1 when the
        // command takes no such list (such a name refuses the whole command).
        int firstListedFile = -1;
    };

    struct Registration {
        Registration(const char *name, const char *usage, Handler handler, int firstListedFile = -1);
    };

    static std::map<QString, Entry> &all();

    // Prints a JSON value on standard output.
    static void print(const QJsonValue &value);
    // Prints a message on standard error and returns the usage exit code.
    static int fail(const QString &message);
    // Prints "vlmedia-tool: MESSAGE" on standard error.
    static void note(const QString &message);
    static bool isUpdatePreset(const QString &identifier);
    // Prints the outcome of a finished job (preset, status, destination,
    // warnings, error) and returns the exit code: 0 when it finished.
    static int printJobResult(const std::shared_ptr<VLJob> &job, const QString &preset, bool fellBack);
};
