#pragma once

#include <QCheckBox>

// A check box that can show a mixed state (the selected videos differ); a
// click on the mixed state turns it on, and the user never makes it mixed.
class VLCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit VLCheckBox(const QString &title = QString(), QWidget *parent = nullptr);
    // 1 on, 0 off, -1 mixed.
    void setObjectValue(int state);

protected:
    void nextCheckState() override;
};
