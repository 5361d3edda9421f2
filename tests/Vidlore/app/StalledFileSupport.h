// What the tests of drives that stop answering share.
#pragma once

#include "TestSupport.h"
#include "VidloreSession.h"

#include <QFileInfo>
#include <QString>

#include <unistd.h>

namespace vltest::stalled {

// Why a stalled drive cannot be mounted here; "" when it can.
inline QString missingForStalls()
{
    if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
        return QStringLiteral("mounting a FUSE file system needs root and /dev/fuse");
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        return QStringLiteral("dbus-daemon is not installed");
    return {};
}

// LeakSanitizer stops every thread with ptrace when the program ends; a
// thread in a stalled FUSE call waits for the answer through that stop, so
// the check would wait for good. Ending with such a thread is what is tested.
inline void withoutLeakCheck(VidloreSession &session)
{
    QString options = session.environment().value(QStringLiteral("ASAN_OPTIONS"));
    if (!options.isEmpty())
        options += QLatin1Char(':');
    session.setEnvironmentValue(QStringLiteral("ASAN_OPTIONS"), options + QStringLiteral("detect_leaks=0"));
}

} // namespace vltest::stalled
