#include "services/http/VLHTTPClient.h"

#include "base/platform/VLMainThread.h"
#include "base/platform/VLOperationQueue.h"
#include "base/platform/VLSharedQueues.h"
#include "services/http/VLNetworkThread.h"
#include "services/http/VLRedaction.h"
#include "services/VLServiceSettings.h"

#include <VLMedia/mp4/CostScope.h>

#include <QDir>
#include <QJsonParseError>
#include <QMetaEnum>
#include <QAbstractNetworkCache>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>

struct VLHTTPClient::State {
    // Qt opens at most 6 connections per host for one access manager; a few
    // managers side by side let a lookup's parallel requests really run in
    // parallel. They share the cache folder.
    static constexpr int ManagerCount = 8;

    std::mutex mutex;
    std::function<void(Headers &)> headerHook;
    std::atomic<qint64> maximumReplyBytes = DefaultMaximumReplyBytes;
    std::atomic<int> transferTimeoutMs = 0;
    QString cacheDirectory;
    qint64 cacheSize = 0;
    DiskCacheFactory cacheFactory;
    // Made and used on the network thread only.
    QList<QNetworkAccessManager *> managers;
    int nextManager = 0;
    // Each manager keeps a thread of its own: they go when no request has
    // been in flight for ManagerIdleTime, and come back with the next one.
    static constexpr int ManagerIdleTime = 3000;
    int inFlight = 0;
    quint64 idleGeneration = 0;

    static void requestEnded(const std::shared_ptr<State> &state)
    {
        if (--state->inFlight > 0)
            return;
        const quint64 generation = ++state->idleGeneration;
        std::weak_ptr<State> weak = state;
        QTimer::singleShot(ManagerIdleTime, VLNetworkThread::sharedThread()->context(), [weak, generation] {
            const std::shared_ptr<State> idle = weak.lock();
            if (!idle || idle->inFlight > 0 || idle->idleGeneration != generation)
                return;
            for (QNetworkAccessManager *manager : std::as_const(idle->managers))
                manager->deleteLater();
            idle->managers.clear();
            idle->nextManager = 0;
        });
    }

    QNetworkAccessManager *networkAccessManager()
    {
        if (managers.size() < ManagerCount) {
            auto *manager = new QNetworkAccessManager(VLNetworkThread::sharedThread()->context());
            std::lock_guard lock(mutex);
            if (!cacheDirectory.isEmpty() && QDir().mkpath(cacheDirectory)) {
                QNetworkDiskCache *cache = cacheFactory ? cacheFactory(manager) : new QNetworkDiskCache(manager);
                cache->setCacheDirectory(cacheDirectory);
                cache->setMaximumCacheSize(cacheSize);
                manager->setCache(cache);
            }
            managers.append(manager);
            return manager;
        }
        nextManager = (nextManager + 1) % ManagerCount;
        return managers.at(nextManager);
    }
};

namespace {

void deliverOn(VLHTTPClient::Delivery delivery, std::function<void()> block)
{
    if (delivery == VLHTTPClient::Delivery::MainThread)
        VLMainThread::runAsync(std::move(block));
    else
        VLSharedQueues::networkingQueue()->addOperationWithBlock(std::move(block));
}

QString requestText(const QByteArray &method, const QUrl &url)
{
    return QString::fromLatin1(method) + QLatin1Char(' ') + VLRedaction::redactedUrl(url);
}

// Why the transfer of a finished reply is not whole (the network layer's
// error: a connection reset or closed early, the time limit), or empty.
// Qt does not always report a connection closed before the declared length
// arrived (it may take the close for the end of the body), so the body is
// held to its Content-Length too. Bodies are asked for unencoded: Qt takes
// the close for the end of a compressed body without a word, and what it
// inflated of it cannot be told from the whole. An encoded body from the
// network is not the answer; one from the cache was inflated by Qt when a
// version that asked for compressed bodies stored it.
QString brokenTransfer(const QNetworkReply &reply, QNetworkReply::NetworkError error, const QByteArray &body)
{
    if (error != QNetworkReply::NoError) {
        const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
        return QLatin1String(name ? name : "network error");
    }
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity" && !reply.attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool())
        return QStringLiteral("the body came encoded as %1, which was not asked for").arg(QString::fromLatin1(encoding));
    const QVariant declared = reply.header(QNetworkRequest::ContentLengthHeader);
    if (declared.isValid() && body.size() != declared.toLongLong())
        return QStringLiteral("%1 of the %2 bytes declared arrived").arg(body.size()).arg(declared.toLongLong());
    return {};
}

} // namespace

