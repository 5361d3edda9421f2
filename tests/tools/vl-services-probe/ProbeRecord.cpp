/*
 * Converts metadata records from and to JSON, letting the type that the record class declares for
 * a key decide how its value is checked and converted. Reading goes from file to document to
 * object to record and stops at the first bad key, so the caller gets either a whole record or
 * null with the error text set. Writing is not the exact reverse: image and data values are left
 * out, null values are dropped, and artworks are summed up under a key of their own.
 */
#include "ProbeRecord.h"

#include "services/operations/VLAsyncImage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace ProbeRecord {

std::shared_ptr<VLMetaData> fromJson(const QJsonObject &object, QString *error)
{
    auto record = std::make_shared<VLMetaData>();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        // The declared type, not the JSON type, picks the branch below. A key without one is an
        // error, so a misspelled key in a test record cannot pass unnoticed.
        const std::optional<VLMetaData::ValueType> type = VLMetaData::declaredType(key);
        if (!type) {
            *error = QStringLiteral("unknown key \"%1\"").arg(key);
            return nullptr;
        }
        QVariant converted;
        switch (*type) {
        case VLMetaData::ValueType::Date: {
            // A value that is no string gives empty text here, fails both parses and ends in the
            // same error as a malformed date.
            const QString text = value.toString();
            QDateTime date = QDateTime::fromString(text, Qt::ISODate);
            if (!date.isValid() && QDate::fromString(text, Qt::ISODate).isValid())
                date = QDateTime(QDate::fromString(text, Qt::ISODate), QTime(0, 0));
            if (!date.isValid()) {
                *error = QStringLiteral("\"%1\" is no ISO 8601 date").arg(key);
                return nullptr;
            }
            converted = date;
            break;
        }
        case VLMetaData::ValueType::TextList:
            if (!value.isArray()) {
                *error = QStringLiteral("\"%1\" is no array").arg(key);
                return nullptr;
            }
            // Only the array itself is checked. Its elements are turned into text, so [1999, "a"]
            // becomes "1999" and "a".
            converted = value.toVariant().toStringList();
            break;
        // These three types are refused here, and toJson() leaves the same three out.
        case VLMetaData::ValueType::ImageList:
        case VLMetaData::ValueType::Image:
        case VLMetaData::ValueType::Data:
            *error = QStringLiteral("\"%1\" cannot be given").arg(key);
            return nullptr;
        case VLMetaData::ValueType::Text:
        case VLMetaData::ValueType::URL:
            if (!value.isString()) {
                *error = QStringLiteral("\"%1\" is no text").arg(key);
                return nullptr;
            }
            converted = value.toString();
            break;
        case VLMetaData::ValueType::Boolean:
            if (!value.isBool()) {
                *error = QStringLiteral("\"%1\" is no boolean").arg(key);
                return nullptr;
            }
            converted = value.toBool();
            break;
        // Every type not named above is taken to be a number, so a newly declared type that is
        // none needs its own case.
        default:
            if (!value.isDouble()) {
                *error = QStringLiteral("\"%1\" is no number").arg(key);
                return nullptr;
            }
            // The fraction is cut off and only negative values become signed: -3 is stored as
            // qint64 -3, 7.9 as quint64 7. The value passes through a double, which holds every
            // whole number exactly only up to 2^53.
            converted = value.toDouble() < 0 ? QVariant(qint64(value.toDouble())) : QVariant(quint64(value.toDouble()));
            break;
        }
        record->setValue(key, converted);
    }
    return record;
}

QJsonObject toJson(const VLMetaData &record)
{
    QJsonObject object;
    for (const QString &key : record.allKeys()) {
        const std::optional<VLMetaData::ValueType> type = VLMetaData::declaredType(key);
        // An undeclared key gives an empty optional, which equals none of these types, so its
        // value is still written.
        if (type == VLMetaData::ValueType::ImageList || type == VLMetaData::ValueType::Image ||
            type == VLMetaData::ValueType::Data)
            continue;
        const QVariant value = record.value(key);
        if (!value.isValid() || value.isNull())
            continue;
        // Plain text has to be kept out of the list branch: a QString converts to a QStringList,
        // and a title would otherwise be written as an array of one element.
        if (value.metaType().id() == QMetaType::QDateTime)
            object.insert(key, value.toDateTime().toString(Qt::ISODate));
        else if (value.canConvert<QStringList>() && value.metaType().id() != QMetaType::QString)
            object.insert(key, QJsonArray::fromStringList(value.toStringList()));
        else
            object.insert(key, QJsonValue::fromVariant(value));
    }
    if (const std::optional<VLArtworkList> artworks = record.artworks()) {
        QJsonArray list;
        for (const VLArtworkValue &artwork : *artworks) {
            const std::shared_ptr<VLAsyncImage> image = VLAsyncImage::ofArtwork(artwork);
            // Without an image object there is no URL or priority to report, so the entry holds
            // "loaded" alone and the list keeps one entry per artwork.
            if (!image) {
                list.append(QJsonObject{{QStringLiteral("loaded"), artwork.isValid()}});
                continue;
            }
            QJsonObject entry{{QStringLiteral("url"), image->url().toString()},
                              {QStringLiteral("priority"), image->priority()},
                              {QStringLiteral("loaded"), image->isLoaded() && image->isValid()}};
            if (!image->recordID().isEmpty())
                entry.insert(QStringLiteral("recordID"), image->recordID());
            list.append(entry);
        }
        object.insert(QStringLiteral("artworks"), list);
    }
    return object;
}

std::shared_ptr<VLMetaData> fromFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return nullptr;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // Broken JSON gives a null document, so it ends in this error just as a top-level array does.
    if (!document.isObject()) {
        *error = QStringLiteral("%1 holds no JSON object").arg(path);
        return nullptr;
    }
    return fromJson(document.object(), error);
}

} // namespace ProbeRecord
