#pragma once

#include "VLUserPrompt.h"

class QWidget;

// The user prompt of the windowed program: errors are logged as before and
// shown in a message box on the main window, which does not block.
class VLWindowPrompt : public VLUserPrompt {
    Q_OBJECT
public:
    explicit VLWindowPrompt(QWidget *window, QObject *parent = nullptr);
    void presentError(const QString &message) override;

private:
    QWidget *m_window;
};
