#pragma once

#include <QObject>

#include <functional>

class QThread;

// The one thread on which every HTTP client's network access lives. Its event
// loop only starts and finishes transfers and never blocks; requests come in
// from any thread through run().
class VLNetworkThread {
public:
    static VLNetworkThread *sharedThread();

    // Queues the block for the network thread.
    void run(std::function<void()> block);
    // The object that lives on the network thread (a parent and context for
    // what is made there).
    QObject *context() const { return m_context; }
    bool isCurrentThread() const;

private:
    VLNetworkThread();

    QThread *m_thread = nullptr;
    QObject *m_context = nullptr;
};
