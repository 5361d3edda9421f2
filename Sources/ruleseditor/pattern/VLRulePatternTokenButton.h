#pragma once

#include <QPoint>
#include <QPointer>
#include <QToolButton>

#include <functional>

class QDrag;
class VLRulePatternToken;

// The rounded face of one token: shows its display string, opens the token's
// menu on a click and starts a drag of the token when pulled.
class VLRulePatternTokenButton : public QToolButton {
    Q_OBJECT
public:
    // `draggable` and `withMenu` let the palette reuse the face read-only.
    VLRulePatternTokenButton(VLRulePatternToken *token, bool withMenu, QWidget *parent = nullptr);

    VLRulePatternToken *token() const { return m_token; }

    // The field drops this face while the drag it started still runs (a move
    // inside the field rebuilds it): hidden now, deleted once the drag ended.
    void discard();

    // Runs a drag instead of QDrag::exec, for tests; null restores it.
    using DragRunner = std::function<Qt::DropAction(QDrag *)>;
    static void setDragRunner(DragRunner runner);

signals:
    void menuClosed();
    void dragged(Qt::DropAction action);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void showTokenMenu();

    QPointer<VLRulePatternToken> m_token;
    bool m_withMenu = true;
    QPoint m_pressPosition;
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_discarded = false;
};
