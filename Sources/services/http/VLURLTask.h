#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>

// The handle of one request of a VLHTTPClient, from any thread. A request that
// is sent again (a retry) stays under the first handle, so cancelling the
// handle stops whichever attempt runs or waits. The request ends exactly once,
// with its success or its failure callback; cancelling ends it through the
// failure callback, also when it has not been sent yet.
class VLURLTask {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    VLURLTask() = default;
    VLURLTask(const VLURLTask &) = delete;
    VLURLTask &operator=(const VLURLTask &) = delete;

    void cancel();
    bool isCancelled() const;
    bool isFinished() const;

    // The last reply's status (0 before any) and header fields.
    int statusCode() const;
    Headers responseHeaders() const;
    // The first header of that name (case-insensitive); null when none.
    QByteArray responseHeader(const QByteArray &name) const;
    // The address of the last attempt; it may hold a key: log only the
    // redacted form.
    QUrl url() const;

private:
    friend class VLHTTPClient;
    friend class VLTokenSession; // a request waiting for a login is cancelled through it

    // True only for the first caller: that one reports the end.
    bool markFinished();
    // Runs `abort` when the handle is cancelled; at once when it already was.
    void setAbort(std::function<void()> abort);
    void setResponse(int statusCode, const Headers &headers);
    void setUrl(const QUrl &url);

    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    bool m_finished = false;
    std::function<void()> m_abort;
    int m_statusCode = 0;
    Headers m_headers;
    QUrl m_url;
};

using VLURLTaskPtr = std::shared_ptr<VLURLTask>;
