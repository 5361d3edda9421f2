/*
 * Counts a search's open requests in a dispatch group and gathers their results and first failure
 * text under one mutex.
 */
#include "services/themoviedb/VLTheMovieDBSearchCollector.h"

#include "VLLogger.h"

void VLTheMovieDBSearchCollector::enter()
{
    m_group.enter();
}

void VLTheMovieDBSearchCollector::leave()
{
    m_group.leave();
}

void VLTheMovieDBSearchCollector::add(const VLMetadataSearchResultPtr &result)
{
    std::lock_guard lock(m_mutex);
    m_results.append(result);
}

void VLTheMovieDBSearchCollector::add(const QList<VLMetadataSearchResultPtr> &results)
{
    std::lock_guard lock(m_mutex);
    m_results.append(results);
}

std::function<void(const VLServiceError &)> VLTheMovieDBSearchCollector::failure()
{
    // The closure owns a reference to the collector, so a late failure still finds it alive.
    return [self = shared_from_this()](const VLServiceError &error) {
        if (!error.isCancelled()) {
            (VLLogError)(QStringLiteral("error: %1").arg(error.message));
            std::lock_guard lock(self->m_mutex);
            if (self->m_failureMessage.isEmpty())
                self->m_failureMessage = error.userDescription(QStringLiteral("TheMovieDB"));
        }
        // Comes after the message is stored, so failureMessage() is complete once results() has
        // returned.
        self->leave();
    };
}

QString VLTheMovieDBSearchCollector::failureMessage()
{
    std::lock_guard lock(m_mutex);
    return m_failureMessage;
}

QList<VLMetadataSearchResultPtr> VLTheMovieDBSearchCollector::results()
{
    // Waits before locking, because add() needs the mutex while requests are open.
    m_group.wait();
    std::lock_guard lock(m_mutex);
    return m_results;
}
