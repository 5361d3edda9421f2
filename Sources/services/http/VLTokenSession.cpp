/*
 * Keeps one login token for a client and shares each login among the requests that need it. send()
 * goes through withToken(), which answers at once from a valid token or queues the request;
 * finishLogin() then stores the outcome and answers the whole queue. Token, expiry, queue and the
 * login flag share one mutex, which is released before the login or a waiter is called. The
 * session must be owned by a shared_ptr, since the callbacks hold it through shared_from_this().
 */
#include "services/http/VLTokenSession.h"

#include "VLLogger.h"

#include <future>

VLTokenSession::VLTokenSession(qint64 lifetimeSeconds, FailedLogin failedLogin, Login login, Clock clock)
    : m_lifetimeSeconds(lifetimeSeconds)
    , m_failedLogin(failedLogin)
    , m_login(std::move(login))
    , m_clock(std::move(clock))
{
}

void VLTokenSession::withToken(Waiter waiter)
{
    std::unique_lock lock(m_mutex);
    // The expiry moment itself still counts as valid.
    if (!m_token.isEmpty() && m_expiration.isValid() && m_expiration >= m_clock()) {
        const Grant grant{m_token, {}};
        // A waiter may call back into the session, and the mutex is not recursive, so it has to be
        // free by now.
        lock.unlock();
        waiter(grant);
        return;
    }
    // Queued before the flag is tested, so the request that starts the login is answered by
    // finishLogin() like the others.
    m_waiters.append(std::move(waiter));
    if (m_loggingIn)
        return;
    m_loggingIn = true;
    lock.unlock();
    std::shared_ptr<VLTokenSession> self = shared_from_this();
    m_login([self](const std::optional<VLSecret> &token, const QString &error) { self->finishLogin(token, error); });
}

VLTokenSession::Grant VLTokenSession::waitForToken()
{
    // A std::function must be copyable and a promise is not, hence the shared pointer.
    auto promise = std::make_shared<std::promise<Grant>>();
    std::future<Grant> future = promise->get_future();
    withToken([promise](const Grant &grant) { promise->set_value(grant); });
    return future.get();
}

void VLTokenSession::finishLogin(const std::optional<VLSecret> &token, const QString &error)
{
    QList<Waiter> waiters;
    Grant grant;
    QDateTime expiration;
    bool changed = false;
    {
        std::lock_guard lock(m_mutex);
        if (token && !token->isEmpty()) {
            changed = token->reveal() != m_token.reveal();
            m_token = *token;
            // Every successful login renews the time, also for the same token.
            m_expiration = m_clock().addSecs(m_lifetimeSeconds);
        } else {
            if (m_failedLogin == FailedLogin::ForgetsToken)
                m_token = {};
            m_expiration = {};
            grant.loginError = error.isEmpty() ? QStringLiteral("The login gave no token") : error;
        }
        grant.token = m_token;
        expiration = m_expiration;
        // The queue is emptied and the flag cleared under one lock. A request arriving between the
        // two steps would otherwise queue behind a login that has already ended.
        waiters.swap(m_waiters);
        m_loggingIn = false;
    }
    if (changed && VLLogger::isLogging(VLLoggerFlagVerbose))
        (VLLogVerbose)(QStringLiteral("New token %1, valid until %2.")
                           .arg(grant.token.toString(), expiration.toLocalTime().toString(Qt::ISODate)));
    for (const Waiter &waiter : waiters)
        waiter(grant);
}

void VLTokenSession::send(const VLURLTaskPtr &task, std::function<void()> cancelled, Attempt attempt)
{
    sendAttempt(task, cancelled, attempt, true);
}

void VLTokenSession::sendAttempt(const VLURLTaskPtr &task, const std::function<void()> &cancelled,
                                 const Attempt &attempt, bool mayRetry)
{
    task->setAbort(cancelled);
    std::shared_ptr<VLTokenSession> self = shared_from_this();
    withToken([self, task, cancelled, attempt, mayRetry](const Grant &grant) {
        // Cancelled while waiting: the abort has ended it already.
        if (task->isCancelled() || task->isFinished())
            return;
        // At most two attempts: the first passes mayRetry as true, its retry passes false, and a
        // second refusal gets false back.
        Retry retry = [self, task, cancelled, attempt, mayRetry, refused = grant.token] {
            if (!mayRetry || task->isCancelled())
                return false;
            self->dropToken(refused);
            self->sendAttempt(task, cancelled, attempt, false);
            return true;
        };
        attempt(grant.token, retry);
    });
}

void VLTokenSession::dropToken(const VLSecret &refused)
{
    std::lock_guard lock(m_mutex);
    // Two requests refused with token A cause one new login: once B is stored, the later refusal
    // of A finds another token and leaves it alone.
    if (m_token.reveal() != refused.reveal())
        return;
    if (m_failedLogin == FailedLogin::ForgetsToken)
        m_token = {};
    // An invalid expiry makes the next withToken() log in, even where the last token is kept.
    m_expiration = {};
}

void VLTokenSession::clear()
{
    std::lock_guard lock(m_mutex);
    m_token = {};
    m_expiration = {};
}
