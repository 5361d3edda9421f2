#pragma once

#include <QCoreApplication>
#include <QString>

#include <memory>

// The process's application object, with windows or without. A program with
// windows needs a display; one that is not set or cannot be reached (a
// remote shell, cron, a service) must not end the program in the window
// system's abort: the object is then one without windows and displayMissing()
// says so, so that the launch can still hand its files to a running program,
// or say that a display is needed. An X display is asked first, with a bound
// (saying on the standard error that it waits): one that takes the
// connection and never replies counts as missing. (Where the window system
// still gives up on the display with an abort, the program starts itself
// anew without windows.)
class VLWindowSystem {
public:
    // Once, first thing in main. `argc` and `argv` stay alive with the object.
    static std::unique_ptr<QCoreApplication> makeApplication(int &argc, char **argv, bool withWindows);
    // With windows asked for, no display could be reached.
    static bool displayMissing();
    // One line for the user: a display is needed, and which was tried.
    static QString displayMissingText();
};
