#include "core/controller/VLSavedVideoList.h"
#include "core/controller/VLSavedVideoListPrivate.h"

#include <QPointer>

#include <algorithm>

// When saves run: a change waits out the interval since the last write, an
// edit is saved at once, and those waiting for edits to be saved are
// answered as their save ends.

void VLSavedVideoList::setNeedsSave()
{
    if (!m_launchDecided) {
        m_saveWaiting = true;
        return;
    }
    // Not restarted by later changes: a steady stream of changes still
    // writes once per interval. A change after a quiet interval (a video
    // opened, a conversion started) is written at once, after the event that
    // made it: a kill a moment later must not lose it.
    if (m_timer.isActive())
        return;
    const qint64 since = m_lastWrite.isValid() ? m_lastWrite.elapsed() : m_interval;
    m_timer.start(int(std::max<qint64>(0, m_interval - since)));
}

void VLSavedVideoList::setEdited()
{
    m_editWaiting = true;
    if (!m_launchDecided) {
        m_saveWaiting = true;
        return;
    }
    // A save that runs is followed by the next as it ends (saveEnded).
    if (m_savesRunning == 0 && !m_editTimer.isActive())
        m_editTimer.start();
}

void VLSavedVideoList::whenEditsSaved(QObject *context, std::function<void()> done)
{
    // The save handed over last took every edit made before it.
    const quint64 save = m_editWaiting ? m_savesHanded + 1 : m_savesHanded;
    if (save <= m_savesEnded) {
        done();
        return;
    }
    m_editWaiters.append({save, context, std::move(done)});
}

void VLSavedVideoList::answerEditWaiters()
{
    QList<EditWaiter> answered;
    for (auto it = m_editWaiters.begin(); it != m_editWaiters.end();) {
        if (it->save <= m_savesEnded) {
            answered.append(std::move(*it));
            it = m_editWaiters.erase(it);
        } else {
            ++it;
        }
    }
    for (const EditWaiter &waiter : std::as_const(answered)) {
        if (waiter.context)
            waiter.done();
    }
}

void VLSavedVideoList::saveLater()
{
    if (!m_launchDecided) {
        m_saveWaiting = true;
        return;
    }
    // This save takes every change made so far.
    m_timer.stop();
    m_editTimer.stop();
    m_editWaiting = false;
    m_lastWrite.start();
    const quint64 number = ++m_savesHanded;
    ++m_savesRunning;
    const QPointer<VLSavedVideoList> self(this);
    save(m_state(), FolderPatience, [self, number](const SaveOutcome &outcome) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, number, outcome] {
                if (self)
                    self->saveEnded(number, outcome);
            },
            Qt::QueuedConnection);
    });
}

void VLSavedVideoList::saveEnded(quint64 number, const SaveOutcome &outcome)
{
    --m_savesRunning;
    m_savesEnded = std::max(m_savesEnded, number);
    tellOutcome(outcome);
    answerEditWaiters();
    if (m_editWaiting && m_savesRunning == 0)
        saveLater();
}

void VLSavedVideoList::tellOutcome(const SaveOutcome &outcome)
{
    if (outcome.spellBegan)
        emit keptLocally(outcome.kept);
    if (outcome.where == SaveOutcome::Where::Nowhere) {
        emit writeFailed(outcome.error);
        return;
    }
    emit writeSucceeded();
}
