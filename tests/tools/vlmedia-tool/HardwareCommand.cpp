// hw: whether a hardware HEVC encoder opens on this machine.
#include "ToolCommand.h"

#include <VLMedia/VLMedia.h>

#include <QJsonObject>

namespace {

int hardwareCommand(const QStringList &)
{
    ToolCommand::print(QJsonObject{{QStringLiteral("hasHardwareHEVCEncoder"), VLMedia::hasHardwareHEVCEncoder()}});
    return 0;
}

const ToolCommand::Registration hardwareRegistration("hw", "", hardwareCommand);

} // namespace
