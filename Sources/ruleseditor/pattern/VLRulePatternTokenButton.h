#pragma once

#include <QPoint>
#include <QPointer>
#include <QToolButton>

class VLRulePatternToken;

// The rounded face of one token: shows its display string, opens the token's
// menu on a click and starts a drag of the token when pulled.
class VLRulePatternTokenButton : public QToolButton {
    Q_OBJECT
public:
    // `draggable` and `withMenu` let the palette reuse the face read-only.
    VLRulePatternTokenButton(VLRulePatternToken *token, bool withMenu, QWidget *parent = nullptr);

    VLRulePatternToken *token() const { return m_token; }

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
};
