/*
 * Shows a button in the row and keeps the script text in an editor inside a separate popup. The
 * editor is created with the control, so the value can be set and read without the popup ever
 * being opened.
 */
#include "ruleseditor/actions/VLRuleAppleScriptView.h"

#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

VLRuleAppleScriptView::VLRuleAppleScriptView(const QRect &frame, QWidget *parent)
    : QWidget(parent)
{
    setGeometry(frame);
    setAccessibleName(tr("Script"));
    m_showScriptButton = new QPushButton(tr("Show Script..."), this);
    QFont small = m_showScriptButton->font();
    small.setPointSize(11);
    m_showScriptButton->setFont(small);
    m_showScriptButton->resize(
        m_showScriptButton->sizeHint().width() + 16, m_showScriptButton->sizeHint().height());
    m_showScriptButton->move(0, 1);
    connect(m_showScriptButton, &QPushButton::clicked, this, &VLRuleAppleScriptView::showScript);

    // The popup and its editor live as long as the control.
    m_popover = new QFrame(nullptr, Qt::Popup);
    auto *layout = new QVBoxLayout(m_popover);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scriptView = new QPlainTextEdit(m_popover);
    m_scriptView->setAccessibleName(tr("Script"));
    m_scriptView->setFixedSize(480, 400);
    QFont fixed(QStringLiteral("monospace"));
    fixed.setStyleHint(QFont::Monospace);
    m_scriptView->setFont(fixed);
    layout->addWidget(m_scriptView);
}

VLRuleAppleScriptView::~VLRuleAppleScriptView()
{
    // The popup was created without a parent, so Qt does not delete it with this control. The
    // editor inside goes with it.
    delete m_popover.data();
}

QVariant VLRuleAppleScriptView::objectValue() const
{
    // An empty editor gives an empty text, not nil.
    return m_scriptView->toPlainText();
}

void VLRuleAppleScriptView::setObjectValue(const QVariant &value)
{
    // A nil value converts to an empty text and so clears the editor.
    m_scriptView->setPlainText(value.toString());
}

void VLRuleAppleScriptView::showScript()
{
    // Opens at the button's top right corner; a popup window needs global coordinates.
    m_popover->move(m_showScriptButton->mapToGlobal(QPoint(m_showScriptButton->width(), 0)));
    m_popover->show();
}
