/*
 * Holds back the dialog's answer until the accepting keys are up. An application-wide event filter
 * keeps the set of keys that are down, acceptWith stores the answer, and a single-shot timer
 * delivers it once no key has gone down again. A new answer replaces a waiting one, and closing
 * the dialog drops it.
 */
#include "ui/mainwindow/VLKeyUpFileDialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>

#include <utility>

VLKeyUpFileDialog::VLKeyUpFileDialog(QWidget *parent) : VLFileDialog(parent)
{
    m_keyUp.setSingleShot(true);
    m_keyUp.setInterval(RepeatPressLimit);
    connect(&m_keyUp, &QTimer::timeout, this, [this] { answerNowIfKeysAreUp(); });
    // On the application rather than the dialog, so that keys sent to other widgets and windows
    // are seen too.
    qApp->installEventFilter(this);
}

void VLKeyUpFileDialog::acceptWith(const QStringList &paths)
{
    whenKeysAreUp([this, paths] { VLFileDialog::acceptWith(paths); });
}

void VLKeyUpFileDialog::done(int result)
{
    // Without this, a dialog cancelled during the wait could still deliver its answer.
    m_pendingAnswer = nullptr;
    VLFileDialog::done(result);
}

void VLKeyUpFileDialog::whenKeysAreUp(std::function<void()> answer)
{
    m_pendingAnswer = std::move(answer);
    answerOnceKeysAreUp();
}

bool VLKeyUpFileDialog::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // A press, repeated or not, says the key is down; only a release
        // that is no repeat's says it is up.
        const auto *key = static_cast<const QKeyEvent *>(event);
        if (!isAcceptingKey(key->key()))
            break;
        if (event->type() == QEvent::KeyPress)
            m_keysDown.insert(key->key());
        else if (!key->isAutoRepeat() && m_keysDown.remove(key->key()))
            answerOnceKeysAreUp();
        break;
    }
    case QEvent::WindowDeactivate:
        if (watched == this && !m_keysDown.isEmpty()) {
            m_keysDown.clear();
            answerOnceKeysAreUp();
        }
        break;
    default:
        break;
    }
    return VLFileDialog::eventFilter(watched, event);
}

bool VLKeyUpFileDialog::isAcceptingKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Select;
}

void VLKeyUpFileDialog::answerOnceKeysAreUp()
{
    // Starting a running timer restarts it, so the full 200 ms count from the latest release.
    if (m_keysDown.isEmpty() && m_pendingAnswer)
        m_keyUp.start();
}

void VLKeyUpFileDialog::answerNowIfKeysAreUp()
{
    // What the window system has sent is read first: a repeat's press shows
    // the key down again.
    const QPointer<VLKeyUpFileDialog> self(this);
    QGuiApplication::sync();
    // Returning here keeps the answer waiting. If a repeat's press comes 30 ms after the release,
    // the timer still fires at 200 ms, finds the key down, and the next release starts it anew.
    if (!self || !m_keysDown.isEmpty() || !isVisible())
        return;
    // Emptied before the call, because the answer may close the dialog and must not run twice.
    if (const std::function<void()> answer = std::exchange(m_pendingAnswer, nullptr))
        answer();
}
