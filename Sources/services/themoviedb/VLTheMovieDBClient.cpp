/*
 * Sends requests to The Movie Database and turns the JSON replies into models. Each endpoint
 * method builds a path and query and calls GET(), which checks for an API key and hands over to
 * sendAttempt(). That adds the key, and repeats the request when the service answers 429 with a
 * delay. A finished reply goes through objectReply() or resultsReply(), which map it and return a
 * closure that calls the caller's success or failure. The same task stands for the request through
 * all its attempts.
 */
#include "services/themoviedb/VLTheMovieDBClient.h"

#include "services/themoviedb/VLTheMovieDBDiskCache.h"

#include "VLLogger.h"
#include "services/VLServiceSettings.h"
#include "services/http/VLNetworkThread.h"
#include "services/json/VLJSONModelMapper.h"
#include "services/http/VLSharedClient.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTimer>

#include <mutex>

namespace {

// 100 MiB: 100 * 1024 * 1024 bytes.
constexpr qint64 DiskCacheSize = 104857600;

// Shared by the constructor and clearDiskCache(), which must agree on the folder. Empty when the
// platform names no cache location, and both then do without the cache.
QString diskCacheDirectory()
{
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return caches.isEmpty() ? QString() : caches + QStringLiteral("/VLTheMovieDBClient");
}

QString imageLanguages(const QString &language)
{
    // For "de" this gives "de,en,null": the wanted language, English as a fallback, and images
    // that have no language.
    return QStringLiteral("%1,en,null").arg(language);
}

VLServiceError mappingError(const QString &error)
{
    // Carries status 200 because the request itself succeeded; only the body could not be mapped.
    return {VLServiceError::Kind::BadReply, 200, QStringLiteral("The movie database's reply cannot be read: %1").arg(error)};
}

// Maps the reply to one model at once and leaves only the caller's callback to the returned
// closure. `failure` is copied, not moved, because endpoint methods also pass it to forward().
template <class Model>
VLHTTPClient::Success objectReply(VLTheMovieDBClient::ModelSuccess<Model> success,
                                  VLTheMovieDBClient::ModelFailure failure, bool logFailure = false)
{
    return [success = std::move(success), failure, logFailure](const VLURLTaskPtr &,
                                                                const VLHTTPClient::Response &response) -> VLHTTPClient::Answer {
        QString error;
        // A reply that is not a JSON object, such as an array, is given to the mapper as null.
        const QJsonValue json = response.json.isObject() ? QJsonValue(response.json.object()) : QJsonValue();
        if (std::optional<Model> model = VLJSONModelMapper::mapObject<Model>(json, &error))
            return [success, model = std::move(*model)] { success(model); };
        if (logFailure)
            (VLLogError)(QStringLiteral("Error for: %1").arg(QString::fromUtf8(response.json.toJson(QJsonDocument::Compact))));
        return [failure, error] { failure(mappingError(error)); };
    };
}

// Like objectReply(), but maps the array under "results" to a list of models; the other members of
// the reply, such as the page counts, are not passed on.
template <class Model>
VLHTTPClient::Success resultsReply(VLTheMovieDBClient::ModelSuccess<QList<Model>> success,
                                   VLTheMovieDBClient::ModelFailure failure)
{
    return [success = std::move(success), failure](const VLURLTaskPtr &,
                                                   const VLHTTPClient::Response &response) -> VLHTTPClient::Answer {
        QString error;
        const QJsonValue results = response.json.object().value(QStringLiteral("results"));
        if (auto models = VLJSONModelMapper::mapArray<Model>(results, &error))
            return [success, models = std::move(*models)] { success(models); };
        return [failure, error] { failure(mappingError(error)); };
    };
}

// Adapts a failure callback that takes only the error to the client's form, dropping the task.
VLHTTPClient::Failure forward(VLTheMovieDBClient::ModelFailure failure)
{
    return [failure = std::move(failure)](const VLURLTaskPtr &, const VLServiceError &error) { failure(error); };
}

} // namespace

std::shared_ptr<VLTheMovieDBClient> VLTheMovieDBClient::sharedClient()
{
    return VLSharedClient<VLTheMovieDBClient>(VLServiceSettings::TheMovieDB);
}

