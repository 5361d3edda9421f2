#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The probe's reply command, for the parse-cost bench:
//   read-reply KIND FILE  -> {"entries":n,"parseSeconds":s} or {"error":...}
// reads FILE as the clients read a reply of KIND: "chapter-db" (the chapter
// database's sets, through the XML-to-dictionary reader), "xml-rpc" (the
// subtitle service's search, through the XML-RPC decoder and the model
// mapper) or "json" (a movie of the movie database, through the model
// mapper). "entries" counts the chapters, subtitles or cast members read.
namespace ReplyCommands {
bool handles(const QString &command);
// The output; false, with `error` set, for bad arguments or a reply refused.
bool run(const QStringList &arguments, QJsonObject &output, QString *error);
} // namespace ReplyCommands
