#pragma once

#include <QFrame>

// A popover: a frame of its own that opens beside the control that asked for
// it (at that control's right edge) and closes on a click outside or Escape.
// It deletes itself when closed. Main thread only.
class VLPopover : public QFrame {
    Q_OBJECT
public:
    explicit VLPopover(QWidget *parent = nullptr);
    void showRelativeTo(QWidget *sender);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
