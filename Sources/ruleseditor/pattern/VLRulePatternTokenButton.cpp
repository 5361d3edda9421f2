/*
 * Turns mouse input on a token's face into either a click that opens the token's menu or a drag
 * that carries the token. A left press is remembered; a move past the drag distance uses it up and
 * starts the drag, while a release with the press still pending counts as a click. The drag blocks
 * until it ends, and a drop during it can discard this very face, so deletion waits for the drag
 * to return.
 */
#include "ruleseditor/pattern/VLRulePatternTokenButton.h"

#include "ruleseditor/pattern/VLRulePatternToken.h"
#include "ruleseditor/pattern/VLRulePatternTokenField.h"

#include <QApplication>
#include <QDrag>
#include <QMenu>
#include <QMouseEvent>

namespace {
VLRulePatternTokenButton::DragRunner g_dragRunner;
}

VLRulePatternTokenButton::VLRulePatternTokenButton(VLRulePatternToken *token, bool withMenu, QWidget *parent)
    : QToolButton(parent)
    , m_token(token)
    , m_withMenu(withMenu)
{
    setText(token->displayString());
    setAccessibleName(token->displayString());
    setAccessibleDescription(token->tokenString());
    setAutoRaise(false);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral("QToolButton { border: 1px solid palette(mid); border-radius: 7px;"
                                 " background: palette(alternate-base); padding: 0px 6px; }"));
    QFont small = font();
    small.setPointSize(10);
    setFont(small);
}

void VLRulePatternTokenButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressPosition = event->position().toPoint();
        m_pressed = true;
    }
    QToolButton::mousePressEvent(event);
}

void VLRulePatternTokenButton::mouseMoveEvent(QMouseEvent *event)
{
    // The distance is the sum of both axes: with a start distance of 10, a pull of 6 right and 4
    // down starts a drag, 6 and 3 does not.
    if (!m_pressed || !m_token
        || (event->position().toPoint() - m_pressPosition).manhattanLength() < QApplication::startDragDistance()) {
        QToolButton::mouseMoveEvent(event);
        return;
    }
    // With the press used up, a later release cannot open the menu as well.
    m_pressed = false;
    setDown(false);
    auto *drag = new QDrag(this);
    // Under any other parent the payload carries no move entry, so a drop of it inserts a copy.
    auto *field = qobject_cast<VLRulePatternTokenField *>(parentWidget());
    drag->setMimeData(field ? field->mimeDataForMovingToken(this)
                            : VLRulePatternTokenField::mimeDataForPieces({{QString(), m_token}}));
    drag->setPixmap(grab());
    m_dragging = true;
    const Qt::DropAction action = g_dragRunner ? g_dragRunner(drag) : drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    m_dragging = false;
    // The drop may have rebuilt the field: this face is then no longer shown.
    if (m_discarded) {
        deleteLater();
        return;
    }
    emit dragged(action);
}

void VLRulePatternTokenButton::discard()
{
    hide();
    if (m_dragging)
        m_discarded = true;
    else
        deleteLater();
}

void VLRulePatternTokenButton::setDragRunner(DragRunner runner)
{
    g_dragRunner = std::move(runner);
}

void VLRulePatternTokenButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Read before the reset below, which would otherwise hide every click.
    const bool click = m_pressed && event->button() == Qt::LeftButton;
    m_pressed = false;
    QToolButton::mouseReleaseEvent(event);
    if (click && m_withMenu)
        showTokenMenu();
}

void VLRulePatternTokenButton::showTokenMenu()
{
    if (!m_token)
        return;
    QMenu *menu = m_token->menu(this);
    // Each click builds a new menu, so it has to free itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu, &QMenu::aboutToHide, this, &VLRulePatternTokenButton::menuClosed);
    menu->popup(mapToGlobal(QPoint(0, height())));
}
