/*
 * Hands operations to worker threads that are made on demand and end when idle. An operation moves
 * from m_waiting to m_running and m_ready in startWaitingOperations(), a worker takes it from
 * m_ready and runs it, and it leaves m_running afterwards. Adding, resuming, a new limit and each
 * finished operation call startWaitingOperations() again. m_mutex guards the lists, flags and idle
 * count; it is free while an operation runs and while the count is announced.
 */
#include "VLOperationQueue.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr std::chrono::seconds WorkerExpiry{5};

} // namespace

VLOperationQueue::VLOperationQueue(const QString &name, int maxConcurrentOperationCount, QObject *parent)
    : QObject(parent), m_name(name), m_maxConcurrentOperationCount(maxConcurrentOperationCount)
{
}

// Waiting operations finish unrun, while those already handed to m_ready still run before the
// workers end. The joins happen without m_mutex, which the workers need in order to end. An
// operation must not destroy its own queue, as its worker would then join itself.
VLOperationQueue::~VLOperationQueue()
{
    std::deque<std::shared_ptr<VLOperation>> dropped;
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        dropped.swap(m_waiting);
        m_work.notify_all();
    }
    for (const auto &operation : dropped)
        operation->finishWithoutRunning();
    {
        // No worker is added once the queue is closing.
        std::lock_guard lock(m_mutex);
        workers.swap(m_workers);
        for (std::thread &finished : m_finishedWorkers)
            workers.push_back(std::move(finished));
        m_finishedWorkers.clear();
    }
    for (std::thread &worker : workers)
        worker.join();
}

void VLOperationQueue::addOperation(const std::shared_ptr<VLOperation> &operation)
{
    // markEnqueued() claims the operation for good, so the same one cannot enter two queues or run
    // twice.
    if (!operation || !operation->markEnqueued())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_closing) {
            operation->finishWithoutRunning();
            return;
        }
        m_waiting.push_back(operation);
        startWaitingOperations();
    }
    announceCount();
}

std::shared_ptr<VLOperation> VLOperationQueue::addOperationWithBlock(std::function<void()> block)
{
    auto operation = std::make_shared<VLOperation>([block = std::move(block)](VLOperation &) {
        if (block)
            block();
    });
    addOperation(operation);
    return operation;
}

bool VLOperationQueue::removeOperation(const std::shared_ptr<VLOperation> &operation)
{
    {
        std::lock_guard lock(m_mutex);
        const auto found = std::find(m_waiting.begin(), m_waiting.end(), operation);
        if (found == m_waiting.end())
            return false;
        m_waiting.erase(found);
        operation->finishWithoutRunning();
        // Removing the last waiting operation can empty the queue with no worker around to wake
        // those who wait for that.
        if (m_waiting.empty() && m_running.isEmpty())
            m_idle.notify_all();
    }
    announceCount();
    return true;
}

void VLOperationQueue::setSuspended(bool suspended)
{
    std::lock_guard lock(m_mutex);
    m_suspended = suspended;
    startWaitingOperations();
}

bool VLOperationQueue::isSuspended() const
{
    std::lock_guard lock(m_mutex);
    return m_suspended;
}

// Raising the limit starts waiting operations at once; lowering it stops none that run, but no
// more start until the number falls below it.
void VLOperationQueue::setMaxConcurrentOperationCount(int count)
{
    std::lock_guard lock(m_mutex);
    m_maxConcurrentOperationCount = count;
    startWaitingOperations();
}

int VLOperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(m_mutex);
    return m_maxConcurrentOperationCount;
}

int VLOperationQueue::operationCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_waiting.size()) + int(m_running.size());
}

QList<std::shared_ptr<VLOperation>> VLOperationQueue::operations() const
{
    std::lock_guard lock(m_mutex);
    QList<std::shared_ptr<VLOperation>> all = m_running;
    for (const auto &operation : m_waiting)
        all.append(operation);
    return all;
}

