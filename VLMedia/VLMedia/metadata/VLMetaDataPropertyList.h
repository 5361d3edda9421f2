#pragma once

#include <QByteArray>
#include <QVariant>

#include <cstdint>
#include <optional>

namespace vl::mp4 {
class CostBudget;
}

// Property lists (XML or binary) as Qt values: dictionaries are QVariantMap,
// arrays QVariantList, texts QString, integers qint64 (or quint64 above its
// range), reals double, booleans bool, dates QDateTime and data QByteArray.
// Lists from outside are read by our own bounded readers; libplist only
// writes.
class VLMetaDataPropertyList {
public:
    // Far beyond what any list of tags, sidecar or library drop holds; a
    // list that exceeds any bound is refused whole. The size counts the
    // texts (in UTF-16 units), keys and data of the list once every shared
    // value is expanded, as a writer writes them out.
    static constexpr int MaximumDepth = 64;
    static constexpr int64_t MaximumValues = int64_t(1) << 20;
    static constexpr int64_t MaximumSize = int64_t(8) << 20;

    // nullopt when the bytes are not a property list, or when the list
    // exceeds the bounds: then `refusal` says which (it stays empty for
    // bytes that are no property list).
    // An XML list charges its nodes and text to `budget` when given.
    static std::optional<QVariant> parse(const QByteArray &bytes, QString *refusal = nullptr,
                                         vl::mp4::CostBudget *budget = nullptr);
    // An XML property list (version 1.0); empty when a value cannot be
    // represented, or when it exceeds the bounds: then `refusal` says which.
    static QByteArray toXML(const QVariant &value, QString *refusal = nullptr);
};
