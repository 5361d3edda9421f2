#pragma once

#include <QByteArrayView>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

// Reads a binary property list ("bplist00") into Qt values, the forms of
// VLMetaDataPropertyList. An object may be referred to from many places, so
// a list of a kilobyte can stand for billions of values once expanded: the
// references are measured first (depth, expanded values and the expanded
// size of their texts and data, each object once), and nothing is built
// unless the whole list stays within the bounds. An object referred to many
// times is built once, its copies sharing it. Texts end at a NUL. Any
// thread.
class VLBinaryPropertyListReader {
public:
    // nullopt when the bytes are no sound binary list, or when the list
    // nests more than `maximumDepth` collections, declares or expands to
    // more than `maximumValues` values (dictionary keys included) or its
    // texts and data expand to more than `maximumSize` units (UTF-16 units
    // of a text, bytes of data, eight for a number or date): then `refusal`
    // says which.
    static std::optional<QVariant> read(QByteArrayView bytes, int maximumDepth, int64_t maximumValues,
                                        int64_t maximumSize, QString *refusal);
};
