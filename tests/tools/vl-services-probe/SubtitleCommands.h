#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

// The subtitle service's probe commands:
//   subtitle-search LANG (--hash H --size N | --imdb ID | --query Q)
//     -> {"results":[...]} with the result model's property names
//   subtitle-download LANG <the same keys>
//     -> {"file":path} of the first result's download (null without results)
//   subtitles MOVIEFILE LANG [--imdb ID]
//     -> {"subtitleFound":b,"tracks":[...]}: the download operation on the
//        opened movie, and the job's tracks after it
// A service failure gives {"error":text} besides.
namespace SubtitleCommands {
bool handles(const QString &command);
QString usage();
// The work of the command, writing into `output`; empty with `error` set on bad arguments.
std::function<void()> prepare(const QString &command, QStringList arguments, QJsonObject &output, QString *error);
} // namespace SubtitleCommands
