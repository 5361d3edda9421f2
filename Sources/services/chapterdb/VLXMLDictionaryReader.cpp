/*
 * Walks the XML token by token and keeps the open elements on a stack. A start tag pushes an
 * element with its attributes, character data is added to the topmost one, and an end tag pops it
 * and files its dictionary under its parent, or in the answer when it was the root. For example, a
 * chapterInfo element with lang="en" and a child title holding "A" reads as {chapterInfo: {lang:
 * "en", title: {text: "A"}}}. Any reader error discards everything read so far.
 */
#include "services/chapterdb/VLXMLDictionaryReader.h"

#include <VLMedia/platform/VLUntrustedXML.h>

#include <QVariantList>
#include <QXmlStreamReader>

namespace {

struct Element {
    QString name;
    QVariantMap dictionary;
    QString text;
};

// A name met a second time turns the entry into a list.
void insertChild(QVariantMap &parent, const QString &name, const QVariantMap &child)
{
    auto found = parent.find(name);
    if (found == parent.end()) {
        parent.insert(name, child);
        return;
    }
    // Three siblings of one name go through all the forms: the first is stored as a plain
    // dictionary, the second makes a list of two, the third is appended here. Readers of the
    // result must therefore expect either form.
    if (found->typeId() == QMetaType::QVariantList) {
        // Appended in place: a copy of the list per sibling would make a
        // reply of n siblings cost n^2.
        static_cast<QVariantList *>(found->data())->append(child);
    } else {
        *found = QVariantList{*found, child};
    }
}

// Empty text counts as blank, so an element without text gets no "text" entry.
bool isBlank(const QString &text)
{
    for (QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

} // namespace

std::optional<QVariantMap> VLXMLDictionaryReader::dictionaryWithData(const QByteArray &data, QString *error)
{
    QXmlStreamReader reader(data);
    QList<Element> stack;
    QVariantMap root;
    bool hasRoot = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (stack.size() >= MaximumDepth) {
                // raiseError() makes atEnd() true, so the loop stops before the end tag of this
                // element, which was never pushed. With 64 elements open, the 65th is refused.
                reader.raiseError(QStringLiteral("Elements nest deeper than %1 levels").arg(MaximumDepth));
                break;
            }
            Element element;
            element.name = reader.name().toString();
            for (const QXmlStreamAttribute &attribute : reader.attributes())
                element.dictionary.insert(attribute.name().toString(), attribute.value().toString());
            stack.append(element);
            break;
        }
        case QXmlStreamReader::Characters:
            // Text arrives in pieces, split by child elements for instance, and is joined: "x", a
            // child, then "y" gives "xy".
            if (!stack.isEmpty())
                stack.last().text.append(reader.text());
            break;
        case QXmlStreamReader::EndElement: {
            // The reader reports an error for an unmatched end tag instead of this token, so the
            // stack is not empty here.
            Element element = stack.takeLast();
            if (!isBlank(element.text))
                element.dictionary.insert(QStringLiteral("text"), element.text);
            if (stack.isEmpty()) {
                root.insert(element.name, element.dictionary);
                hasRoot = true;
            } else {
                insertChild(stack.last().dictionary, element.name, element.dictionary);
            }
            break;
        }
        case QXmlStreamReader::DTD:
            if (VLUntrustedXML::declaresEntities(reader))
                reader.raiseError(VLUntrustedXML::entitiesRefusal());
            break;
        default:
            break;
        }
    }
    // An error after the root was closed, such as a second root element, still refuses the
    // document.
    if (reader.hasError() || !hasRoot) {
        if (error)
            *error = reader.hasError() ? QStringLiteral("%1 (line %2, column %3)")
                                             .arg(reader.errorString())
                                             .arg(reader.lineNumber())
                                             .arg(reader.columnNumber())
                                       : QStringLiteral("The document has no root element");
        return std::nullopt;
    }
    return root;
}
