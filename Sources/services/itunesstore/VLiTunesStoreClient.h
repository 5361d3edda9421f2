#pragma once

#include "services/http/VLHTTPClient.h"
#include "services/itunesstore/VLiTunesStoreResult.h"

#include <QList>

#include <memory>

// The store's public catalogue search ("Services/ITunesStore/BaseURL"),
// without key. A search is "search?term=..&country=..&limit=10000" plus the
// kind's parameters; its "results" arrive as models on
// VLApplication::networkingQueue. JSON served as "text/javascript" is read as
// JSON. Any thread.
class VLiTunesStoreClient : public VLHTTPClient {
public:
    using Results = QList<VLiTunesStoreResult>;
    using ResultsSuccess = std::function<void(const Results &)>;
    using ErrorFailure = std::function<void(const VLServiceError &)>;

    // The client of the configured address; a new one once that setting changes.
    static std::shared_ptr<VLiTunesStoreClient> sharedClient();
    explicit VLiTunesStoreClient(const QUrl &baseURL);

    // `extra` parameters come after term, country and limit; one of the same
    // name replaces the standard one in its place.
    VLURLTaskPtr search(const QString &term, const QString &country, const QueryItems &extra,
                        ResultsSuccess success, ErrorFailure failure);
    VLURLTaskPtr searchMovie(const QString &term, const QString &country, ResultsSuccess success, ErrorFailure failure);
    VLURLTaskPtr searchTVShow(const QString &term, const QString &country, ResultsSuccess success, ErrorFailure failure);
    VLURLTaskPtr searchMusicVideo(const QString &term, const QString &country, ResultsSuccess success,
                                  ErrorFailure failure);
};
