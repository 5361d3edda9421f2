#pragma once

#include "services/http/VLServiceError.h"
#include "services/search/VLMetadataSearchResult.h"

#include <VLMedia/platform/VLDispatchGroup.h>

#include <QList>

#include <functional>
#include <memory>
#include <mutex>

// Gathers the results of one search of the movie database from its parallel
// requests. Every request is entered before it is sent and leaves exactly once,
// through its reply or its failure (a task the operation refuses is cancelled,
// and its failure leaves too), so results() always returns. The requests'
// callbacks share it; thread-safe.
class VLTheMovieDBSearchCollector : public std::enable_shared_from_this<VLTheMovieDBSearchCollector> {
public:
    void enter();
    void leave();
    void add(const VLMetadataSearchResultPtr &result);
    void add(const QList<VLMetadataSearchResultPtr> &results);
    // A request's failure: logged (unless cancelled), then it leaves.
    std::function<void(const VLServiceError &)> failure();
    // Waits until every request has left; the results in the order added.
    QList<VLMetadataSearchResultPtr> results();
    // The first failure's text that was not a cancellation ("" for none).
    QString failureMessage();

private:
    std::mutex m_mutex;
    QList<VLMetadataSearchResultPtr> m_results;
    QString m_failureMessage;
    VLDispatchGroup m_group;
};
