#pragma once

#include "services/appletv/VLAppleTVModels.h"
#include "services/http/VLHTTPClient.h"

#include <memory>

// The catalogue behind the TV application ("Services/AppleTV/BaseURL"),
// without key. Every request carries "User-Agent: AppleTV" and the client
// parameters sf, locale, caller, utsk (a new UUID each time), v and pfm.
// Results arrive on VLApplication::networkingQueue. Any thread.
class VLAppleTVClient : public VLHTTPClient {
public:
    using Items = QList<VLAppleTVItemPtr>;
    using ItemsSuccess = std::function<void(const Items &)>;
    using ErrorFailure = std::function<void(const VLServiceError &)>;

    // The client of the configured address; a new one once that setting changes.
    static std::shared_ptr<VLAppleTVClient> sharedClient();
    explicit VLAppleTVClient(const QUrl &baseURL);

    // The entries of every shelf of the answer, in order; none when the
    // catalogue answers a null canvas. `country` is not sent.
    VLURLTaskPtr search(const QString &term, const QString &country, ItemsSuccess success, ErrorFailure failure);
    // The same, only the movies or only the shows.
    VLURLTaskPtr searchMovie(const QString &term, const QString &country, ItemsSuccess success, ErrorFailure failure);
    VLURLTaskPtr searchTVShow(const QString &term, const QString &country, ItemsSuccess success, ErrorFailure failure);
    // The show's season entries, by the last component of its address; an
    // array of them that cannot be read is skipped with a warning.
    VLURLTaskPtr fetchSeasons(const VLAppleTVItem &show, ItemsSuccess success, ErrorFailure failure);

    // Adds the client parameters.
    VLURLTaskPtr GET(const QString &path, const QueryItems &parameters, const Headers &headers, Success success,
                     Failure failure) override;
};
