// smpte parse TEXT | smpte format SECONDS: the time-code functions, as JSON.
#include "ToolCommand.h"

#include <VLMedia/platform/VLSmpteTime.h>

#include <QJsonObject>

namespace {

int smpteCommand(const QStringList &arguments)
{
    // Both forms take exactly one value after the verb, so a text containing spaces has to be
    // quoted in the shell.
    if (arguments.size() != 2)
        return ToolCommand::fail(QStringLiteral("smpte parse TEXT | smpte format SECONDS"));
    if (arguments[0] == QLatin1String("parse")) {
        const VLTime time = CMTimeFromSmpteString(arguments[1]);
        // Text that does not parse is an answer, not a failure: it prints "valid": false alone,
        // and the command still returns 0.
        QJsonObject json{{QStringLiteral("valid"), time.isValid()}};
        if (time.isValid()) {
            json.insert(QStringLiteral("value"), qint64(time.value));
            json.insert(QStringLiteral("timescale"), time.timescale);
            json.insert(QStringLiteral("flags"), qint64(time.flags));
            json.insert(QStringLiteral("seconds"), time.seconds());
        }
        ToolCommand::print(json);
        return 0;
    }
    if (arguments[0] == QLatin1String("format")) {
        bool ok = false;
        const double seconds = arguments[1].toDouble(&ok);
        if (!ok)
            return ToolCommand::fail(QStringLiteral("SECONDS must be a number"));
        // Microsecond precision keeps inputs such as 1.9996 exact.
        const VLTime time = VLTime::makeWithSeconds(seconds, 1000000);
        // 1.9996 arrives here as 1999600 ticks of 1/1000000 s; at 600 ticks a second it would be
        // 1199.76, which no whole tick can hold.
        ToolCommand::print(QJsonObject{{QStringLiteral("description"), CMTimeCopySmpteDescription(time)}});
        return 0;
    }
    return ToolCommand::fail(QStringLiteral("smpte parse TEXT | smpte format SECONDS"));
}

const ToolCommand::Registration smpteRegistration("smpte", "parse TEXT | format SECONDS", smpteCommand);

} // namespace
