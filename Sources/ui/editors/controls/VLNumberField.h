#pragma once

#include "ui/editors/controls/VLTextField.h"

// An unsigned 64-bit number in an outline row: digits only, empty reads 0.
// A number past the 64-bit range is refused and the shown value comes back.
class VLNumberField : public VLTextField {
    Q_OBJECT
public:
    explicit VLNumberField(QWidget *parent = nullptr);
    void setNumber(qulonglong value);
    qulonglong number() const;
    // Whether the text is a number the field can hold.
    bool hasValidNumber() const;

signals:
    void numberEdited(qulonglong value);

private:
    qulonglong m_shown = 0;
};
