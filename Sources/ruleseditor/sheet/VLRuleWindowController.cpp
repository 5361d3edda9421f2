/*
 * Runs the sheet for editing one rule: setRule() fills the fields, ok() checks them and writes
 * them back, cancel() leaves without writing. The predicate the sheet was opened with is kept
 * beside the editor, because ok() returns that one when the user has not touched the condition.
 * All checks in ok() come before the first write, so a refused OK leaves the rule as it was. An
 * event filter on both editors keeps the sheet wide enough as their rows change.
 */
#include "ruleseditor/sheet/VLRuleWindowController.h"

#include "ruleseditor/actions/VLActionEditor.h"
#include "ruleseditor/actions/VLActionEditorRows.h"
#include "ruleseditor/predicate/VLPredicateEditor.h"

#include "rules/catalogue/VLRuleEditorCriteriaLoader.h"
#include "rules/predicate/VLPredicateEvaluator.h"
#include "rules/store/VLRulesController.h"
#include "ui/editors/controls/VLEditorSupport.h"

#include "VLLogger.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The scroll area takes ownership of the content, which is why the editors are created without a
// parent. Being resizable, the content fills the area when there is room to spare.
QScrollArea *scrolled(QWidget *content, QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setWidgetResizable(true);
    area->setWidget(content);
    return area;
}

// The width `area` needs to show its content's rows whole, beside a
// vertical scroll bar.
int widthShowingRowsWhole(const QScrollArea *area)
{
    // With a content hint of 600, a frame of 1 and a scroll bar of 14 this gives 600 + 2 + 14 + 2
    // = 618. The scroll bar is counted even while hidden, so its appearance does not cover the row
    // ends.
    return area->widget()->minimumSizeHint().width() + 2 * area->frameWidth()
        + area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area) + 2;
}

} // namespace

// The condition and action groups have the same stretch and share any extra height. The hidden
// error label takes no space until showError() is called.
VLRuleWindowController::VLRuleWindowController(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Rule"));
    setAccessibleName(tr("Rule"));
    setWindowModality(Qt::WindowModal);
    resize(760, 560);

    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_ruleDescription = new QLineEdit(this);
    m_ruleDescription->setAccessibleName(tr("Description"));
    form->addRow(tr("Description:"), m_ruleDescription);
    layout->addLayout(form);

    auto *condition = new QGroupBox(tr("Condition"), this);
    auto *conditionLayout = new QVBoxLayout(condition);
    m_predicateEditor = new VLPredicateEditor;
    conditionLayout->addWidget(scrolled(m_predicateEditor, condition));
    layout->addWidget(condition, 1);

    auto *actions = new QGroupBox(tr("Actions"), this);
    auto *actionsLayout = new QVBoxLayout(actions);
    m_ruleEditor = new VLActionEditor;
    actionsLayout->addWidget(scrolled(m_ruleEditor, actions));
    layout->addWidget(actions, 1);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #b00020;"));
    m_error->hide();
    layout->addWidget(m_error);

    auto *buttons = new QDialogButtonBox(this);
    m_cancelButton = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    m_cancelButton->setAccessibleName(tr("Cancel"));
    m_okButton = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    m_okButton->setAccessibleName(tr("OK"));
    m_okButton->setDefault(true);
    m_okButton->setAutoDefault(true);
    // The buttons are connected directly, not through the box's accepted signal, so that ok()
    // alone decides whether the sheet closes.
    connect(m_okButton, &QPushButton::clicked, this, &VLRuleWindowController::ok);
    connect(m_cancelButton, &QPushButton::clicked, this, &VLRuleWindowController::cancel);
    layout->addWidget(buttons);

    // The sheet is never narrower than its widest row, so that no row's
    // "+" and "−" hide behind a horizontal scroll bar.
    for (QWidget *content : {static_cast<QWidget *>(m_predicateEditor), static_cast<QWidget *>(m_ruleEditor)})
        content->installEventFilter(this);
}

// Qt sends a LayoutRequest to an editor when its layout has to be redone, such as after a row is
// added. The event is only observed here and then passed on, since the editor still needs it.
bool VLRuleWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        // The search also finds scroll areas nested deeper, so the one holding the watched editor
        // is picked by its widget. The minimum is set anew each time and can shrink again when a
        // wide row goes.
        for (QScrollArea *area : findChildren<QScrollArea *>()) {
            if (area->widget() == watched)
                area->setMinimumWidth(widthShowingRowsWhole(area));
        }
    }
    return QDialog::eventFilter(watched, event);
}

