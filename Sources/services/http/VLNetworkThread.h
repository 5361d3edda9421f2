#pragma once

#include <QObject>

#include <functional>
#include <mutex>

class QThread;

// The one thread on which every HTTP client's network access lives. Its event
// loop only starts and finishes transfers and never blocks; requests come in
// from any thread through run().
class VLNetworkThread {
public:
    static VLNetworkThread *sharedThread();

    // Queues the block for the network thread; after stop() it is dropped.
    void run(std::function<void()> block);
    // The object that lives on the network thread (a parent and context for
    // what is made there).
    QObject *context() const { return m_context; }
    bool isCurrentThread() const;

    // Before the program ends: aborts every transfer still running without
    // calling back, and ends the thread. Network work left at exit would run
    // while the program's own and Qt's objects are being destroyed. False when
    // the thread did not end within the time.
    bool stop(int timeoutMs);

private:
    VLNetworkThread();

    QThread *m_thread = nullptr;
    QObject *m_context = nullptr;
    std::mutex m_mutex;
    bool m_stopped = false;
};
