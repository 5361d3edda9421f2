/*
 * Turns a search term into a catalogue request and the JSON reply into typed results. The three
 * searches by kind differ only in the media, entity and attribute they pass to search, which
 * merges the parameters, sends the request and maps the reply. The outcome goes to either the
 * success or the failure callback, and an unreadable reply counts as a failure.
 */
#include "services/itunesstore/VLiTunesStoreClient.h"

#include "services/VLServiceSettings.h"
#include "services/json/VLJSONModelMapper.h"
#include "services/http/VLSharedClient.h"

#include <algorithm>
#include <mutex>

std::shared_ptr<VLiTunesStoreClient> VLiTunesStoreClient::sharedClient()
{
    return VLSharedClient<VLiTunesStoreClient>(VLServiceSettings::ITunesStore);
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
    // Each item is looked up in the list as it grows, so an extra "limit" of "5" takes the place
    // of "10000", and of two extras with the same name the later one wins.
    for (const auto &item : extra) {
        const auto same = std::find_if(parameters.begin(), parameters.end(),
                                       [&](const auto &standard) { return standard.first == item.first; });
        if (same != parameters.end())
            same->second = item.second;
        else
            parameters.append(item);
    }
    // The reply handler does the mapping but calls neither callback itself; it returns a closure
    // that will. The closure owns the models and copies of the callbacks, so it does not depend on
    // this call's locals.
    return GET(
        QStringLiteral("search"), parameters, {},
        [success = std::move(success), failure](const VLURLTaskPtr &, const Response &response) -> Answer {
            QString error;
            // A reply that is no object, or has no "results", yields an undefined value here,
            // which mapArray refuses. An empty array is a success with no models, while one entry
            // with a value of the wrong kind fails the whole list.
            const QJsonValue results = response.json.object().value(QStringLiteral("results"));
            if (auto models = VLJSONModelMapper::mapArray<VLiTunesStoreResult>(results, &error))
                return [success, models = std::move(*models)] { success(models); };
            return [failure, status = response.statusCode, error] {
                failure({VLServiceError::Kind::BadReply, status, QStringLiteral("The store's reply cannot be read: %1").arg(error)});
            };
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
    // The term is matched against the show, but the entity asks for episodes, so each result can
    // be tested by its track name.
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
