#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

// Property lists (XML or binary) as Qt values, through libplist: dictionaries
// are QVariantMap, arrays QVariantList, texts QString, integers qint64 (or
// quint64 above its range), reals double, booleans bool, dates QDateTime and
// data QByteArray.
class VLMetaDataPropertyList {
public:
    // nullopt when the bytes are not a property list.
    static std::optional<QVariant> parse(const QByteArray &bytes);
    // An XML property list (version 1.0); empty when a value cannot be represented.
    static QByteArray toXML(const QVariant &value);
};
