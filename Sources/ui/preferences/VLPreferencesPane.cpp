#include "ui/preferences/VLPreferencesPane.h"

#include <QApplication>

QIcon VLPreferencesPane::themeIcon(const QString &name, QStyle::StandardPixmap fallback)
{
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    return QApplication::style()->standardIcon(fallback);
}
