#include "VLDispatchQueue.h"

#include "VLDispatchGroup.h"
#include "VLSemaphore.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Threads for every queue. A new thread starts whenever a block arrives and
// no thread is idle, because blocks may wait on semaphores of later stages;
// idle threads end after a while.
class ThreadPool {
public:
    static ThreadPool &shared()
    {
        // Never destroyed: detached workers may still run at exit.
        static ThreadPool *const pool = new ThreadPool;
        return *pool;
    }

    void submit(std::function<void()> job)
    {
        std::unique_lock lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_idle >= int64_t(m_jobs.size())) {
            m_condition.notify_one();
            return;
        }
        lock.unlock();
        std::thread([this] { work(); }).detach();
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            while (m_jobs.empty()) {
                ++m_idle;
                const bool woken = m_condition.wait_for(lock, std::chrono::seconds(10), [this] { return !m_jobs.empty(); });
                --m_idle;
                if (!woken)
                    return;
            }
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<std::function<void()>> m_jobs;
    int64_t m_idle = 0;
};

thread_local VLDispatchQueue *t_currentQueue = nullptr;
thread_local std::weak_ptr<VLDispatchQueue> t_currentQueueRef;

// Marks the running thread as executing a block of `queue`, restoring the
// previous mark afterwards (a block may run another queue's block via sync).
class CurrentQueueScope {
public:
    explicit CurrentQueueScope(const std::shared_ptr<VLDispatchQueue> &queue)
        : m_previous(t_currentQueue), m_previousRef(t_currentQueueRef)
    {
        t_currentQueue = queue.get();
        t_currentQueueRef = queue;
    }
    ~CurrentQueueScope()
    {
        t_currentQueue = m_previous;
        t_currentQueueRef = m_previousRef;
    }

private:
    VLDispatchQueue *m_previous;
    std::weak_ptr<VLDispatchQueue> m_previousRef;
};

} // namespace

// A drain that finds its queue empty keeps its thread for a short while
// before giving it back: in a pipeline of serial queues the next block
// usually comes within microseconds, and handing every block to a pool
// thread anew costs a wake-up per block (a large share of the CPU time when
// samples are small). It sleeps on `arrived` meanwhile; polling before that
// cost more CPU than the sleeps it saved, now that blocks come in bursts.
namespace {
constexpr auto drainLinger = std::chrono::microseconds(1000);
constexpr int drainWakeEvery = 16;

// The queues whose wake-up this thread holds back, and how many
// DeferredWakes scopes are open on it.
struct DeferredWakeList {
    int depth = 0;
    std::vector<std::shared_ptr<VLDispatchQueue>> queues;
    std::vector<std::function<void()>> others;
};
thread_local DeferredWakeList t_deferredWakes;
} // namespace

struct VLDispatchQueue::State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Block> blocks;
    bool draining = false;
    bool lingering = false; // the drain sleeps on `arrived`
};

VLDispatchQueue::VLDispatchQueue(Kind kind, QString label)
    : m_kind(kind), m_label(std::move(label)), d(std::make_unique<State>())
{
}

VLDispatchQueue::~VLDispatchQueue() = default;

std::shared_ptr<VLDispatchQueue> VLDispatchQueue::createSerial(const QString &label)
{
    return std::shared_ptr<VLDispatchQueue>(new VLDispatchQueue(Kind::Serial, label));
}

std::shared_ptr<VLDispatchQueue> VLDispatchQueue::global()
{
    static const std::shared_ptr<VLDispatchQueue> queue(new VLDispatchQueue(Kind::Concurrent, QStringLiteral("global")));
    return queue;
}

std::shared_ptr<VLDispatchQueue> VLDispatchQueue::main()
{
    static const std::shared_ptr<VLDispatchQueue> queue(new VLDispatchQueue(Kind::Main, QStringLiteral("main")));
    return queue;
}

