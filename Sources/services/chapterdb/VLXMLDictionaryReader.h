#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

// Reads XML into nested dictionaries: an element becomes a dictionary holding
// its attributes under their names, its text under "text" (when it has any
// besides white space) and its child elements under their names; an element
// name that occurs more than once under one parent holds a list of them.
// Names are local names, so a document in a default namespace reads like one
// without. The answer holds the root element under its name.
class VLXMLDictionaryReader {
public:
    // Nesting deeper than this is refused (the replies nest a few levels).
    static constexpr int MaximumDepth = 64;

    // nullopt, with `error` set, when the data is not well-formed XML.
    static std::optional<QVariantMap> dictionaryWithData(const QByteArray &data, QString *error = nullptr);
};
