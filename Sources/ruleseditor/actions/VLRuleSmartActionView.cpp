/*
 * Joins a pattern field with a button that pops up a palette of tokens. The field alone holds the
 * value, and objectValue() and setObjectValue() pass straight through to it. Both setFrame() and
 * resizeEvent() end in layoutParts(), which a subclass overrides to place further parts.
 */
#include "ruleseditor/actions/VLRuleSmartActionView.h"

#include "ruleseditor/actions/VLRuleActionViewGeometry.h"
#include "ruleseditor/pattern/VLRulePatternTokenField.h"
#include "ruleseditor/pattern/VLRuleSuggestionTokenField.h"

#include <QFrame>
#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

VLRuleSmartActionView::VLRuleSmartActionView(const QRect &frame, QWidget *parent)
    : QWidget(parent)
{
    m_tokenField = new VLRulePatternTokenField(this);
    m_tokenButton = new QToolButton(this);
    m_tokenButton->setAutoRaise(true);
    m_tokenButton->setIcon(QIcon::fromTheme(QStringLiteral("preferences-system"),
        style()->standardIcon(QStyle::SP_FileDialogDetailedView)));
    m_tokenButton->setAccessibleName(tr("Tokens"));
    m_tokenButton->setToolTip(tr("Tokens"));
    connect(m_tokenButton, &QToolButton::clicked, this, &VLRuleSmartActionView::showPopOver);
    setTitle(tr("Pattern"));
    setMinimumSize(200, 20);
    setGeometry(frame);
}

VLRuleSmartActionView::~VLRuleSmartActionView()
{
    if (m_popover)
        m_popover->close();
    // The popup has no parent widget, so it is deleted here.
    delete m_popover.data();
}

void VLRuleSmartActionView::setTitle(const QString &title)
{
    setAccessibleName(title);
    m_tokenField->setAccessibleName(title);
}

QVariant VLRuleSmartActionView::objectValue() const
{
    return m_tokenField->objectValue();
}

void VLRuleSmartActionView::setObjectValue(const QVariant &value)
{
    m_tokenField->setObjectValue(value);
}

void VLRuleSmartActionView::setFrame(const QRect &frame, int superviewWidth)
{
    setGeometry(VLRuleActionViewGeometry::controlFrame(superviewWidth, frame));
    // A hidden widget gets its resize event only when it is shown, so the parts are placed here as
    // well.
    layoutParts(superviewWidth, frame);
}

void VLRuleSmartActionView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // layoutParts() wants the width of the row, which is worked out from the control's right edge
    // plus 50: at x 100 with width 300 it is 450.
    layoutParts(width() + x() + 50, geometry());
}

void VLRuleSmartActionView::layoutParts(int superviewWidth, const QRect &frame)
{
    m_tokenField->setGeometry(VLRuleActionViewGeometry::tokenFieldFrame(superviewWidth, frame));
    m_tokenButton->setGeometry(VLRuleActionViewGeometry::gearButtonFrame(superviewWidth, frame));
}

void VLRuleSmartActionView::showPopOver()
{
    if (!m_popover) {
        // A transient popup: it closes when the user clicks elsewhere.
        m_popover = new QFrame(nullptr, Qt::Popup);
        m_popover->setFrameShape(QFrame::StyledPanel);
        auto *layout = new QVBoxLayout(m_popover);
        layout->setContentsMargins(4, 4, 4, 4);
        auto *palette = new VLRuleSuggestionTokenField(m_popover);
        // Adds up the token widths with 16 pixels for each: texts of 40 and 60 make 132. The
        // palette is never smaller than 350 by 120.
        int fitted = 0;
        for (int i = 0; i < palette->count(); ++i)
            fitted += palette->fontMetrics().horizontalAdvance(palette->item(i)->text()) + 16;
        palette->setFixedSize(VLRuleActionViewGeometry::paletteSize(fitted).expandedTo(QSize(350, 120)));
        layout->addWidget(palette);
    }
    // Sized before it is shown, so that the popup opens at the size its layout asks for.
    m_popover->adjustSize();
    m_popover->move(m_tokenButton->mapToGlobal(QPoint(m_tokenButton->width(), 0)));
    m_popover->show();
}
