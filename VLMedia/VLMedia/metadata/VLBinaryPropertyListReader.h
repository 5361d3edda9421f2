#pragma once

#include <QByteArrayView>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

// Reads a binary property list ("bplist00") into Qt values, the forms of
// VLMetaDataPropertyList. An object may be referred to from many places, so
// a list of a kilobyte can stand for billions of values once expanded: the
// references are measured first (depth and expanded values, each object
// once), and nothing is built unless the whole list stays within the bounds.
// Texts end at a NUL. Any thread.
class VLBinaryPropertyListReader {
public:
    // nullopt when the bytes are no sound binary list, or when the list
    // nests more than `maximumDepth` collections or expands to more than
    // `maximumValues` values (dictionary keys included): then `refusal`
    // says which.
    static std::optional<QVariant> read(QByteArrayView bytes, int maximumDepth, int64_t maximumValues,
                                        QString *refusal);
};
