#pragma once

#include <QIcon>
#include <QString>
#include <QStyle>
#include <QWidget>

class QHBoxLayout;
class QPushButton;

// A pane of the preferences window: what the window asks of it to show it in
// the toolbar and to size the window.
class VLPreferencesPane : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

    virtual QString identifier() const = 0;
    virtual QIcon toolbarItemImage() const = 0;
    virtual QString toolbarItemLabel() const = 0;
    virtual bool hasResizableWidth() const { return false; }
    virtual bool hasResizableHeight() const { return false; }
    // The pane is about to be shown.
    virtual void viewWillAppear() {}

protected:
    // A theme icon, or the style's own image of like meaning when the theme
    // has none (as on the offscreen platform).
    static QIcon themeIcon(const QString &name, QStyle::StandardPixmap fallback);
    // The "+" and "−" buttons below a list, named for assistive technology;
    // answers their row.
    static QHBoxLayout *addRemoveButtons(QPushButton *&add, const QString &addName, QPushButton *&remove,
                                         const QString &removeName);
};
