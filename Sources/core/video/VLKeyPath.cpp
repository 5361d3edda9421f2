#include "core/video/VLKeyPath.h"

#include "core/video/VLVideo.h"

namespace VLKeyPath {

QVariant value(const VLVideo &, const QString &, bool *found)
{
    if (found)
        *found = false;
    return {};
}

bool setValue(VLVideo &, const QString &, const QVariant &, QString *error)
{
    if (error)
        *error = QStringLiteral("Unknown key path");
    return false;
}

}
