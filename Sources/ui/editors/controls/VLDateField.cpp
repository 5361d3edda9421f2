/*
 * Converts between typed text and a date-time, keeping the last accepted value in m_shown as the
 * fallback for refused text.
 */
#include "ui/editors/controls/VLDateField.h"

namespace {
const QString Format = QStringLiteral("yyyy-MM-dd");
}

VLDateField::VLDateField(QWidget *parent) : VLTextField(parent)
{
    setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    connect(this, &VLTextField::editingEnded, this, [this] {
        const QString typed = text().trimmed();
        if (typed.isEmpty()) {
            m_shown = QDateTime();
        } else {
            const QDate day = QDate::fromString(typed, Format);
            if (!day.isValid()) {
                // Puts the last accepted date back and returns before dateEdited, so listeners
                // never hear of the refused text.
                setDate(m_shown);
                return;
            }
            // Keep the time of day of the date shown; tags carry whole days.
            m_shown = QDateTime(day, m_shown.isValid() ? m_shown.time() : QTime(0, 0), Qt::UTC);
        }
        // Rewrites what was typed in the field's own form, so spaces around a date disappear.
        setObjectValue(m_shown.isValid() ? m_shown.toUTC().date().toString(Format) : QString());
        emit dateEdited(m_shown);
    });
}

void VLDateField::setDate(const QDateTime &date)
{
    m_shown = date;
    setObjectValue(date.isValid() ? date.toUTC().date().toString(Format) : QString());
}
