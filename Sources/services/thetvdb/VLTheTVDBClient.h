#pragma once

#include "services/http/VLHTTPClient.h"
#include "services/http/VLTokenSession.h"
#include "services/thetvdb/VLTheTVDBModels.h"

#include <QDate>

#include <memory>

// The TV-series database's HTTP client. Every GET carries "Authorization:
// Bearer <token>"; the token comes from "POST /login" with the key (setting
// "Services/TheTVDB/ApiKey") and is kept for 12 hours. A request that finds no
// valid token waits, without holding a thread, for the one login in flight;
// a reply of 401 drops the token and sends the request once more after a new
// login. A "language" parameter travels as "Accept-Language", never in the
// query. Paths are absolute, against "Services/TheTVDB/BaseURL". Replies are
// read from their "data" member. Callbacks run on VLApplication::networkingQueue.
// Any thread.
class VLTheTVDBClient : public VLHTTPClient, public std::enable_shared_from_this<VLTheTVDBClient> {
public:
    template <class T>
    using ModelSuccess = std::function<void(const T &)>;
    using ModelFailure = std::function<void(const VLServiceError &)>;

    static constexpr qint64 TokenLifetimeSeconds = 43200;
    static constexpr int LoginReplyWithoutToken = -50; // in "VLTheTVDBErrorDomain"

    // The client of the configured API root; a new one once that setting changes.
    static std::shared_ptr<VLTheTVDBClient> sharedClient();
    explicit VLTheTVDBClient(const QUrl &baseURL);

    // The root of relative image paths ("Services/TheTVDB/ImagesBaseURL").
    static QUrl imagesBaseURL();

    // Lists answered with 404 succeed empty.
    VLURLTaskPtr searchTv(const QString &name, const QString &language,
                          ModelSuccess<QList<VLTheTVDBSeriesSearchResult>> success, ModelFailure failure);
    VLURLTaskPtr series(qint64 seriesId, const QString &language, ModelSuccess<VLTheTVDBSeries> success,
                        ModelFailure failure);
    VLURLTaskPtr seriesSeasonNumberEpisodeNumber(qint64 seriesId, quint64 season, quint64 episode,
                                                 const QString &language,
                                                 ModelSuccess<QList<VLTheTVDBEpisode>> success, ModelFailure failure);
    VLURLTaskPtr seriesDvdSeasonNumberDvdEpisodeNumber(qint64 seriesId, quint64 season, quint64 episode,
                                                       const QString &language,
                                                       ModelSuccess<QList<VLTheTVDBEpisode>> success,
                                                       ModelFailure failure);
    VLURLTaskPtr seriesAbsoluteEpisodeNumber(qint64 seriesId, quint64 absoluteNumber, const QString &language,
                                             ModelSuccess<QList<VLTheTVDBEpisode>> success, ModelFailure failure);
    VLURLTaskPtr seriesReleaseDate(qint64 seriesId, const QDate &date, const QString &language,
                                   ModelSuccess<QList<VLTheTVDBEpisode>> success, ModelFailure failure);
    VLURLTaskPtr episode(qint64 episodeId, const QString &language, ModelSuccess<VLTheTVDBEpisode> success,
                         ModelFailure failure);
    // Images sorted by rating, then by rating count, the best first.
    VLURLTaskPtr imagesForSeriesKeyType(qint64 seriesId, const QString &keyType, const QString &language,
                                        ModelSuccess<QList<VLTheTVDBImage>> success, ModelFailure failure);
    VLURLTaskPtr imagesForSeriesSeasonKeyType(qint64 seriesId, quint64 season, const QString &keyType,
                                              const QString &language, ModelSuccess<QList<VLTheTVDBImage>> success,
                                              ModelFailure failure);
    // Artwork type 4 (wide) asks for "fanart", any other for "poster" (series)
    // or "season" (season).
    VLURLTaskPtr imagesForSeriesArtworkType(qint64 seriesId, int artworkType, const QString &language,
                                            ModelSuccess<QList<VLTheTVDBImage>> success, ModelFailure failure);
    VLURLTaskPtr imagesForSeriesSeasonArtworkType(qint64 seriesId, quint64 season, int artworkType,
                                                  const QString &language,
                                                  ModelSuccess<QList<VLTheTVDBImage>> success, ModelFailure failure);
    // Sorted by "sortOrder"; "data": null succeeds empty.
    VLURLTaskPtr actorsForSeries(qint64 seriesId, ModelSuccess<QList<VLTheTVDBActor>> success, ModelFailure failure);

    VLURLTaskPtr GET(const QString &path, const QueryItems &parameters, const Headers &headers, Success success,
                     Failure failure) override;

    static void sortImages(QList<VLTheTVDBImage> &images);

private:
    void login(VLTokenSession::LoginDone done);

    VLTokenSessionPtr m_tokens;
};