VLTheMovieDBClient::VLTheMovieDBClient(const QUrl &baseURL)
    : VLHTTPClient(baseURL)
{
    const QString folder = diskCacheDirectory();
    // Passed as a factory, so the base class makes the cache and chooses its parent.
    if (!folder.isEmpty())
        setDiskCache(folder, DiskCacheSize, [](QObject *parent) { return new VLTheMovieDBDiskCache(parent); });
}

void VLTheMovieDBClient::clearDiskCache()
{
    const QString folder = diskCacheDirectory();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    // A separate cache object on the same folder does the clearing, so no client is involved.
    VLTheMovieDBDiskCache cache;
    cache.setCacheDirectory(folder);
    cache.clear();
}

QUrl VLTheMovieDBClient::imagesBaseURL()
{
    return VLServiceSettings::url(VLServiceSettings::TheMovieDB, "ImagesBaseURL");
}

// Reads the leading whole number of a Retry-After value: " 120 " gives 120 and "12abc" gives 12. A
// negative number gives 0, and so does text without leading digits, such as an HTTP date, which
// means a retry without delay.
int VLTheMovieDBClient::retryDelaySeconds(const QByteArray &value)
{
    const QByteArray text = value.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    qint64 seconds = 0;
    // Stops once the value reaches 1000000, so it has at most seven digits and fits an int:
    // "123456789" gives 1234567, still a very long delay.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && seconds < 1000000)
        seconds = seconds * 10 + (text[i++] - '0');
    return negative ? 0 : int(seconds);
}

VLURLTaskPtr VLTheMovieDBClient::GET(const QString &path, const QueryItems &parameters, const Headers &headers,
                                     Success success, Failure failure)
{
    VLURLTaskPtr task = makeTask();
    // A missing key is reported through `failure`, and the caller gets a task to hold as in the
    // normal case.
    if (VLServiceSettings::secret(VLServiceSettings::TheMovieDB, "ApiKey").isEmpty()) {
        failSoon(task,
                 {VLServiceError::Kind::NotConfigured, 0,
                  QStringLiteral("The movie database has no API key (setting Services/TheMovieDB/ApiKey)")},
                 std::move(failure));
        return task;
    }
    sendAttempt(task, path, parameters, headers, success, failure, 1);
    return task;
}

// Sends the request once and decides from the outcome whether to complete the task or to schedule
// the next attempt. `attempt` starts at 1. `parameters` stays without the added key, so a retry
// builds the query afresh instead of adding the key twice.
void VLTheMovieDBClient::sendAttempt(const VLURLTaskPtr &task, const QString &path, const QueryItems &parameters,
                                     const Headers &headers, const Success &success, const Failure &failure,
                                     int attempt)
{
    QueryItems all;
    bool callerHasKey = false;
    // A key given by the caller replaces the configured one; the query never gets both from here.
    for (const auto &item : parameters)
        callerHasKey = callerHasKey || item.first == QStringLiteral("api_key");
    if (!callerHasKey)
        all.append({QStringLiteral("api_key"), VLServiceSettings::secret(VLServiceSettings::TheMovieDB, "ApiKey").reveal()});
    all.append(parameters);
    // Held by the callbacks below, so the client lives on while a reply or a retry is pending,
    // even if its other owners let go. The capture by value also copies the arguments, whose
    // references would not last until the reply.
    std::shared_ptr<VLTheMovieDBClient> self = shared_from_this();
    VLHTTPClient::sendAttempt(task, "GET", urlForPath(path, all), headers, {}, [=](const Attempt &outcome) {
        const QByteArray retryAfter = task->responseHeader("Retry-After");
        // A retry needs both status 429 and a Retry-After header; any other outcome is completed
        // as it is.
        if (outcome.error.kind != VLServiceError::Kind::HTTPStatus || outcome.error.statusCode != 429 ||
            retryAfter.isNull()) {
            complete(task, outcome, success, failure);
            return;
        }
        const int seconds = retryDelaySeconds(retryAfter);
        // The count includes the first request: with a limit of 3, the third 429 would be final. A
        // delay over the maximum is not shortened; the 429 is passed on at once.
        if (attempt >= MaximumAttempts || seconds > MaximumRetryDelaySeconds) {
            complete(task, outcome, success, failure);
            return;
        }
        // Both values go in through one arg() call, so a percent escape in the path is not
        // mistaken for a place marker.
        if (VLLogger::isLogging(VLLoggerFlagVerbose))
            (VLLogVerbose)(QStringLiteral("Retry %1 in %2 seconds: %1").arg(path, QString::fromLatin1(retryAfter)));
        // The outcome to report if the task is cancelled during the wait; it keeps the 429 that
        // caused the wait.
        Attempt cancelled;
        cancelled.error = {VLServiceError::Kind::Cancelled, 429, QStringLiteral("Retry of %1 cancelled").arg(path)};
        // Cancelling the task while the retry waits ends it at once.
        setTaskAbort(task, [self, task, cancelled, success, failure] {
            // No request is running during the wait, so this handler has to complete the task
            // itself.
            self->deliver([task, cancelled, success, failure] { complete(task, cancelled, success, failure); });
        });
        // The timer is started on the network thread because it needs a thread with a running
        // event loop. The delay was checked against the maximum above, before it is turned into
        // milliseconds.
        VLNetworkThread::sharedThread()->run([=] {
            QTimer::singleShot(seconds * 1000, VLNetworkThread::sharedThread()->context(), [=] {
                // The timer still fires after a cancellation, which the abort handler has
                // answered; going on would send a request for a task that has ended.
                if (task->isCancelled() || task->isFinished())
                    return;
                self->sendAttempt(task, path, parameters, headers, success, failure, attempt + 1);
            });
        });
    });
}

