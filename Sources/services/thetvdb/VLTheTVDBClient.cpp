/*
 * Asks the TV-series database for series, episodes, pictures and casts over HTTP and hands the
 * decoded replies to the caller. A lookup builds a path and parameters and passes them to GET with
 * two handlers: one decodes the "data" member, the other deals with failures. GET turns the
 * language into a header, waits for a token from the token session and sends the request, a second
 * time after a 401. The decoding handlers do not call the caller themselves but return a closure
 * that does and already holds the result. List lookups treat a 404 as an empty list, single-object
 * lookups as a failure.
 */
#include "services/thetvdb/VLTheTVDBClient.h"

#include "VLLogger.h"
#include "services/VLServiceSettings.h"
#include "services/json/VLJSONModelMapper.h"
#include "services/http/VLSharedClient.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// Compared with the status code of the task in emptyOnNotFound.
constexpr int HTTPNotFound = 404;
// Compared with the status code of one attempt's error in GET, where it starts the retry.
constexpr int HTTPUnauthorized = 401;

// The compact form has no line breaks or indentation, so a logged reply stays on one line.
QString compact(const QJsonDocument &json)
{
    return QString::fromUtf8(json.toJson(QJsonDocument::Compact));
}

// A reply that is no JSON object, or has no such member, gives an undefined value, which is not
// the same as null: isNull() is false for it. actorsForSeries depends on that difference.
QJsonValue dataOf(const VLHTTPClient::Response &response)
{
    return response.json.object().value(QStringLiteral("data"));
}

// The 200 is fixed, not read from the response: the reply did arrive, only its content could not
// be mapped. This error goes straight to the caller's failure handler and not through
// emptyOnNotFound, so an unreadable list is reported and not taken for an empty one.
VLServiceError tvdbMappingError(const QString &error)
{
    return {VLServiceError::Kind::BadReply, 200,
            QStringLiteral("The TV-series database's reply cannot be read: %1").arg(error)};
}

// Makes the success handler for a lookup that yields one object. It decodes first and returns a
// closure for either outcome, so the call into the caller's code is left to whoever runs the
// closure.
template <class Model>
VLHTTPClient::Success tvdbObjectReply(VLTheTVDBClient::ModelSuccess<Model> success, VLTheTVDBClient::ModelFailure failure)
{
    return [success = std::move(success), failure](const VLURLTaskPtr &,
                                                   const VLHTTPClient::Response &response) -> VLHTTPClient::Answer {
        QString error;
        // An empty optional means that the mapping failed and that error says why. The model is
        // moved into the closure because the response need not live until the closure runs.
        if (std::optional<Model> model = VLJSONModelMapper::mapObject<Model>(dataOf(response), &error))
            return [success, model = std::move(*model)] { success(model); };
        (VLLogError)(QStringLiteral("Failed to process %1: %2").arg(compact(response.json), error));
        return [failure, error] { failure(tvdbMappingError(error)); };
    };
}

// The list form of tvdbObjectReply, with an optional sort applied to the decoded models before the
// caller sees them.
template <class Model>
VLHTTPClient::Success listReply(VLTheTVDBClient::ModelSuccess<QList<Model>> success,
                                VLTheTVDBClient::ModelFailure failure,
                                std::function<void(QList<Model> &)> sort = {})
{
    return [success = std::move(success), failure, sort](const VLURLTaskPtr &,
                                                         const VLHTTPClient::Response &response) -> VLHTTPClient::Answer {
        QString error;
        if (auto models = VLJSONModelMapper::mapArray<Model>(dataOf(response), &error)) {
            // The default sort is an empty std::function, and calling an empty one throws.
            if (sort)
                sort(*models);
            // Sorting has to happen before this move: inside the closure, which is not mutable,
            // the captured list is const.
            return [success, models = std::move(*models)] { success(models); };
        }
        (VLLogError)(QStringLiteral("Failed to process %1: %2").arg(compact(response.json), error));
        return [failure, error] { failure(tvdbMappingError(error)); };
    };
}

