#pragma once

#include "VLUserPrompt.h"

class QDialog;
class QWidget;

// The user prompt of the windowed program: errors are logged as before and
// shown in a message box on the main window, which does not block. Alerts
// and the folder chooser are window-modal dialogs on the main window; the
// caller waits for the answer (from any thread).
class VLWindowPrompt : public VLUserPrompt {
    Q_OBJECT
public:
    explicit VLWindowPrompt(QWidget *window, QObject *parent = nullptr);
    void presentError(const QString &message) override;
    VLAlertAnswer alert(const VLAlert &alert) override;
    QString chooseFolder(const QString &message, const QString &suggestedFolder) override;

signals:
    // A dialog of alert() or chooseFolder() is about to wait for its answer
    // (tests answer it from here).
    void dialogOpened(QDialog *dialog);

private:
    // Opens the dialog window-modal and waits for it; its result code.
    int runWindowModal(QDialog *dialog);

    QWidget *m_window;
};
