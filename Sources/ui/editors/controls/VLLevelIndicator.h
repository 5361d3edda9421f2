#pragma once

#include <QSlider>

// The rating control: a 0 to 100 value shown as 0 to 5 stars (20 a star).
// Arrow keys and clicks change it; `ratingEdited` carries the new 0-100 value.
class VLLevelIndicator : public QSlider {
    Q_OBJECT
public:
    explicit VLLevelIndicator(QWidget *parent = nullptr);
    void setObjectValue(const QVariant &value);
    QVariant objectValue() const { return qulonglong(value()) * 20; }

signals:
    void ratingEdited(qulonglong rating);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    static constexpr int StarWidth = 16;
};
