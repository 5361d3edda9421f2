/*
 * Holds the state of one request that several threads may read, cancel or finish. cancel() and
 * setAbort() settle between them who runs the abort, whichever comes first, and markFinished()
 * lets a single caller report the end. Every access takes the mutex, but the abort runs after its
 * release because it may call back into this handle.
 */
#include "services/http/VLURLTask.h"

void VLURLTask::cancel()
{
    std::function<void()> abort;
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return;
        m_cancelled = true;
        abort = std::move(m_abort);
        // A moved-from std::function has an unspecified state; clearing it keeps a second cancel()
        // from running the abort again.
        m_abort = nullptr;
    }
    if (abort)
        abort();
}

bool VLURLTask::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

bool VLURLTask::isFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

int VLURLTask::statusCode() const
{
    std::lock_guard lock(m_mutex);
    return m_statusCode;
}

VLURLTask::Headers VLURLTask::responseHeaders() const
{
    std::lock_guard lock(m_mutex);
    return m_headers;
}

QByteArray VLURLTask::responseHeader(const QByteArray &name) const
{
    std::lock_guard lock(m_mutex);
    for (const auto &[key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QUrl VLURLTask::url() const
{
    std::lock_guard lock(m_mutex);
    return m_url;
}

bool VLURLTask::markFinished()
{
    std::lock_guard lock(m_mutex);
    if (m_finished)
        return false;
    m_finished = true;
    // Also releases whatever the abort captured, and a later cancel() does nothing.
    m_abort = nullptr;
    return true;
}

void VLURLTask::setAbort(std::function<void()> abort)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_cancelled) {
            m_abort = std::move(abort);
            return;
        }
    }
    // Cancelled before this abort was registered: cancel() could not run it, so it runs here.
    abort();
}

void VLURLTask::setResponse(int statusCode, const Headers &headers)
{
    std::lock_guard lock(m_mutex);
    m_statusCode = statusCode;
    m_headers = headers;
}

void VLURLTask::setUrl(const QUrl &url)
{
    std::lock_guard lock(m_mutex);
    m_url = url;
}
