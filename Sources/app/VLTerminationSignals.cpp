/*
 * Passes termination signals from a handler to ordinary code. The handler writes the signal's
 * number as one byte to a socket pair, whose notifier has the event loop emit it, and to a pipe,
 * where a detached thread blocks until it can arm the quit deadline. The descriptors are file
 * globals because a handler receives no object.
 */
#include "VLTerminationSignals.h"

#include "core/application/VLQuitDeadline.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalSockets[2] = {-1, -1};
// Read by a thread of its own, which starts the quit's bound even when the
// main thread does not answer.
int deadlinePipe[2] = {-1, -1};

void handleSignal(int signalNumber)
{
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
    [[maybe_unused]] const ssize_t told = ::write(deadlinePipe[1], &byte, 1);
}

} // namespace

VLTerminationSignals::VLTerminationSignals(QObject *parent)
    : QObject(parent)
{
    // Without the pair no handler is installed, so the signals keep their previous disposition.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0)
        return;
    m_notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &VLTerminationSignals::readSignal);
    if (::pipe2(deadlinePipe, O_CLOEXEC) == 0) {
        std::thread([] {
            char byte = 0;
            while (::read(deadlinePipe[0], &byte, 1) < 0 && errno == EINTR) {
            }
            VLQuitDeadline::arm();
        }).detach();
    }

    // Installed last, as the handler writes to descriptors that must exist by then.
    struct sigaction action = {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // SIGHUP: the terminal that started the program was closed.
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signalNumber, &action, nullptr);
}

VLTerminationSignals::~VLTerminationSignals()
{
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        signal(signalNumber, SIG_DFL);
}

void VLTerminationSignals::readSignal()
{
    // One byte per activation; bytes still queued activate the notifier again.
    char byte = 0;
    if (::read(signalSockets[1], &byte, 1) == 1)
        emit received(static_cast<unsigned char>(byte));
}
