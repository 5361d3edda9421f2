/*
 * Turns a string or local file URL into a path with native separators for the elided label; other
 * values, remote URLs included, clear it.
 */
#include "ui/editors/details/VLPathControl.h"

#include <QDir>
#include <QUrl>

VLPathControl::VLPathControl(QWidget *parent) : VLElidedLabel(Qt::ElideMiddle, parent) {}

void VLPathControl::setObjectValue(const QVariant &value)
{
    QString path;
    if (value.typeId() == QMetaType::QString)
        path = value.toString();
    else if (value.typeId() == QMetaType::QUrl && value.toUrl().isLocalFile())
        path = value.toUrl().toLocalFile();
    setFullText(QDir::toNativeSeparators(path));
}
