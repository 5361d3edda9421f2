/*
 * Reports no type as supported: the lists and desktop value are empty, and both checks refuse any
 * argument.
 */
#include "core/controller/VLSupportedTypes.h"

const QStringList &VLSupportedTypes::fileExtensions()
{
    // Static, so the returned reference stays valid after the call.
    static const QStringList extensions;
    return extensions;
}
const QStringList &VLSupportedTypes::mimeTypes()
{
    static const QStringList types;
    return types;
}
QString VLSupportedTypes::desktopMimeTypeValue() { return {}; }
bool VLSupportedTypes::isSupportedFile(const QString &) { return false; }
bool VLSupportedTypes::isSupportedMimeType(const QString &) { return false; }
