#pragma once

#include "base/platform/VLOperation.h"
#include "services/http/VLURLTask.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>

class VLAsyncImage;
class VLOperationQueue;

// Queue priorities of operations and image loads.
enum VLQueuePriority : int {
    VLQueuePriorityVeryLow = -8,
    VLQueuePriorityLow = -4,
    VLQueuePriorityNormal = 0,
    VLQueuePriorityHigh = 4,
    VLQueuePriorityVeryHigh = 8,
};

// The base of every online lookup: an operation that runs synchronously on a
// worker thread and keeps everything started on its behalf (child operations,
// HTTP tasks, background images) so that one cancel() stops all of it.
// Registrations and the cancellation take one recursive lock, so an item
// registered before the cancellation is cancelled by it and one registered
// after is refused. A refused task is cancelled too, so its callback cannot
// write after the lookup gave up. Entries stay listed once finished.
class VLNetworkingOperation : public VLOperation {
public:
    VLNetworkingOperation();
    ~VLNetworkingOperation() override;

    // "Networking Queue": the child operations of every networking operation,
    // at most 25 at once. Made on first use, never released.
    static VLOperationQueue *networkingQueue();

    // Registers and enqueues a child; false (and not enqueued) once cancelled.
    bool addOperation(const std::shared_ptr<VLOperation> &operation);
    // Registers a started task; false once cancelled, and the task is cancelled.
    bool addTask(const VLURLTaskPtr &task);
    // A background image of the address, registered; null once cancelled.
    std::shared_ptr<VLAsyncImage> imageWithURL(const QUrl &url, int priority);
    // A background image of a cloud-database record, registered; null once cancelled.
    std::shared_ptr<VLAsyncImage> imageWithRecordID(const QString &recordID, int priority);

    void cancel() override;

    // This operation runs only after `operation` has finished (its main()
    // waits first; see waitForDependencies).
    void addDependency(const std::shared_ptr<VLOperation> &operation);
    void waitForDependencies();

    QList<std::shared_ptr<VLOperation>> operations() const;
    QList<VLURLTaskPtr> tasks() const;
    QList<std::shared_ptr<VLAsyncImage>> images() const;

private:
    mutable std::recursive_mutex m_lock;
    QList<std::shared_ptr<VLOperation>> m_operations;
    QList<VLURLTaskPtr> m_tasks;
    QList<std::shared_ptr<VLAsyncImage>> m_images;
    QList<std::weak_ptr<VLOperation>> m_dependencies;
};
