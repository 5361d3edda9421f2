#include "services/thetvdb/VLTheTVDBClient.h"

#include "VLLogger.h"
#include "services/VLServiceSettings.h"
#include "services/json/VLJSONModelMapper.h"
#include "services/http/VLSharedClient.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

constexpr int HTTPNotFound = 404;
constexpr int HTTPUnauthorized = 401;

QString compact(const QJsonDocument &json)
{
    return QString::fromUtf8(json.toJson(QJsonDocument::Compact));
}

QJsonValue dataOf(const VLHTTPClient::Response &response)
{
    return response.json.object().value(QStringLiteral("data"));
}

VLServiceError mappingError(const QString &error)
{
    return {VLServiceError::Kind::BadReply, 200,
            QStringLiteral("The TV-series database's reply cannot be read: %1").arg(error)};
}

template <class Model>
VLHTTPClient::Success objectReply(VLTheTVDBClient::ModelSuccess<Model> success, VLTheTVDBClient::ModelFailure failure)
{
    return [success = std::move(success), failure](const VLURLTaskPtr &, const VLHTTPClient::Response &response) {
        QString error;
        if (const std::optional<Model> model = VLJSONModelMapper::mapObject<Model>(dataOf(response), &error)) {
            success(*model);
            return;
        }
        (VLLogError)(QStringLiteral("Failed to process %1: %2").arg(compact(response.json), error));
        failure(mappingError(error));
    };
}

template <class Model>
VLHTTPClient::Success listReply(VLTheTVDBClient::ModelSuccess<QList<Model>> success,
                                VLTheTVDBClient::ModelFailure failure,
                                std::function<void(QList<Model> &)> sort = {})
{
    return [success = std::move(success), failure, sort](const VLURLTaskPtr &, const VLHTTPClient::Response &response) {
        QString error;
        if (auto models = VLJSONModelMapper::mapArray<Model>(dataOf(response), &error)) {
            if (sort)
                sort(*models);
            success(*models);
            return;
        }
        (VLLogError)(QStringLiteral("Failed to process %1: %2").arg(compact(response.json), error));
        failure(mappingError(error));
    };
}

VLHTTPClient::Failure forward(VLTheTVDBClient::ModelFailure failure)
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
        if (error.kind == VLServiceError::Kind::HTTPStatus && task->statusCode() == HTTPNotFound)
            success({});
        else
            failure(error);
    };
}

QString decimal(quint64 value)
{
    return QString::number(value);
}

} // namespace

std::shared_ptr<VLTheTVDBClient> VLTheTVDBClient::sharedClient()
{
    return VLSharedClient<VLTheTVDBClient>(VLServiceSettings::TheTVDB);
}

VLTheTVDBClient::VLTheTVDBClient(const QUrl &baseURL)
    : VLHTTPClient(baseURL)
{
}

QUrl VLTheTVDBClient::imagesBaseURL()
{
    return VLServiceSettings::url(VLServiceSettings::TheTVDB, "ImagesBaseURL");
}

// ---- Token

void VLTheTVDBClient::withToken(TokenHandler handler)
{
    std::unique_lock lock(m_tokenMutex);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!m_token.isEmpty() && m_tokenExpiration.isValid() && m_tokenExpiration >= now) {
        const QString token = m_token;
        lock.unlock();
        handler(token);
        return;
    }
    m_waitingForToken.append(std::move(handler));
    if (m_loggingIn)
        return;
    m_loggingIn = true;
    lock.unlock();
    login();
}

void VLTheTVDBClient::login()
{
    QJsonObject body;
    body.insert(QStringLiteral("apikey"), VLServiceSettings::secret(VLServiceSettings::TheTVDB, "ApiKey").reveal());
    std::shared_ptr<VLTheTVDBClient> self = shared_from_this();
    POST(QStringLiteral("/login"), QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json", {},
         [self](const VLURLTaskPtr &, const Response &response) {
             const QJsonValue token = response.json.object().value(QStringLiteral("token"));
             if (!token.isString() || token.toString().isEmpty()) {
                 (VLLogError)(QStringLiteral("Error during login: %1").arg(compact(response.json)));
                 self->finishLogin(std::nullopt);
                 return;
             }
             self->finishLogin(token.toString());
         },
         [self](const VLURLTaskPtr &, const VLServiceError &error) {
             (VLLogError)(QStringLiteral("Error: %1").arg(error.description()));
             self->finishLogin(std::nullopt);
         });
}

