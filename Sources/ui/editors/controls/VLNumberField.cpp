/*
 * Filters digits during typing and checks the range when editing ends, with m_shown as the last
 * accepted number.
 */
#include "ui/editors/controls/VLNumberField.h"

#include <QRegularExpressionValidator>

VLNumberField::VLNumberField(QWidget *parent) : VLTextField(parent)
{
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,20}")), this));
    connect(this, &VLTextField::editingEnded, this, [this] {
        if (!hasValidNumber()) {
            // Twenty digits can pass the validator and still not fit: 18446744073709551616 is one
            // past the limit, so the old number returns unreported.
            setNumber(m_shown);
            return;
        }
        m_shown = number();
        emit numberEdited(m_shown);
    });
}

void VLNumberField::setNumber(qulonglong value)
{
    m_shown = value;
    setObjectValue(QString::number(value));
}

bool VLNumberField::hasValidNumber() const
{
    if (text().isEmpty())
        return true;
    bool ok = false;
    text().toULongLong(&ok);
    return ok;
}

qulonglong VLNumberField::number() const
{
    bool ok = false;
    const qulonglong value = text().toULongLong(&ok);
    return ok ? value : 0;
}
