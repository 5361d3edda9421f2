#pragma once

#include <QString>

#include <functional>
#include <memory>

class VLDispatchGroup;

// Work queues in the manner of the platform's dispatch queues.
// - serial queues run their blocks one after another, in order, on threads of
//   the global pool; a block may block (the pool grows when all its threads do);
// - the global queue runs blocks concurrently;
// - the main queue runs blocks on the Qt event loop of the application object.
// Queues are shared: a block in flight keeps its queue alive.
class VLDispatchQueue : public std::enable_shared_from_this<VLDispatchQueue> {
public:
    using Block = std::function<void()>;
    enum class Kind { Serial, Concurrent, Main };

    static std::shared_ptr<VLDispatchQueue> createSerial(const QString &label);
    static std::shared_ptr<VLDispatchQueue> global();
    static std::shared_ptr<VLDispatchQueue> main();

    ~VLDispatchQueue();

    const QString &label() const { return m_label; }
    Kind kind() const { return m_kind; }

    void async(Block block);
    // Runs the block inside `group` (entered now, left when the block ends).
    void async(const VLDispatchGroup &group, Block block);
    // Runs the block and waits for it. On the queue's own thread (or on the
    // main thread for the main queue) the block runs at once, so a serial
    // queue never waits for itself.
    void sync(Block block);

    // While a DeferredWakes object lives on a thread, the blocks it adds to
    // idle serial queues wake them only when the outermost one ends, at
    // wakeDeferred(), or when the thread is about to block on a semaphore: a
    // loop that hands many samples to a few queues then wakes each queue once,
    // not once per sample. A queue left unwoken still finds its blocks within
    // its linger time. Every drain of a serial queue holds one and wakes what
    // its blocks queued every few blocks.
    class DeferredWakes {
    public:
        DeferredWakes();
        ~DeferredWakes();
        DeferredWakes(const DeferredWakes &) = delete;
        DeferredWakes &operator=(const DeferredWakes &) = delete;
    };
    // Wakes the queues whose wake-up this thread has deferred.
    static void wakeDeferred();
    // Inside a DeferredWakes scope, keeps `wake` to run with the deferred
    // queue wake-ups and answers true; outside one, answers false and the
    // caller wakes at once.
    static bool deferWake(std::function<void()> wake);

    // True when called from a block of this queue.
    bool isCurrent() const;
    static std::shared_ptr<VLDispatchQueue> current();

private:
    struct State;
    VLDispatchQueue(Kind kind, QString label);
    void drain();
    void wake();

    Kind m_kind;
    QString m_label;
    std::unique_ptr<State> d;
};
