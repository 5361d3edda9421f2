/*
 * Moves one entry within a plain ascending order: of four rules, 0 dropped above row 3 gives 1, 2,
 * 0, 3.
 */
#include "ruleseditor/pane/VLRuleListOrder.h"

QList<int> VLRuleListOrder::orderAfterMove(int count, int from, int dropRow)
{
    QList<int> order;
    for (int i = 0; i < count; ++i)
        order.append(i);
    if (from < 0 || from >= count || dropRow < 0 || dropRow > count)
        return order;
    const int target = dropRow > from ? dropRow - 1 : dropRow;
    order.move(from, target);
    return order;
}
