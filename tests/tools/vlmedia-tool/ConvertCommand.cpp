// convert --preset ID [--chapters FILE] [--optimize] IN... OUT: runs a job the
// way the application's processing does. The job's tag record is the movie's,
// its chapters the movie's or the given file's, its destination OUT. Progress
// goes to standard error while it runs; the result is printed as JSON:
// {"preset" (applied), "status", "destination", "fellBack", "warnings",
// "error", "code"}. A movie that cannot be converted (no video track) falls
// back to an in-place update of IN, which is said on standard error.
#include "ToolCommand.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/platform/VLProgress.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

int convertCommand(const QStringList &arguments)
{
    QString presetIdentifier, chaptersPath;
    bool optimize = false;
    QStringList paths;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--preset") && i + 1 < arguments.size())
            presetIdentifier = arguments[++i];
        else if (argument == QLatin1String("--chapters") && i + 1 < arguments.size())
            chaptersPath = arguments[++i];
        else if (argument == QLatin1String("--optimize"))
            optimize = true;
        else
            paths << argument;
    }
    if (presetIdentifier.isEmpty() || paths.size() < 2)
        return ToolCommand::fail(QStringLiteral("convert --preset ID [--chapters FILE] [--optimize] IN... OUT"));
    const QString output = paths.takeLast();
    if (paths.contains(output))
        return ToolCommand::fail(QStringLiteral("the output must not be one of the inputs"));

    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    VLError error;
    const auto movie = VLMovie::initWithURLs(urls, &error);
    if (!movie)
        return ToolCommand::fail(error.description());
    const auto job = VLJob::initWithMovie(movie, std::make_shared<VLPreset>(presetIdentifier));
    const QString applied = job->preset() ? job->preset()->identifier() : QString();
    const bool fellBack = applied != presetIdentifier && ToolCommand::isUpdatePreset(applied);
    job->setMetadata(movie->metadata());
    auto chapters = movie->chapters() ? movie->chapters() : std::make_shared<VLChapterTrack>();
    if (!chaptersPath.isEmpty()) {
        auto imported = std::make_shared<VLChapterTrack>();
        imported->setTrackID(chapters->trackID());
        imported->setOriginalChapters(chapters->originalChapters());
        if (!imported->importChaptersFromURL(chaptersPath, &error))
            return ToolCommand::fail(QStringLiteral("cannot read chapters from %1: %2").arg(chaptersPath, error.localizedDescription()));
        chapters = imported;
    }
    job->setChapters(chapters);
    job->setDestination(QUrl::fromLocalFile(output));
    job->setOptimize(optimize);

    if (!job->start(&error)) {
        job->waitUntilFinished();
    } else {
        // Progress is reported every 200 ms; the end of the job ends the wait
        // at once, so the command takes no longer than the job.
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::thread waiter([&] {
            job->waitUntilFinished();
            std::lock_guard lock(mutex);
            done = true;
            finished.notify_one();
        });
        double reported = -1;
        bool ended = false;
        while (!ended) {
            {
                std::unique_lock lock(mutex);
                ended = finished.wait_for(lock, std::chrono::milliseconds(200), [&] { return done; });
            }
            const double fraction = job->progress() ? job->progress()->fractionCompleted() : 0;
            if (fraction - reported >= 0.01) {
                fprintf(stderr, "progress %.2f status %lld\n", fraction, static_cast<long long>(job->status()));
                reported = fraction;
            }
        }
        waiter.join();
    }
    if (fellBack) {
        const QString in = paths.join(QLatin1String(", "));
        const QString outcome = job->status() == VLJobStatusFinished ? QStringLiteral("updated %1 in place").arg(in)
                                                                     : QStringLiteral("failed to update %1").arg(in);
        ToolCommand::note(QStringLiteral("%1 cannot be converted (%2); the job fell back to %3 and %4; %5 was not written")
                              .arg(in,
                                   movie->hasProtectedContent() ? QStringLiteral("it holds protected content")
                                                                : QStringLiteral("it has no video track"),
                                   applied, outcome, output));
    }
    return ToolCommand::printJobResult(job, applied, fellBack);
}

const ToolCommand::Registration convertRegistration("convert", "--preset ID [--chapters FILE] [--optimize] IN... OUT",
                                             convertCommand);

} // namespace
