#pragma once

#include "services/http/VLHTTPClient.h"
#include "services/imvdb/VLIMVDbModels.h"

#include <QList>

#include <functional>
#include <memory>

// The music-video database's HTTP client (JSON, no key). Paths are relative
// to "Services/IMVDb/BaseURL" (".../api/v1/"). Replies are logged at verbose
// level as "responseObject: ...". Callbacks run on
// VLApplication::networkingQueue. Any thread.
class VLIMVDbClient : public VLHTTPClient {
public:
    using VideosSuccess = std::function<void(const QList<VLIMVDbVideo> &)>;
    using VideoSuccess = std::function<void(const VLIMVDbVideo &)>;
    using ModelFailure = std::function<void(const VLServiceError &)>;

    // The client of the configured address; a new one once that setting changes.
    static std::shared_ptr<VLIMVDbClient> sharedClient();
    explicit VLIMVDbClient(const QUrl &baseURL);

    // GET "search/videos?q=<query>", the reply's "results". A blank query
    // sends nothing, returns no task and succeeds with no videos, later.
    VLURLTaskPtr searchVideos(const QString &query, VideosSuccess success, ModelFailure failure);
    // GET "video/<id>?include=sources,credits,featured,popularity,bts,countries".
    VLURLTaskPtr video(qint64 videoId, VideoSuccess success, ModelFailure failure);
};
