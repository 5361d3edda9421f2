#pragma once

#include <QList>

// The order of the rules list after a rule is dragged: the dragged rule goes
// where it was dropped, the others keep their relative order.
class VLRuleListOrder {
public:
    // The rows of the old order in their new order, for a rule moved from
    // row `from` and dropped above row `dropRow` (== count: after the last).
    // Moving down, the rule lands at `dropRow` - 1, since its own row leaves
    // the list; out-of-range rows leave the order as it is.
    static QList<int> orderAfterMove(int count, int from, int dropRow);
};