// Drops the task argument, which the caller's handler does not take. Used for single objects,
// where a 404 has to reach the caller as an error.
VLHTTPClient::Failure forwardTVDBFailure(VLTheTVDBClient::ModelFailure failure)
{
    return [failure = std::move(failure)](const VLURLTaskPtr &, const VLServiceError &error) { failure(error); };
}

// A list the service does not know is an empty list.
template <class Model>
VLHTTPClient::Failure emptyOnNotFound(VLTheTVDBClient::ModelSuccess<QList<Model>> success,
                                      VLTheTVDBClient::ModelFailure failure)
{
    return [success = std::move(success), failure = std::move(failure)](const VLURLTaskPtr &task,
                                                                         const VLServiceError &error) {
        // The status code counts only when the error is an HTTP status at all. A 404 calls success
        // with an empty list, while a 500 or a cancelled request goes to failure. The caller
        // therefore cannot tell a 404 from a reply with an empty list.
        if (error.kind == VLServiceError::Kind::HTTPStatus && task->statusCode() == HTTPNotFound)
            success({});
        else
            failure(error);
    };
}

// Query values are strings; QString::number ignores the locale, so 1234 gives "1234" without a
// group separator.
QString decimal(quint64 value)
{
    return QString::number(value);
}

} // namespace

std::shared_ptr<VLTheTVDBClient> VLTheTVDBClient::sharedClient()
{
    return VLSharedClient<VLTheTVDBClient>(VLServiceSettings::TheTVDB);
}

// The login closure holds a bare this, because shared_from_this cannot be used in a constructor
// and an owning pointer would form a cycle with m_tokens. The closures that GET gives to the
// session hold the client alive instead.
VLTheTVDBClient::VLTheTVDBClient(const QUrl &baseURL)
    : VLHTTPClient(baseURL)
    // After a failed login the requests still go out, with the token held before.
    , m_tokens(std::make_shared<VLTokenSession>(TokenLifetimeSeconds, VLTokenSession::FailedLogin::KeepsLastToken,
                                                [this](VLTokenSession::LoginDone done) { login(std::move(done)); }))
{
}

QUrl VLTheTVDBClient::imagesBaseURL()
{
    return VLServiceSettings::url(VLServiceSettings::TheTVDB, "ImagesBaseURL");
}

// Uses POST and not the overridden GET, which would wait for the very token being fetched. Each
// outcome calls done once, with a token or with nullopt and a text; requests wait for that call,
// so a new branch must make it too.
void VLTheTVDBClient::login(VLTokenSession::LoginDone done)
{
    QJsonObject body;
    body.insert(QStringLiteral("apikey"), VLServiceSettings::secret(VLServiceSettings::TheTVDB, "ApiKey").reveal());
    POST(QStringLiteral("/login"), QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json", {},
         [done](const VLURLTaskPtr &, const Response &response) -> Answer {
             // The token stands at the top level of the login reply, not under "data" as in the
             // other replies.
             const QJsonValue token = response.json.object().value(QStringLiteral("token"));
             // A login can succeed as an HTTP request and still bring no usable token. An empty
             // string counts as a missing one, so it is not kept as if it were valid.
             if (!token.isString() || token.toString().isEmpty()) {
                 (VLLogError)(QStringLiteral("Error during login: %1").arg(compact(response.json)));
                 return [done] { done(std::nullopt, QStringLiteral("The login reply holds no token")); };
             }
             return [done, token = VLSecret(token.toString())] { done(token, {}); };
         },
         [done](const VLURLTaskPtr &, const VLServiceError &error) {
             (VLLogError)(QStringLiteral("Error: %1").arg(error.description()));
             done(std::nullopt, error.description());
         });
}

// ---- Requests

