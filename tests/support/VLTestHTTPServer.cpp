/*
 * Runs a small HTTP server on a thread of its own, so that a test can block its thread while
 * requests are answered. A connection's bytes are gathered until one request is complete; it is
 * then parsed, recorded and given to the handler, whose Reply decides what is sent, when, and
 * whether the connection closes. Sockets are used only on the server's thread, so other threads
 * reach them through queued calls. The mutex covers the handler and the request list, which the
 * test's thread shares with the server's.
 */
#include "VLTestHTTPServer.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <chrono>

namespace {

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Runs `block` on `context`'s thread and waits for it.
void runOn(QObject *context, const std::function<void()> &block)
{
    // The caller waits until the block has run, so this must not be called on the context's own
    // thread, where it would deadlock, nor after that thread's event loop has ended.
    QMetaObject::invokeMethod(context, block, Qt::BlockingQueuedConnection);
}

} // namespace

// Tells "?a" or "?a=" from a missing item; queryValue gives an empty string for all three.
bool VLTestHTTPServer::Request::hasQueryItem(const QString &name) const
{
    for (const auto &item : query) {
        if (item.first == name)
            return true;
    }
    return false;
}

QString VLTestHTTPServer::Request::queryValue(const QString &name) const
{
    for (const auto &item : query) {
        if (item.first == name)
            return item.second;
    }
    return {};
}

QByteArray VLTestHTTPServer::Request::header(const QByteArray &name) const
{
    for (const auto &item : headers) {
        if (item.first.compare(name, Qt::CaseInsensitive) == 0)
            return item.second;
    }
    return {};
}

// The held replies are taken out under the lock but posted after it, each to its server's thread,
// where the sockets live. The gate stays open, so a second call finds nothing to send.
void VLTestHTTPServer::Gate::release()
{
    QList<QPair<QObject *, std::function<void()>>> held;
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        held.swap(m_held);
    }
    for (const auto &[server, send] : std::as_const(held))
        QMetaObject::invokeMethod(server, send, Qt::QueuedConnection);
}

// Checking and adding happen under one lock, so a release cannot slip in between and leave a reply
// held for good. With the gate open, send runs at once on the calling thread.
void VLTestHTTPServer::Gate::whenReleased(QObject *server, std::function<void()> send)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_released) {
            m_held.append({server, std::move(send)});
            return;
        }
    }
    send();
}

VLTestHTTPServer::Reply VLTestHTTPServer::Reply::json(const QByteArray &body, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json;charset=utf-8")));
    return reply;
}

VLTestHTTPServer::Reply VLTestHTTPServer::Reply::withStatus(int status, const QByteArray &body)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

VLTestHTTPServer::Reply VLTestHTTPServer::Reply::stalled()
{
    Reply reply;
    reply.stall = true;
    return reply;
}

// The Content-Length still names the whole body: with 100 bytes and sentBytes 40, the client is
// promised 100, gets 40 and sees the connection close.
VLTestHTTPServer::Reply VLTestHTTPServer::Reply::cutShort(const QByteArray &body, qsizetype sentBytes, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.cutAfter = sentBytes;
    return reply;
}

VLTestHTTPServer::Reply VLTestHTTPServer::Reply::stalledMidBody(const QByteArray &body, qsizetype sentBytes)
{
    Reply reply = cutShort(body, sentBytes);
    reply.holdOpen = true;
    return reply;
}

VLTestHTTPServer::Reply VLTestHTTPServer::Reply::dripping(const QByteArray &body, int intervalMs)
{
    Reply reply = withStatus(200, body);
    reply.dripMs = intervalMs;
    return reply;
}

// The interval must be above 0: with 0 no timer is started, and the connection closes after the
// headers without a chunk.
VLTestHTTPServer::Reply VLTestHTTPServer::Reply::endlessChunks(int intervalMs)
{
    Reply reply;
    reply.dripMs = intervalMs;
    reply.endless = true;
    return reply;
}

VLTestHTTPServer::Reply VLTestHTTPServer::Reply::picture(int width, int height, Qt::GlobalColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return withStatus(200, png);
}

// The server is made without a parent, as moveToThread refuses an object that has one. It listens
// on its own thread, whose event loop then serves its connections. Port 0 lets the system pick a
// free port; since runOn waits, m_port is set before the constructor returns.
VLTestHTTPServer::VLTestHTTPServer()
{
    m_thread = new QThread();
    m_thread->start();
    m_server = new QTcpServer();
    m_server->moveToThread(m_thread);
    runOn(m_server, [this] {
        m_server->listen(QHostAddress::LocalHost, 0);
        m_port = m_server->serverPort();
        QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] { accept(); });
    });
}

