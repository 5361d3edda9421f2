#pragma once

#include <QRect>

#include <memory>

class QWidget;
struct VLRuleActionRow;

// Makes a new value control for an action row each time a row is shown. The
// control is a QWidget that also implements VLRuleValueControl.
class VLCriteriaViewFactory {
public:
    virtual ~VLCriteriaViewFactory() = default;
    virtual QWidget *createView(const QRect &frame, QWidget *parent) const = 0;

    // The factory of the catalogue row's control, or none for a row without
    // a value.
    static std::shared_ptr<const VLCriteriaViewFactory> factoryForRow(const VLRuleActionRow &row);
};
