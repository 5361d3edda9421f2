/*
 * Stacks dismissible messages at the top of a main window and hides itself when the last one goes.
 * The layout is the only record of them: each row carries its key as a dynamic property and its
 * text in its label, so showNotice finds a row to reuse and notices() reads the texts back without
 * a second list to keep in step.
 */
#include "ui/mainwindow/VLNoticeBar.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char *const KeyProperty = "VLNoticeKey";

// Callers use the result unchecked, so every row must hold a label with this object name, as
// showNotice gives it.
QLabel *labelOf(QWidget *row)
{
    return row->findChild<QLabel *>(QStringLiteral("VLNotice"));
}

} // namespace

VLNoticeBar::VLNoticeBar(QWidget *parent) : QFrame(parent), m_rows(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("VLNoticeBar"));
    setAccessibleName(tr("Notices"));
    setFrameShape(QFrame::StyledPanel);
    m_rows->setContentsMargins(6, 4, 6, 4);
    m_rows->setSpacing(4);
    hide();
}

VLNoticeBar *VLNoticeBar::of(QMainWindow *window)
{
    if (auto *bar = window->findChild<VLNoticeBar *>())
        return bar;
    // Above whatever the window shows: the bar and the former central
    // widget share a new one.
    auto *holder = new QWidget(window);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new VLNoticeBar(holder);
    layout->addWidget(bar);
    // takeCentralWidget releases the old widget without deleting it; setCentralWidget would delete
    // one still in place. The stretch of 1 gives it the height the bar leaves over.
    if (QWidget *central = window->takeCentralWidget())
        layout->addWidget(central, 1);
    window->setCentralWidget(holder);
    return bar;
}

void VLNoticeBar::showNotice(const QString &message, const QString &key)
{
    QWidget *row = nullptr;
    // Notices without a key skip the search, so each gets a row of its own.
    if (!key.isEmpty()) {
        for (int i = 0; i < m_rows->count() && !row; ++i) {
            QWidget *shown = m_rows->itemAt(i)->widget();
            if (shown && shown->property(KeyProperty).toString() == key)
                row = shown;
        }
    }
    if (!row) {
        row = new QWidget(this);
        row->setProperty(KeyProperty, key);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *label = new QLabel(row);
        label->setObjectName(QStringLiteral("VLNotice"));
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label, 1);
        auto *button = new QPushButton(tr("Dismiss"), row);
        button->setObjectName(QStringLiteral("VLNoticeDismiss"));
        // A notice never takes the keys meant for the window.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        layout->addWidget(button, 0, Qt::AlignTop);
        connect(button, &QPushButton::clicked, this, [this, row] { dismiss(row); });
        m_rows->addWidget(row);
    }
    QLabel *label = labelOf(row);
    label->setText(message);
    label->setAccessibleName(message);
    row->findChild<QPushButton *>()->setAccessibleDescription(message);
    show();
    // Sent after the new name is set, because assistive tools read the name when the event
    // arrives.
    QAccessibleEvent changed(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

QStringList VLNoticeBar::notices() const
{
    QStringList shown;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (QWidget *row = m_rows->itemAt(i)->widget())
            shown.append(labelOf(row)->text());
    }
    return shown;
}

void VLNoticeBar::dismiss(QWidget *row)
{
    // The row leaves the layout first so that the count below is right at once. Deletion has to
    // wait, as this runs inside the click of a button the row owns.
    m_rows->removeWidget(row);
    row->deleteLater();
    if (m_rows->count() == 0)
        hide();
}
