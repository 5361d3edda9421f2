/*
 * Scans a document's prolog for entity declarations and stops at the root element, giving a reason
 * for refusal or an empty string.
 */
#include "VLUntrustedXML.h"

#include <QXmlStreamReader>

QString VLUntrustedXML::refusal(QByteArrayView document)
{
    // The reader uses the caller's bytes without a copy, so they must stay unchanged during the
    // call.
    QXmlStreamReader reader(QByteArray::fromRawData(document.data(), document.size()));
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            if (declaresEntities(reader))
                return entitiesRefusal();
            break;
        // Entities are declared before the root element only; damage is
        // for the caller's own reader to report.
        case QXmlStreamReader::StartElement:
        case QXmlStreamReader::Invalid: return {};
        default: break;
        }
    }
    return {};
}

bool VLUntrustedXML::declaresEntities(const QXmlStreamReader &reader)
{
    // Either sign is enough: a declaration the reader parsed, or the literal text in the document
    // type.
    return !reader.entityDeclarations().isEmpty() || reader.text().contains(u"<!ENTITY");
}

QString VLUntrustedXML::entitiesRefusal()
{
    return QStringLiteral("it declares entities in its document type");
}
