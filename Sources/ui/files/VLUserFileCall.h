#pragma once

#include "base/platform/VLMainThread.h"

#include <VLMedia/platform/VLDispatchQueue.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// The windows' calls on files and folders the user named: a destination
// folder, a rule or log file, a picture, a dialog's start folder. Such a path
// may sit on a drive that stops answering (a network share, a dying stick),
// so the call runs on the shared dispatch pool, never on the main thread, and
// its result comes back to the main thread, to the owner while it lives.
//
// One object stands for one owner's calls of one kind: a call made after
// another (or cancel()) drops the earlier one's result, so what is applied is
// what the control still wants. A notice, when given, runs once the call has
// taken NoticeDelay, for the control to say it waits for the drive. Main
// thread only; the calls themselves own what they use.
class VLUserFileCall {
public:
    static constexpr std::chrono::milliseconds NoticeDelay{400};

    explicit VLUserFileCall(QObject *owner);
    ~VLUserFileCall();
    VLUserFileCall(const VLUserFileCall &) = delete;
    VLUserFileCall &operator=(const VLUserFileCall &) = delete;

    // Runs `call` in the background and hands its result to `apply` here.
    template <typename Call, typename Apply>
    void run(Call call, Apply apply, std::function<void()> notice = {})
    {
        const quint64 ticket = begin(std::move(notice));
        VLDispatchQueue::global()->async([state = m_state, ticket, call, apply] {
            auto result = call();
            VLMainThread::runAsync([state, ticket, apply, result = std::move(result)] {
                if (finish(*state, ticket))
                    apply(result);
            });
        });
    }

    // As run(), but a call without an answer after `limit` is given up:
    // `apply` gets `unanswered` then, and the late answer is dropped.
    template <typename Call, typename Apply, typename Result>
    void runWithin(std::chrono::milliseconds limit, Call call, Apply apply, Result unanswered)
    {
        run(call, apply);
        giveUpAfter(limit, [apply, unanswered] { apply(unanswered); });
    }

    // A call of its own, which no other call supersedes: its result goes to
    // `apply` while `owner` lives.
    template <typename Call, typename Apply>
    static void runFor(QObject *owner, Call call, Apply apply)
    {
        const QPointer<QObject> guard(owner);
        VLDispatchQueue::global()->async([guard, call, apply] {
            auto result = call();
            VLMainThread::runAsync([guard, apply, result = std::move(result)] {
                if (guard)
                    apply(result);
            });
        });
    }

    // The result of the call running, if any, is dropped.
    void cancel();
    bool isRunning() const;

    // Background calls: the folder itself when it is one, else its nearest
    // parent that is one; empty when none is.
    static QString nearestFolder(const QString &path);

private:
    struct State {
        QPointer<QObject> owner;
        quint64 latest = 0;
        bool running = false;
    };
    quint64 begin(std::function<void()> notice);
    void giveUpAfter(std::chrono::milliseconds limit, std::function<void()> givenUp);
    // True when the call of `ticket` is still the one wanted (it then ends).
    static bool finish(State &state, quint64 ticket);

    std::shared_ptr<State> m_state;
};
