#pragma once

#include "services/http/VLSecret.h"
#include "services/http/VLURLTask.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The login token of a service client. It holds the token and its expiry, runs
// the client's login when a request finds no valid token, and hands the token
// to every request waiting for it. One login runs at a time: requests arriving
// meanwhile queue up behind it without holding a thread, and all of them are
// answered, in arrival order, once it ends. Every successful login keeps the
// token for `lifetimeSeconds` from its end; the new token is logged as
// "New token <redacted>, valid until <date>.".
//
// A request the service refuses for its token may be sent once more: the
// refused token is dropped (unless a later login replaced it already) and the
// request waits for a new login. A request cancelled while it waits ends at
// once through its client; its place in the queue is skipped when the login
// ends, so the other waiters are still answered.
//
// The session belongs to one client; the login callback runs on the thread
// that found the token missing and may answer on any thread. Thread-safe.
class VLTokenSession : public std::enable_shared_from_this<VLTokenSession> {
public:
    // What a request is given to sign with.
    struct Grant {
        VLSecret token;     // may be empty: no login ever succeeded, or see FailedLogin
        QString loginError; // why the login this request waited for failed; empty otherwise
    };
    // How the client's login ends: with the token, or without one and why.
    using LoginDone = std::function<void(const std::optional<VLSecret> &token, const QString &error)>;
    using Login = std::function<void(LoginDone done)>;
    using Waiter = std::function<void(const Grant &grant)>;
    // Sends the request once more after a new login; false when it was sent
    // again already or has been cancelled, and the refusal stands.
    using Retry = std::function<bool()>;
    using Attempt = std::function<void(const VLSecret &token, const Retry &retry)>;
    using Clock = std::function<QDateTime()>;

    // What a failed login or a refusal leaves to sign with until the next
    // successful login: the last token (expired, so the next request logs in
    // again), or no token.
    enum class FailedLogin { KeepsLastToken, ForgetsToken };

    VLTokenSession(qint64 lifetimeSeconds, FailedLogin failedLogin, Login login,
                   Clock clock = &QDateTime::currentDateTimeUtc);

    // Calls `waiter` with the token: at once while it is valid, otherwise once
    // the login in flight (started when none is) has ended.
    void withToken(Waiter waiter);
    // The same, blocking the calling thread; never call it from a callback
    // that the login's completion may need.
    Grant waitForToken();

    // Runs `attempt` under `task` with the token, once more after a refusal
    // (see Retry). `cancelled` is what cancelling the task does while it
    // waits for a login: end it at once through its failure.
    void send(const VLURLTaskPtr &task, std::function<void()> cancelled, Attempt attempt);

    // Drops `refused` unless a later login has replaced it.
    void dropToken(const VLSecret &refused);
    // Forgets the token (after a logout).
    void clear();

private:
    void sendAttempt(const VLURLTaskPtr &task, const std::function<void()> &cancelled, const Attempt &attempt,
                     bool mayRetry);
    void finishLogin(const std::optional<VLSecret> &token, const QString &error);

    const qint64 m_lifetimeSeconds;
    const FailedLogin m_failedLogin;
    const Login m_login;
    const Clock m_clock;

    std::mutex m_mutex;
    VLSecret m_token;
    QDateTime m_expiration; // invalid: expired
    bool m_loggingIn = false;
    QList<Waiter> m_waiters;
};

using VLTokenSessionPtr = std::shared_ptr<VLTokenSession>;
