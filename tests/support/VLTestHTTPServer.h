#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QObject;
class QThread;
class QTcpServer;

// A small HTTP/1.1 server on 127.0.0.1 for the online services' tests, on a
// thread of its own so that it answers while the test's threads wait. It
// records every request and answers through a handler that the test sets:
// scripted status codes, header fields, delays, stalls (no answer until the
// client gives up) and transfers cut short. Each connection serves one request ("Connection: close").
class VLTestHTTPServer {
public:
    struct Request {
        QByteArray method;
        QString path;                         // decoded
        QList<QPair<QString, QString>> query; // decoded, in order
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        qint64 receivedMs = 0; // monotonic clock

        bool hasQueryItem(const QString &name) const;
        QString queryValue(const QString &name) const;
        QByteArray header(const QByteArray &name) const;
    };

    // Holds back the replies that carry it until the test releases it, so
    // that a test orders answers by what it has seen, not by delays.
    class Gate {
    public:
        // Any thread; the replies held go out on the server's thread.
        void release();

    private:
        friend class VLTestHTTPServer;
        // Runs `send` on `server`'s thread once released (at once when it is).
        void whenReleased(QObject *server, std::function<void()> send);

        std::mutex m_mutex;
        bool m_released = false;
        QList<QPair<QObject *, std::function<void()>>> m_held;
    };

    struct Reply {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        int delayMs = 0;
        bool stall = false;
        // When set, the reply waits for it (then for `delayMs`).
        std::shared_ptr<Gate> gate;
        // When not negative, the connection closes after this many bytes of
        // the body, its Content-Length still that of the whole body: a
        // transfer cut short (0: right after the header fields).
        qsizetype cutAfter = -1;
        // With cutAfter: the connection stays open after those bytes, and
        // nothing more comes (a server that stops answering mid-body).
        bool holdOpen = false;
        // When above 0, the body goes out one byte every `dripMs` once the
        // header fields are sent (a server that answers slowly, never idle
        // for long).
        int dripMs = 0;
        // With dripMs: a chunked body that never ends, one byte a chunk.
        bool endless = false;

        static Reply json(const QByteArray &body, int status = 200);
        static Reply withStatus(int status, const QByteArray &body = {});
        static Reply stalled();
        // `body` announced whole, the connection closed after `sentBytes` of it.
        static Reply cutShort(const QByteArray &body, qsizetype sentBytes, int status = 200);
        // `body` announced whole, `sentBytes` of it sent, then nothing more.
        static Reply stalledMidBody(const QByteArray &body, qsizetype sentBytes);
        // `body` announced whole and sent a byte every `intervalMs`.
        static Reply dripping(const QByteArray &body, int intervalMs);
        // A chunked body of a byte every `intervalMs`, without end.
        static Reply endlessChunks(int intervalMs);
        // 200 with the PNG bytes of a picture of one colour.
        static Reply picture(int width, int height, Qt::GlobalColor colour);
    };

    using Handler = std::function<Reply(const Request &)>;

    VLTestHTTPServer();
    ~VLTestHTTPServer();
    VLTestHTTPServer(const VLTestHTTPServer &) = delete;
    VLTestHTTPServer &operator=(const VLTestHTTPServer &) = delete;

    quint16 port() const { return m_port; }
    // http://127.0.0.1:<port><path>
    QUrl url(const QString &path = QStringLiteral("/")) const;

    // Called on the server's thread for every request; unset answers 404.
    void setHandler(Handler handler);
    QList<Request> requests() const;
    QList<Request> requests(const QString &path) const;
    void clearRequests();
    // False when fewer than `count` requests came within the time.
    bool waitForRequests(int count, int timeoutMs) const;

private:
    void accept();
    Handler handler() const;
    void record(const Request &request);

    QThread *m_thread = nullptr;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_requestArrived;
    Handler m_handler;
    QList<Request> m_requests;
};