// Cancelled operations stay in the queue until their turn comes; start() then skips main() but
// still runs the completion block.
void VLOperationQueue::cancelAllOperations()
{
    for (const auto &operation : operations())
        operation->cancel();
}

// Must not be called from one of the queue's own operations: that one stays in m_running until it
// returns, so the wait would never end.
void VLOperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_waiting.empty() && m_running.isEmpty(); });
}

void VLOperationQueue::startWaitingOperations()
{
    while (!m_suspended && !m_closing && !m_waiting.empty()
           && (m_maxConcurrentOperationCount < 1 || m_running.size() < m_maxConcurrentOperationCount)) {
        // The highest priority goes first; among equals the earliest added.
        auto next = m_waiting.begin();
        // The strict comparison keeps the earlier of two equals: waiting priorities 0, 4, 4 start
        // the second entry first.
        for (auto it = std::next(next); it != m_waiting.end(); ++it) {
            if ((*it)->queuePriority() > (*next)->queuePriority())
                next = it;
        }
        std::shared_ptr<VLOperation> operation = std::move(*next);
        m_waiting.erase(next);
        m_running.append(operation);
        m_ready.push_back(std::move(operation));
        // Every ready operation needs a worker of its own.
        if (int(m_ready.size()) > m_idleWorkers) {
            // Workers that ended have only their last instructions left.
            for (std::thread &finished : m_finishedWorkers)
                finished.join();
            m_finishedWorkers.clear();
            // The new thread blocks on m_mutex until the caller releases it, and counts itself as
            // idle only then. With one idle worker and two ready operations, 2 > 1 adds one
            // thread.
            m_workers.emplace_back([this] { workerLoop(); });
        }
        else
            m_work.notify_one();
    }
}

void VLOperationQueue::workerLoop()
{
    // Linux refuses a thread name longer than 15 bytes, hence the cut:
    // "org.vidlore.Vidlore.networking" shows as "org.vidlore.Vid".
    pthread_setname_np(pthread_self(), m_name.left(15).toUtf8().constData());
    std::unique_lock lock(m_mutex);
    ++m_idleWorkers;
    for (;;) {
        const bool woken = m_work.wait_for(lock, WorkerExpiry, [this] { return !m_ready.empty() || m_closing; });
        // The idle count drops and the operation leaves m_ready under the same hold of the lock,
        // so startWaitingOperations() never compares the one without the other.
        --m_idleWorkers;
        if (!woken) {
            // Idle for too long: hand this thread to be joined and end. The
            // workers that ended before are joined now (they only have their
            // last instructions left), so that their stacks go.
            for (std::thread &finished : m_finishedWorkers)
                finished.join();
            m_finishedWorkers.clear();
            // A thread cannot join itself, so it moves its own handle to m_finishedWorkers for
            // another to join.
            const auto self = std::find_if(m_workers.begin(), m_workers.end(), [](const std::thread &worker) {
                return worker.get_id() == std::this_thread::get_id();
            });
            if (self != m_workers.end()) {
                m_finishedWorkers.push_back(std::move(*self));
                m_workers.erase(self);
            }
            return;
        }
        // Woken by closing with nothing left to run.
        if (m_ready.empty())
            return;
        std::shared_ptr<VLOperation> operation = std::move(m_ready.front());
        m_ready.pop_front();
        lock.unlock();
        operation->start();
        lock.lock();
        m_running.removeOne(operation);
        operation.reset();
        // Idle again before looking for more, so that this worker takes it.
        ++m_idleWorkers;
        startWaitingOperations();
        if (m_waiting.empty() && m_running.isEmpty())
            m_idle.notify_all();
        lock.unlock();
        announceCount();
        lock.lock();
    }
}

void VLOperationQueue::announceCount()
{
    // The count is read inside this lock, so a later emission cannot carry an older count. The
    // mutex is recursive because a directly connected slot may add an operation and so announce
    // again on the same thread.
    std::lock_guard announceLock(m_announceMutex);
    emit operationCountChanged(operationCount());
}
