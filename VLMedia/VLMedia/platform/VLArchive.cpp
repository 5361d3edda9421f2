/*
 * Wraps a CBOR map as a typed key-value store. The class name and version share that map with the
 * object's own keys, so those two names are taken. Setters replace what a key held, and getters
 * test the stored type and fall back to a default or an empty value. Times and nested archives
 * become maps inside the map, and images become PNG bytes, so one encoding call covers the whole
 * tree.
 */
#include "VLArchive.h"

#include "VLPictureDecoder.h"

#include <QBuffer>
#include <QCborStreamReader>

namespace {
const QString kClassKey = QStringLiteral("$class");
const QString kVersionKey = QStringLiteral("$version");
} // namespace

VLArchive::VLArchive(const QString &className, int version)
{
    m_map.insert(kClassKey, className);
    m_map.insert(kVersionKey, version);
}

VLArchive VLArchive::fromMap(const QCborMap &map)
{
    VLArchive archive;
    archive.m_map = map;
    return archive;
}

// Malformed CBOR and a valid root that is not a map end the same way, as an empty archive, so
// callers test isNull() and cannot tell the two apart.
VLArchive VLArchive::fromData(const QByteArray &data)
{
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(data, &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return {};
    return fromMap(value.toMap());
}

QString VLArchive::className() const { return m_map.value(kClassKey).toString(); }
// An archive without the key reports version 0, just as className() gives an empty string.
int VLArchive::version() const { return int(m_map.value(kVersionKey).toInteger()); }
QByteArray VLArchive::toData() const { return m_map.toCborValue().toCbor(); }
bool VLArchive::contains(const QString &key) const { return m_map.contains(key); }

void VLArchive::setBool(const QString &key, bool value) { m_map.insert(key, value); }
// int64_t and qint64 can be different types of the same width, and the cast selects the qint64
// constructor of QCborValue without ambiguity.
void VLArchive::setInt(const QString &key, int64_t value) { m_map.insert(key, qint64(value)); }
void VLArchive::setDouble(const QString &key, double value) { m_map.insert(key, value); }
void VLArchive::setString(const QString &key, const QString &value) { m_map.insert(key, value); }
void VLArchive::setData(const QString &key, const QByteArray &value) { m_map.insert(key, value); }

// Stores the four parts as integers, so the time comes back exactly, with no rounding through
// seconds. timeValue reads the same four key names, which must match.
void VLArchive::setTime(const QString &key, const VLTime &value)
{
    QCborMap time;
    time.insert(QStringLiteral("value"), qint64(value.value));
    time.insert(QStringLiteral("timescale"), value.timescale);
    time.insert(QStringLiteral("flags"), qint64(value.flags));
    time.insert(QStringLiteral("epoch"), qint64(value.epoch));
    m_map.insert(key, time);
}

void VLArchive::setDate(const QString &key, const QDateTime &value)
{
    // An invalid date is skipped, not stored as null. The key stays absent, or keeps an earlier
    // value if it had one.
    if (value.isValid())
        m_map.insert(key, QCborValue(value));
}

void VLArchive::setUrl(const QString &key, const QUrl &value)
{
    if (value.isValid())
        m_map.insert(key, QCborValue(value));
}

void VLArchive::setImage(const QString &key, const QImage &value)
{
    if (value.isNull())
        return;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The key is written only after encoding succeeds, so a failed save leaves no truncated
    // picture behind.
    if (value.save(&buffer, "PNG"))
        m_map.insert(key, png);
}

// Inserts the map as a value: changes made to the nested archive afterwards do not reach this one,
// so fill it before adding it.
void VLArchive::setObject(const QString &key, const VLArchive &value) { m_map.insert(key, value.m_map); }
void VLArchive::setArray(const QString &key, const QCborArray &value) { m_map.insert(key, value); }
void VLArchive::setNull(const QString &key) { m_map.insert(key, QCborValue(QCborValue::Null)); }
void VLArchive::setValue(const QString &key, const QCborValue &value) { m_map.insert(key, value); }

// Integers count as booleans too, with any nonzero value true. Other types give the default.
bool VLArchive::boolValue(const QString &key, bool defaultValue) const
{
    const QCborValue v = m_map.value(key);
    return v.isBool() ? v.toBool() : (v.isInteger() ? v.toInteger() != 0 : defaultValue);
}

int64_t VLArchive::intValue(const QString &key, int64_t defaultValue) const
{
    const QCborValue v = m_map.value(key);
    if (v.isInteger())
        return v.toInteger();
    // A stored double is cut toward zero, so 2.9 reads as 2.
    if (v.isDouble())
        return int64_t(v.toDouble());
    return defaultValue;
}

double VLArchive::doubleValue(const QString &key, double defaultValue) const
{
    const QCborValue v = m_map.value(key);
    if (v.isDouble())
        return v.toDouble();
    if (v.isInteger())
        return double(v.toInteger());
    return defaultValue;
}

QString VLArchive::stringValue(const QString &key, const QString &defaultValue) const
{
    const QCborValue v = m_map.value(key);
    return v.isString() ? v.toString() : defaultValue;
}

QByteArray VLArchive::dataValue(const QString &key) const { return m_map.value(key).toByteArray(); }

// The default applies only when the key holds no map. Inside a map, a part that is absent or not a
// number reads as 0, so a map without "flags" gives a time whose flags are 0.
VLTime VLArchive::timeValue(const QString &key, const VLTime &defaultValue) const
{
    const QCborValue v = m_map.value(key);
    if (!v.isMap())
        return defaultValue;
    const QCborMap time = v.toMap();
    VLTime t;
    t.value = time.value(QStringLiteral("value")).toInteger();
    t.timescale = int32_t(time.value(QStringLiteral("timescale")).toInteger());
    t.flags = uint32_t(time.value(QStringLiteral("flags")).toInteger());
    t.epoch = time.value(QStringLiteral("epoch")).toInteger();
    return t;
}

QDateTime VLArchive::dateValue(const QString &key) const { return m_map.value(key).toDateTime(); }
QUrl VLArchive::urlValue(const QString &key) const { return m_map.value(key).toUrl(); }

// Absent and empty data skip the decoder and give a null image, the counterpart of setImage
// storing nothing.
QImage VLArchive::imageValue(const QString &key) const
{
    const QByteArray png = dataValue(key);
    return png.isEmpty() ? QImage() : VLPictureDecoder::decode(png);
}

// The empty archive returned for a missing key has isNull() true; an object stored as an empty map
// looks the same.
VLArchive VLArchive::objectValue(const QString &key) const
{
    const QCborValue v = m_map.value(key);
    return v.isMap() ? fromMap(v.toMap()) : VLArchive();
}

QCborArray VLArchive::arrayValue(const QString &key) const { return m_map.value(key).toArray(); }
// A missing key yields an undefined value, which is not null, so this is true only for a slot
// filled by setNull() or an equal null value.
bool VLArchive::isNullValue(const QString &key) const { return m_map.value(key).isNull(); }
QCborValue VLArchive::value(const QString &key) const { return m_map.value(key); }
