#pragma once

// Property lists made by the tests, object by object: binary lists whose
// objects refer to each other (nested deep, or sharing one object many times
// over), XML lists nested deep, and XML documents whose document type
// declares an entity they use over and over, in any encoding.
#include <QByteArray>
#include <QList>
#include <QStringEncoder>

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

// {key: [entry, entry, ...]}: an array of `references` references to one
// entry, a text of `textSize` letters or, as a person of the cast and crew
// item, {"name": that text}: a kilobyte text referred to a million times
// stands for a gigabyte in a megabyte of references.
inline QByteArray sharedBinaryPropertyList(const QByteArray &key, uint32_t references, int textSize, bool asPerson)
{
    const QByteArray text = QByteArray(textSize, 'a');
    QList<QByteArray> objects{plistDictionary({1}, {2}, 1), plistASCII(key), plistArray(QList<uint64_t>(references, 3), 1)};
    if (asPerson)
        objects << plistDictionary({4}, {5}, 1) << plistASCII("name") << plistASCII(text);
    else
        objects << plistASCII(text);
    return binaryPropertyList(objects, 1);
}

// A UTF-8 document whose document type (of `root`) declares the entity "e"
// of 4,096 letters, used `uses` times between `opening` and `closing`.
inline QByteArray entityXMLDocument(const QByteArray &root, const QByteArray &opening, const QByteArray &closing, int uses)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE " + root + " [\n<!ENTITY e \"" + QByteArray(4096, 'a')
        + "\">\n]>\n" + opening + QByteArray("&e;").repeated(uses) + closing + "\n";
}

// A cast and crew list whose one name uses the entity `uses` times.
inline QByteArray entityXMLPropertyList(int uses)
{
    return entityXMLDocument("plist", "<plist version=\"1.0\"><dict><key>cast</key><array><dict><key>name</key><string>",
                             "</string></dict></array></dict></plist>", uses);
}

// The UTF-8 `document` in `encoding` (its declaration saying so), with or
// without a byte-order mark.
inline QByteArray encodedXMLDocument(QByteArray document, QStringConverter::Encoding encoding, bool byteOrderMark)
{
    const char *name = encoding == QStringConverter::Utf8 ? "UTF-8"
                       : encoding == QStringConverter::Utf16LE || encoding == QStringConverter::Utf16BE ? "UTF-16"
                                                                                                        : "UTF-32";
    document.replace("encoding=\"UTF-8\"", QByteArray("encoding=\"") + name + "\"");
    QStringEncoder encoder(encoding, byteOrderMark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return encoder.encode(QString::fromUtf8(document));
}

} // namespace vltest
