#pragma once

#include <QWidget>

class QStackedWidget;

// The sidebar's container: shows one page (an editor or the placeholder) and
// draws a one-pixel separator 35 pixels above its bottom edge.
class VLSidebarView : public QWidget {
    Q_OBJECT
public:
    explicit VLSidebarView(QWidget *parent = nullptr);

    QStackedWidget *stack() const { return m_stack; }
    // Shows the page, adding it on first use.
    void showPage(QWidget *page);
    QWidget *shownPage() const;
    // 240 wide at least, and as wide as the editors' forms need.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QStackedWidget *m_stack;
};
