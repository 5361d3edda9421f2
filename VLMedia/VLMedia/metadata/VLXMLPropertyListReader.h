#pragma once

#include <QByteArrayView>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

// Reads an XML property list into Qt values, the forms of
// VLMetaDataPropertyList, with a streaming reader: no element is nested
// deeper than `maximumDepth` collections and no more than `maximumValues`
// values (dictionary keys included) are made. The root element is <plist>
// holding one value, or the value itself. Texts end at a NUL, also at a NUL
// byte that writers put into the text unescaped. Any thread.
class VLXMLPropertyListReader {
public:
    // nullopt when the bytes are no sound XML property list, or when the
    // list exceeds the bounds: then `refusal` says which.
    static std::optional<QVariant> read(QByteArrayView bytes, int maximumDepth, int64_t maximumValues,
                                        QString *refusal);
};