void VLDispatchQueue::async(Block block)
{
    auto self = shared_from_this();
    switch (m_kind) {
    case Kind::Main:
        if (QCoreApplication *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, [self, block = std::move(block)] {
                CurrentQueueScope scope(self);
                block();
            }, Qt::QueuedConnection);
            return;
        }
        // Without an application object there is no main loop: run concurrently.
        [[fallthrough]];
    case Kind::Concurrent:
        ThreadPool::shared().submit([self, block = std::move(block)] {
            CurrentQueueScope scope(self);
            block();
        });
        return;
    case Kind::Serial: {
        std::unique_lock lock(d->mutex);
        d->blocks.push_back(std::move(block));
        if (d->draining) {
            const bool sleeping = d->lingering;
            lock.unlock();
            if (!sleeping)
                return;
            if (t_deferredWakes.depth > 0) {
                auto &queues = t_deferredWakes.queues;
                if (std::find(queues.begin(), queues.end(), self) == queues.end())
                    queues.push_back(std::move(self));
                return;
            }
            wake();
            return;
        }
        d->draining = true;
        lock.unlock();
        ThreadPool::shared().submit([self] { self->drain(); });
        return;
    }
    }
}

void VLDispatchQueue::wake()
{
    // The blocks are already queued: a drain that checks after this finds them.
    d->arrived.notify_one();
}

VLDispatchQueue::DeferredWakes::DeferredWakes()
{
    ++t_deferredWakes.depth;
}

VLDispatchQueue::DeferredWakes::~DeferredWakes()
{
    if (--t_deferredWakes.depth == 0)
        wakeDeferred();
}

void VLDispatchQueue::wakeDeferred()
{
    std::vector<std::shared_ptr<VLDispatchQueue>> queues;
    queues.swap(t_deferredWakes.queues);
    for (const std::shared_ptr<VLDispatchQueue> &queue : queues)
        queue->wake();
    std::vector<std::function<void()>> others;
    others.swap(t_deferredWakes.others);
    for (const std::function<void()> &wake : others)
        wake();
}

bool VLDispatchQueue::deferWake(std::function<void()> wake)
{
    if (t_deferredWakes.depth == 0)
        return false;
    t_deferredWakes.others.push_back(std::move(wake));
    return true;
}

void VLDispatchQueue::async(const VLDispatchGroup &group, Block block)
{
    group.enter();
    async([group, block = std::move(block)] {
        block();
        group.leave();
    });
}

void VLDispatchQueue::drain()
{
    CurrentQueueScope scope(shared_from_this());
    // While blocks are waiting here, the queues they feed are woken once per
    // few blocks, not at every block.
    const DeferredWakes deferredWakes;
    int sinceWake = 0;
    for (;;) {
        Block block;
        {
            std::unique_lock lock(d->mutex);
            if (d->blocks.empty() || ++sinceWake == drainWakeEvery) {
                lock.unlock();
                wakeDeferred();
                sinceWake = 0;
                lock.lock();
            }
            if (d->blocks.empty()) {
                d->lingering = true;
                d->arrived.wait_for(lock, drainLinger, [this] { return !d->blocks.empty(); });
                d->lingering = false;
                if (d->blocks.empty()) {
                    d->draining = false;
                    return;
                }
            }
            block = std::move(d->blocks.front());
            d->blocks.pop_front();
        }
        block();
    }
}

void VLDispatchQueue::sync(Block block)
{
    if (isCurrent() || m_kind == Kind::Concurrent) {
        if (m_kind == Kind::Concurrent && !isCurrent()) {
            CurrentQueueScope scope(shared_from_this());
            block();
        } else {
            block();
        }
        return;
    }
    if (m_kind == Kind::Main && !QCoreApplication::instance()) {
        block();
        return;
    }
    VLSemaphore done(0);
    async([&block, &done] {
        block();
        done.signal();
    });
    done.wait();
}

bool VLDispatchQueue::isCurrent() const
{
    if (m_kind == Kind::Main) {
        const QCoreApplication *app = QCoreApplication::instance();
        return t_currentQueue == this || (app && QThread::currentThread() == app->thread());
    }
    return t_currentQueue == this;
}

std::shared_ptr<VLDispatchQueue> VLDispatchQueue::current()
{
    return t_currentQueueRef.lock();
}
