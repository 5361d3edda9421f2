#include "VLWindowSystem.h"

#include <QApplication>
#include <QByteArray>
#include <QGuiApplication>
#include <QList>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Set for the program started anew after the window system gave up; never
// handed on to the programs it starts.
constexpr const char *UnreachableDisplayVariable = "VIDLORE_DISPLAY_UNREACHABLE";

bool g_displayMissing = false;
// The display took the connection and did not answer.
bool g_displaySilent = false;
constexpr std::chrono::seconds DisplayPatience{5};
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

// The X display named by DISPLAY: whether a server answers its first
// request within `patience`. A server that takes the connection and never
// replies (a hung or stale forwarded display) would hold the window system's
// own connection for good. Answers true where Qt would not use X, or DISPLAY
// is not one this can read (the window system then decides).
enum class DisplayAnswer { Answers, Unreachable, Silent };

int connectToDisplay(const QByteArray &display)
{
    const int colon = display.lastIndexOf(':');
    if (colon < 0)
        return -2;
    QByteArray host = display.left(colon);
    const QByteArray rest = display.mid(colon + 1);
    bool numbered = false;
    const int number = rest.left(rest.indexOf('.') < 0 ? rest.size() : rest.indexOf('.')).toInt(&numbered);
    if (!numbered || number < 0)
        return -2;
    if (host.startsWith("unix/"))
        host = host.mid(5);
    if (host.isEmpty() || host == "unix") {
        const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(number);
        // The abstract name first, as the X library tries it.
        for (const bool abstract : {true, false}) {
            const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (socket < 0)
                return -1;
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + (abstract ? 1 : 0), path.constData(), size_t(path.size()));
            const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size());
            if (::connect(socket, reinterpret_cast<const sockaddr *>(&address), length) == 0)
                return socket;
            ::close(socket);
        }
        return -1;
    }
    if (host.startsWith("tcp/"))
        host = host.mid(4);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.constData(), QByteArray::number(6000 + number).constData(), &hints, &found) != 0)
        return -1;
    int socket = -1;
    for (addrinfo *address = found; address && socket < 0; address = address->ai_next) {
        socket = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (socket >= 0 && ::connect(socket, address->ai_addr, address->ai_addrlen) != 0) {
            ::close(socket);
            socket = -1;
        }
    }
    ::freeaddrinfo(found);
    return socket;
}

DisplayAnswer probeDisplay(std::chrono::milliseconds patience)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray display = qgetenv("DISPLAY");
    if ((!platform.isEmpty() && !platform.startsWith("xcb")) || display.isEmpty()
        || (platform.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")))
        return DisplayAnswer::Answers;
    // On a thread of its own: a name to look up or a connection may hang
    // too. It owns what it reports to, as it may outlive the wait.
    struct Probe {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<DisplayAnswer> answer;
    };
    const auto probe = std::make_shared<Probe>();
    std::thread([probe, display] {
        DisplayAnswer answer = DisplayAnswer::Unreachable;
        const int socket = connectToDisplay(display);
        if (socket == -2) {
            answer = DisplayAnswer::Answers;
        } else if (socket >= 0) {
            // The connection's opening request, without authorisation: any
            // reply (a refusal too) shows the server answers.
            const unsigned char request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            char reply = 0;
            if (::send(socket, request, sizeof request, MSG_NOSIGNAL) == sizeof request)
                answer = ::recv(socket, &reply, 1, 0) == 1 ? DisplayAnswer::Answers : DisplayAnswer::Unreachable;
            ::close(socket);
        }
        std::lock_guard lock(probe->mutex);
        probe->answer = answer;
        probe->done.notify_all();
    }).detach();
    std::unique_lock lock(probe->mutex);
    const auto start = std::chrono::steady_clock::now();
    bool told = false;
    while (!probe->answer) {
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= patience)
            return DisplayAnswer::Silent;
        if (!told && waited >= std::chrono::seconds(1)) {
            std::fprintf(stderr, "vidlore: waiting for the display DISPLAY=%s to answer\n", display.constData());
            told = true;
        }
        probe->done.wait_for(lock, std::chrono::milliseconds(100));
    }
    return *probe->answer;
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
    // The window system would wait for good on a display that never answers.
    switch (probeDisplay(DisplayPatience)) {
    case DisplayAnswer::Answers:
        break;
    case DisplayAnswer::Silent:
        g_displaySilent = true;
        [[fallthrough]];
    case DisplayAnswer::Unreachable:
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
                            : g_displaySilent
                                ? QStringLiteral("the display does not answer (%1; gave up after %2 s)")
                                      .arg(tried)
                                      .arg(DisplayPatience.count())
                                : QStringLiteral("the display cannot be reached (%1)").arg(tried);
    return QStringLiteral("Vidlore needs a display for its window, and %1; start it with --headless to run it without "
                          "windows")
        .arg(display);
}
