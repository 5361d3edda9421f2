#pragma once

#include "VLOperation.h"

#include <QList>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A queue of operations with threads of its own, so that operations that
// block never starve another queue. Waiting operations start by their queue
// priority, equal priorities in the order they were added, at most maxConcurrentOperationCount at once (below 1: no limit), and
// none while the queue is suspended. The count covers waiting and running
// operations; operationCountChanged is emitted after every change from the
// thread that made it (connect queued), and the last emission always carries
// the current count. Destroying the queue drops the waiting operations and
// waits for the running ones. Any thread.
class VLOperationQueue : public QObject {
    Q_OBJECT

public:
    explicit VLOperationQueue(const QString &name, int maxConcurrentOperationCount = 1, QObject *parent = nullptr);
    ~VLOperationQueue() override;

    QString name() const { return m_name; }

    // An operation that is already in a queue or has run is not added.
    void addOperation(const std::shared_ptr<VLOperation> &operation);
    std::shared_ptr<VLOperation> addOperationWithBlock(std::function<void()> block);
    // Only a waiting operation is removed: it is cancelled and finished
    // without running. True when it was removed.
    bool removeOperation(const std::shared_ptr<VLOperation> &operation);

    void setSuspended(bool suspended);
    bool isSuspended() const;
    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;

    int operationCount() const;
    // Running operations first, then the waiting ones in order.
    QList<std::shared_ptr<VLOperation>> operations() const;
    void cancelAllOperations();
    // Waits until no operation is waiting or running (a suspended queue with
    // waiting operations waits until it is resumed).
    void waitUntilAllOperationsAreFinished();

signals:
    void operationCountChanged(int count);

private:
    void startWaitingOperations(); // holding m_mutex
    void workerLoop();
    void announceCount();

    const QString m_name;
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::condition_variable m_work;
    std::deque<std::shared_ptr<VLOperation>> m_waiting;
    QList<std::shared_ptr<VLOperation>> m_running;
    // Started operations not yet taken by a worker (also in m_running).
    std::deque<std::shared_ptr<VLOperation>> m_ready;
    int m_maxConcurrentOperationCount;
    bool m_suspended = false;
    bool m_closing = false;
    // Serialises counting and emitting, so emissions come in the order of
    // the changes.
    std::recursive_mutex m_announceMutex;
    // The queue's own threads: as many as are needed at once; one that found
    // no work for WorkerExpiry ends, so that a burst of operations (a folder
    // of videos looked up) leaves no threads behind. An ended worker waits in
    // m_finishedWorkers to be joined by the next one that ends or starts.
    std::vector<std::thread> m_workers;
    std::vector<std::thread> m_finishedWorkers;
    int m_idleWorkers = 0;
};
