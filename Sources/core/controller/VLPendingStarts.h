#pragma once

#include <VLMedia/platform/VLError.h>

#include "core/video/VLVideoStart.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <list>
#include <memory>

class VLVideo;

// The Starts whose destination is being looked at (each a VLVideoStart held
// by its video: its folder resolved, made and its access checked, on the
// shared pool, as its drive may not answer). Each ends on the main thread in
// the order the Starts came, so that videos started together queue in their
// order; a Start whose destination has not answered within its patience is
// passed over, says it waits for that drive and ends whenever the drive
// answers. Every Start ends (its video's Start ends when it is stopped,
// removed, gone or the program quits), so none holds those behind it past
// its patience. A video removed meanwhile is not started. Main thread only.
class VLPendingStarts {
public:
    // What to do with a video whose look has ended: `granted` false leaves it
    // pending, with the reason.
    using Settled = std::function<void(const std::shared_ptr<VLVideo> &video, bool granted, const VLError &failure)>;
    // Whether the video is still listed, asked once its look has ended.
    using Listed = std::function<bool(const std::shared_ptr<VLVideo> &video)>;

    // `waiting` runs when a Start has waited past its patience.
    VLPendingStarts(QObject *context, Listed listed, Settled settled, std::function<void()> waiting);

    // False when the video's Start waits already (within its patience); one
    // waiting past it is replaced.
    bool add(const std::shared_ptr<VLVideo> &video);
    bool contains(const VLVideo *video) const;
    // The video's Start is not waited for any more: it ends as `ending`
    // (the user stopped it, the video was removed); false when it was not
    // waited for here.
    bool cancel(const std::shared_ptr<VLVideo> &video, VLVideoStart::Ending ending);
    // Every Start ends as `ending` (the program quits).
    void cancelAll(VLVideoStart::Ending ending);
    int count() const { return int(m_starts.size()); }
    // The Starts still within their patience.
    int answeringCount() const;

private:
    struct Start;
    void settle();

    QPointer<QObject> m_context;
    Listed m_listed;
    Settled m_settled;
    std::function<void()> m_waiting;
    std::list<std::shared_ptr<Start>> m_starts;
    // Ends with the controller: looks that answer later find it gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
