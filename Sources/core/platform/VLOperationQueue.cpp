/*
 * Starts operations on a thread pool in the order they were added, no more at once than the limit
 * allows. An operation goes from m_waiting to m_running in startWaitingOperations(), and run()
 * takes it off there when it ends and starts the next. m_mutex guards both lists and the flags,
 * and m_idle wakes waiters once both lists are empty. Count changes are announced after that mutex
 * is released.
 */
#include "VLOperationQueue.h"

#include <QThread>

#include <algorithm>

namespace {
// The thread limit of a queue without an operation limit.
constexpr int kUnlimitedThreads = 512;

int threadLimitFor(int maxConcurrentOperationCount)
{
    return maxConcurrentOperationCount < 1 ? kUnlimitedThreads : maxConcurrentOperationCount;
}
} // namespace

VLOperationQueue::VLOperationQueue(const QString &name, int maxConcurrentOperationCount, QObject *parent)
    : QObject(parent), m_name(name), m_maxConcurrentOperationCount(maxConcurrentOperationCount)
{
    m_threads.setObjectName(name);
    m_threads.setMaxThreadCount(threadLimitFor(maxConcurrentOperationCount));
}

VLOperationQueue::~VLOperationQueue()
{
    std::deque<std::shared_ptr<VLOperation>> dropped;
    {
        std::lock_guard lock(m_mutex);
        // Set under the same lock as the swap, so neither a late addOperation() nor a finishing
        // run() can start anything more.
        m_closing = true;
        dropped.swap(m_waiting);
    }
    for (const auto &operation : dropped)
        operation->finishWithoutRunning();
    // Running operations are waited for, not cancelled: their pool tasks still use this object.
    m_threads.waitForDone();
}

void VLOperationQueue::addOperation(const std::shared_ptr<VLOperation> &operation)
{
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
        // Only a waiting operation can be removed; a running one gives false and goes on.
        if (found == m_waiting.end())
            return false;
        m_waiting.erase(found);
        operation->finishWithoutRunning();
        // Taking out the last waiting operation can leave the queue idle with no run() to tell the
        // waiters.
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

void VLOperationQueue::setMaxConcurrentOperationCount(int count)
{
    std::lock_guard lock(m_mutex);
    m_maxConcurrentOperationCount = count;
    m_threads.setMaxThreadCount(threadLimitFor(count));
    // Raising the limit starts operations at once. Lowering it from 4 to 2 with four running stops
    // none; the next starts when only one is left.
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

void VLOperationQueue::cancelAllOperations()
{
    for (const auto &operation : operations())
        operation->cancel();
}

// Must not be called from an operation of this queue, which would wait for itself. While
// suspended, operations still waiting hold it up too.
void VLOperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_waiting.empty() && m_running.isEmpty(); });
}

// The caller holds m_mutex. With a limit of 2, one running and three waiting, one is started and
// two stay.
void VLOperationQueue::startWaitingOperations()
{
    while (!m_suspended && !m_closing && !m_waiting.empty()
           && (m_maxConcurrentOperationCount < 1 || m_running.size() < m_maxConcurrentOperationCount)) {
        std::shared_ptr<VLOperation> operation = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_running.append(operation);
        m_threads.start([this, operation] { run(operation); });
    }
}

void VLOperationQueue::run(const std::shared_ptr<VLOperation> &operation)
{
    if (QThread::currentThread()->objectName() != m_name)
        QThread::currentThread()->setObjectName(m_name);
    operation->start();
    {
        std::lock_guard lock(m_mutex);
        m_running.removeOne(operation);
        startWaitingOperations();
        if (m_waiting.empty() && m_running.isEmpty())
            m_idle.notify_all();
    }
    announceCount();
}

void VLOperationQueue::announceCount()
{
    // Reading and emitting under one lock keeps the counts in order: otherwise a thread that read
    // 3 could emit it after another had emitted 2.
    std::lock_guard announceLock(m_announceMutex);
    emit operationCountChanged(operationCount());
}
