#pragma once

// Property lists made by the tests, object by object: binary lists whose
// objects refer to each other (nested deep, or sharing one object many times
// over), and XML lists nested deep.
#include <QByteArray>
#include <QList>

#include <cstdint>

namespace vltest {

// A reference of `size` bytes to object `index`.
inline QByteArray plistReference(uint64_t index, int size)
{
    QByteArray bytes;
    for (int i = size - 1; i >= 0; --i)
        bytes.append(char(index >> (8 * i)));
    return bytes;
}

// A marker with its count: in its low nibble below 15, else as an integer after it.
inline QByteArray plistMarker(uint8_t type, uint32_t count)
{
    if (count < 15)
        return QByteArray(1, char(type << 4 | count));
    return QByteArray(1, char(type << 4 | 0xF)) + QByteArray(1, char(0x12)) + plistReference(count, 4);
}

inline QByteArray plistASCII(const QByteArray &text)
{
    return plistMarker(0x5, uint32_t(text.size())) + text;
}

inline QByteArray plistArray(const QList<uint64_t> &elements, int referenceSize)
{
    QByteArray bytes = plistMarker(0xA, uint32_t(elements.size()));
    for (const uint64_t element : elements)
        bytes += plistReference(element, referenceSize);
    return bytes;
}

inline QByteArray plistDictionary(const QList<uint64_t> &keys, const QList<uint64_t> &values, int referenceSize)
{
    QByteArray bytes = plistMarker(0xD, uint32_t(keys.size()));
    for (const uint64_t key : keys)
        bytes += plistReference(key, referenceSize);
    for (const uint64_t value : values)
        bytes += plistReference(value, referenceSize);
    return bytes;
}

// The binary list of `objects` (each its marker and payload), the first on top.
inline QByteArray binaryPropertyList(const QList<QByteArray> &objects, int referenceSize)
{
    QByteArray bytes("bplist00");
    QList<uint64_t> offsets;
    for (const QByteArray &object : objects) {
        offsets.append(uint64_t(bytes.size()));
        bytes += object;
    }
    const uint64_t table = uint64_t(bytes.size());
    for (const uint64_t offset : offsets)
        bytes += plistReference(offset, 4);
    bytes += QByteArray(6, '\0') + char(4) + char(referenceSize);
    bytes += plistReference(uint64_t(objects.size()), 8) + plistReference(0, 8) + plistReference(table, 8);
    return bytes;
}

// {key: [[[... ""]]]}: `levels` arrays, each holding the next one `branches`
// times (the same object), the last an empty text. With two branches, 30
// levels stand for 2^30 texts in a few hundred bytes.
inline QByteArray nestedBinaryPropertyList(const QByteArray &key, int levels, int branches)
{
    const int referenceSize = levels + 3 < 256 ? 1 : levels + 3 < 65536 ? 2 : 4;
    QList<QByteArray> objects{plistDictionary({1}, {2}, referenceSize), plistASCII(key)};
    for (int level = 0; level < levels; ++level)
        objects.append(plistArray(QList<uint64_t>(branches, uint64_t(objects.size() + 1)), referenceSize));
    objects.append(plistASCII({}));
    return binaryPropertyList(objects, referenceSize);
}

// The same nesting as XML (one branch).
inline QByteArray nestedXMLPropertyList(const QByteArray &key, int levels)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>" + key + "</key>"
           + QByteArray("<array>").repeated(levels) + "<string/>" + QByteArray("</array>").repeated(levels)
           + "</dict></plist>\n";
}

} // namespace vltest