VLHTTPClient::VLHTTPClient(const QUrl &baseURL, ResponseSerializer serializer, Delivery delivery)
    : m_baseURL(baseURL)
    , m_serializer(serializer)
    , m_delivery(delivery)
    , d(std::make_shared<State>())
{
}

VLHTTPClient::~VLHTTPClient()
{
    // Transfers still running keep the state; the manager goes with the thread's turn.
    std::shared_ptr<State> state = d;
    VLNetworkThread::sharedThread()->run([state] {
        for (QNetworkAccessManager *manager : std::as_const(state->managers))
            manager->deleteLater();
        state->managers.clear();
    });
}

void VLHTTPClient::setHeaderHook(std::function<void(Headers &)> hook)
{
    std::lock_guard lock(d->mutex);
    d->headerHook = std::move(hook);
}

void VLHTTPClient::setDiskCache(const QString &directory, qint64 maximumBytes, DiskCacheFactory factory)
{
    std::lock_guard lock(d->mutex);
    d->cacheDirectory = directory;
    d->cacheSize = maximumBytes;
    d->cacheFactory = std::move(factory);
}

void VLHTTPClient::setMaximumReplyBytes(qint64 bytes)
{
    d->maximumReplyBytes = bytes;
}

void VLHTTPClient::setTransferTimeout(int milliseconds)
{
    d->transferTimeoutMs = milliseconds;
}

qint64 VLHTTPClient::maximumReplyBytes() const
{
    return d->maximumReplyBytes;
}

QString VLHTTPClient::percentEncodedQuery(const QueryItems &items)
{
    QStringList pairs;
    for (const auto &[name, value] : items)
        pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value)));
    return pairs.join(QLatin1Char('&'));
}

QUrl VLHTTPClient::urlForPath(const QString &path, const QueryItems &parameters) const
{
    // Paths may hold percent-encoded segments (an identifier with a slash).
    // They lie under the base address's folder, also when written from the
    // root ("/login"): a base address of "http://host/tvdb/" keeps its path.
    qsizetype start = 0;
    while (start < path.size() && path.at(start) == QLatin1Char('/'))
        ++start;
    QUrl relative;
    relative.setPath(path.mid(start), QUrl::TolerantMode);
    QUrl url = m_baseURL.resolved(relative);
    if (!parameters.isEmpty())
        url.setQuery(percentEncodedQuery(parameters), QUrl::StrictMode);
    return url;
}

VLURLTaskPtr VLHTTPClient::GET(const QString &path, const QueryItems &parameters, const Headers &headers,
                               Success success, Failure failure)
{
    VLURLTaskPtr task = makeTask();
    sendAttempt(task, "GET", urlForPath(path, parameters), headers, {},
                [task, success = std::move(success), failure = std::move(failure)](const Attempt &attempt) {
                    complete(task, attempt, success, failure);
                });
    return task;
}

VLURLTaskPtr VLHTTPClient::GETAbsolute(const QUrl &url, const Headers &headers, Success success, Failure failure)
{
    VLURLTaskPtr task = makeTask();
    sendAttempt(task, "GET", url, headers, {},
                [task, success = std::move(success), failure = std::move(failure)](const Attempt &attempt) {
                    complete(task, attempt, success, failure);
                });
    return task;
}

VLURLTaskPtr VLHTTPClient::POST(const QString &path, const QByteArray &body, const QByteArray &contentType,
                                const Headers &headers, Success success, Failure failure)
{
    VLURLTaskPtr task = makeTask();
    Headers all = headers;
    if (!contentType.isEmpty())
        all.append({QByteArrayLiteral("Content-Type"), contentType});
    sendAttempt(task, "POST", urlForPath(path, {}), all, body,
                [task, success = std::move(success), failure = std::move(failure)](const Attempt &attempt) {
                    complete(task, attempt, success, failure);
                });
    return task;
}