// Hands over the raw JSON object without mapping it to a model. A reply that is not an object
// reaches `success` as an empty one.
VLURLTaskPtr VLTheMovieDBClient::config(ModelSuccess<QJsonObject> success, ModelFailure failure)
{
    return GET(QStringLiteral("configuration"), {}, {},
               [success = std::move(success)](const VLURLTaskPtr &, const Response &response) -> Answer {
                   return [success, object = response.json.object()] { success(object); };
               },
               forward(std::move(failure)));
}

VLURLTaskPtr VLTheMovieDBClient::searchMovie(const QString &query, const QString &language, const QDate &releaseDate,
                                             bool includeAdultContent, ModelSuccess<QList<VLTheMovieDBMovie>> success,
                                             ModelFailure failure)
{
    // The Gregorian year, whatever calendar the user reads dates in.
    const QString year = releaseDate.isValid() ? QStringLiteral("%1").arg(releaseDate.year(), 4, 10, QLatin1Char('0')) : QString();
    // Composing the query gives a title the same request whether its accents were typed as one
    // character or two. The year is padded to four digits; without a valid release date it is an
    // empty text.
    const QueryItems parameters = {
        {QStringLiteral("query"), query.normalized(QString::NormalizationForm_C)},
        {QStringLiteral("language"), language},
        {QStringLiteral("include_adult"), includeAdultContent ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("append_to_response"), QStringLiteral("alternative_titles")},
        {QStringLiteral("primary_release_year"), year},
    };
    // `failure` is used for two arguments, so it is copied into both; moving it in one could leave
    // the other empty, as the order of evaluation is not fixed.
    return GET(QStringLiteral("search/movie"), parameters, {},
               resultsReply<VLTheMovieDBMovie>(std::move(success), failure), forward(failure));
}

// Takes no release date, unlike searchMovie(), so shows of every year can match.
VLURLTaskPtr VLTheMovieDBClient::searchTv(const QString &query, const QString &language, bool includeAdultContent,
                                          ModelSuccess<QList<VLTheMovieDBTVShow>> success, ModelFailure failure)
{
    const QueryItems parameters = {
        {QStringLiteral("query"), query.normalized(QString::NormalizationForm_C)},
        {QStringLiteral("language"), language},
        {QStringLiteral("include_adult"), includeAdultContent ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("append_to_response"), QStringLiteral("alternative_titles")},
    };
    return GET(QStringLiteral("search/tv"), parameters, {},
               resultsReply<VLTheMovieDBTVShow>(std::move(success), failure), forward(failure));
}

