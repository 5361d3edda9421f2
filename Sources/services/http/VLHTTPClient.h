#pragma once

#include "services/http/VLServiceError.h"
#include "services/http/VLURLTask.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace vl::mp4 {
class CostBudget;
}

class QNetworkDiskCache;
class QObject;

// An HTTP client bound to a base address, in the manner of a session manager:
// relative paths resolve against the base, GET parameters travel in the query
// string (every value fully percent-encoded, "+" as %2B and "&" as %26), every
// request ends within the transfer time limit of the setting
// "Services/TransferTimeout" (a deadline for the whole request, however its
// bytes come, beside Qt's timer of inactivity), and replies outside 200 to
// 299 fail, as does every reply the network layer reports an error for, whatever its status (a transfer broken off after
// the status line is never delivered as an answer). Requests start from any thread and
// return a cancellable task; the transfers run on the network thread and the
// callbacks on VLApplication::networkingQueue (or the main thread, for image
// loads). A reply's size is bounded (maximumReplyBytes). Error texts are built from the redacted address, never from the
// network layer's own text, so they never carry a key.
class VLHTTPClient {
public:
    enum class ResponseSerializer {
        JSON,  // the body must parse as JSON
        Plain, // UTF-8 text
        Raw,   // bytes as received
    };
    enum class Delivery { NetworkingQueue, MainThread };

    struct Response {
        int statusCode = 0;
        VLURLTask::Headers headers;
        QByteArray body;
        QJsonDocument json; // JSON serialiser only
        QString text;       // plain serialiser only
    };

    using QueryItems = QList<QPair<QString, QString>>;
    using Headers = VLURLTask::Headers;
    // What a success handler hands back: its answer to whoever waits for the
    // request, run once the reply has been read, outside the reply's budget,
    // so that nothing it does can turn an answer given into a failure. Null:
    // nothing to tell.
    using Answer = std::function<void()>;
    // Reads the reply into what its caller needs, inside the reply's budget (a
    // reply that cannot be read within it fails instead), and returns the
    // answer. It tells nobody itself: the request is answered exactly once,
    // by the answer or by the failure.
    using Success = std::function<Answer(const VLURLTaskPtr &, const Response &)>;
    using Failure = std::function<void(const VLURLTaskPtr &, const VLServiceError &)>;

    explicit VLHTTPClient(const QUrl &baseURL, ResponseSerializer serializer = ResponseSerializer::JSON,
                          Delivery delivery = Delivery::NetworkingQueue);
    virtual ~VLHTTPClient();
    VLHTTPClient(const VLHTTPClient &) = delete;
    VLHTTPClient &operator=(const VLHTTPClient &) = delete;

    QUrl baseURL() const { return m_baseURL; }

    // No service answers with more than this: a bigger reply (declared or
    // received) is refused as it arrives, and nothing of it is parsed.
    static constexpr qint64 DefaultMaximumReplyBytes = 64 * 1024 * 1024;
    void setMaximumReplyBytes(qint64 bytes);
    qint64 maximumReplyBytes() const;

    // The time limit of this client's requests, from the request's start to
    // its last byte; 0 (the default): the setting "Services/TransferTimeout".
    void setTransferTimeout(int milliseconds);

    // Called for every request to add header fields.
    void setHeaderHook(std::function<void(Headers &)> hook);
    // Makes the disk cache object (on the network thread); empty: a plain QNetworkDiskCache.
    using DiskCacheFactory = std::function<QNetworkDiskCache *(QObject *parent)>;
    // A disk cache for the replies, in `directory` (created when missing; a
    // failure leaves the client without a cache).
    void setDiskCache(const QString &directory, qint64 maximumBytes, DiskCacheFactory factory = {});

    // Every GET passes through here; a subclass may add parameters or retry.
    virtual VLURLTaskPtr GET(const QString &path, const QueryItems &parameters, const Headers &headers,
                             Success success, Failure failure);
    // A GET of an address of its own (no base, no parameters added).
    VLURLTaskPtr GETAbsolute(const QUrl &url, const Headers &headers, Success success, Failure failure);
    // A POST with a raw body (the request serialiser is the caller's).
    VLURLTaskPtr POST(const QString &path, const QByteArray &body, const QByteArray &contentType,
                      const Headers &headers, Success success, Failure failure);

    // The base-resolved address of `path` with the parameters as its query.
    QUrl urlForPath(const QString &path, const QueryItems &parameters) const;
    static QString percentEncodedQuery(const QueryItems &items);

protected:
    struct Attempt {
        Response response;
        VLServiceError error; // Kind::None on success
        // What reading the reply may cost, for its parsing here and its
        // reading by the success handler (the models made of it).
        std::shared_ptr<vl::mp4::CostBudget> budget;
    };
    using AttemptHandler = std::function<void(const Attempt &)>;

    VLURLTaskPtr makeTask() const { return std::make_shared<VLURLTask>(); }
    // Sends one attempt under `task`; `done` runs on the delivery queue with
    // its outcome. The task is not ended: complete() or a new attempt does.
    void sendAttempt(const VLURLTaskPtr &task, const QByteArray &method, const QUrl &url, const Headers &headers,
                     const QByteArray &body, AttemptHandler done);
    // Ends the task once, with the attempt's success (read within the
    // reply's budget, then answered outside it) or its failure.
    static void complete(const VLURLTaskPtr &task, const Attempt &attempt, const Success &success,
                         const Failure &failure);
    // Ends the task with `error`, asynchronously on the delivery queue.
    void failSoon(const VLURLTaskPtr &task, const VLServiceError &error, Failure failure);
    void deliver(std::function<void()> block) const;
    // What ends `task` when it is cancelled while no attempt runs (waiting for
    // a login, say): its failure with a Cancelled error, on the delivery queue.
    std::function<void()> cancellation(const VLURLTaskPtr &task, Failure failure) const;
    // What cancelling the task does while no attempt runs (a retry waiting);
    // runs at once when the task is already cancelled.
    static void setTaskAbort(const VLURLTaskPtr &task, std::function<void()> abort) { task->setAbort(std::move(abort)); }

private:
    struct State;

    QUrl m_baseURL;
    ResponseSerializer m_serializer;
    Delivery m_delivery;
    std::shared_ptr<State> d;
};
