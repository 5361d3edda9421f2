/*
 * Supplies what the chapter service tests share: settings that lead to a local server, and replies
 * written as the service would write them. A test keeps a ChapterDbSettings alive while it makes
 * requests and hands the server bytes built from ChapterSetXML values. A search reply nests the
 * sets under one root that declares the namespace, while a fetch reply is a single set that
 * declares it itself.
 */
#pragma once

#include "../ServicesTestSupport.h"

#include "services/VLServiceSettings.h"

#include <VLMedia/platform/VLSettings.h>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace vltest {

inline const QString TestChapterDbKey = QStringLiteral("K7Q2ZX9P4M1B8N3V6C5T");

// Points the chapter database at the local server ("/chapters/") with the
// test key; undone when destroyed.
class ChapterDbSettings {
public:
    explicit ChapterDbSettings(const VLTestHTTPServer &server)
    {
        VLServiceSettings::setValue(VLServiceSettings::ChapterDb, "BaseURL",
                                    server.url(QStringLiteral("/chapters/")).toString());
        VLServiceSettings::setValue(VLServiceSettings::ChapterDb, "ApiKey", TestChapterDbKey);
        VLSettings::applicationSettings()->setValue(QStringLiteral("Services/TransferTimeout"), 5);
    }
    // Removes the whole Services group, so a value a test sets there itself, such as a longer
    // transfer time limit, goes too.
    ~ChapterDbSettings() { VLSettings::applicationSettings()->remove(QStringLiteral("Services")); }
};

// One "chapterInfo" element as the service writes it (default namespace,
// attributes on the root, texts in child elements).
struct ChapterSetXML {
    qint64 id = 0;
    QString title;
    QList<QPair<QString, QString>> chapters; // (time, name)
    int confirmations = 0;

    QByteArray element(bool withNamespace = true) const
    {
        QString chapterElements;
        // Escaping covers the double quote as well, so a name cannot end its attribute early; the
        // time is inserted as it stands.
        for (const auto &[time, name] : chapters)
            chapterElements += QStringLiteral("<chapter time=\"%1\" name=\"%2\"/>").arg(time, name.toHtmlEscaped());
        // Each arg call fills the lowest marker left, so the calls must keep the order %1 to %5. A
        // title must not contain text such as %4, which the next call would fill in.
        return QStringLiteral(R"(<chapterInfo %1xml:lang="en" version="2" extractor="ChapterGrabber" client="ChapterGrabber 5.4" confirmations="%2">
  <title>%3</title>
  <ref><chapterSetId>%4</chapterSetId></ref>
  <source><name>DISC</name><type>DVD</type><hash>ABC</hash><fps>23.976</fps><duration>01:56:43.120</duration></source>
  <chapters>%5</chapters>
  <createdBy>someone</createdBy><createdDate>2009-02-01T20:11:03Z</createdDate>
</chapterInfo>)")
            .arg(withNamespace ? QStringLiteral("xmlns=\"http://jvance.com/2008/ChapterGrabber\" ") : QString())
            .arg(confirmations)
            .arg(title.toHtmlEscaped())
            .arg(id)
            .arg(chapterElements)
            .toUtf8();
    }
};

inline QByteArray searchReply(const QList<ChapterSetXML> &sets)
{
    QByteArray body = R"(<?xml version="1.0" encoding="utf-8"?><results xmlns="http://jvance.com/2008/ChapterGrabber">)";
    for (const ChapterSetXML &set : sets)
        body += set.element(false);
    return body + "</results>";
}

inline QByteArray fetchReply(const ChapterSetXML &set)
{
    return R"(<?xml version="1.0" encoding="utf-8"?>)" + set.element();
}

} // namespace vltest