// The server is deleted on its own thread while the event loop still runs; after quit, the
// blocking call would not return.
VLTestHTTPServer::~VLTestHTTPServer()
{
    runOn(m_server, [this] {
        m_server->close();
        delete m_server; // its sockets are its children
    });
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

QUrl VLTestHTTPServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

void VLTestHTTPServer::setHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

// Returns a copy so that the handler runs without the mutex and may itself call requests or
// setHandler.
VLTestHTTPServer::Handler VLTestHTTPServer::handler() const
{
    std::lock_guard lock(m_mutex);
    return m_handler;
}

QList<VLTestHTTPServer::Request> VLTestHTTPServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

QList<VLTestHTTPServer::Request> VLTestHTTPServer::requests(const QString &path) const
{
    QList<Request> matching;
    for (const Request &request : requests()) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

void VLTestHTTPServer::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

// Counts all requests since the last clearRequests, not just new ones, so it returns at once when
// enough are already there. False means the time ran out.
bool VLTestHTTPServer::waitForRequests(int count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_requestArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return m_requests.size() >= count; });
}

void VLTestHTTPServer::record(const Request &request)
{
    {
        std::lock_guard lock(m_mutex);
        m_requests.append(request);
    }
    m_requestArrived.notify_all();
}

// One signal can stand for several waiting connections, hence the loop. Each connection has its
// own buffer and answered flag, kept alive by the lambda.
void VLTestHTTPServer::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        auto answered = std::make_shared<bool>(false);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, answered] {
            buffer->append(socket->readAll());
            // A connection gets one reply; what the client sends later is read and ignored.
            if (*answered)
                return;
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            Request request;
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            const QUrl target(QString::fromLatin1(requestLine.value(1)));
            request.path = target.path(QUrl::FullyDecoded);
            // The query is split while still encoded, so an encoded & stays within its value:
            // "q=a%26b&x" gives q = "a&b" and x = "". A plus sign stays a plus sign.
            const QString query = target.query(QUrl::FullyEncoded);
            if (!query.isEmpty()) {
                for (const QString &pair : query.split(QLatin1Char('&'))) {
                    const qsizetype equals = pair.indexOf(QLatin1Char('='));
                    const QString name = equals < 0 ? pair : pair.left(equals);
                    const QString value = equals < 0 ? QString() : pair.mid(equals + 1);
                    request.query.append({QUrl::fromPercentEncoding(name.toLatin1()),
                                          QUrl::fromPercentEncoding(value.toLatin1())});
                }
            }
            qsizetype contentLength = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon < 0)
                    continue;
                const QByteArray name = line.left(colon).trimmed();
                const QByteArray value = line.mid(colon + 1).trimmed();
                request.headers.append({name, value});
                if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                    contentLength = value.toLongLong();
            }
            // The body may come in later pieces; the next readyRead then parses again from the
            // start. With headerEnd 120 and a Content-Length of 10, this waits for 134 bytes.
            if (buffer->size() < headerEnd + 4 + contentLength)
                return;
            request.body = buffer->mid(headerEnd + 4, contentLength);
            request.receivedMs = monotonicMs();
            *answered = true;
            // Recorded before the handler is asked, so a test can also wait for a request that
            // gets no answer.
            record(request);
            const Handler handle = handler();
            const Reply reply = handle ? handle(request) : Reply::withStatus(404);
            if (reply.stall)
                return;
            QByteArray bytes = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
            for (const auto &[name, value] : reply.headers)
                bytes += name + ": " + value + "\r\n";
            if (reply.endless)
                bytes += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
            else
                bytes += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
            if (reply.dripMs <= 0)
                bytes += reply.cutAfter < 0 ? reply.body : reply.body.left(reply.cutAfter);
            // The client may leave while the reply is delayed or held by a gate; the socket is
            // then deleted and the guard turns null.
            QPointer<QTcpSocket> guard(socket);
            auto send = [guard, bytes, reply] {
                if (!guard)
                    return;
                guard->write(bytes);
                if (reply.dripMs > 0) {
                    // The timer goes with the socket once the client gives up.
                    auto *drip = new QTimer(guard);
                    auto sent = std::make_shared<qsizetype>(0);
                    QObject::connect(drip, &QTimer::timeout, guard, [guard, drip, sent, reply] {
                        if (reply.endless) {
                            // A chunk of one byte. The chunk of size 0 that would end the body is
                            // not sent, so only the client can end this.
                            guard->write("1\r\nx\r\n");
                            return;
                        }
                        // One byte goes out per tick: 3 bytes at 50 ms leave after about 50, 100
                        // and 150 ms, and the last tick closes the connection.
                        guard->write(reply.body.mid((*sent)++, 1));
                        if (*sent >= reply.body.size()) {
                            drip->stop();
                            guard->disconnectFromHost();
                        }
                    });
                    drip->start(reply.dripMs);
                    return;
                }
                if (!reply.holdOpen)
                    guard->disconnectFromHost();
            };
            const int delayMs = reply.delayMs;
            // With a gate, the delay counts from its release, not from the request. The timer is
            // bound to the socket, so it does not fire once that is deleted.
            auto sendInTime = [guard, send, delayMs] {
                if (delayMs > 0 && guard)
                    QTimer::singleShot(delayMs, guard, send);
                else
                    send();
            };
            if (reply.gate)
                reply.gate->whenReleased(m_server, sendInTime);
            else
                sendInTime();
        });
    }
}