void VLTheTVDBClient::finishLogin(const std::optional<QString> &newToken)
{
    QList<TokenHandler> waiting;
    QString token;
    QDateTime expiration;
    {
        std::lock_guard lock(m_tokenMutex);
        if (newToken) {
            m_token = *newToken;
            m_tokenExpiration = QDateTime::currentDateTimeUtc().addSecs(TokenLifetimeSeconds);
        } else {
            m_tokenExpiration = {};
        }
        token = m_token;
        expiration = m_tokenExpiration;
        waiting.swap(m_waitingForToken);
        m_loggingIn = false;
    }
    if (newToken && VLLogger::isLogging(VLLoggerFlagVerbose))
        (VLLogVerbose)(QStringLiteral("New token %1, valid until %2.")
                           .arg(QStringLiteral("<redacted>"), expiration.toLocalTime().toString(Qt::ISODate)));
    // A failed login still lets the requests go out, with the token held before.
    for (const TokenHandler &handler : waiting)
        handler(token);
}

void VLTheTVDBClient::dropToken(const QString &token)
{
    std::lock_guard lock(m_tokenMutex);
    // A newer token, from a login since the request went out, stays.
    if (m_token == token)
        m_tokenExpiration = {};
}

// ---- Requests

VLURLTaskPtr VLTheTVDBClient::GET(const QString &path, const QueryItems &parameters, const Headers &headers,
                                  Success success, Failure failure)
{
    VLURLTaskPtr task = makeTask();
    if (VLServiceSettings::secret(VLServiceSettings::TheTVDB, "ApiKey").isEmpty()) {
        failSoon(task,
                 {VLServiceError::Kind::NotConfigured, 0,
                  QStringLiteral("The TV-series database has no API key (setting Services/TheTVDB/ApiKey)")},
                 std::move(failure));
        return task;
    }
    QueryItems query;
    Headers all = headers;
    for (const auto &item : parameters) {
        if (item.first == QStringLiteral("language"))
            all.append({"Accept-Language", item.second.toUtf8()});
        else
            query.append(item);
    }
    const QUrl url = urlForPath(path, query);
    abortWhileWaiting(task, failure);
    std::shared_ptr<VLTheTVDBClient> self = shared_from_this();
    withToken([self, task, url, all, success, failure](const QString &token) {
        if (!task->isCancelled() && !task->isFinished())
            self->sendSigned(task, url, all, token, success, failure, true);
    });
    return task;
}

void VLTheTVDBClient::abortWhileWaiting(const VLURLTaskPtr &task, const Failure &failure)
{
    std::weak_ptr<VLTheTVDBClient> weak = weak_from_this();
    setTaskAbort(task, [weak, task, failure] {
        Attempt cancelled;
        cancelled.error = {VLServiceError::Kind::Cancelled, 0, QStringLiteral("Request cancelled")};
        if (std::shared_ptr<VLTheTVDBClient> self = weak.lock())
            self->deliver([task, cancelled, failure] { complete(task, cancelled, {}, failure); });
    });
}

void VLTheTVDBClient::sendSigned(const VLURLTaskPtr &task, const QUrl &url, const Headers &headers,
                                 const QString &token, const Success &success, const Failure &failure, bool mayRetry)
{
    Headers signedHeaders = headers;
    if (!token.isEmpty())
        signedHeaders.append({"Authorization", "Bearer " + token.toUtf8()});
    std::shared_ptr<VLTheTVDBClient> self = shared_from_this();
    sendAttempt(task, "GET", url, signedHeaders, {}, [=](const Attempt &outcome) {
        if (!mayRetry || outcome.error.kind != VLServiceError::Kind::HTTPStatus ||
            outcome.error.statusCode != HTTPUnauthorized || task->isCancelled()) {
            complete(task, outcome, success, failure);
            return;
        }
        // The token was refused: log in again and send the request once more.
        self->dropToken(token);
        self->abortWhileWaiting(task, failure);
        self->withToken([self, task, url, headers, success, failure](const QString &fresh) {
            if (!task->isCancelled() && !task->isFinished())
                self->sendSigned(task, url, headers, fresh, success, failure, false);
        });
    });
}

