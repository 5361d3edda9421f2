#pragma once

#include <VLMedia/VLMetaData.h>

#include <QString>
#include <QVariant>

// How the tag record stores its values: the stored form of each value type
// and the identity tokens behind its change tracking (see VLMetaData).
class VLMetaDataValues {
public:
    static bool isScalar(VLMetaData::ValueType type);

    // Brings a value given through generic access into the stored form of its
    // key. Values of a foreign kind store absent (0 for scalars).
    static QVariant normalised(VLMetaData::ValueType type, const QVariant &value);

    // Identity of a value being stored: implicitly shared values are
    // identified by their shared buffer, everything else is a new object.
    // 0 for an absent value.
    static quint64 identityOf(const QVariant &value);

    // A copy that is a new object: implicitly shared values get a buffer of
    // their own.
    static QVariant detachedCopy(const QVariant &value);

    // The process-wide empty text that a new record stores into its text
    // keys. It owns an allocated buffer so that its identity differs from any
    // other empty text.
    static const QString &sharedEmptyText();
};
