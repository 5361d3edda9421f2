#pragma once

#include "ruleseditor/actions/VLRuleValueControl.h"

#include <QPointer>
#include <QWidget>

#include <QFrame>
class QPlainTextEdit;
class QPushButton;

// The script control: "Show Script..." opens a plain-text editor of the
// script in a popup; the value is the script's source text.
class VLRuleAppleScriptView : public QWidget, public VLRuleValueControl {
    Q_OBJECT
public:
    explicit VLRuleAppleScriptView(const QRect &frame, QWidget *parent = nullptr);
    ~VLRuleAppleScriptView() override;

    QVariant objectValue() const override;
    void setObjectValue(const QVariant &value) override;

    QPushButton *showScriptButton() const { return m_showScriptButton; }
    QPlainTextEdit *scriptView() const { return m_scriptView; }
    void showScript();

private:
    QPushButton *m_showScriptButton = nullptr;
    QPointer<QFrame> m_popover;
    QPlainTextEdit *m_scriptView = nullptr;
};
