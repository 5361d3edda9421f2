/*
 * Checks the arguments of the subtitle commands at once and packs the slow part into a function
 * for a worker thread. That function writes into the caller's output object by reference, so the
 * object has to outlive it. Searches and downloads go through the client's callback interface,
 * which a small helper turns into blocking calls, and a download feeds the first search result
 * into a second call. The command on a movie file instead opens the video, waits for its loading,
 * runs the subtitle operation and lists the job's tracks.
 */
#include "SubtitleCommands.h"

#include "ProbeArguments.h"

#include "core/video/VLSubtitleSourceOperation.h"
#include "core/video/VLVideo.h"
#include "services/opensubtitles/VLOpenSubtitlesClient.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/VLTrackJob.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QThread>

#include <future>

namespace {

using Subtitles = QList<VLOpenSubtitlesSubtitleInfo>;

// After readSearchKeys() one way of searching is filled in: hash and size, the id, or the query.
// The size is optional so that a given 0 differs from no size.
struct SearchKeys {
    QString language;
    QString hash;
    std::optional<quint64> size;
    QString imdbId;
    QString query;
};

// Works on its own copy of the arguments: each takeOption() removes a name with its value, and
// what is left has to be the language alone. An unknown option, or one at the end without a value,
// stays in the list and so fails the count.
std::optional<SearchKeys> readSearchKeys(QStringList arguments, QString *error)
{
    SearchKeys keys;
    keys.hash = takeOption(arguments, QStringLiteral("--hash"));
    const QString size = takeOption(arguments, QStringLiteral("--size"));
    keys.imdbId = takeOption(arguments, QStringLiteral("--imdb"));
    keys.query = takeOption(arguments, QStringLiteral("--query"));
    if (arguments.size() != 1) {
        *error = QStringLiteral("a subtitle search takes a language and --hash H --size N, --imdb ID or --query Q");
        return std::nullopt;
    }
    keys.language = arguments.first();
    if (!size.isEmpty()) {
        bool ok = false;
        keys.size = size.toULongLong(&ok);
        if (!ok) {
            *error = QStringLiteral("bad size %1").arg(size);
            return std::nullopt;
        }
    }
    // Hash and size count together as one way of searching. "--hash H --size N" gives 1 + 0 + 0
    // and passes; adding "--imdb ID" gives 2, and no key at all gives 0, both refused.
    const bool byHash = !keys.hash.isEmpty() || keys.size;
    if (int(byHash) + int(!keys.imdbId.isEmpty()) + int(!keys.query.isEmpty()) != 1) {
        *error = QStringLiteral("give one of --hash H --size N, --imdb ID or --query Q");
        return std::nullopt;
    }
    return keys;
}

// A filled `value` means success; `error` has a meaning only when `value` is empty.
template <class Value>
struct Outcome {
    std::optional<Value> value;
    VLError error;
};

// Runs one client call on this (worker) thread and waits for its end.
template <class Value, class Call>
Outcome<Value> await(Call call)
{
    // Both callbacks share the promise, since it cannot be copied and the client may keep a
    // callback after this function has returned. A promise takes one value and throws on a second,
    // so the exchange lets only the first callback through. The wait has no time limit of its own;
    // the program's timeout covers it.
    auto promise = std::make_shared<std::promise<Outcome<Value>>>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    call([promise, ended](const Value &value) {
             if (!ended->exchange(true))
                 promise->set_value({value, {}});
         },
         [promise, ended](const VLError &error) {
             if (!ended->exchange(true))
                 promise->set_value({std::nullopt, error});
         });
    return promise->get_future().get();
}

Outcome<Subtitles> search(const SearchKeys &keys)
{
    const auto client = VLOpenSubtitlesClient::sharedClient();
    return await<Subtitles>([&](auto success, auto failure) {
        client->searchSubtitles(keys.language, keys.hash, keys.size, keys.imdbId, keys.query, std::nullopt,
                                std::nullopt, {}, success, failure);
    });
}

// A track of the job: the destination's kind, format and language, and the
// file its source comes from.
QJsonObject trackJson(const std::shared_ptr<VLTrackJob> &trackJob)
{
    // Indexed by the number of the media type, so the order must follow that enumeration and hold
    // a name for each of its values.
    static const char *const kinds[] = {"none", "video", "audio", "subtitle"};
    const std::shared_ptr<VLTrack> track = trackJob->destination();
    QJsonObject object{{QStringLiteral("kind"), QLatin1String(kinds[int(track->mediaType())])},
                       {QStringLiteral("format"), track->format()},
                       {QStringLiteral("language"), track->language()}};
    const std::shared_ptr<VLTrack> sourceTrack = trackJob->source();
    // "source" is left out when the track job has no source track or that track belongs to no
    // movie.
    if (const std::shared_ptr<VLMovie> source = sourceTrack ? sourceTrack->source() : nullptr)
        object.insert(QStringLiteral("source"), source->fileURL().toLocalFile());
    return object;
}

} // namespace

