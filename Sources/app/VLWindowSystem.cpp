#include "VLWindowSystem.h"

#include <QApplication>
#include <QGuiApplication>
#include <QList>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace {

// Set for the program started anew after the window system gave up; never
// handed on to the programs it starts.
constexpr const char *UnreachableDisplayVariable = "VIDLORE_DISPLAY_UNREACHABLE";

bool g_displayMissing = false;
// The arguments as the program was started, for starting it anew.
std::vector<char *> g_arguments;

// Messages of the window system while it starts, shown only when it starts:
// without a display the user gets one line of ours instead.
struct HeldMessage {
    QtMsgType type;
    const char *file;
    int line;
    const char *function;
    const char *category;
    QString text;
};
QList<HeldMessage> g_heldMessages;

void holdWindowSystemMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
        ::setenv(UnreachableDisplayVariable, "1", 1);
        ::execv("/proc/self/exe", g_arguments.data());
        std::fprintf(stderr, "vidlore: %s\n", qPrintable(VLWindowSystem::displayMissingText()));
        std::_Exit(1);
    }
    if (type == QtFatalMsg) {
        qInstallMessageHandler(nullptr);
        qt_message_output(type, context, message);
        return;
    }
    g_heldMessages.append({type, context.file, context.line, context.function, context.category, message});
}

bool displayIsSet()
{
    for (const char *name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    }
    return false;
}

} // namespace

std::unique_ptr<QCoreApplication> VLWindowSystem::makeApplication(int &argc, char **argv, bool withWindows)
{
    const bool unreachable = qEnvironmentVariableIsSet(UnreachableDisplayVariable);
    qunsetenv(UnreachableDisplayVariable);
    if (!withWindows)
        return std::make_unique<QCoreApplication>(argc, argv);
    if (unreachable || !displayIsSet()) {
        g_displayMissing = true;
        return std::make_unique<QCoreApplication>(argc, argv);
    }

    g_arguments.assign(argv, argv + argc);
    g_arguments.push_back(nullptr);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vidlore.Vidlore"));
    const QtMessageHandler previous = qInstallMessageHandler(holdWindowSystemMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    for (const HeldMessage &held : std::as_const(g_heldMessages))
        qt_message_output(held.type, QMessageLogContext(held.file, held.line, held.function, held.category), held.text);
    g_heldMessages.clear();
    return application;
}

bool VLWindowSystem::displayMissing()
{
    return g_displayMissing;
}

QString VLWindowSystem::displayMissingText()
{
    QString tried;
    for (const char *name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            tried += QStringLiteral("%1%2=%3").arg(tried.isEmpty() ? QString() : QStringLiteral(", "),
                                                   QString::fromLatin1(name), qEnvironmentVariable(name));
    }
    const QString display = tried.isEmpty() ? QStringLiteral("no display is set (DISPLAY, WAYLAND_DISPLAY)")
                                            : QStringLiteral("the display cannot be reached (%1)").arg(tried);
    return QStringLiteral("Vidlore needs a display for its window, and %1; start it with --headless to run it without "
                          "windows")
        .arg(display);
}