// Looks up an identifier from another database, which `source` names. Encoding turns a slash in it
// into %2F, so it cannot add a segment to the path. The reply is mapped as one object, not as a
// "results" list.
VLURLTaskPtr VLTheMovieDBClient::findId(const QString &identifier, const QString &source, const QString &language,
                                        ModelSuccess<VLTheMovieDBLookupResult> success, ModelFailure failure)
{
    // The identifier is one path segment, whatever it holds.
    return GET(QStringLiteral("find/%1").arg(QString::fromLatin1(QUrl::toPercentEncoding(identifier))),
               {{QStringLiteral("external_source"), source}, {QStringLiteral("language"), language}}, {},
               objectReply<VLTheMovieDBLookupResult>(std::move(success), failure), forward(failure));
}

// append_to_response brings credits, external identifiers, images and releases in the same reply,
// which saves a request for each.
VLURLTaskPtr VLTheMovieDBClient::movie(quint64 movieId, const QString &language, ModelSuccess<VLTheMovieDBMovie> success,
                                       ModelFailure failure)
{
    const QueryItems parameters = {
        {QStringLiteral("language"), language},
        {QStringLiteral("append_to_response"), QStringLiteral("alternative_titles,credits,external_ids,images,releases")},
        {QStringLiteral("include_image_language"), imageLanguages(language)},
    };
    return GET(QStringLiteral("movie/%1").arg(movieId), parameters, {},
               objectReply<VLTheMovieDBMovie>(std::move(success), failure), forward(failure));
}

VLURLTaskPtr VLTheMovieDBClient::tv(quint64 showId, const QString &language, ModelSuccess<VLTheMovieDBTVShow> success,
                                    ModelFailure failure)
{
    const QueryItems parameters = {
        {QStringLiteral("language"), language},
        {QStringLiteral("append_to_response"),
         QStringLiteral("alternative_titles,content_ratings,credits,external_ids,images,translations,season")},
        {QStringLiteral("include_image_language"), imageLanguages(language)},
    };
    // The only request that asks objectReply() to log the whole reply when it cannot be mapped.
    return GET(QStringLiteral("tv/%1").arg(showId), parameters, {},
               objectReply<VLTheMovieDBTVShow>(std::move(success), failure, true), forward(failure));
}

// Show 1399 and season 1 give the path "tv/1399/season/1"; the numbers are written without digit
// grouping.
VLURLTaskPtr VLTheMovieDBClient::tvSeason(quint64 showId, quint64 seasonNumber, const QString &language,
                                          ModelSuccess<VLTheMovieDBTVSeason> success, ModelFailure failure)
{
    const QueryItems parameters = {
        {QStringLiteral("language"), language},
        {QStringLiteral("append_to_response"), QStringLiteral("credits,external_ids,images")},
        {QStringLiteral("include_image_language"), imageLanguages(language)},
    };
    return GET(QStringLiteral("tv/%1/season/%2").arg(showId).arg(seasonNumber), parameters, {},
               objectReply<VLTheMovieDBTVSeason>(std::move(success), failure), forward(failure));
}

// Addresses the episode by its place in the show, not by an identifier of its own:
// "tv/1399/season/1/episode/9".
VLURLTaskPtr VLTheMovieDBClient::tvSeasonEpisodeNumber(quint64 showId, quint64 seasonNumber, quint64 episodeNumber,
                                                       const QString &language,
                                                       ModelSuccess<VLTheMovieDBTVEpisode> success,
                                                       ModelFailure failure)
{
    const QueryItems parameters = {
        {QStringLiteral("language"), language},
        {QStringLiteral("append_to_response"), QStringLiteral("credits,external_ids,images")},
        {QStringLiteral("include_image_language"), imageLanguages(language)},
    };
    return GET(QStringLiteral("tv/%1/season/%2/episode/%3").arg(showId).arg(seasonNumber).arg(episodeNumber),
               parameters, {}, objectReply<VLTheMovieDBTVEpisode>(std::move(success), failure), forward(failure));
}
