#pragma once

#include <QByteArrayView>
#include <QString>

class QXmlStreamReader;

// XML from outside (property lists, chapter files, the online services'
// replies) may declare entities in its document type, each of which the
// streaming reader expands wherever it is used: a few hundred kilobytes
// referring to one entity over and over cost gigabytes. No document this
// system reads needs one, so a document that declares entities is refused
// before its content is read. Any thread.
class VLUntrustedXML {
public:
    // Why the document is refused ("it declares entities"), or empty. Only
    // the prolog is read: for a reader that never shows its caller the
    // document type (one that reads start elements only).
    static QString refusal(QByteArrayView document);
    // For a reader at a DTD token: whether that document type declares
    // entities (general or parameter ones).
    static bool declaresEntities(const QXmlStreamReader &reader);

    static QString entitiesRefusal();
};
