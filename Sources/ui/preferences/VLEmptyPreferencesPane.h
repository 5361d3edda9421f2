#pragma once

#include "ui/preferences/VLPreferencesPane.h"

// A pane that holds a place in the window and shows nothing yet.
class VLEmptyPreferencesPane : public VLPreferencesPane {
    Q_OBJECT

public:
    VLEmptyPreferencesPane(const QString &identifier, const QString &label, const QIcon &icon,
                           QWidget *parent = nullptr);

    QString identifier() const override { return m_identifier; }
    QIcon toolbarItemImage() const override { return m_icon; }
    QString toolbarItemLabel() const override { return m_label; }

private:
    QString m_identifier;
    QString m_label;
    QIcon m_icon;
};
