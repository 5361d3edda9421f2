#pragma once

#include <VLMedia/platform/VLError.h>

#include <QString>

#include <functional>
#include <memory>

// One Start of a video, held by the video while it runs: the look at the
// destination (made on the shared pool, as its drive may not answer), the
// patience after which the video says it waits for that drive, and the end.
// It ends exactly once: granted, refused with the reason, or cancelled (the
// user stopped it, a later Start replaced it, its video was removed or is
// gone, the program quits); `ended` runs then, once, on the main thread, and
// `waiting` at most once before, when the patience ran out. The look may go
// on alone after the end; its answer is dropped.
//
// end() may be called from any thread (on the main thread it ends at once,
// elsewhere it is queued there); the rest is for the main thread. Made as a
// shared object.
class VLVideoStart : public std::enable_shared_from_this<VLVideoStart> {
public:
    enum class Ending {
        Granted,
        Refused,
        Stopped,  // the user stopped it
        Replaced, // a later Start of the video took its place
        Removed,  // its video left the list, or is gone
        Quitting,
    };
    using Ended = std::function<void(Ending ending, const VLError &failure)>;

    VLVideoStart(const QString &destinationPath, Ended ended, std::function<void()> waiting);

    const QString &destinationPath() const { return m_destinationPath; }
    // The folder whose drive the look waits on: the destination's, then the
    // source's once the destination answered (its real name is looked up
    // last, and its drive may be the one that does not answer).
    const QString &folderLookedAt() const { return m_sourceLookedAt.isEmpty() ? m_destinationPath : m_sourceLookedAt; }
    void setSourceLookedAt(const QString &folder) { m_sourceLookedAt = folder; }
    bool hasEnded() const { return m_ended; }
    // Past its patience and not ended: its video waits, for the drive or
    // for the user's answer.
    bool isWaiting() const { return m_waiting && !m_ended; }
    // The question the look has put to the user and waits on (the access
    // prompt's title); empty while it waits for no answer.
    const QString &question() const { return m_question; }
    void setQuestion(const QString &question) { m_question = question; }
    // What the video says while it waits: the question it waits on the user
    // for, else the folder looked at.
    QString waitingNote() const;
    // The same for any work that waits for the drive of `folder`.
    static QString waitingNote(const QString &folder);
    // What a queued video says while the queue passes over it for the drive
    // of `folder`, which holds a conversion.
    static QString queueWaitingNote(const QString &folder);
    // The patience has run out: `waiting` runs, once.
    void markWaiting();
    // Nothing once ended. A cancel's failure is VLUserCancelledError with
    // cancelReason's words unless one is given.
    void end(Ending ending, const VLError &failure = {});
    // The same Start toward another destination (its video's was changed
    // while it was under way): the one returned takes over whoever waits
    // for the end, and this one ends without telling them. Null once ended.
    std::shared_ptr<VLVideoStart> redirected(const QString &destinationPath);

    static bool isCancel(Ending ending) { return ending != Ending::Granted && ending != Ending::Refused; }
    // Why a cancelled Start did not start its video, in words that can be
    // shown.
    static QString cancelReason(Ending ending);

private:
    void endHere(Ending ending, const VLError &failure);

    const QString m_destinationPath;
    QString m_sourceLookedAt;
    Ended m_endedCallback;
    std::function<void()> m_waitingCallback;
    bool m_ended = false;
    bool m_waiting = false;
    QString m_question;
};