namespace SubtitleCommands {

bool handles(const QString &command)
{
    return command == QStringLiteral("subtitle-search") || command == QStringLiteral("subtitle-download") ||
           command == QStringLiteral("subtitles");
}

QString usage()
{
    return QStringLiteral("subtitle-search LANG (--hash H --size N | --imdb ID | --query Q) | subtitle-download LANG "
                          "(same keys) | subtitles MOVIEFILE LANG [--imdb ID]");
}

// Expects a command that handles() accepts: whatever is neither "subtitles" nor "subtitle-search"
// falls through to the download at the end. The returned functions copy the parsed arguments,
// because the locals here are gone when they run.
std::function<void()> prepare(const QString &command, QStringList arguments, QJsonObject &output, QString *error)
{
    if (command == QStringLiteral("subtitles")) {
        const QString imdbId = takeOption(arguments, QStringLiteral("--imdb"));
        if (arguments.size() != 2) {
            *error = QStringLiteral("subtitles takes a movie file and a language");
            return {};
        }
        const QString file = arguments[0];
        const QString language = arguments[1];
        // Must run off the main thread: the loop below sleeps until the video is editable, and
        // loading needs the main event loop to turn meanwhile.
        return [&output, file, language, imdbId] {
            VLError openError;
            const auto video = VLVideo::initWithContentsOfURL(QUrl::fromLocalFile(file), &openError);
            if (!video) {
                output.insert(QStringLiteral("error"), openError.description());
                return;
            }
            // The loading's rules hop to the main thread; the movie is ready after them.
            while (!video->isEditable())
                QThread::msleep(10);
            // Set before the operation is made, so that the video's record already holds the id
            // when the operation starts.
            if (!imdbId.isEmpty())
                video->metaData()->setImdbId(imdbId);
            const auto operation = VLSubtitleSourceOperation::initWithVideo(video, language);
            operation->start();
            QJsonArray tracks;
            for (const auto &trackJob : video->job()->tracks())
                tracks.append(trackJson(trackJob));
            output.insert(QStringLiteral("subtitleFound"), operation->subtitleFound());
            output.insert(QStringLiteral("tracks"), tracks);
        };
    }

    const std::optional<SearchKeys> keys = readSearchKeys(arguments, error);
    if (!keys)
        return {};
    if (command == QStringLiteral("subtitle-search")) {
        return [&output, keys] {
            const Outcome<Subtitles> found = search(*keys);
            QJsonArray results;
            // A failed search counts as an empty list here, so "results" is present in either case
            // and "error" tells a failure from a search that found nothing.
            for (const VLOpenSubtitlesSubtitleInfo &subtitle : found.value.value_or(Subtitles()))
                results.append(QJsonObject::fromVariantMap(subtitle.toVariantMap()));
            output.insert(QStringLiteral("results"), results);
            if (!found.value)
                output.insert(QStringLiteral("error"), found.error.description());
        };
    }
    return [&output, keys] {
        const Outcome<Subtitles> found = search(*keys);
        // Both cases give a null "file"; only a failed search adds "error", while an empty result
        // is a plain answer.
        if (!found.value || found.value->isEmpty()) {
            output.insert(QStringLiteral("file"), QJsonValue::Null);
            if (!found.value)
                output.insert(QStringLiteral("error"), found.error.description());
            return;
        }
        const auto client = VLOpenSubtitlesClient::sharedClient();
        const Outcome<QUrl> downloaded = await<QUrl>([&](auto success, auto failure) {
            // Passing a reference into `found` is enough for the call itself, since await() blocks
            // and `found` lives until the end of this function.
            client->downloadSubtitles(found.value->constFirst(), success, failure);
        });
        output.insert(QStringLiteral("file"), downloaded.value ? QJsonValue(downloaded.value->toLocalFile())
                                                               : QJsonValue(QJsonValue::Null));
        if (!downloaded.value)
            output.insert(QStringLiteral("error"), downloaded.error.description());
    };
}

} // namespace SubtitleCommands
