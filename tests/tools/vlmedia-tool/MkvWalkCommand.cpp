// mkv-walk FILE: runs the Matroska structure walk; the walk's log goes to
// standard error, nothing to standard output.
#include "ToolCommand.h"

#include <VLMedia/VLMetaData.h>

#include <QFileInfo>
#include <QUrl>

namespace {

int mkvWalkCommand(const QStringList &arguments)
{
    if (arguments.size() != 1)
        return ToolCommand::fail(QStringLiteral("mkv-walk FILE"));
    VLMetaData::initWithMKVURL(QUrl::fromLocalFile(QFileInfo(arguments[0]).absoluteFilePath()));
    return 0;
}

const ToolCommand::Registration mkvWalkRegistration("mkv-walk", "FILE", mkvWalkCommand);

} // namespace
