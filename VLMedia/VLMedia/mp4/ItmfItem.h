#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace vl::mp4 {

// One iTunes-style metadata item of moov.udta.meta.ilst: its code ("©nam",
// "----"), for freeform items the meaning and name, and its data entries.
struct ItmfItem {
    struct Data {
        uint32_t typeCode = 1; // well-known type: 0 implicit, 1 UTF-8, 13 JPEG, 14 PNG, 21 integer
        uint32_t locale = 0;
        QByteArray value;
        bool operator==(const Data &) const = default;
    };

    QByteArray code; // four bytes; "\xA9nam" for ©nam
    QString mean;    // freeform items only ("com.apple.iTunes")
    QString name;    // freeform items only ("iTunEXTC")
    std::vector<Data> dataList;

    bool operator==(const ItmfItem &) const = default;
    // A freeform item with one UTF-8 data entry.
    static ItmfItem freeform(const QString &mean, const QString &name, const QByteArray &utf8Value);
};

} // namespace vl::mp4
