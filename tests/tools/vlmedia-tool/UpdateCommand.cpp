// update --preset ID [--title T] [--chapters F] [--attach SUB] [--remove-track ID]
//        [--optimize] [--journal J] FILE [DEST]: updates an MP4 file in place as the
// application's processing does. ID is one of the two update presets; the
// tag record is the file's with the new title, the chapters the file's or
// those read from F; SUB files are attached (repeatable) and the tracks with
// these MP4 track IDs removed (repeatable). DEST is the new location for the
// renaming preset. With J, the temporaries (an optimised copy written back
// among them) are recorded in the journal J as the application records them,
// a write-back's record sealed with the key kept beside J (made there first).
// A file the plan cannot update falls back to a conversion,
// which is reported and only run when DEST is given, never onto FILE itself.
// Prints {"preset", "status", "destination", "fellBack", "error", "code"}.
#include "ToolCommand.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/files/VLWriteBackTrust.h>
#include <VLMedia/VLTrack.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

namespace {

const char *const updateUsage =
    "--preset ID [--title T] [--chapters F] [--attach SUB] [--remove-track ID] [--optimize] [--journal J] FILE [DEST]";

bool isSameLocation(const QString &a, const QString &b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    if (first.exists() && second.exists())
        return first.canonicalFilePath() == second.canonicalFilePath();
    return first.absoluteFilePath() == second.absoluteFilePath();
}

int updateCommand(const QStringList &arguments)
{
    QString presetIdentifier, chaptersPath, title;
    bool hasTitle = false;
    bool optimize = false;
    QList<QUrl> attachments;
    QList<int> removedTrackIDs;
    QStringList paths;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == QLatin1String("--preset") && hasValue) {
            presetIdentifier = arguments[++i];
        } else if (argument == QLatin1String("--title") && hasValue) {
            title = arguments[++i];
            hasTitle = true;
        } else if (argument == QLatin1String("--chapters") && hasValue) {
            chaptersPath = arguments[++i];
        } else if (argument == QLatin1String("--attach") && hasValue) {
            attachments.append(QUrl::fromLocalFile(QFileInfo(arguments[++i]).absoluteFilePath()));
        } else if (argument == QLatin1String("--remove-track") && hasValue) {
            bool ok = false;
            removedTrackIDs.append(arguments[++i].toInt(&ok));
            if (!ok)
                return ToolCommand::fail(QStringLiteral("--remove-track takes a track ID"));
        } else if (argument == QLatin1String("--optimize")) {
            optimize = true;
        } else if (argument == QLatin1String("--journal") && hasValue) {
            // The key that seals its write-backs is kept beside it, as in the application's state folder.
            const QFileInfo journal(arguments[++i]);
            VLTemporaryFileJournal::setShared(std::make_shared<VLTemporaryFileJournal>(
                journal.absoluteFilePath(), VLWriteBackTrust::inFolder(journal.absolutePath())));
        } else {
            paths << argument;
        }
    }
    if (!ToolCommand::isUpdatePreset(presetIdentifier) || paths.isEmpty() || paths.size() > 2)
        return ToolCommand::fail(QStringLiteral("update ") + QString::fromLatin1(updateUsage));
    const QString input = QFileInfo(paths[0]).absoluteFilePath();
    const QString output = paths.size() > 1 ? QFileInfo(paths[1]).absoluteFilePath() : QString();
    if (!output.isEmpty() && isSameLocation(input, output))
        return ToolCommand::fail(QStringLiteral("DEST must not be FILE"));

    VLError error;
    const auto movie = VLMovie::initWithURL(QUrl::fromLocalFile(input), &error);
    if (!movie)
        return ToolCommand::fail(error.description());
    const auto job = VLJob::initWithMovie(movie, std::make_shared<VLPreset>(presetIdentifier));
    const QString applied = job->preset() ? job->preset()->identifier() : QString();
    const bool fellBack = !ToolCommand::isUpdatePreset(applied);
    if (fellBack) {
        // Only MP4 and M4V files are updated in place, and only when intact.
        const QString reason = !movie->error().isNull() ? movie->error().localizedDescription()
                                                        : QStringLiteral("only intact .mp4 and .m4v files are updated in place");
        ToolCommand::note(QStringLiteral("%1 cannot be updated in place (%2); the plan fell back to a conversion (%3)%4")
                              .arg(input, reason, applied,
                                   output.isEmpty() ? QStringLiteral(", which needs DEST: nothing was written")
                                                    : QStringLiteral(" into %1").arg(output)));
        if (output.isEmpty()) {
            ToolCommand::print(QJsonObject{{QStringLiteral("preset"), applied},
                                           {QStringLiteral("status"), qint64(job->status())},
                                           {QStringLiteral("fellBack"), true}});
            return 1;
        }
    } else if (applied == QLatin1String(VLPresetUpdateRename) && output.isEmpty()) {
        return ToolCommand::fail(QStringLiteral("the renaming preset needs DEST"));
    }

    const std::shared_ptr<VLMetaData> metadata = movie->metadata() ? movie->metadata()->copy() : std::make_shared<VLMetaData>();
    if (hasTitle)
        metadata->setValue(QStringLiteral("name"), title);
    job->setMetadata(metadata);

    auto chapters = movie->chapters() ? movie->chapters() : std::make_shared<VLChapterTrack>();
    if (!chaptersPath.isEmpty()) {
        auto imported = std::make_shared<VLChapterTrack>();
        imported->setTrackID(chapters->trackID());
        imported->setOriginalChapters(chapters->chapters());
        // An empty chapter file stands for "no chapters".
        if (QFileInfo(chaptersPath).size() > 0 && !imported->importChaptersFromURL(chaptersPath, &error))
            return ToolCommand::fail(QStringLiteral("cannot read chapters from %1: %2").arg(chaptersPath, error.localizedDescription()));
        chapters = imported;
    }
    job->setChapters(chapters);

    for (int trackID : std::as_const(removedTrackIDs)) {
        std::shared_ptr<VLTrackJob> removed;
        for (const auto &trackJob : job->tracks()) {
            if (trackJob->source() && trackJob->source()->trackID() == trackID)
                removed = trackJob;
        }
        if (!removed)
            return ToolCommand::fail(QStringLiteral("no track with ID %1 in the plan").arg(trackID));
        job->removeTrackJob(removed);
    }
    if (!attachments.isEmpty()) {
        // A subtitle file that cannot be read (its budget, its size, no
        // subtitles in it) fails the update before anything is written.
        QList<VLJob::RefusedFile> refused;
        const QList<std::shared_ptr<VLMovie>> subtitles = VLJob::readSubtitleFiles(attachments, &refused);
        if (!refused.isEmpty())
            return ToolCommand::fail(QStringLiteral("cannot attach %1: %2")
                                         .arg(refused.first().url.toLocalFile(), refused.first().reason));
        job->attachSubtitleTracks(subtitles);
    }
    job->setOptimize(optimize);
    job->setDestination(QUrl::fromLocalFile(output.isEmpty() ? input : output));

    job->start(&error);
    job->waitUntilFinished();

    return ToolCommand::printJobResult(job, applied, fellBack);
}

const ToolCommand::Registration updateRegistration("update", updateUsage, updateCommand);

} // namespace