VLURLTaskPtr VLTheTVDBClient::GET(const QString &path, const QueryItems &parameters, const Headers &headers,
                                  Success success, Failure failure)
{
    // The task exists before a token does, so the caller gets something to hold at once; both
    // attempts run on this same task.
    VLURLTaskPtr task = makeTask();
    // Without a key no login can succeed, so nothing is sent. The caller still gets a task, and
    // the failure handler gets NotConfigured with the name of the setting.
    if (VLServiceSettings::secret(VLServiceSettings::TheTVDB, "ApiKey").isEmpty()) {
        failSoon(task,
                 {VLServiceError::Kind::NotConfigured, 0,
                  QStringLiteral("The TV-series database has no API key (setting Services/TheTVDB/ApiKey)")},
                 std::move(failure));
        return task;
    }
    QueryItems query;
    Headers all = headers;
    // Splits the parameters: name "Dark" with language "de" becomes the query item name and the
    // header "Accept-Language: de". An empty language still adds the header, with an empty value.
    for (const auto &item : parameters) {
        if (item.first == QStringLiteral("language"))
            all.append({"Accept-Language", item.second.toUtf8()});
        else
            query.append(item);
    }
    const QUrl url = urlForPath(path, query);
    // Keeps the client, and with it the session in m_tokens, alive while the request waits for a
    // login.
    std::shared_ptr<VLTheTVDBClient> self = shared_from_this();
    // The closure can run twice, once for each attempt, so it must leave its captured values as
    // they are.
    m_tokens->send(task, cancellation(task, failure),
                   [self, task, url, all, success, failure](const VLSecret &token, const VLTokenSession::Retry &retry) {
                       // A fresh copy for each attempt: the second one carries a new token, and
                       // appending to a shared list would send two Authorization headers.
                       Headers signedHeaders = all;
                       // The token is empty when there is none to use, for example after a failed
                       // first login. The request then goes out without the header and the service
                       // decides.
                       if (!token.isEmpty())
                           signedHeaders.append({"Authorization", "Bearer " + token.reveal().toUtf8()});
                       self->sendAttempt(task, "GET", url, signedHeaders, {}, [=](const Attempt &outcome) {
                           const bool refused = outcome.error.kind == VLServiceError::Kind::HTTPStatus &&
                                                outcome.error.statusCode == HTTPUnauthorized;
                           // retry() is called only after a 401. If it returns true, a second
                           // attempt follows and this outcome must be dropped, or the caller's
                           // handlers would run twice. If the second attempt also ends in 401,
                           // retry() returns false and the error goes to failure.
                           if (!refused || !retry())
                               complete(task, outcome, success, failure);
                       });
                   });
    return task;
}

// ---- Lookups

VLURLTaskPtr VLTheTVDBClient::searchTv(const QString &name, const QString &language,
                                       ModelSuccess<QList<VLTheTVDBSeriesSearchResult>> success, ModelFailure failure)
{
    // Both handlers need success, since a 404 also ends there, so the callbacks are copied and not
    // moved. The order in which the arguments are evaluated is not fixed, and a move could leave
    // one handler with an empty function.
    return GET(QStringLiteral("/search/series"), {{QStringLiteral("name"), name}, {QStringLiteral("language"), language}},
               {}, listReply<VLTheTVDBSeriesSearchResult>(success, failure),
               emptyOnNotFound<VLTheTVDBSeriesSearchResult>(success, failure));
}

VLURLTaskPtr VLTheTVDBClient::series(qint64 seriesId, const QString &language, ModelSuccess<VLTheTVDBSeries> success,
                                     ModelFailure failure)
{
    // Only success may be moved here; failure goes into both handlers.
    return GET(QStringLiteral("/series/%1").arg(seriesId), {{QStringLiteral("language"), language}}, {},
               tvdbObjectReply<VLTheTVDBSeries>(std::move(success), failure), forwardTVDBFailure(failure));
}

