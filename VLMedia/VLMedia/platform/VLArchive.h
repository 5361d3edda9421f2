#pragma once

#include "VLTime.h"

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QUrl>

#include <cstdint>

// One object of a keyed archive: a CBOR map carrying the class name and
// version under "$class" and "$version" beside the object's own keys. Objects
// nest as maps (setObject) or arrays of maps (setArray); the whole archive is
// the CBOR encoding of the root map (toData/fromData).
//
// Reading is lenient: a missing key or a value of another type gives the
// caller's default, so older archives keep loading.
class VLArchive {
public:
    VLArchive() = default;
    VLArchive(const QString &className, int version);

    static VLArchive fromMap(const QCborMap &map);
    // An empty archive (isNull) when the bytes are not a CBOR map.
    static VLArchive fromData(const QByteArray &data);

    bool isNull() const { return m_map.isEmpty(); }
    QString className() const;
    int version() const;
    const QCborMap &map() const { return m_map; }
    QByteArray toData() const;
    bool contains(const QString &key) const;

    void setBool(const QString &key, bool value);
    void setInt(const QString &key, int64_t value);
    void setDouble(const QString &key, double value);
    void setString(const QString &key, const QString &value);
    void setData(const QString &key, const QByteArray &value);
    void setTime(const QString &key, const VLTime &value);
    void setDate(const QString &key, const QDateTime &value);
    void setUrl(const QString &key, const QUrl &value);
    // Stored as PNG bytes; a null image stores nothing.
    void setImage(const QString &key, const QImage &value);
    void setObject(const QString &key, const VLArchive &value);
    void setArray(const QString &key, const QCborArray &value);
    // An explicit empty slot, told apart from a missing key by isNullValue().
    void setNull(const QString &key);
    void setValue(const QString &key, const QCborValue &value);

    bool boolValue(const QString &key, bool defaultValue = false) const;
    int64_t intValue(const QString &key, int64_t defaultValue = 0) const;
    double doubleValue(const QString &key, double defaultValue = 0) const;
    QString stringValue(const QString &key, const QString &defaultValue = {}) const;
    QByteArray dataValue(const QString &key) const;
    VLTime timeValue(const QString &key, const VLTime &defaultValue = VLTime::invalid()) const;
    QDateTime dateValue(const QString &key) const;
    QUrl urlValue(const QString &key) const;
    QImage imageValue(const QString &key) const;
    VLArchive objectValue(const QString &key) const;
    QCborArray arrayValue(const QString &key) const;
    bool isNullValue(const QString &key) const;
    QCborValue value(const QString &key) const;

private:
    QCborMap m_map;
};
