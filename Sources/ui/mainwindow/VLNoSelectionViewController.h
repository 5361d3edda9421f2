#pragma once

#include <QWidget>

class QLabel;
class VLVideoController;

// The sidebar's placeholder: one vertically centred line that says why there
// is nothing to edit. Follows every selection change, also while hidden.
class VLNoSelectionViewController : public QWidget {
    Q_OBJECT
public:
    explicit VLNoSelectionViewController(VLVideoController *controller, QWidget *parent = nullptr);

    QString text() const;
    void updateUI();

private:
    VLVideoController *m_controller;
    QLabel *m_infoTextField;
};
