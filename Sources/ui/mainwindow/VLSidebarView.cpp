#include "ui/mainwindow/VLSidebarView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

VLSidebarView::VLSidebarView(QWidget *parent) : QWidget(parent), m_stack(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("VLSidebarView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 36);
    layout->addWidget(m_stack);
}

QSize VLSidebarView::minimumSizeHint() const
{
    // A fixed minimum width would let the divider squeeze the editors below
    // what their forms need; the editors' own minimum counts.
    QSize hint = QWidget::minimumSizeHint();
    hint.setWidth(std::max(hint.width(), 240));
    return hint;
}

void VLSidebarView::showPage(QWidget *page)
{
    if (m_stack->indexOf(page) < 0)
        m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
}

QWidget *VLSidebarView::shownPage() const
{
    return m_stack->currentWidget();
}

void VLSidebarView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    // A quieter line on a dark window.
    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    QColor colour = palette().color(QPalette::WindowText);
    colour.setAlphaF(dark ? 0.1f : 0.26f);
    painter.fillRect(QRect(0, height() - 35 - 1, width(), 1), colour);
}