namespace {

// The common end of the four episode lookups, which differ only in their query items. For series
// 42 the path is "/series/42/episodes/query". An answer can hold several episodes, and it is up to
// the caller to choose.
template <class Client>
VLURLTaskPtr episodeQuery(Client &client, qint64 seriesId, const VLHTTPClient::QueryItems &parameters,
                          VLTheTVDBClient::ModelSuccess<QList<VLTheTVDBEpisode>> success,
                          VLTheTVDBClient::ModelFailure failure)
{
    return client.GET(QStringLiteral("/series/%1/episodes/query").arg(seriesId), parameters, {},
                      listReply<VLTheTVDBEpisode>(success, failure), emptyOnNotFound<VLTheTVDBEpisode>(success, failure));
}

} // namespace

// Season 1, episode 3 is sent as airedSeason=1 and airedEpisode=3.
VLURLTaskPtr VLTheTVDBClient::seriesSeasonNumberEpisodeNumber(qint64 seriesId, quint64 season, quint64 episode,
                                                              const QString &language,
                                                              ModelSuccess<QList<VLTheTVDBEpisode>> success,
                                                              ModelFailure failure)
{
    return episodeQuery(*this, seriesId,
                        {{QStringLiteral("airedSeason"), decimal(season)},
                         {QStringLiteral("airedEpisode"), decimal(episode)},
                         {QStringLiteral("language"), language}},
                        std::move(success), std::move(failure));
}

// The numbers count in DVD order here, so the same pair can name another episode than in the aired
// lookup.
VLURLTaskPtr VLTheTVDBClient::seriesDvdSeasonNumberDvdEpisodeNumber(qint64 seriesId, quint64 season, quint64 episode,
                                                                    const QString &language,
                                                                    ModelSuccess<QList<VLTheTVDBEpisode>> success,
                                                                    ModelFailure failure)
{
    return episodeQuery(*this, seriesId,
                        {{QStringLiteral("dvdSeason"), decimal(season)},
                         {QStringLiteral("dvdEpisode"), decimal(episode)},
                         {QStringLiteral("language"), language}},
                        std::move(success), std::move(failure));
}

// Sends one running number and no season, for series counted straight through.
VLURLTaskPtr VLTheTVDBClient::seriesAbsoluteEpisodeNumber(qint64 seriesId, quint64 absoluteNumber,
                                                          const QString &language,
                                                          ModelSuccess<QList<VLTheTVDBEpisode>> success,
                                                          ModelFailure failure)
{
    return episodeQuery(*this, seriesId,
                        {{QStringLiteral("absoluteNumber"), decimal(absoluteNumber)},
                         {QStringLiteral("language"), language}},
                        std::move(success), std::move(failure));
}

// The fixed pattern keeps the date independent of the locale: 5 March 2019 is sent as
// "2019-03-05". An invalid date would give an empty string, so the caller has to check it first.
VLURLTaskPtr VLTheTVDBClient::seriesReleaseDate(qint64 seriesId, const QDate &date, const QString &language,
                                                ModelSuccess<QList<VLTheTVDBEpisode>> success, ModelFailure failure)
{
    return episodeQuery(*this, seriesId,
                        {{QStringLiteral("firstAired"), date.toString(QStringLiteral("yyyy-MM-dd"))},
                         {QStringLiteral("language"), language}},
                        std::move(success), std::move(failure));
}

// Fetches one episode by the identifier that an episode query returned.
VLURLTaskPtr VLTheTVDBClient::episode(qint64 episodeId, const QString &language,
                                      ModelSuccess<VLTheTVDBEpisode> success, ModelFailure failure)
{
    return GET(QStringLiteral("/episodes/%1").arg(episodeId), {{QStringLiteral("language"), language}}, {},
               tvdbObjectReply<VLTheTVDBEpisode>(std::move(success), failure), forwardTVDBFailure(failure));
}

void VLTheTVDBClient::sortImages(QList<VLTheTVDBImage> &images)
{
    // Ratings 8 (12 votes), 8 (30 votes) and 9 (1 vote) come out as 9, 8 (30 votes), 8 (12 votes).
    // The stable sort keeps the service's order where both values are equal.
    std::stable_sort(images.begin(), images.end(), [](const VLTheTVDBImage &a, const VLTheTVDBImage &b) {
        if (a.rating != b.rating)
            return a.rating > b.rating;
        return a.ratingCount > b.ratingCount;
    });
}

