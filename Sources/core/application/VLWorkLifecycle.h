#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <vector>
#include <memory>
#include <condition_variable>
#include <mutex>

// The one lifecycle of the program's work: the queue's starts and the
// conversions, lookups and downloads, drops read and applied, and file
// openings. Work begins only while the lifecycle is open, and holds the token
// begin() gave it for as long as it runs, also while its result is applied on
// the main thread. Quit closes it once: from then on nothing new begins, the
// stoppers ask what runs to stop, and the quit waits (off the main thread,
// within its bound) until every token is given back.
//
// Every place that starts work asks here, so that "once Quit begins, nothing
// new starts" holds in one place. Any thread.
class VLWorkLifecycle {
public:
    // The program's lifecycle, owned by the application; never destroyed, as
    // work may still end while the process does.
    static VLWorkLifecycle &shared();

    VLWorkLifecycle() = default;
    ~VLWorkLifecycle() = default;
    VLWorkLifecycle(const VLWorkLifecycle &) = delete;
    VLWorkLifecycle &operator=(const VLWorkLifecycle &) = delete;

    // Held while the work runs; the work has ended when the last copy goes.
    using Token = std::shared_ptr<void>;
    // A token while the lifecycle is open, null once it is closed: the work
    // must not start then. `what` names it among the work still running.
    Token begin(const QString &what);
    bool isOpen() const;

    // Called by close(), in the order added, on the closing thread: how a
    // kind of work is told to stop (cancel, suspend). Must not wait.
    void addStopper(std::function<void()> stop);
    // Nothing begins from now on; runs the stoppers. False when it was
    // closed already (the stoppers ran then).
    bool close();

    // Waits until no work holds a token, at most until `deadline` (not on
    // the main thread where work ends there). False when work still runs.
    bool waitUntilIdle(std::chrono::steady_clock::time_point deadline);
    // What still holds a token, in the order it began.
    QStringList runningWork() const;

private:
    void end(quint64 id);

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_open = true;
    quint64 m_nextID = 0;
    std::map<quint64, QString> m_running;
    std::vector<std::function<void()>> m_stoppers;
};
