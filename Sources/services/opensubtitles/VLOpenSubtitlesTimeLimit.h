#pragma once

#include "services/http/VLURLTask.h"

#include <QDeadlineTimer>

#include <atomic>
#include <memory>

// The one time limit of a lookup on the subtitle service: the login it waits
// for, its search and the download that follows run against the same
// deadline, which starts when the lookup does, so that a service that does
// not answer holds the lookup for one limit in all, not one per request.
// Any thread.
class VLOpenSubtitlesTimeLimit {
public:
    // `milliseconds` from now; 0: the setting "Services/TransferTimeout".
    explicit VLOpenSubtitlesTimeLimit(int milliseconds = 0);
    static std::shared_ptr<VLOpenSubtitlesTimeLimit> start(int milliseconds = 0);

    int limitMs() const { return m_limitMs; }
    bool hasExpired() const { return m_deadline.hasExpired(); }

    // Cancels `task` once the deadline has passed, setting `timedOut` first,
    // so that whoever reads its failure tells the time limit, not a cancel.
    // Nothing happens to a task that ended before.
    void bind(const VLURLTaskPtr &task, const std::shared_ptr<std::atomic<bool>> &timedOut) const;

private:
    int m_limitMs = 0;
    QDeadlineTimer m_deadline;
};

using VLOpenSubtitlesTimeLimitPtr = std::shared_ptr<VLOpenSubtitlesTimeLimit>;
