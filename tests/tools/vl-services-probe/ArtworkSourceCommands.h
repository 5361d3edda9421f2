#pragma once

#include <VLMedia/VLMetaData.h>

#include <QJsonObject>
#include <QStringList>

#include <functional>
#include <memory>

// The probe's artwork sources: "store" (the store catalogue), "tv-app" (the
// TV-app catalogue) and "square-art" (the cloud database's square artwork).
//   source NAME RECORD.json   runs the source on the record:
//                             {"metadataFound":null,"record":{...}} (these
//                             sources identify nothing)
//   search store TERM [--kind movie|tv-show|music-video]
//   search tv-app TERM [--kind movie|tv-show]
//   search square-art TVDBID [--season N [--episode N]]
//                             {"results":[...]} with the service's own fields
namespace ArtworkSourceCommands {
bool handles(const QString &sourceName);
// The work of the command, writing into `output`; empty and `error` set on bad input.
std::function<void()> sourceWork(const QString &sourceName, const std::shared_ptr<VLMetaData> &record,
                                 QJsonObject &output, QString *error);
// `arguments` are those after "search": the name, the term and the options.
std::function<void()> searchWork(QStringList arguments, QJsonObject &output, QString *error);
} // namespace ArtworkSourceCommands
