#include "ui/preferences/VLPreferencesPane.h"

#include <QApplication>
#include <QStyle>

QIcon VLPreferencesPane::themeIcon(const QString &name, const QString &fallback)
{
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    const QIcon bundled(fallback);
    if (!bundled.isNull() && !bundled.availableSizes().isEmpty())
        return bundled;
    return QApplication::style()->standardIcon(QStyle::SP_FileDialogDetailedView);
}
