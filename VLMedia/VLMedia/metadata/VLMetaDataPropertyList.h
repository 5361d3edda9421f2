#pragma once

#include <QByteArray>
#include <QVariant>

#include <cstdint>
#include <optional>

// Property lists (XML or binary) as Qt values: dictionaries are QVariantMap,
// arrays QVariantList, texts QString, integers qint64 (or quint64 above its
// range), reals double, booleans bool, dates QDateTime and data QByteArray.
// Lists from outside are read by our own bounded readers; libplist only
// writes.
class VLMetaDataPropertyList {
public:
    // Far beyond what any list of tags, sidecar or library drop holds; a
    // list that exceeds either bound is refused whole.
    static constexpr int MaximumDepth = 64;
    static constexpr int64_t MaximumValues = int64_t(1) << 20;

    // nullopt when the bytes are not a property list, or when the list
    // exceeds the bounds: then `refusal` says which (it stays empty for
    // bytes that are no property list).
    static std::optional<QVariant> parse(const QByteArray &bytes, QString *refusal = nullptr);
    // An XML property list (version 1.0); empty when a value cannot be represented.
    static QByteArray toXML(const QVariant &value);
};
