/*
 * Builds a freeform item with one data entry: type code 1 (UTF-8), locale 0, bytes as given.
 */
#include "ItmfItem.h"

namespace vl::mp4 {

ItmfItem ItmfItem::freeform(const QString &mean, const QString &name, const QByteArray &utf8Value)
{
    ItmfItem item;
    item.code = "----";
    item.mean = mean;
    item.name = name;
    item.dataList.push_back({1, 0, utf8Value});
    return item;
}

} // namespace vl::mp4
