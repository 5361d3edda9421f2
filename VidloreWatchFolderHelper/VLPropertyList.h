#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// XML property lists whose root is an array of strings (the snapshot files)
// or a dictionary of strings (the snapshot's file states), through libplist.
class VLPropertyList {
public:
    // False when the file cannot be read or is not an array of strings. A
    // string holding a NUL ends there.
    static bool readStringArray(const QString &path, QStringList *strings);
    static bool stringArrayFromData(const QByteArray &data, QStringList *strings);
    // Replaces the file as a whole; false with `error` on failure.
    static bool writeStringArray(const QString &path, const QStringList &strings, QString *error = nullptr);
    // False when the file cannot be read or is not a dictionary of strings.
    static bool readStringDictionary(const QString &path, QMap<QString, QString> *strings);
    static bool stringDictionaryFromData(const QByteArray &data, QMap<QString, QString> *strings);
    static bool writeStringDictionary(const QString &path, const QMap<QString, QString> &strings,
                                      QString *error = nullptr);
    // True when XML 1.0 can carry the text unchanged.
    static bool canStore(const QString &text);
};
