/*
 * Converts tag values to their stored form and derives the tokens by which two stored values count
 * as the same object. The two sides depend on each other: normalised passes values already in the
 * right form through unchanged, so they keep the shared buffer that identityOf reads, while
 * detachedCopy gives texts, lists and data a new identity. Zero is reserved for absent values.
 */
#include "VLMetaDataValues.h"

#include <QDateTime>
#include <QImage>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <optional>

namespace {

// Yields 1, 3, 5 and so on, never the 0 of an absent value. Relaxed ordering is enough, since only
// the uniqueness of each number matters.
quint64 freshIdentity()
{
    static std::atomic<quint64> counter{0};
    // Odd, so it never equals an (aligned) buffer address.
    return (counter.fetch_add(1, std::memory_order_relaxed) << 1) | 1;
}

// The by-value parameter shares the caller's buffer, so the header address is the same for every
// copy. Null texts and those over static data have no header and get a new number on each call. An
// address identifies a buffer only while that buffer is alive.
template <typename T>
quint64 bufferIdentity(T value)
{
    const auto *header = value.data_ptr().d_ptr();
    return header ? quint64(quintptr(header)) : freshIdentity();
}

// Lists hide their header; a non-empty list's element buffer identifies it
// just as well, while empty lists count as new objects.
template <typename T>
quint64 listIdentity(const QList<T> &list)
{
    return list.isEmpty() ? freshIdentity() : quint64(quintptr(list.constData()));
}

// Text such as "18446744073709551615" fails the signed read, passes the unsigned one and is
// returned as -1; casting that back to quint64 in normalised restores the full number.
std::optional<qint64> integerOf(const QVariant &value)
{
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (ok)
        return number;
    const quint64 unsignedNumber = value.toULongLong(&ok);
    if (ok)
        return qint64(unsignedNumber);
    return std::nullopt;
}

} // namespace

bool VLMetaDataValues::isScalar(VLMetaData::ValueType type)
{
    return type == VLMetaData::ValueType::Unsigned64 || type == VLMetaData::ValueType::Signed64 ||
           type == VLMetaData::ValueType::Boolean;
}

const QString &VLMetaDataValues::sharedEmptyText()
{
    // Reserving space forces an allocation. Without it the string would have no header, and
    // identityOf would return a different number each time instead of one lasting address.
    static const QString text = [] {
        QString s;
        s.reserve(1);
        return s;
    }();
    return text;
}

quint64 VLMetaDataValues::identityOf(const QVariant &value)
{
    if (!value.isValid())
        return 0;
    switch (value.metaType().id()) {
    case QMetaType::QString: return bufferIdentity(value.toString());
    case QMetaType::QStringList: return listIdentity(value.toStringList());
    case QMetaType::QByteArray: return bufferIdentity(value.toByteArray());
    default:
        if (value.metaType() == QMetaType::fromType<VLArtworkList>())
            return listIdentity(value.value<VLArtworkList>());
        // Numbers, dates, URLs and the like get a new number on every call, so asking twice about
        // one value gives two different tokens.
        return freshIdentity();
    }
}

QVariant VLMetaDataValues::detachedCopy(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString: {
        const QString text = value.toString();
        // Building from pointer and length copies the characters, where a plain copy would share
        // the buffer.
        QString copy(text.constData(), text.size());
        // Null must not come out of a copy, since normalised treats null text as absent rather
        // than empty.
        if (copy.isNull())
            copy = QString(QLatin1StringView(""));
        return copy;
    }
    case QMetaType::QStringList: {
        const QStringList list = value.toStringList();
        QStringList copy;
        copy.reserve(list.size());
        // Only the list's element buffer is new, which is what listIdentity looks at; the texts
        // inside still share theirs.
        for (const QString &text : list)
            copy.append(text);
        return copy;
    }
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return QByteArray(data.constData(), data.size());
    }
    default:
        if (value.metaType() == QMetaType::fromType<VLArtworkList>()) {
            const VLArtworkList list = value.value<VLArtworkList>();
            VLArtworkList copy;
            copy.reserve(list.size());
            for (const VLArtworkValue &artwork : list)
                copy.append(artwork);
            return QVariant::fromValue(copy);
        }
        // No copy is needed, as identityOf treats these types as new objects anyway.
        return value;
    }
}

QVariant VLMetaDataValues::normalised(VLMetaData::ValueType type, const QVariant &value)
{
    using T = VLMetaData::ValueType;
    switch (type) {
    // Scalars have no absent state, so unreadable input such as "abc" becomes 0 here, while
    // NumberObject below turns it into an absent value.
    case T::Unsigned64: return QVariant::fromValue(quint64(integerOf(value).value_or(0)));
    case T::Signed64: return QVariant::fromValue(qint64(integerOf(value).value_or(0)));
    case T::Boolean: return QVariant::fromValue(value.isValid() && value.toBool());
    case T::Text:
        // Null text is stored as absent, but empty text that is not null stays a value.
        if (value.metaType().id() == QMetaType::QString)
            return value.toString().isNull() ? QVariant() : value;
        return value.canConvert<QString>() && value.isValid() ? QVariant(value.toString()) : QVariant();
    case T::NumberObject: {
        const auto number = integerOf(value);
        return number ? QVariant::fromValue(*number) : QVariant();
    }
    case T::TextList:
        if (value.metaType().id() == QMetaType::QStringList)
            return value;
        if (value.metaType().id() == QMetaType::QVariantList)
            return value.toStringList();
        return {};
    case T::ImageList:
        if (value.metaType() == QMetaType::fromType<VLArtworkList>())
            return value;
        if (value.metaType().id() == QMetaType::QVariantList) {
            VLArtworkList list;
            // An entry that yields no image still takes its place in the list, wrapping a null
            // QImage, so the count and order of entries are kept.
            for (const QVariant &entry : value.toList())
                list.append(entry.metaType() == QMetaType::fromType<VLArtworkValue>() ? entry.value<VLArtworkValue>()
                                                                                 : VLArtworkValue(entry.value<QImage>()));
            return QVariant::fromValue(list);
        }
        return {};
    case T::Date: {
        const QDateTime date = value.toDateTime();
        return date.isValid() ? QVariant(date) : QVariant();
    }
    case T::URL: {
        const QUrl url = value.metaType().id() == QMetaType::QString ? QUrl(value.toString()) : value.toUrl();
        return url.isEmpty() ? QVariant() : QVariant(url);
    }
    default: return value;
    }
}
