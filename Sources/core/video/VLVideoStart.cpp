/*
 * Brings one wait for a destination to a single ending. end() leads to endHere() on the main
 * thread, which shuts the object through m_ended and then reports; redirected() shuts it the same
 * way but hands both callbacks to a successor. Each callback is moved out of its member before
 * use, so neither can run twice.
 */
#include "core/video/VLVideoStart.h"

#include "base/platform/VLMainThread.h"

#include <QCoreApplication>

#include <memory>
#include <utility>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("VLVideo", text);
}

} // namespace

VLVideoStart::VLVideoStart(const QString &destinationPath, Ended ended, std::function<void()> waiting)
    : m_destinationPath(destinationPath), m_endedCallback(std::move(ended)), m_waitingCallback(std::move(waiting))
{
}

QString VLVideoStart::waitingNote() const
{
    // A pending question takes precedence over the folder, since the user's answer is then what
    // holds the Start up.
    if (!m_question.isEmpty())
        return tr("Waiting for your answer to \u201c%1\u201d.").arg(m_question);
    return waitingNote(folderLookedAt());
}

QString VLVideoStart::waitingNote(const QString &folder)
{
    return tr("Waiting for the drive of \u201c%1\u201d to answer.").arg(folder);
}

QString VLVideoStart::queueWaitingNote(const QString &folder)
{
    return tr("Waiting for the drive of \u201c%1\u201d to answer; the videos that do not need it do not wait for it.")
        .arg(folder);
}

void VLVideoStart::markWaiting()
{
    if (m_ended || m_waiting)
        return;
    // Set before the callback runs, so that isWaiting() already holds inside it.
    m_waiting = true;
    if (const std::function<void()> waiting = std::exchange(m_waitingCallback, nullptr))
        waiting();
}

std::shared_ptr<VLVideoStart> VLVideoStart::redirected(const QString &destinationPath)
{
    if (m_ended)
        return nullptr;
    // From here an end() still queued for this object does nothing; only the successor can report.
    // The successor begins with isWaiting() false, even if this one was waiting.
    m_ended = true;
    // Whoever was told it waits is not told again.
    auto next = std::make_shared<VLVideoStart>(destinationPath, std::exchange(m_endedCallback, nullptr),
                                               std::exchange(m_waitingCallback, nullptr));
    return next;
}

QString VLVideoStart::cancelReason(Ending ending)
{
    switch (ending) {
    case Ending::Stopped:
        return tr("The Start was stopped before the destination answered.");
    case Ending::Replaced:
        return tr("A later Start of the video took the place of this one.");
    case Ending::Removed:
        return tr("The video was removed before its destination answered; it was not started.");
    case Ending::Quitting:
        return tr("Vidlore is quitting; the video was not started.");
    case Ending::Granted:
    case Ending::Refused:
        break;
    }
    return QString();
}

void VLVideoStart::end(Ending ending, const VLError &failure)
{
    if (VLMainThread::isMainThread()) {
        endHere(ending, failure);
        return;
    }
    // Held until the main thread has ended it (a video that ends on another
    // thread lets go of it meanwhile).
    VLMainThread::runAsync([self = shared_from_this(), ending, failure] { self->endHere(ending, failure); });
}

void VLVideoStart::endHere(Ending ending, const VLError &failure)
{
    if (m_ended)
        return;
    m_ended = true;
    m_waitingCallback = nullptr;
    // Stopped with a null failure becomes VLUserCancelledError with cancelReason's words; a
    // failure given with a cancel, and whatever comes with Granted or Refused, passes through
    // unchanged.
    VLError told = failure;
    if (isCancel(ending) && told.isNull())
        told = VLError(QString::fromLatin1(VLCocoaErrorDomain), VLUserCancelledError,
                       {{QString::fromLatin1(VLLocalizedDescriptionKey), cancelReason(ending)}});
    // No member is touched after this call, so the callback may let go of the object.
    if (const Ended ended = std::exchange(m_endedCallback, nullptr))
        ended(ending, told);
}
