#pragma once

#include <QByteArrayView>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

namespace vl::mp4 {
class CostBudget;
}

// Reads an XML property list into Qt values, the forms of
// VLMetaDataPropertyList, with a streaming reader: no element is nested
// deeper than `maximumDepth` collections, no more than `maximumValues`
// values (dictionary keys included) are made and their texts and data take
// no more than `maximumSize` units. The root element is <plist> holding one
// value, or the value itself. UTF-8 (or an 8-bit encoding, read as UTF-8),
// UTF-16 and UTF-32 lists are read alike: from the root element on, so an
// entity declared in the document type is never expanded. Texts end at a
// NUL, also at a NUL byte that writers put into the text unescaped. Any
// thread.
class VLXMLPropertyListReader {
public:
    // nullopt when the bytes are no sound XML property list, or when the
    // list exceeds the bounds: then `refusal` says which.
    // With a `budget`, its text and every element are charged to it as
    // they are read, and a list that spends it is refused.
    static std::optional<QVariant> read(QByteArrayView bytes, int maximumDepth, int64_t maximumValues,
                                        int64_t maximumSize, QString *refusal, vl::mp4::CostBudget *budget = nullptr);
};
