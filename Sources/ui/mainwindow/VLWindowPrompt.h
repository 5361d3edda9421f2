#pragma once

#include "VLUserPrompt.h"

#include <chrono>

class QDialog;
class QWidget;

// The user prompt of the windowed program: errors are logged as before and
// shown in a message box on the main window, which does not block; notices
// go to the main window's notice bar, which takes no input. Alerts
// and the folder chooser are window-modal dialogs on the main window; the
// caller waits for the answer (from any thread).
class VLWindowPrompt : public VLUserPrompt {
    Q_OBJECT
public:
    explicit VLWindowPrompt(QWidget *window, QObject *parent = nullptr);
    void presentError(const QString &message) override;
    void presentNotice(const QString &message, const QString &key = QString()) override;
    VLAlertAnswer alert(const VLAlert &alert) override;
    QString chooseFolder(const QString &message, const QString &suggestedFolder) override;

    // How long the folder chooser waits for the suggested folder's drive
    // before it opens at home instead.
    static constexpr std::chrono::milliseconds StartFolderLimit{1500};

signals:
    // A dialog of alert() or chooseFolder() is about to wait for its answer
    // (tests answer it from here).
    void dialogOpened(QDialog *dialog);

private:
    // Opens the dialog window-modal and waits for it; its result code.
    int runWindowModal(QDialog *dialog);
    // The suggested folder, or its nearest parent, as looked at in the
    // background; home when none is or its drive does not answer in time.
    // The main thread's events go on meanwhile.
    static QString startFolder(const QString &suggestedFolder);

    QWidget *m_window;
};
