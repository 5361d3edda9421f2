#pragma once

#include "services/http/VLHTTPClient.h"
#include "services/themoviedb/VLTheMovieDBModels.h"

#include <QDate>
#include <QJsonObject>

#include <memory>

// The movie database's HTTP client. Every request passes through GET(), which
// adds the key (setting "Services/TheMovieDB/ApiKey") as the query parameter
// "api_key" and, when the service answers 429 with "Retry-After", sends the
// request again after that many seconds under the same task: at most 5
// attempts, and a delay above 60 s fails. Without a key every request fails at
// once. Replies are cached on disk (100 MiB in <caches>/VLTheMovieDBClient).
// Callbacks run on VLApplication::networkingQueue. Any thread.
class VLTheMovieDBClient : public VLHTTPClient, public std::enable_shared_from_this<VLTheMovieDBClient> {
public:
    template <class T>
    using ModelSuccess = std::function<void(const T &)>;
    using ModelFailure = std::function<void(const VLServiceError &)>;

    static constexpr int MaximumAttempts = 5;
    static constexpr int MaximumRetryDelaySeconds = 60;

    // The client of the configured API root ("Services/TheMovieDB/BaseURL");
    // a new one once that setting changes.
    static std::shared_ptr<VLTheMovieDBClient> sharedClient();
    explicit VLTheMovieDBClient(const QUrl &baseURL);

    // Empties the reply cache on disk (what running requests store later stays).
    static void clearDiskCache();

    // The image server's root ("Services/TheMovieDB/ImagesBaseURL", path "/t/p/").
    static QUrl imagesBaseURL();

    VLURLTaskPtr config(ModelSuccess<QJsonObject> success, ModelFailure failure);
    // `releaseDate` invalid: "primary_release_year" is sent empty.
    VLURLTaskPtr searchMovie(const QString &query, const QString &language, const QDate &releaseDate,
                             bool includeAdultContent, ModelSuccess<QList<VLTheMovieDBMovie>> success,
                             ModelFailure failure);
    VLURLTaskPtr searchTv(const QString &query, const QString &language, bool includeAdultContent,
                          ModelSuccess<QList<VLTheMovieDBTVShow>> success, ModelFailure failure);
    VLURLTaskPtr findId(const QString &identifier, const QString &source, const QString &language,
                        ModelSuccess<VLTheMovieDBLookupResult> success, ModelFailure failure);
    VLURLTaskPtr movie(quint64 movieId, const QString &language, ModelSuccess<VLTheMovieDBMovie> success,
                       ModelFailure failure);
    VLURLTaskPtr tv(quint64 showId, const QString &language, ModelSuccess<VLTheMovieDBTVShow> success,
                    ModelFailure failure);
    VLURLTaskPtr tvSeason(quint64 showId, quint64 seasonNumber, const QString &language,
                          ModelSuccess<VLTheMovieDBTVSeason> success, ModelFailure failure);
    VLURLTaskPtr tvSeasonEpisodeNumber(quint64 showId, quint64 seasonNumber, quint64 episodeNumber,
                                       const QString &language, ModelSuccess<VLTheMovieDBTVEpisode> success,
                                       ModelFailure failure);

    VLURLTaskPtr GET(const QString &path, const QueryItems &parameters, const Headers &headers, Success success,
                     Failure failure) override;

    // The leading integer of a "Retry-After" value (blanks, a sign, digits);
    // 0 without digits or when negative.
    static int retryDelaySeconds(const QByteArray &value);

private:
    void sendAttempt(const VLURLTaskPtr &task, const QString &path, const QueryItems &parameters,
                     const Headers &headers, const Success &success, const Failure &failure, int attempt);
};