void VLHTTPClient::sendAttempt(const VLURLTaskPtr &task, const QByteArray &method, const QUrl &url,
                               const Headers &headers, const QByteArray &body, AttemptHandler done)
{
    task->setUrl(url);
    Headers allHeaders = headers;
    {
        std::lock_guard lock(d->mutex);
        if (d->headerHook)
            d->headerHook(allHeaders);
    }
    const int timeoutMs = d->transferTimeoutMs > 0 ? int(d->transferTimeoutMs) : VLServiceSettings::transferTimeoutMs();
    const Delivery delivery = m_delivery;
    const ResponseSerializer serializer = m_serializer;
    std::shared_ptr<State> state = d;
    VLNetworkThread::sharedThread()->run([=, done = std::move(done)] {
        if (task->isCancelled()) {
            Attempt attempt;
            attempt.error = {VLServiceError::Kind::Cancelled, 0, requestText(method, url) + QStringLiteral(" cancelled")};
            deliverOn(delivery, [done, attempt] { done(attempt); });
            return;
        }
        QNetworkRequest request(url);
        for (const auto &[name, value] : allHeaders)
            request.setRawHeader(name, value);
        // Unencoded, so that a body cut short is seen (brokenTransfer).
        request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
        request.setTransferTimeout(timeoutMs);
        // A custom verb bypasses the cache, so GET and POST go their own ways.
        QNetworkAccessManager *manager = state->networkAccessManager();
        ++state->inFlight;
        QNetworkReply *reply = method == "GET"    ? manager->get(request)
                               : method == "POST" ? manager->post(request, body)
                                                  : manager->sendCustomRequest(request, method, body);
        QPointer<QNetworkReply> guard(reply);
        // Refused as soon as the declared length or the bytes received pass
        // the bound: a reply is never held whole before it is known too big.
        const qint64 maximumBytes = state->maximumReplyBytes;
        const auto tooLarge = std::make_shared<bool>(false);
        QObject::connect(reply, &QNetworkReply::downloadProgress, VLNetworkThread::sharedThread()->context(),
                         [reply, tooLarge, maximumBytes](qint64 received, qint64 total) {
                             if (*tooLarge || (received <= maximumBytes && total <= maximumBytes))
                                 return;
                             *tooLarge = true;
                             reply->abort();
                         });
        // The time limit holds for the whole request. Qt's timer restarts with
        // every byte that comes, so a reply that drips, or a chunked body that
        // never ends, would hold its caller for good.
        const auto pastDeadline = std::make_shared<bool>(false);
        auto *deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, reply, [reply, pastDeadline] {
            *pastDeadline = true;
            reply->abort();
        });
        deadline->start(timeoutMs);
        task->setAbort([guard] {
            VLNetworkThread::sharedThread()->run([guard] {
                if (guard)
                    guard->abort();
            });
        });
        QObject::connect(reply, &QNetworkReply::finished, VLNetworkThread::sharedThread()->context(),
                         [reply, task, method, url, serializer, delivery, done, state, tooLarge, maximumBytes,
                          pastDeadline] {
                             State::requestEnded(state);
                             Attempt attempt;
                             Response &response = attempt.response;
                             response.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                             response.headers = reply->rawHeaderPairs();
                             // An aborted reply is closed: there is nothing to read.
                             if (!*tooLarge && reply->isOpen())
                                 response.body = reply->readAll();
                             task->setResponse(response.statusCode, response.headers);
                             const QString what = requestText(method, url);
                             const QNetworkReply::NetworkError error = reply->error();
                             // A status outside 200 to 299 is the error Qt reports for it; only its
                             // length tells whether its body is whole.
                             const bool statusFailed = response.statusCode != 0 &&
                                                       (response.statusCode < 200 || response.statusCode > 299);
                             const QString broken = *tooLarge ? QString()
                                                              : brokenTransfer(*reply, statusFailed ? QNetworkReply::NoError : error,
                                                                               response.body);
                             // What is not the answer is not kept as one either.
                             if (!broken.isEmpty() && reply->manager()->cache())
                                 reply->manager()->cache()->remove(url);
                             reply->deleteLater();
                             if (*tooLarge && !task->isCancelled()) {
                                 attempt.error = {VLServiceError::Kind::BadReply, response.statusCode,
                                                  what + QStringLiteral(" failed: the reply is larger than %1 bytes, "
                                                                        "more than any answer of the service")
                                                             .arg(maximumBytes)};
                             } else if (!broken.isEmpty() && !statusFailed) {
                                 // No reply, or one whose transfer broke off after its status line:
                                 // what arrived is never the answer. A status outside 200 to 299
                                 // fails below, whatever became of its body.
                                 const int status = response.statusCode;
                                 const QString when = status == 0 ? QString() : QStringLiteral(" after HTTP %1").arg(status);
                                 if (task->isCancelled()) {
                                     attempt.error = {VLServiceError::Kind::Cancelled, status, what + QStringLiteral(" cancelled")};
                                 } else if (*pastDeadline || error == QNetworkReply::OperationCanceledError ||
                                            error == QNetworkReply::TimeoutError) {
                                     attempt.error = {VLServiceError::Kind::TimedOut, status,
                                                      what + (status == 0 ? QStringLiteral(" failed: no reply within the time limit")
                                                                          : QStringLiteral(" failed: the reply was not whole within the time limit%1").arg(when))};
                                 } else {
                                     attempt.error = {VLServiceError::Kind::Transport, status,
                                                      what + QStringLiteral(" failed%1: %2").arg(when, broken)};
                                 }
                                 response.body.clear();
                             } else if (*pastDeadline) {
                                 // Ended by the time limit between redirects: the status is the last
                                 // hop's, not the answer's.
                                 attempt.error = task->isCancelled()
                                                     ? VLServiceError{VLServiceError::Kind::Cancelled, response.statusCode,
                                                                      what + QStringLiteral(" cancelled")}
                                                     : VLServiceError{VLServiceError::Kind::TimedOut, response.statusCode,
                                                                      what + QStringLiteral(" failed: no answer within the time limit "
                                                                                            "(still redirected, HTTP %1)")
                                                                                 .arg(response.statusCode)};
                                 response.body.clear();
                             } else if (response.statusCode < 200 || response.statusCode > 299) {
                                 attempt.error = {VLServiceError::Kind::HTTPStatus, response.statusCode,
                                                  what + QStringLiteral(" failed: HTTP %1").arg(response.statusCode)};
                                 // Whoever reads the body of a refusal never reads part of one.
                                 if (!broken.isEmpty())
                                     response.body.clear();
                             } else if (serializer == ResponseSerializer::JSON) {
                                 QJsonParseError parseError;
                                 attempt.budget = vl::mp4::CostBudget::forFile(response.body.size());
                                 vl::mp4::CostScope::run(attempt.budget, [&] {
                                     response.json = QJsonDocument::fromJson(response.body, &parseError);
                                 });
                                 if (attempt.budget->isSpent())
                                     attempt.error = {VLServiceError::Kind::BadReply, response.statusCode,
                                                      what + QStringLiteral(" failed: %1").arg(attempt.budget->refusal())};
                                 else if (parseError.error != QJsonParseError::NoError)
                                     attempt.error = {VLServiceError::Kind::BadReply, response.statusCode,
                                                      what + QStringLiteral(" failed: the reply is not JSON")};
                             } else if (serializer == ResponseSerializer::Plain) {
                                 response.text = QString::fromUtf8(response.body);
                             }
                             deliverOn(delivery, [done, attempt] { done(attempt); });
                         });
    });
}

