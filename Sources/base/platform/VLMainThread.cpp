#include "VLMainThread.h"

#include <QCoreApplication>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Whether the application object exists, and which thread made it. A
// background thread (a read held by a slow drive, say) may end after the
// program quit and its application object is gone: what it hands to the
// main thread then has no main thread to run on, and is dropped, never run
// on the background thread. Held under one lock with the posting, so that a
// block is never posted to an application being destroyed.
enum class Application { NotYet, Running, Gone };

struct MainThreadState {
    std::mutex mutex;
    Application application = Application::NotYet;
    std::thread::id mainThread;
};

MainThreadState &state()
{
    static MainThreadState *const shared = new MainThreadState; // outlives every thread
    return *shared;
}

void applicationDestroyed()
{
    std::lock_guard lock(state().mutex);
    state().application = Application::Gone;
}

// Called as each application object is made, on its thread; the routine
// added runs as it is destroyed, before it stops taking posted blocks.
void applicationMade()
{
    {
        std::lock_guard lock(state().mutex);
        state().application = Application::Running;
        state().mainThread = std::this_thread::get_id();
    }
    qAddPostRoutine(applicationDestroyed);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(applicationMade)

bool VLMainThread::isMainThread()
{
    std::lock_guard lock(state().mutex);
    return state().application == Application::NotYet || std::this_thread::get_id() == state().mainThread;
}

void VLMainThread::runSync(const std::function<void()> &block)
{
    if (isMainThread()) {
        block();
        return;
    }
    // Posted under the lock, waited for outside it (the block may hand work
    // to the main thread too). The wait ends once the block has run, or has
    // been dropped with the application that was to run it.
    struct Served {
        std::mutex mutex;
        std::condition_variable done;
        bool ended = false;
    };
    const auto served = std::make_shared<Served>();
    {
        const std::shared_ptr<void> ending(nullptr, [served](void *) {
            std::lock_guard lock(served->mutex);
            served->ended = true;
            served->done.notify_all();
        });
        std::lock_guard lock(state().mutex);
        if (state().application != Application::Running)
            return;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&block, ending] { block(); }, Qt::QueuedConnection);
    }
    std::unique_lock lock(served->mutex);
    served->done.wait(lock, [&] { return served->ended; });
}

void VLMainThread::runAsync(std::function<void()> block)
{
    std::unique_lock lock(state().mutex);
    switch (state().application) {
    case Application::NotYet:
        lock.unlock();
        block();
        return;
    case Application::Gone:
        return;
    case Application::Running:
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
        return;
    }
}
