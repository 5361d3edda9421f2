/*
 * Converts string lists and string maps to and from XML property lists. Reading goes from the
 * file's bytes to a parsed tree and then to a local result, which reaches the caller only if every
 * entry is a string. Writing builds a tree and passes it to writeXML, which replaces the file in
 * one step. The root of each tree is held by a PlistPointer, so every early return frees it.
 */
#include "VLPropertyList.h"

#include <QFile>
#include <QSaveFile>

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// plist_t is a void pointer, hence the owner of void. Freeing a root frees its child nodes too, so
// only roots may be wrapped.
struct PlistDeleter {
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPointer = std::unique_ptr<void, PlistDeleter>;

// A file that cannot be opened and an empty one look alike here; parseXML turns down both.
QByteArray readPropertyListFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The size limit protects the cast to 32 bits: data of 4 GiB and 10 bytes would otherwise be
// parsed as its first 10 bytes. Null means unreadable.
PlistPointer parseXML(const QByteArray &data)
{
    // libplist takes anything that starts like a property list; these files
    // are always XML, so other forms count as unreadable.
    if (data.isEmpty() || !data.trimmed().startsWith("<?xml")
        || data.size() > qsizetype(std::numeric_limits<uint32_t>::max()))
        return nullptr;
    plist_t root = nullptr;
    plist_from_xml(data.constData(), static_cast<uint32_t>(data.size()), &root);
    return PlistPointer(root);
}

QString stringValue(plist_t node)
{
    // Read with its length: a damaged file's string may hold a NUL, on which
    // libplist's copying getter aborts the program. The text ends there.
    uint64_t length = 0;
    // The pointer belongs to the node: it is not freed here, and the text is copied before the
    // tree goes.
    const char *value = plist_get_string_ptr(node, &length);
    if (!value)
        return {};
    const size_t bounded = size_t(std::min<uint64_t>(length, uint64_t(std::numeric_limits<int32_t>::max())));
    // A string of length 5 holding "ab", a NUL and "cd" comes out as "ab".
    return QString::fromUtf8(value, qsizetype(strnlen(value, bounded)));
}

bool writeXML(const QString &path, plist_t root, QString *error)
{
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    if (!xml) {
        if (error)
            *error = QStringLiteral("The property list could not be made");
        return false;
    }
    const QByteArray data(xml, static_cast<qsizetype>(length));
    // Freed as soon as the bytes are copied, so the returns below have nothing to release.
    plist_to_xml_free(xml);

    // QSaveFile writes to a temporary file and puts it in place at commit. A failed open, a short
    // write or a failed commit leaves the previous file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

bool VLPropertyList::readStringArray(const QString &path, QStringList *strings)
{
    return stringArrayFromData(readPropertyListFile(path), strings);
}

// `strings` is assigned only on success; a single item that is not a string refuses the whole
// array and leaves it untouched.
bool VLPropertyList::stringArrayFromData(const QByteArray &data, QStringList *strings)
{
    PlistPointer owner = parseXML(data);
    plist_t root = static_cast<plist_t>(owner.get());
    if (!root || plist_get_node_type(root) != PLIST_ARRAY)
        return false;
    QStringList result;
    const uint32_t count = plist_array_get_size(root);
    for (uint32_t i = 0; i < count; ++i) {
        // The item still belongs to the array and is valid only while `owner` lives.
        plist_t item = plist_array_get_item(root, i);
        if (!item || plist_get_node_type(item) != PLIST_STRING)
            return false;
        result.append(stringValue(item));
    }
    *strings = result;
    return true;
}

bool VLPropertyList::writeStringArray(const QString &path, const QStringList &strings, QString *error)
{
    PlistPointer root(plist_new_array());
    // The array takes over each new node, so freeing the root is enough.
    for (const QString &string : strings)
        plist_array_append_item(static_cast<plist_t>(root.get()), plist_new_string(string.toUtf8().constData()));
    return writeXML(path, static_cast<plist_t>(root.get()), error);
}

bool VLPropertyList::readStringDictionary(const QString &path, QMap<QString, QString> *strings)
{
    return stringDictionaryFromData(readPropertyListFile(path), strings);
}

// Like the array reader, assigns `strings` only when every value is a string.
bool VLPropertyList::stringDictionaryFromData(const QByteArray &data, QMap<QString, QString> *strings)
{
    PlistPointer owner = parseXML(data);
    plist_t root = static_cast<plist_t>(owner.get());
    if (!root || plist_get_node_type(root) != PLIST_DICT)
        return false;
    QMap<QString, QString> result;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(root, &iterator);
    bool valid = true;
    while (iterator) {
        char *key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(root, iterator, &key, &item);
        // libplist signals the end of the dictionary with a null key.
        if (!key)
            break;
        // Only noted here instead of returning at once, so that the key and the iterator, which
        // belong to this function, are still freed.
        if (!item || plist_get_node_type(item) != PLIST_STRING)
            valid = false;
        else
            result.insert(QString::fromUtf8(key), stringValue(item));
        std::free(key);
    }
    std::free(iterator);
    if (!valid)
        return false;
    *strings = result;
    return true;
}

// The dictionary takes over each value node; entries are added in the map's sorted key order.
bool VLPropertyList::writeStringDictionary(const QString &path, const QMap<QString, QString> &strings, QString *error)
{
    PlistPointer root(plist_new_dict());
    for (auto it = strings.cbegin(); it != strings.cend(); ++it)
        plist_dict_set_item(static_cast<plist_t>(root.get()), it.key().toUtf8().constData(),
                            plist_new_string(it.value().toUtf8().constData()));
    return writeXML(path, static_cast<plist_t>(root.get()), error);
}

bool VLPropertyList::canStore(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Control characters (XML would drop or change them), unpaired
        // surrogates and the replacement character, which stands for bytes
        // that were no UTF-8 and so no longer name the file.
        if (u < 0x20 || u == 0x7f || u == 0xfffd || u == 0xfffe || u == 0xffff)
            return false;
    }
    // Surrogates pass the loop one by one; here the pair D83D DE00 is accepted and a lone D83D
    // refused.
    return text.isValidUtf16();
}
