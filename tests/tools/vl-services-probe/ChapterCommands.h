#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

// The probe's chapter commands:
//   chapter-search TITLE        -> {"sets":[{"chapterSetId","title",...,"chapters":[{"time","title"}]}]}
//   chapters RECORD.json MOVIEFILE -> {"chaptersFound":b,"chapters":[{"time","title"}]}
// The second opens the movie as a video with the record as its metadata and
// runs the chapter lookup on it. A failed search adds "error" to the output.
namespace ChapterCommands {
bool handles(const QString &command);
// The work to run off the main thread, writing into `output`; empty, with
// `error` set, for bad arguments.
std::function<void()> work(const QString &command, const QStringList &arguments, QJsonObject &output, QString *error);
} // namespace ChapterCommands
