#pragma once

#include <QLabel>

// A file shown as its path, read-only: a text is taken as a path, a URL as
// its file; anything else (the files differ, none) shows nothing. A path
// wider than the control is cut in the middle with "…", keeping the start
// and the file name; the whole path is the tool tip and the accessible
// description.
class VLPathControl : public QLabel {
    Q_OBJECT
public:
    explicit VLPathControl(QWidget *parent = nullptr);
    void setObjectValue(const QVariant &value);
    // The whole path, as it was given.
    QString path() const { return m_path; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fitPath();

    QString m_path;
};
