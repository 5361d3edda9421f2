#pragma once

#include "ruleseditor/actions/VLRuleValueControl.h"

#include <QPointer>
#include <QWidget>

#include <QFrame>
class QToolButton;
class VLRulePatternTokenField;
class VLRuleSuggestionTokenField;

// The naming-pattern control of an action row: a pattern field and a gear
// button that opens the palette of tokens next to it. Its value is the
// pattern text.
class VLRuleSmartActionView : public QWidget, public VLRuleValueControl {
    Q_OBJECT
public:
    explicit VLRuleSmartActionView(const QRect &frame, QWidget *parent = nullptr);
    ~VLRuleSmartActionView() override;

    QVariant objectValue() const override;
    void setObjectValue(const QVariant &value) override;

    // Places the control and its parts for a row `superviewWidth` wide.
    void setFrame(const QRect &frame, int superviewWidth);

    VLRulePatternTokenField *tokenField() const { return m_tokenField; }
    QToolButton *tokenButton() const { return m_tokenButton; }
    // The palette's popup, made when first shown.
    QFrame *popover() const { return m_popover; }
    void showPopOver();

protected:
    void setTitle(const QString &title);
    virtual void layoutParts(int superviewWidth, const QRect &frame);
    // A layout that resizes the control keeps the parts in the same places
    // relative to its right edge.
    void resizeEvent(QResizeEvent *event) override;

private:
    VLRulePatternTokenField *m_tokenField = nullptr;
    QToolButton *m_tokenButton = nullptr;
    QPointer<QFrame> m_popover;
};