void VLHTTPClient::complete(const VLURLTaskPtr &task, const Attempt &attempt, const Success &success,
                            const Failure &failure)
{
    if (!task->markFinished())
        return;
    // A task cancelled while its reply was on the way still ends as cancelled.
    if (task->isCancelled() && !attempt.error.isCancelled()) {
        if (failure)
            failure(task, {VLServiceError::Kind::Cancelled, attempt.response.statusCode,
                           requestText("GET", task->url()) + QStringLiteral(" cancelled")});
        return;
    }
    if (attempt.error.kind == VLServiceError::Kind::None) {
        if (!success)
            return;
        // The handler reads the reply into its models: charged to the reply's
        // budget. One that cannot be read within it fails instead. The
        // answer comes after, outside the budget: an allocation refused there
        // would break off the caller's own work halfway, after it was told.
        const std::shared_ptr<vl::mp4::CostBudget> budget =
            attempt.budget ? attempt.budget : vl::mp4::CostBudget::forFile(attempt.response.body.size());
        Answer answer;
        const bool read = vl::mp4::CostScope::run(budget, [&] { answer = success(task, attempt.response); });
        if (!read) {
            if (failure)
                failure(task, {VLServiceError::Kind::BadReply, attempt.response.statusCode,
                               requestText("GET", task->url()) + QStringLiteral(" failed: %1").arg(budget->refusal())});
            return;
        }
        if (answer)
            answer();
    } else if (failure) {
        failure(task, attempt.error);
    }
}

void VLHTTPClient::failSoon(const VLURLTaskPtr &task, const VLServiceError &error, Failure failure)
{
    deliver([task, error, failure = std::move(failure)] {
        if (task->markFinished() && failure)
            failure(task, error);
    });
}

std::function<void()> VLHTTPClient::cancellation(const VLURLTaskPtr &task, Failure failure) const
{
    return [delivery = m_delivery, task, failure = std::move(failure)] {
        Attempt cancelled;
        cancelled.error = {VLServiceError::Kind::Cancelled, 0, QStringLiteral("Request cancelled")};
        deliverOn(delivery, [task, cancelled, failure] { complete(task, cancelled, {}, failure); });
    };
}

void VLHTTPClient::deliver(std::function<void()> block) const
{
    deliverOn(m_delivery, std::move(block));
}
