#pragma once

#include "rules/catalogue/VLRuleActionRow.h"

#include <QPointer>
#include <QWidget>

// One row of the action editor: the catalogue row of the action and the
// control that edits its value (none for actions without a value). The
// control is owned by whoever shows the row.
struct VLActionEditorRow {
    VLRuleActionRow criterion;
    QPointer<QWidget> displayValue;
};