// ---- Lookups

VLURLTaskPtr VLTheTVDBClient::searchTv(const QString &name, const QString &language,
                                       ModelSuccess<QList<VLTheTVDBSeriesSearchResult>> success, ModelFailure failure)
{
    return GET(QStringLiteral("/search/series"), {{QStringLiteral("name"), name}, {QStringLiteral("language"), language}},
               {}, listReply<VLTheTVDBSeriesSearchResult>(success, failure),
               emptyOnNotFound<VLTheTVDBSeriesSearchResult>(success, failure));
}

VLURLTaskPtr VLTheTVDBClient::series(qint64 seriesId, const QString &language, ModelSuccess<VLTheTVDBSeries> success,
                                     ModelFailure failure)
{
    return GET(QStringLiteral("/series/%1").arg(seriesId), {{QStringLiteral("language"), language}}, {},
               objectReply<VLTheTVDBSeries>(std::move(success), failure), forward(failure));
}

namespace {

template <class Client>
VLURLTaskPtr episodeQuery(Client &client, qint64 seriesId, const VLHTTPClient::QueryItems &parameters,
                          VLTheTVDBClient::ModelSuccess<QList<VLTheTVDBEpisode>> success,
                          VLTheTVDBClient::ModelFailure failure)
{
    return client.GET(QStringLiteral("/series/%1/episodes/query").arg(seriesId), parameters, {},
                      listReply<VLTheTVDBEpisode>(success, failure), emptyOnNotFound<VLTheTVDBEpisode>(success, failure));
}

} // namespace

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

VLURLTaskPtr VLTheTVDBClient::seriesReleaseDate(qint64 seriesId, const QDate &date, const QString &language,
                                                ModelSuccess<QList<VLTheTVDBEpisode>> success, ModelFailure failure)
{
    return episodeQuery(*this, seriesId,
                        {{QStringLiteral("firstAired"), date.toString(QStringLiteral("yyyy-MM-dd"))},
                         {QStringLiteral("language"), language}},
                        std::move(success), std::move(failure));
}

VLURLTaskPtr VLTheTVDBClient::episode(qint64 episodeId, const QString &language,
                                      ModelSuccess<VLTheTVDBEpisode> success, ModelFailure failure)
{
    return GET(QStringLiteral("/episodes/%1").arg(episodeId), {{QStringLiteral("language"), language}}, {},
               objectReply<VLTheTVDBEpisode>(std::move(success), failure), forward(failure));
}

void VLTheTVDBClient::sortImages(QList<VLTheTVDBImage> &images)
{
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
    const QString keyType = artworkType == 4 ? QStringLiteral("fanart") : QStringLiteral("poster");
    return imagesForSeriesKeyType(seriesId, keyType, language, std::move(success), std::move(failure));
}

VLURLTaskPtr VLTheTVDBClient::imagesForSeriesSeasonArtworkType(qint64 seriesId, quint64 season, int artworkType,
                                                               const QString &language,
                                                               ModelSuccess<QList<VLTheTVDBImage>> success,
                                                               ModelFailure failure)
{
    const QString keyType = artworkType == 4 ? QStringLiteral("fanart") : QStringLiteral("season");
    return imagesForSeriesSeasonKeyType(seriesId, season, keyType, language, std::move(success), std::move(failure));
}

VLURLTaskPtr VLTheTVDBClient::actorsForSeries(qint64 seriesId, ModelSuccess<QList<VLTheTVDBActor>> success,
                                              ModelFailure failure)
{
    auto sorted = [](QList<VLTheTVDBActor> &actors) {
        std::stable_sort(actors.begin(), actors.end(),
                         [](const VLTheTVDBActor &a, const VLTheTVDBActor &b) { return a.sortOrder < b.sortOrder; });
    };
    Success reply = [list = listReply<VLTheTVDBActor>(success, failure, sorted), success](const VLURLTaskPtr &task,
                                                                                          const Response &response) {
        if (dataOf(response).isNull())
            success({});
        else
            list(task, response);
    };
    return GET(QStringLiteral("/series/%1/actors").arg(seriesId), {}, {}, std::move(reply),
               emptyOnNotFound<VLTheTVDBActor>(success, failure));
}
