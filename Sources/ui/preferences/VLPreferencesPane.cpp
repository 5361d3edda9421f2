/*
 * Supplies pieces for preference panes: an icon with a fallback, and a row of add and remove
 * buttons.
 */
#include "ui/preferences/VLPreferencesPane.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>

QIcon VLPreferencesPane::themeIcon(const QString &name, QStyle::StandardPixmap fallback)
{
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    return QApplication::style()->standardIcon(fallback);
}

QHBoxLayout *VLPreferencesPane::addRemoveButtons(QPushButton *&add, const QString &addName, QPushButton *&remove,
                                                 const QString &removeName)
{
    // The title is a bare sign, so the name also serves as tooltip.
    const auto button = [](const QString &title, const QString &name) {
        auto *made = new QPushButton(title);
        made->setAccessibleName(name);
        made->setToolTip(name);
        return made;
    };
    add = button(QStringLiteral("+"), addName);
    remove = button(QStringLiteral("\u2212"), removeName);
    // Neither row nor buttons have a parent yet; they get one once the caller's layout belongs to
    // a widget.
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(0);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch();
    return buttons;
}