// isHidden() tells whether the label itself was hidden, whereas isVisible() would also be false
// while the sheet is not on screen and so would lose the message.
QString VLRuleWindowController::errorText() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

void VLRuleWindowController::showError(const QString &text)
{
    m_error->setText(text);
    m_error->show();
}

// A null rule means a new one. displayedRule() then stays null until ok() has created the rule.
void VLRuleWindowController::setRule(const VLRule::Pointer &rule, const QString &state)
{
    m_displayedRule = rule;
    m_error->clear();
    m_error->hide();
    // The choices for the state are loaded before the predicate and the actions, so that these are
    // laid out against the right rows.
    m_predicateEditor->loadRowTemplatesForState(state);
    m_ruleEditor->setCriteria(VLRuleEditorCriteriaLoader::sharedInstance().criteriaForState(state));

    if (rule) {
        m_ruleDescription->setText(rule->ruleDescription);
        // Remembered for ok(), which needs it when the editor can show only part of the condition.
        m_storedPredicate = rule->predicate;
        m_predicateEditor->setObjectValue(rule->predicate);
        if (rule->predicate && m_predicateEditor->hasUnmatchedRows())
            VLLogError(QStringLiteral("Failed to set predicate %1: %2")
                           .arg(rule->predicate->format(), QStringLiteral("parts match no condition row")));
        m_ruleEditor->setRows(rule->ruleActions.isEmpty()
                ? QList<VLActionEditorRow>()
                : VLActionEditorRows::makeCriteria(rule->ruleActions, m_ruleEditor));
    } else {
        m_ruleDescription->setText(tr("New Rule"));
        m_storedPredicate = VLRulesController::createRule()->predicate;
        m_predicateEditor->setObjectValue(m_storedPredicate);
        m_ruleEditor->setRows({});
        // A new rule starts with one action row, as ok() refuses a rule that has none.
        m_ruleEditor->insertRow(0);
    }
    m_ruleDescription->setFocus();
}

// Works in a fixed order: commit pending text, check the numbers, the patterns and then the
// actions, and only then write. Each failed check shows its reason and returns with the sheet
// open.
void VLRuleWindowController::ok()
{
    // Text still being typed (a pattern's last piece) belongs to the rule.
    VLEditorSupport::commitEditing(this);
    // A number field whose text is no number keeps the sheet open.
    if (!m_predicateEditor->hasAcceptableInput()) {
        showError(tr("A condition needs a number."));
        return;
    }
    // The editor's value is used after an edit, or when the rule came without a predicate. A null
    // result skips the pattern check and is stored as it is.
    const VLPredicate::Pointer predicate =
        m_predicateEditor->isEdited() || !m_storedPredicate ? m_predicateEditor->objectValue() : m_storedPredicate;
    // A pattern that cannot be compiled would stop the rule on every video.
    if (predicate) {
        if (const QString reason = VLPredicateEvaluator::invalidPatternReason(*predicate); !reason.isEmpty()) {
            showError(tr("The condition cannot be used: %1.").arg(reason));
            return;
        }
    }
    const QList<VLActionEditorRow> rows = m_ruleEditor->rows();
    if (rows.isEmpty()) {
        showError(tr("A rule needs at least one action"));
        return;
    }
    VLError error;
    // The rows are converted all together: if there is no result, none of the actions is stored
    // and the reason goes to the label.
    const std::optional<QList<std::shared_ptr<VLRuleAction>>> actions =
        VLActionEditorRows::makeRuleActionRows(rows, &error);
    if (!actions) {
        showError(error.localizedDescription());
        return;
    }
    // Creating the rule this late means that refused attempts leave no new rule behind. An
    // existing rule is written in place, so whoever holds the same pointer sees the change.
    VLRule::Pointer rule = m_displayedRule ? m_displayedRule : VLRulesController::createRule();
    if (!rule) {
        showError(tr("The rule could not be created."));
        return;
    }
    m_displayedRule = rule;
    rule->ruleDescription = m_ruleDescription->text();
    // A stored condition the editor could only show in part is kept as it
    // was unless the user changed it.
    rule->predicate = predicate;
    rule->ruleActions = *actions;
    done(QDialog::Accepted);
}

// Escape ends the sheet with the same result through QDialog::reject().
void VLRuleWindowController::cancel()
{
    done(QDialog::Rejected);
}
