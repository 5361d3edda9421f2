#pragma once

#include "ui/editors/controls/VLTextField.h"

#include <QDateTime>

// A date in an outline row, typed as "yyyy-MM-dd"; an empty field is no
// date. Text that is not a date is refused and the shown date comes back.
class VLDateField : public VLTextField {
    Q_OBJECT
public:
    explicit VLDateField(QWidget *parent = nullptr);
    void setDate(const QDateTime &date);
    QDateTime date() const { return m_shown; }

signals:
    void dateEdited(const QDateTime &date);

private:
    QDateTime m_shown;
};
