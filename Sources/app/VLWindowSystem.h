#pragma once

#include <QCoreApplication>
#include <QString>

#include <memory>

// The process's application object, with windows or without. A program with
// windows needs a display; one that is not set or cannot be reached (a
// remote shell, cron, a service) must not end the program in the window
// system's abort: the object is then one without windows and displayMissing()
// says so, so that the launch can still hand its files to a running program,
// or say that a display is needed. (Where the display is set but does not
// answer, the window system only gives up with an abort; the program then
// starts itself anew without windows.)
class VLWindowSystem {
public:
    // Once, first thing in main. `argc` and `argv` stay alive with the object.
    static std::unique_ptr<QCoreApplication> makeApplication(int &argc, char **argv, bool withWindows);
    // With windows asked for, no display could be reached.
    static bool displayMissing();
    // One line for the user: a display is needed, and which was tried.
    static QString displayMissingText();
};
