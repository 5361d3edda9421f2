/*
 * Decides whether the result of a background call is still wanted. begin() draws a new ticket from
 * a counter, and finish() accepts a result only while the owner lives, a call is running and its
 * ticket is the latest. cancel() and a passed limit advance the counter, so that late results fail
 * that test.
 */
#include "ui/files/VLUserFileCall.h"

#include <QFileInfo>
#include <QTimer>

VLUserFileCall::VLUserFileCall(QObject *owner) : m_state(std::make_shared<State>())
{
    m_state->owner = owner;
}

VLUserFileCall::~VLUserFileCall()
{
    cancel();
}

quint64 VLUserFileCall::begin(std::function<void()> notice)
{
    const quint64 ticket = ++m_state->latest;
    m_state->running = true;
    if (notice && m_state->owner) {
        // The state is captured shared, so the timer may outlive this object; with the owner as
        // context, it does not fire once the owner is gone.
        QTimer::singleShot(NoticeDelay, m_state->owner, [state = m_state, ticket, notice = std::move(notice)] {
            if (state->running && state->latest == ticket)
                notice();
        });
    }
    return ticket;
}

void VLUserFileCall::giveUpAfter(std::chrono::milliseconds limit, std::function<void()> givenUp)
{
    if (!m_state->owner)
        return;
    const quint64 ticket = m_state->latest;
    QTimer::singleShot(limit, m_state->owner, [state = m_state, ticket, givenUp = std::move(givenUp)] {
        if (finish(*state, ticket)) {
            // Whatever comes later is for no one.
            ++state->latest;
            givenUp();
        }
    });
}

bool VLUserFileCall::finish(State &state, quint64 ticket)
{
    if (!state.owner || !state.running || state.latest != ticket)
        return false;
    state.running = false;
    return true;
}

void VLUserFileCall::cancel()
{
    ++m_state->latest;
    m_state->running = false;
}

bool VLUserFileCall::isRunning() const
{
    return m_state->running;
}

QString VLUserFileCall::nearestFolder(const QString &path)
{
    QString folder = path;
    while (!folder.isEmpty()) {
        if (QFileInfo(folder).isDir())
            return folder;
        const QString parent = QFileInfo(folder).path();
        // The root is its own parent, which ends the climb. With only /a existing, /a/b/c gives
        // /a.
        if (parent == folder)
            break;
        folder = parent;
    }
    return {};
}
