#pragma once

#include "rules/model/VLRule.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class VLActionEditor;
class VLPredicateEditor;

// The rule sheet: a window-modal dialog in which the user edits one rule's
// description, condition and ordered actions. It is prepared for a rule (or
// a new rule) in the state the rules pane shows; OK writes into the rule (a
// new rule is created then) and ends with Accepted, Cancel changes nothing.
// OK never loses data: while a row cannot become an action, the rule has no
// action row or a number field holds no number, the sheet says why and stays
// open. The caller saves the store. Main thread only.
class VLRuleWindowController : public QDialog {
    Q_OBJECT
public:
    explicit VLRuleWindowController(QWidget *parent = nullptr);

    // Prepares the sheet; the criteria and actions offered follow `state`.
    void setRule(const VLRule::Pointer &rule, const QString &state);
    // The rule edited; after OK on a new rule, the rule created.
    VLRule::Pointer displayedRule() const { return m_displayedRule; }

    QLineEdit *ruleDescription() const { return m_ruleDescription; }
    VLPredicateEditor *predicateEditor() const { return m_predicateEditor; }
    VLActionEditor *ruleEditor() const { return m_ruleEditor; }
    QPushButton *okButton() const { return m_okButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    // The reason OK was refused, empty when it was not.
    QString errorText() const;

    void ok();
    void cancel();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showError(const QString &text);

    VLRule::Pointer m_displayedRule;
    VLPredicate::Pointer m_storedPredicate;
    QLineEdit *m_ruleDescription = nullptr;
    VLPredicateEditor *m_predicateEditor = nullptr;
    VLActionEditor *m_ruleEditor = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};
