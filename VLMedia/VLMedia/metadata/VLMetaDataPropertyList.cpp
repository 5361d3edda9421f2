#include "VLMetaDataPropertyList.h"

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace {

struct PlistDeleter {
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPointer = std::unique_ptr<void, PlistDeleter>;

// Property-list dates count seconds from 2001-01-01 UTC.
const QDateTime kPlistEpoch(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

QVariant toVariant(plist_t node, int depth)
{
    // Nesting is bounded so that hostile input cannot exhaust the stack.
    if (!node || depth > 64)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        if (value > uint64_t(std::numeric_limits<qint64>::max()))
            return QVariant::fromValue(quint64(value));
        return QVariant::fromValue(qint64(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_STRING: {
        // Read with its length: a string may hold a NUL, on which libplist's
        // copying getter aborts the program. The text ends there, as it does
        // for every reader of the tag (and as it is written back).
        uint64_t length = 0;
        const char *value = plist_get_string_ptr(node, &length);
        if (!value)
            return QString();
        const size_t bounded = size_t(std::min<uint64_t>(length, uint64_t(std::numeric_limits<int32_t>::max())));
        return QString::fromUtf8(value, qsizetype(strnlen(value, bounded)));
    }
    case PLIST_DATA: {
        char *value = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &value, &length);
        const QByteArray data(value, qsizetype(length));
        free(value);
        return data;
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        return kPlistEpoch.addMSecs(qint64(seconds) * 1000 + microseconds / 1000);
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t size = plist_array_get_size(node);
        for (uint32_t i = 0; i < size; ++i)
            list.append(toVariant(plist_array_get_item(node, i), depth + 1));
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iterator, &key, &value);
            if (!key)
                break;
            map.insert(QString::fromUtf8(key), toVariant(value, depth + 1));
            free(key);
        }
        free(iterator);
        return map;
    }
    default: return {};
    }
}

plist_t fromVariant(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool: return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return plist_new_uint(value.toULongLong());
    case QMetaType::Double: return plist_new_real(value.toDouble());
    case QMetaType::QString: return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return plist_new_data(data.constData(), uint64_t(data.size()));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        plist_t array = plist_new_array();
        for (const QVariant &entry : value.toList()) {
            plist_t item = fromVariant(entry);
            if (!item) {
                plist_free(array);
                return nullptr;
            }
            plist_array_append_item(array, item);
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            plist_t item = fromVariant(it.value());
            if (!item) {
                plist_free(dict);
                return nullptr;
            }
            plist_dict_set_item(dict, it.key().toUtf8().constData(), item);
        }
        return dict;
    }
    default: return nullptr;
    }
}

} // namespace

std::optional<QVariant> VLMetaDataPropertyList::parse(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root)
        return std::nullopt;
    PlistPointer owner(root);
    // A binary list's dictionary key may hold a NUL too, and libplist has no
    // getter for keys that takes their length: it aborts. Its XML form, read
    // again, has the keys end at the NUL.
    if (plist_is_binary(bytes.constData(), uint32_t(bytes.size()))) {
        char *xml = nullptr;
        uint32_t length = 0;
        plist_to_xml(root, &xml, &length);
        root = nullptr;
        if (xml)
            plist_from_memory(xml, length, &root);
        plist_to_xml_free(xml);
        owner.reset(root);
        if (!root)
            return std::nullopt;
    }
    const QVariant value = toVariant(root, 0);
    if (!value.isValid())
        return std::nullopt;
    return value;
}

QByteArray VLMetaDataPropertyList::toXML(const QVariant &value)
{
    plist_t root = fromVariant(value);
    if (!root)
        return {};
    PlistPointer owner(root);
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    const QByteArray result(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return result;
}
