#pragma once

#include <QFrame>
#include <QString>

class QMainWindow;
class QVBoxLayout;

// The notices of the main window: what the user must know of work they did
// not just ask for, shown above the videos, never modal and never taking the
// keyboard's focus, each until the user dismisses it. A notice given with the
// key of one still shown takes its place. Main thread only.
class VLNoticeBar : public QFrame {
    Q_OBJECT
public:
    explicit VLNoticeBar(QWidget *parent = nullptr);

    // The bar of `window`, put above its central widget on first use.
    static VLNoticeBar *of(QMainWindow *window);

    void showNotice(const QString &message, const QString &key = QString());
    // The notices shown, oldest first.
    QStringList notices() const;

private:
    void dismiss(QWidget *row);

    QVBoxLayout *m_rows;
};
