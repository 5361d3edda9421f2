#pragma once

#include <QVariant>

// What the action editor asks of every value control: the action's value in
// and out, unconverted.
class VLRuleValueControl {
public:
    virtual ~VLRuleValueControl() = default;
    virtual QVariant objectValue() const = 0;
    virtual void setObjectValue(const QVariant &value) = 0;
};
