/*
 * Takes one piece of work through the states Ready, Executing and Finished, guarded by m_mutex.
 * start() passes through all three on the calling thread, while finishWithoutRunning() goes
 * straight from Ready to Finished; both wake the threads in waitUntilFinished(). The work and the
 * completion block run with the mutex free, so they may query the operation.
 */
#include "VLOperation.h"

#include <algorithm>

VLOperation::VLOperation(std::function<void(VLOperation &)> body) : m_body(std::move(body)) {}

VLOperation::~VLOperation() = default;

void VLOperation::main()
{
    if (m_body)
        m_body(*this);
}

void VLOperation::start()
{
    {
        // Leaving Ready under the lock lets only one caller run the work; a second start() finds
        // another state and returns.
        std::lock_guard lock(m_mutex);
        if (m_state != State::Ready)
            return;
        m_state = State::Executing;
    }
    if (!isCancelled())
        main();
    std::function<void()> completion;
    {
        std::lock_guard lock(m_mutex);
        completion = std::move(m_completionBlock);
        m_completionBlock = nullptr;
    }
    if (completion)
        completion();
    // Finished comes after the completion block, so whoever waits sees its effects too; a
    // completion block that waited for its own operation would never return.
    setState(State::Finished);
}

void VLOperation::cancel()
{
    m_cancelled = true;
}

bool VLOperation::isCancelled() const
{
    return m_cancelled;
}

bool VLOperation::isExecuting() const
{
    std::lock_guard lock(m_mutex);
    return m_state == State::Executing;
}

bool VLOperation::isFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_state == State::Finished;
}

void VLOperation::waitUntilFinished()
{
    std::unique_lock lock(m_mutex);
    m_stateChanged.wait(lock, [this] { return m_state == State::Finished; });
}

void VLOperation::setCompletionBlock(std::function<void()> block)
{
    std::lock_guard lock(m_mutex);
    m_completionBlock = std::move(block);
}

void VLOperation::setQueuePriority(int priority)
{
    m_queuePriority = std::clamp(priority, -8, 8);
}

int VLOperation::queuePriority() const
{
    return m_queuePriority;
}

bool VLOperation::markEnqueued()
{
    std::lock_guard lock(m_mutex);
    if (m_enqueued || m_state != State::Ready)
        return false;
    m_enqueued = true;
    return true;
}

void VLOperation::finishWithoutRunning()
{
    m_cancelled = true;
    std::lock_guard lock(m_mutex);
    if (m_state != State::Ready)
        return;
    m_completionBlock = nullptr;
    m_state = State::Finished;
    m_stateChanged.notify_all();
}

void VLOperation::setState(State state)
{
    std::lock_guard lock(m_mutex);
    m_state = state;
    m_stateChanged.notify_all();
}
