/*
 * Reads and writes property lists as Qt values. Reading only picks a reader by the first bytes and
 * hands it the three bounds. Writing takes two passes over the same value: ListMeasure first walks
 * it and counts what it would expand to, then fromVariant builds a libplist tree, which is
 * serialised to XML and copied into Qt memory. The measuring pass must come first, because
 * fromVariant recurses and allocates without any limit of its own.
 */
#include "VLMetaDataPropertyList.h"

#include "VLBinaryPropertyListReader.h"
#include "VLXMLPropertyListReader.h"

#include <QVariantList>
#include <QVariantMap>

#include <plist/plist.h>

#include <memory>

namespace {

// plist_t is a plain void pointer, which the default deleter cannot destroy, so the owning pointer
// needs this one. Freeing the root node frees the whole tree below it.
struct PlistDeleter {
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPointer = std::unique_ptr<void, PlistDeleter>;

// Returns a new node that the caller owns, or null for a type without a case here. A null from any
// depth makes every enclosing call drop its container, so the result is a complete tree or
// nothing.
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
                // Nodes appended so far belong to the array and go with it; the failed entry left
                // nothing to free.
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
            // The dictionary takes over the item but copies the key, so the temporary UTF-8 buffer
            // may end with this statement.
            plist_dict_set_item(dict, it.key().toUtf8().constData(), item);
        }
        return dict;
    }
    default: return nullptr;
    }
}

// Counts what writing `value` expands to, as the readers count it: values,
// and the units of texts, keys and data. Values that share their data are
// written out once for every place they are in. False past a bound.
class ListMeasure {
public:
    bool measure(const QVariant &value, int depth)
    {
        if (++m_values > VLMetaDataPropertyList::MaximumValues)
            return fail(QStringLiteral("it holds more than %1 values").arg(VLMetaDataPropertyList::MaximumValues));
        switch (value.typeId()) {
        case QMetaType::QString: return add(value.toString().size());
        case QMetaType::QByteArray: return add(value.toByteArray().size());
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            // The root has depth 0, so containers may sit at depths 0 to 63 and a 65th nested one
            // is refused, while a plain value at depth 64 still passes.
            if (depth >= VLMetaDataPropertyList::MaximumDepth)
                return tooDeep();
            const QVariantList list = value.toList();
            for (const QVariant &entry : list) {
                if (!measure(entry, depth + 1))
                    return false;
            }
            return true;
        }
        case QMetaType::QVariantMap: {
            if (depth >= VLMetaDataPropertyList::MaximumDepth)
                return tooDeep();
            const QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end(); ++it) {
                // A key adds to the size but not to the value count: a map holding "a" with the
                // number 5 counts two values and 1 + 8 = 9 units.
                if (!add(it.key().size()) || !measure(it.value(), depth + 1))
                    return false;
            }
            return true;
        }
        // Numbers, booleans and other types count as a flat 8 units.
        default: return add(8);
        }
    }

    QString refusal() const { return m_refusal; }

private:
    bool add(int64_t size)
    {
        m_size += size;
        if (m_size > VLMetaDataPropertyList::MaximumSize)
            return fail(QStringLiteral("its texts and data expand to more than %1 bytes").arg(VLMetaDataPropertyList::MaximumSize));
        return true;
    }

    bool tooDeep()
    {
        return fail(QStringLiteral("it is nested deeper than %1 levels").arg(VLMetaDataPropertyList::MaximumDepth));
    }

    bool fail(const QString &refusal)
    {
        m_refusal = refusal;
        return false;
    }

    int64_t m_values = 0;
    int64_t m_size = 0;
    QString m_refusal;
};

} // namespace

std::optional<QVariant> VLMetaDataPropertyList::parse(const QByteArray &bytes, QString *refusal, vl::mp4::CostBudget *budget)
{
    if (bytes.startsWith("bplist"))
        return VLBinaryPropertyListReader::read(bytes, MaximumDepth, MaximumValues, MaximumSize, refusal);
    return VLXMLPropertyListReader::read(bytes, MaximumDepth, MaximumValues, MaximumSize, refusal, budget);
}

QByteArray VLMetaDataPropertyList::toXML(const QVariant &value, QString *refusal)
{
    // The counters are never reset, so each list needs a new instance.
    ListMeasure measure;
    if (!measure.measure(value, 0)) {
        if (refusal)
            *refusal = measure.refusal();
        return {};
    }
    plist_t root = fromVariant(value);
    // Here `refusal` stays untouched: it reports exceeded bounds, not unsupported types.
    if (!root)
        return {};
    PlistPointer owner(root);
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    // This copies the text, so libplist's buffer can be released right after; the tree itself is
    // freed by `owner` on return.
    const QByteArray result(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return result;
}
