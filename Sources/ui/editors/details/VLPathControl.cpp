#include "ui/editors/details/VLPathControl.h"

#include <QDir>
#include <QUrl>

VLPathControl::VLPathControl(QWidget *parent) : QLineEdit(parent)
{
    setReadOnly(true);
    setFrame(false);
}

void VLPathControl::setObjectValue(const QVariant &value)
{
    QString path;
    if (value.typeId() == QMetaType::QString)
        path = value.toString();
    else if (value.typeId() == QMetaType::QUrl && value.toUrl().isLocalFile())
        path = value.toUrl().toLocalFile();
    setText(QDir::toNativeSeparators(path));
    setToolTip(text());
    setCursorPosition(0);
}
