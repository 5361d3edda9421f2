/*
 * Gates the start of work and tracks what is under way through shared pointers whose deleter
 * reports the end. The map of running work and the open flag share one mutex, so by the time
 * close() returns, a piece of work has either been refused or is in the map. A quit therefore
 * calls close() before waitUntilIdle(); the other way round, work could still begin after the
 * wait.
 */
#include "core/application/VLWorkLifecycle.h"

VLWorkLifecycle &VLWorkLifecycle::shared()
{
    static VLWorkLifecycle *lifecycle = new VLWorkLifecycle;
    return *lifecycle;
}

VLWorkLifecycle::Token VLWorkLifecycle::begin(const QString &what)
{
    std::lock_guard lock(m_mutex);
    if (!m_open)
        return nullptr;
    const quint64 id = m_nextID++;
    m_running.emplace(id, what);
    // The pointer owns nothing: the deleter ignores the address and just runs end(id). The address
    // is there to make the token test as non-null.
    return Token(static_cast<void *>(this), [this, id](void *) { end(id); });
}

void VLWorkLifecycle::end(quint64 id)
{
    std::lock_guard lock(m_mutex);
    m_running.erase(id);
    if (m_running.empty())
        m_idle.notify_all();
}

bool VLWorkLifecycle::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

void VLWorkLifecycle::addStopper(std::function<void()> stop)
{
    std::lock_guard lock(m_mutex);
    m_stoppers.push_back(std::move(stop));
}

bool VLWorkLifecycle::close()
{
    std::vector<std::function<void()>> stoppers;
    {
        std::lock_guard lock(m_mutex);
        if (!m_open)
            return false;
        m_open = false;
        stoppers = m_stoppers;
    }
    // Outside the lock: a stopper may end work, which gives its token back.
    for (const std::function<void()> &stop : stoppers)
        stop();
    return true;
}

bool VLWorkLifecycle::waitUntilIdle(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_until(lock, deadline, [this] { return m_running.empty(); });
}

QStringList VLWorkLifecycle::runningWork() const
{
    std::lock_guard lock(m_mutex);
    QStringList work;
    for (const auto &[id, what] : m_running)
        work.append(what);
    return work;
}
