/*
 * Keeps lists of the work started for an online lookup so that it can be cancelled together. The
 * registering methods test isCancelled() under the same m_lock that cancel() holds while it marks
 * the operation and walks the lists, so an item is either listed before that walk or turned away.
 * Dependencies are kept apart, since they are waited for and not cancelled. The list accessors
 * hand out copies taken under the lock, which a caller can walk without holding it.
 */
#include "services/operations/VLNetworkingOperation.h"

#include "base/platform/VLOperationQueue.h"
#include "services/operations/VLAsyncImage.h"

VLNetworkingOperation::VLNetworkingOperation() = default;
VLNetworkingOperation::~VLNetworkingOperation() = default;

VLOperationQueue *VLNetworkingOperation::networkingQueue()
{
    static VLOperationQueue *queue = new VLOperationQueue(QStringLiteral("Networking Queue"), 25);
    return queue;
}

bool VLNetworkingOperation::addOperation(const std::shared_ptr<VLOperation> &operation)
{
    std::lock_guard lock(m_lock);
    if (isCancelled())
        return false;
    m_operations.append(operation);
    networkingQueue()->addOperation(operation);
    return true;
}

bool VLNetworkingOperation::addTask(const VLURLTaskPtr &task)
{
    if (!task)
        return false;
    {
        std::lock_guard lock(m_lock);
        if (!isCancelled()) {
            m_tasks.append(task);
            return true;
        }
    }
    // Reached only when the lookup was already cancelled. The inner scope has released m_lock by
    // now, so the task's cancellation does not run under it.
    task->cancel();
    return false;
}

std::shared_ptr<VLAsyncImage> VLNetworkingOperation::imageWithURL(const QUrl &url, int priority)
{
    std::lock_guard lock(m_lock);
    if (isCancelled())
        return nullptr;
    auto image = VLAsyncImage::withURL(url, priority);
    m_images.append(image);
    return image;
}

std::shared_ptr<VLAsyncImage> VLNetworkingOperation::imageWithRecordID(const QString &recordID, int priority)
{
    std::lock_guard lock(m_lock);
    if (isCancelled())
        return nullptr;
    auto image = VLAsyncImage::withRecordID(recordID, priority);
    m_images.append(image);
    return image;
}

void VLNetworkingOperation::cancel()
{
    std::lock_guard lock(m_lock);
    // Marked first, then the children. The lock is recursive, so code that these cancels run on
    // this thread can call back into this object.
    VLOperation::cancel();
    for (const auto &operation : std::as_const(m_operations))
        operation->cancel();
    for (const auto &task : std::as_const(m_tasks))
        task->cancel();
    for (const auto &image : std::as_const(m_images))
        image->cancelLoading();
}

void VLNetworkingOperation::addDependency(const std::shared_ptr<VLOperation> &operation)
{
    std::lock_guard lock(m_lock);
    m_dependencies.append(operation);
}

void VLNetworkingOperation::waitForDependencies()
{
    QList<std::weak_ptr<VLOperation>> dependencies;
    {
        std::lock_guard lock(m_lock);
        // Copied so that the waits below run without m_lock; holding it there would block cancel()
        // until the dependencies ended.
        dependencies = m_dependencies;
    }
    for (const auto &weak : dependencies) {
        // The references are weak, so a dependency that no longer exists is skipped.
        if (auto operation = weak.lock())
            operation->waitUntilFinished();
    }
}

QList<std::shared_ptr<VLOperation>> VLNetworkingOperation::operations() const
{
    std::lock_guard lock(m_lock);
    return m_operations;
}

QList<VLURLTaskPtr> VLNetworkingOperation::tasks() const
{
    std::lock_guard lock(m_lock);
    return m_tasks;
}

QList<std::shared_ptr<VLAsyncImage>> VLNetworkingOperation::images() const
{
    std::lock_guard lock(m_lock);
    return m_images;
}
