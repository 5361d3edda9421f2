// The tag record's keyed archive form (see VLMetaData::archive).
#include "VLMetaData.h"

#include "VLMedia.h"
#include "metadata/VLMetaDataKeyTable.h"
#include "platform/VLArchive.h"

#include <QCborArray>
#include <QCborMap>

#include <mutex>
#include <span>

namespace {
using Keys = VLMetaDataKeyTable;

// CBOR hands an empty text back as a null one, which the record reads as
// absent: an empty text is a value of its own.
QVariant textOf(const QCborValue &stored)
{
    const QString text = stored.toString();
    return text.isNull() ? QVariant(QString(QLatin1StringView(""))) : QVariant(text);
}

QVariant decodedValue(const QCborValue &stored)
{
    if (stored.isString())
        return textOf(stored);
    if (stored.isArray()) {
        QVariantList list;
        for (const QCborValue &element : stored.toArray())
            list.append(decodedValue(element));
        return list;
    }
    return stored.toVariant();
}


// Every stored key in table order, each null, then an empty "tagsDict": the
// archive's keys in the order they are always written. Filling a copy in place
// costs a value per key; inserting key by key searched the map's keys for each
// one, the square of the ~90 keys per record.
const QCborMap &archiveShape()
{
    static const QCborMap shape = [] {
        VLArchive archive(QStringLiteral("VLMetaData"), 1);
        for (const Keys::Key &info : Keys::defaultKeys())
            archive.setNull(QString::fromLatin1(info.name));
        archive.setValue(QStringLiteral("tagsDict"), QCborMap());
        return archive.map();
    }();
    return shape;
}
} // namespace

VLArchive VLMetaData::archive() const
{
    QCborMap map = archiveShape();
    const std::span<const Keys::Key> keys = Keys::defaultKeys();
    // The first stored key follows "$class" and "$version".
    QCborMap::Iterator slot = map.begin() + (map.size() - qsizetype(keys.size()) - 1);
    // Keys whose value cannot be archived are left out, as a key set by key
    // never was.
    QList<QString> leftOut;
    for (const Keys::Key &info : keys) {
        Q_ASSERT(slot.key().toString() == QLatin1StringView(info.name));
        QCborValueRef value = (slot++).value();
        const QVariant current = storedValue(info.slot);
        if (!current.isValid())
            continue;
        switch (info.type) {
        case ValueType::Unsigned64: value = qint64(current.toULongLong()); break;
        case ValueType::Boolean: value = current.toBool(); break;
        case ValueType::Text: value = current.toString(); break;
        case ValueType::TextList: value = QCborArray::fromStringList(current.toStringList()); break;
        case ValueType::Date:
        case ValueType::URL: {
            const bool date = info.type == ValueType::Date;
            const QCborValue stored = date ? QCborValue(current.toDateTime()) : QCborValue(current.toUrl());
            if (date ? current.toDateTime().isValid() : current.toUrl().isValid())
                value = stored;
            else
                leftOut.append(QString::fromLatin1(info.name));
            break;
        }
        case ValueType::ImageList: {
            QCborArray images;
            bool failed = false;
            for (const VLArtworkValue &artwork : current.value<VLArtworkList>()) {
                const QCborValue encoded = artwork.archived();
                if (encoded.isUndefined()) {
                    failed = true;
                    break;
                }
                images.append(encoded);
            }
            if (failed) {
                VLMEDIA_LOG_WARN("Exception encoding: %@", QStringLiteral("artworks: an image could not be encoded as PNG"));
                leftOut.append(QString::fromLatin1(info.name));
            } else {
                value = images;
            }
            break;
        }
        default: value = qint64(current.toLongLong()); break;
        }
    }
    QCborMap tags;
    {
        std::shared_lock lock(m_tagsLock);
        for (const auto &[key, value] : m_tagsDict) {
            const QCborValue encoded = QCborValue::fromVariant(value);
            if (encoded.isUndefined() || encoded.isInvalid())
                VLMEDIA_LOG_WARN("Exception encoding: %@", vlFormat("%@: a value of type %s cannot be archived", key, value.typeName()));
            else
                tags.insert(key, encoded);
        }
    }
    Q_ASSERT(slot.key().toString() == QLatin1StringView("tagsDict"));
    slot.value() = tags;
    for (const QString &key : std::as_const(leftOut))
        map.remove(key);
    return VLArchive::fromMap(map);
}

std::shared_ptr<VLMetaData> VLMetaData::fromArchive(const VLArchive &archive)
{
    auto record = std::make_shared<VLMetaData>();
    for (const Keys::Key &info : Keys::defaultKeys()) {
        const QString key = QString::fromLatin1(info.name);
        // A key the archive lacks keeps its initial value: reading it as 0 or
        // absent would invent a content rating (0 is a real code in some
        // systems) and drop the country that rating texts need.
        if (!archive.contains(key))
            continue;
        const QCborValue stored = archive.value(key);
        QVariant decoded;
        switch (info.type) {
        case ValueType::Text:
            if (stored.isString()) {
                // An empty text over the initial empty text is that text: the
                // record reads back as it was archived, with nothing changed.
                const StoredValue &initial = record->storage(info.slot);
                if (stored.toString().isEmpty() && initial.value.isValid() && initial.value.toString().isEmpty())
                    continue;
                decoded = textOf(stored);
            } else if (!stored.isNull() && !stored.isUndefined()) {
                decoded = stored.toVariant();
            }
            break;
        case ValueType::TextList:
            if (stored.isArray())
                decoded = decodedValue(stored);
            break;
        case ValueType::ImageList:
            if (stored.isArray()) {
                VLArtworkList images;
                for (const QCborValue &entry : stored.toArray())
                    images.append(VLArtworkValue::fromArchived(entry));
                decoded = QVariant::fromValue(images);
            }
            break;
        case ValueType::Date: decoded = stored.isDateTime() ? QVariant(stored.toDateTime()) : QVariant(); break;
        case ValueType::URL: decoded = stored.isUrl() ? QVariant(stored.toUrl()) : QVariant(); break;
        default: decoded = stored.isNull() || stored.isUndefined() ? QVariant() : stored.toVariant(); break;
        }
        record->setStoredValue(info.slot, decoded);
    }
    const QCborValue tags = archive.value(QStringLiteral("tagsDict"));
    if (tags.isMap()) {
        const QCborMap map = tags.toMap();
        std::unique_lock lock(record->m_tagsLock);
        for (auto it = map.begin(); it != map.end(); ++it)
            record->m_tagsDict.emplace_back(it.key().toString(), decodedValue(it.value()));
    }
    return record;
}