VLURLTaskPtr VLTheTVDBClient::imagesForSeriesKeyType(qint64 seriesId, const QString &keyType, const QString &language,
                                                     ModelSuccess<QList<VLTheTVDBImage>> success, ModelFailure failure)
{
    return GET(QStringLiteral("/series/%1/images/query").arg(seriesId),
               {{QStringLiteral("keyType"), keyType}, {QStringLiteral("language"), language}}, {},
               listReply<VLTheTVDBImage>(success, failure, &VLTheTVDBClient::sortImages),
               emptyOnNotFound<VLTheTVDBImage>(success, failure));
}

// Uses the same path as the series pictures; only subKey, the season number, narrows the answer to
// one season.
VLURLTaskPtr VLTheTVDBClient::imagesForSeriesSeasonKeyType(qint64 seriesId, quint64 season, const QString &keyType,
                                                           const QString &language,
                                                           ModelSuccess<QList<VLTheTVDBImage>> success,
                                                           ModelFailure failure)
{
    return GET(QStringLiteral("/series/%1/images/query").arg(seriesId),
               {{QStringLiteral("keyType"), keyType},
                {QStringLiteral("subKey"), decimal(season)},
                {QStringLiteral("language"), language}},
               {}, listReply<VLTheTVDBImage>(success, failure, &VLTheTVDBClient::sortImages),
               emptyOnNotFound<VLTheTVDBImage>(success, failure));
}

VLURLTaskPtr VLTheTVDBClient::imagesForSeriesArtworkType(qint64 seriesId, int artworkType, const QString &language,
                                                         ModelSuccess<QList<VLTheTVDBImage>> success,
                                                         ModelFailure failure)
{
    // updateMetaData passes 3 or 4, so 3 asks for "poster".
    const QString keyType = artworkType == 4 ? QStringLiteral("fanart") : QStringLiteral("poster");
    return imagesForSeriesKeyType(seriesId, keyType, language, std::move(success), std::move(failure));
}

VLURLTaskPtr VLTheTVDBClient::imagesForSeriesSeasonArtworkType(qint64 seriesId, quint64 season, int artworkType,
                                                               const QString &language,
                                                               ModelSuccess<QList<VLTheTVDBImage>> success,
                                                               ModelFailure failure)
{
    // Type 3 asks for "season" here, which together with subKey gives the pictures of that season.
    const QString keyType = artworkType == 4 ? QStringLiteral("fanart") : QStringLiteral("season");
    return imagesForSeriesSeasonKeyType(seriesId, season, keyType, language, std::move(success), std::move(failure));
}

VLURLTaskPtr VLTheTVDBClient::actorsForSeries(qint64 seriesId, ModelSuccess<QList<VLTheTVDBActor>> success,
                                              ModelFailure failure)
{
    // Ascending, so the lowest sortOrder comes first; equal values keep the order of the reply.
    auto sorted = [](QList<VLTheTVDBActor> &actors) {
        std::stable_sort(actors.begin(), actors.end(),
                         [](const VLTheTVDBActor &a, const VLTheTVDBActor &b) { return a.sortOrder < b.sortOrder; });
    };
    Success reply = [list = listReply<VLTheTVDBActor>(success, failure, sorted), success](const VLURLTaskPtr &task,
                                                                                          const Response &response) -> Answer {
        // Only an explicit null is answered here, before the mapper sees it. A missing "data"
        // member is undefined, not null, and goes on to the normal decoding.
        if (dataOf(response).isNull())
            return [success] { success({}); };
        return list(task, response);
    };
    return GET(QStringLiteral("/series/%1/actors").arg(seriesId), {}, {}, std::move(reply),
               emptyOnNotFound<VLTheTVDBActor>(success, failure));
}
