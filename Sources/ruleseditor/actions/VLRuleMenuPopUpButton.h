#pragma once

#include "ruleseditor/actions/VLRuleValueControl.h"

#include "rules/catalogue/VLRuleActionRow.h"

#include <QComboBox>

// A pop-up over a fixed list of values. A stored value the list does not
// offer is shown as an extra "Unknown (value)" item and given back unchanged,
// so that confirming the sheet never changes it silently.
class VLRuleMenuPopUpButton : public QComboBox, public VLRuleValueControl {
    Q_OBJECT
public:
    VLRuleMenuPopUpButton(const QRect &frame, const QList<VLRuleActionRow::ValueEntry> &items,
        QWidget *parent = nullptr);

    QVariant objectValue() const override;
    void setObjectValue(const QVariant &value) override;

    // Numbers compare by value whatever their type.
    static bool sameValue(const QVariant &a, const QVariant &b);
};
