#pragma once

#include "ui/files/VLFileDialog.h"

#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>

// A file dialog that answers an accepting key (Enter, Space) once it is up
// (and a moment after, see RepeatPressLimit).
// A key held down repeats, and its repeats would reach the next window
// shown, the message about what was chosen, and answer it before it could be
// read. The keys are followed across the program (the focus may be in the
// dialog's completion list); a key let go while another program had the
// keyboard is taken as up when the dialog loses it.
class VLKeyUpFileDialog : public VLFileDialog {
public:
    explicit VLKeyUpFileDialog(QWidget *parent);

    void done(int result) override;

protected:
    void acceptWith(const QStringList &paths) override;
    // Runs `answer` once the accepting keys are up (soon when they are).
    void whenKeysAreUp(std::function<void()> answer);
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static bool isAcceptingKey(int key);
    void answerOnceKeysAreUp();
    void answerNowIfKeysAreUp();

    // A held key repeats as a release and a press at the same instant, and
    // a release is told from a repeat's only by the press that comes with
    // it, which a busy program may read a little later: a release counts
    // once no press has followed it for this long.
    static constexpr std::chrono::milliseconds RepeatPressLimit{200};

    QSet<int> m_keysDown;
    std::function<void()> m_pendingAnswer;
    QTimer m_keyUp;
};
