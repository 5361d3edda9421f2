#include "services/itunesstore/VLiTunesStoreClient.h"

#include "services/VLServiceSettings.h"
#include "services/json/VLJSONModelMapper.h"

#include <algorithm>
#include <mutex>

std::shared_ptr<VLiTunesStoreClient> VLiTunesStoreClient::sharedClient()
{
    static std::mutex mutex;
    // Never destroyed: the network thread outlives every static destructor.
    static auto *client = new std::shared_ptr<VLiTunesStoreClient>();
    const QUrl baseURL = VLServiceSettings::url(VLServiceSettings::ITunesStore, "BaseURL");
    std::lock_guard lock(mutex);
    if (!*client || (*client)->baseURL() != baseURL)
        *client = std::make_shared<VLiTunesStoreClient>(baseURL);
    return *client;
}

VLiTunesStoreClient::VLiTunesStoreClient(const QUrl &baseURL)
    : VLHTTPClient(baseURL)
{
}

VLURLTaskPtr VLiTunesStoreClient::search(const QString &term, const QString &country, const QueryItems &extra,
                                         ResultsSuccess success, ErrorFailure failure)
{
    QueryItems parameters{{QStringLiteral("term"), term},
                          {QStringLiteral("country"), country},
                          {QStringLiteral("limit"), QStringLiteral("10000")}};
    for (const auto &item : extra) {
        const auto same = std::find_if(parameters.begin(), parameters.end(),
                                       [&](const auto &standard) { return standard.first == item.first; });
        if (same != parameters.end())
            same->second = item.second;
        else
            parameters.append(item);
    }
    return GET(
        QStringLiteral("search"), parameters, {},
        [success = std::move(success), failure](const VLURLTaskPtr &, const Response &response) {
            QString error;
            const QJsonValue results = response.json.object().value(QStringLiteral("results"));
            if (const auto models = VLJSONModelMapper::mapArray<VLiTunesStoreResult>(results, &error))
                success(*models);
            else
                failure({VLServiceError::Kind::BadReply, response.statusCode,
                         QStringLiteral("The store's reply cannot be read: %1").arg(error)});
        },
        [failure](const VLURLTaskPtr &, const VLServiceError &error) { failure(error); });
}

VLURLTaskPtr VLiTunesStoreClient::searchMovie(const QString &term, const QString &country, ResultsSuccess success,
                                              ErrorFailure failure)
{
    return search(term, country,
                  {{QStringLiteral("media"), QStringLiteral("movie")},
                   {QStringLiteral("entity"), QStringLiteral("movie")},
                   {QStringLiteral("attribute"), QStringLiteral("movieTerm")}},
                  std::move(success), std::move(failure));
}

VLURLTaskPtr VLiTunesStoreClient::searchTVShow(const QString &term, const QString &country, ResultsSuccess success,
                                               ErrorFailure failure)
{
    return search(term, country,
                  {{QStringLiteral("media"), QStringLiteral("tvShow")},
                   {QStringLiteral("entity"), QStringLiteral("tvEpisode")},
                   {QStringLiteral("attribute"), QStringLiteral("showTerm")}},
                  std::move(success), std::move(failure));
}

VLURLTaskPtr VLiTunesStoreClient::searchMusicVideo(const QString &term, const QString &country,
                                                   ResultsSuccess success, ErrorFailure failure)
{
    return search(term, country,
                  {{QStringLiteral("media"), QStringLiteral("musicVideo")},
                   {QStringLiteral("entity"), QStringLiteral("musicVideo")},
                   {QStringLiteral("attribute"), QStringLiteral("songTerm")}},
                  std::move(success), std::move(failure));
}
