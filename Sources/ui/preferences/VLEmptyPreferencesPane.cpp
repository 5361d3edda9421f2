/*
 * Keeps the identifier, label and icon it is given and reserves at least 480 by 240 pixels.
 */
#include "ui/preferences/VLEmptyPreferencesPane.h"

VLEmptyPreferencesPane::VLEmptyPreferencesPane(const QString &identifier, const QString &label, const QIcon &icon,
                                               QWidget *parent)
    : VLPreferencesPane(parent), m_identifier(identifier), m_label(label), m_icon(icon)
{
    setMinimumSize(480, 240);
}
