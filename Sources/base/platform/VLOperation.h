#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// One unit of work for a VLOperationQueue, in the manner of the platform's
// operations. An operation runs once: main() (the body by default) unless it
// was cancelled before it started, then the completion block, both on the
// thread that runs it; only then does it count as finished. Cancelling a
// running operation only raises the flag that main() may check. State queries
// and cancel() are safe from any thread.
class VLOperation : public std::enable_shared_from_this<VLOperation> {
public:
    explicit VLOperation(std::function<void(VLOperation &)> body = {});
    virtual ~VLOperation();
    VLOperation(const VLOperation &) = delete;
    VLOperation &operator=(const VLOperation &) = delete;

    virtual void main();

    // Runs the operation on the calling thread (what a queue does on its own
    // threads); does nothing when it already ran or was removed.
    void start();

    // Raises the cancelled flag; a subclass may also stop its work here.
    virtual void cancel();
    bool isCancelled() const;
    bool isExecuting() const;
    bool isFinished() const;
    // Returns at once when the operation finished or was removed from its
    // queue before it ran.
    void waitUntilFinished();
    void setCompletionBlock(std::function<void()> block);

    // The order among the waiting operations of a queue: higher first, equal
    // ones in the order they were added. -8 (very low) to 8 (very high), 0
    // normal; values outside are clamped. May change while waiting.
    void setQueuePriority(int priority);
    int queuePriority() const;

private:
    friend class VLOperationQueue;
    enum class State { Ready, Executing, Finished };

    // False when the operation is already in a queue or has run.
    bool markEnqueued();
    // Removed from its queue before it ran: cancelled and finished, without
    // main() or the completion block.
    void finishWithoutRunning();
    void setState(State state);

    std::function<void(VLOperation &)> m_body;
    std::function<void()> m_completionBlock;
    std::atomic<bool> m_cancelled = false;
    std::atomic<int> m_queuePriority = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_stateChanged;
    State m_state = State::Ready;
    bool m_enqueued = false;
};
