// The tag record's keyed archive form (see VLMetaData::archive).
#include "VLMetaData.h"

#include "VLMedia.h"
#include "metadata/VLMetaDataKeyTable.h"
#include "platform/VLArchive.h"

#include <QCborArray>
#include <QCborMap>

#include <mutex>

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
} // namespace

VLArchive VLMetaData::archive() const
{
    VLArchive archive(QStringLiteral("VLMetaData"), 1);
    for (const Keys::Key &info : Keys::defaultKeys()) {
        const QString key = QString::fromLatin1(info.name);
        const QVariant current = storedValue(info.slot);
        if (!current.isValid()) {
            archive.setNull(key);
            continue;
        }
        switch (info.type) {
        case ValueType::Unsigned64: archive.setInt(key, int64_t(current.toULongLong())); break;
        case ValueType::Boolean: archive.setBool(key, current.toBool()); break;
        case ValueType::Text: archive.setString(key, current.toString()); break;
        case ValueType::TextList: archive.setArray(key, QCborArray::fromStringList(current.toStringList())); break;
        case ValueType::Date: archive.setDate(key, current.toDateTime()); break;
        case ValueType::URL: archive.setUrl(key, current.toUrl()); break;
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
            if (failed)
                VLMEDIA_LOG_WARN("Exception encoding: %@", QStringLiteral("artworks: an image could not be encoded as PNG"));
            else
                archive.setArray(key, images);
            break;
        }
        default: archive.setInt(key, current.toLongLong()); break;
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
    archive.setValue(QStringLiteral("tagsDict"), tags);
    return archive;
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
