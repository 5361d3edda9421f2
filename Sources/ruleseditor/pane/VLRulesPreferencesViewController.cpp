/*
 * Lists the stored rules of one state at a time and turns the buttons, check boxes and drags of
 * the pane into changes of the store. reload() reads the rules, keeps those of the shown state in
 * m_shownRules and fills the table from them, so a table row is also a position in that list.
 * Changes go through saveChanges(), which refuses them after a failed read and reports errors.
 * After a successful save the commands call reload() again, so the list shows what the store
 * holds. Adding and editing share one sheet, whose result arrives in sheetFinished().
 */
#include "ruleseditor/pane/VLRulesPreferencesViewController.h"

#include "ruleseditor/pane/VLRuleListOrder.h"
#include "ruleseditor/pane/VLRulesTableModel.h"
#include "ruleseditor/sheet/VLRuleWindowController.h"

#include "rules/store/VLRulesController.h"

#include <QButtonGroup>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QPushButton *commandButton(const QString &title, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setAccessibleName(name);
    return button;
}

// Puts the text under the key for localized descriptions, so that showError() can show it like an
// error from the store.
VLError fileError(const QString &description)
{
    return VLError(QStringLiteral("VLRulesPreferences"), 1,
        {{QString::fromLatin1(VLLocalizedDescriptionKey), description}});
}

} // namespace

// The position of a state here is the id of its segment button, so this order has to match the
// titles in the constructor.
QStringList VLRulesPreferencesViewController::ruleStates()
{
    return {QStringLiteral("VideoLoaded"), QStringLiteral("VideoMetadataDidChange"),
        QStringLiteral("VideoProcessingFinished")};
}

VLRulesPreferencesViewController::VLRulesPreferencesViewController(QWidget *parent)
    : VLPreferencesPane(parent)
    , m_rulesController(std::make_unique<VLRulesController>())
{
    auto *layout = new QVBoxLayout(this);
    auto *segments = new QHBoxLayout;
    m_rulesState = new QButtonGroup(this);
    m_rulesState->setExclusive(true);
    const QStringList titles = {tr("Video Loaded"), tr("Metadata Changed"), tr("Processing Finished")};
    segments->addStretch(1);
    for (int i = 0; i < titles.size(); ++i) {
        QPushButton *segment = commandButton(titles[i], titles[i], this);
        segment->setCheckable(true);
        m_rulesState->addButton(segment, i);
        segments->addWidget(segment);
    }
    segments->addStretch(1);
    // Checked before the signal is connected: reload() needs the model, the table and the labels,
    // which do not exist yet.
    m_rulesState->button(0)->setChecked(true);
    // Toggled, not clicked: assistive technology toggles a segment without
    // clicking it.
    connect(m_rulesState, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            reload();
    });
    layout->addLayout(segments);

    auto *model = new VLRulesTableModel(this);
    connect(model, &VLRulesTableModel::moveRequested, this, &VLRulesPreferencesViewController::moveRule);
    m_model = model;
    m_tableView = new QTableView(this);
    m_tableView->setAccessibleName(tr("Rules"));
    m_tableView->setModel(m_model);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab goes on to the buttons; the arrow keys move within the table.
    m_tableView->setTabKeyNavigation(false);
    m_tableView->verticalHeader()->hide();
    m_tableView->setDragEnabled(true);
    m_tableView->setAcceptDrops(true);
    m_tableView->setDropIndicatorShown(true);
    m_tableView->setDragDropMode(QAbstractItemView::InternalMove);
    m_tableView->setDefaultDropAction(Qt::MoveAction);
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    connect(m_tableView, &QTableView::doubleClicked, this, &VLRulesPreferencesViewController::editRule);
    connect(m_model, &QStandardItemModel::itemChanged, this, [this](QStandardItem *item) {
        // Skips the changes made while reload() fills the table, and those of the description
        // column, which has no check box.
        if (m_reloading || item->column() != 0 || item->row() >= m_shownRules.size())
            return;
        const VLRule::Pointer rule = m_shownRules[item->row()];
        rule->active = item->checkState() == Qt::Checked;
        // Saved after the change notification, not inside it.
        QMetaObject::invokeMethod(this, [this, rule] { saveChanges({rule}, {}); }, Qt::QueuedConnection);
    });
    m_readError = new QLabel(this);
    m_readError->setObjectName(QStringLiteral("RulesReadError"));
    m_readError->setWordWrap(true);
    m_readError->setStyleSheet(QStringLiteral("color: #b00020;"));
    m_readError->hide();
    layout->addWidget(m_readError);
    m_fileStatus = new QLabel(this);
    m_fileStatus->setObjectName(QStringLiteral("RuleFileStatus"));
    m_fileStatus->setWordWrap(true);
    m_fileStatus->hide();
    layout->addWidget(m_fileStatus);
    layout->addWidget(m_tableView, 1);

    auto *buttons = new QHBoxLayout;
    const struct {
        QString title;
        QString name;
        void (VLRulesPreferencesViewController::*command)();
    } commands[] = {
        {QStringLiteral("+"), tr("Add Rule"), &VLRulesPreferencesViewController::addRule},
        {QStringLiteral("\u2212"), tr("Remove Rule"), &VLRulesPreferencesViewController::removeRule},
        {tr("Edit"), tr("Edit Rule"), &VLRulesPreferencesViewController::editRule},
        {tr("Duplicate"), tr("Duplicate Rule"), &VLRulesPreferencesViewController::duplicateRule},
        {tr("Export..."), tr("Export Rule..."), &VLRulesPreferencesViewController::exportRule},
        {tr("Import..."), tr("Import Rule..."), &VLRulesPreferencesViewController::importRule},
    };
    for (const auto &command : commands) {
        QPushButton *button = commandButton(command.title, command.name, this);
        connect(button, &QPushButton::clicked, this, command.command);
        buttons->addWidget(button);
        // Compared by command, since the titles are translated.
        if (command.command == &VLRulesPreferencesViewController::exportRule) {
            button->setToolTip(tr("Exports the selected rule. Hold Alt or Shift while clicking to export every rule."));
            m_exportButton = button;
        }
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    m_ruleWindowController = new VLRuleWindowController(this);
    connect(m_ruleWindowController, &QDialog::finished, this, &VLRulesPreferencesViewController::sheetFinished);
    // Comes last because it uses the table, both the model and the error label, and the segments.
    reload();
}

VLRulesPreferencesViewController::~VLRulesPreferencesViewController() = default;

QIcon VLRulesPreferencesViewController::toolbarItemImage() const
{
    return themeIcon(QStringLiteral("view-list-tree"), QStyle::SP_FileDialogListView);
}

QString VLRulesPreferencesViewController::shownState() const
{
    // With no segment checked the id is -1, and the first state is taken.
    return ruleStates().value(m_rulesState->checkedId(), ruleStates().first());
}

void VLRulesPreferencesViewController::showRulesForState(const QString &state)
{
    // An unknown state gives -1, which max() turns into 0, the first segment. Checking another
    // segment reloads through idToggled; one already checked sends no signal, so the list is
    // reloaded directly.
    QAbstractButton *segment = m_rulesState->button(std::max(0, int(ruleStates().indexOf(state))));
    if (segment->isChecked())
        reload();
    else
        segment->setChecked(true);
}

void VLRulesPreferencesViewController::reload()
{
    VLError error;
    m_rules = m_rulesController->fetchUserRules(&error);
    // A failed read leaves nothing to save from: every change waits for a
    // successful one, so the stored rules are never replaced by an empty list.
    m_readFailed = !error.isNull();
    m_lastReadError = error;
    if (m_readFailed) {
        m_rules.clear();
        m_readError->setText(tr("The rules could not be read: %1").arg(error.localizedDescription()));
        m_readError->show();
    } else {
        m_readError->hide();
    }
    const QString state = shownState();
    m_shownRules.clear();
    for (const VLRule::Pointer &rule : std::as_const(m_rules))
        if (rule->ruleState == state)
            m_shownRules.append(rule);
    // The sort is stable, so rules with equal index values stay in the order they were fetched.
    std::stable_sort(m_shownRules.begin(), m_shownRules.end(),
        [](const VLRule::Pointer &a, const VLRule::Pointer &b) { return a->index < b->index; });

    m_reloading = true;
    // clear() removes the header labels along with the rows, so they are set again each time.
    m_model->clear();
    m_model->setHorizontalHeaderLabels({tr("Active"), tr("Description")});
    for (const VLRule::Pointer &rule : std::as_const(m_shownRules)) {
        auto *active = new QStandardItem;
        active->setCheckable(true);
        active->setCheckState(rule->active ? Qt::Checked : Qt::Unchecked);
        // The cell shows only a check box, so assistive technology is given the rule's description
        // for it.
        active->setAccessibleText(rule->ruleDescription);
        auto *description = new QStandardItem(rule->ruleDescription);
        const QString unusable = VLRulesController::unusableConditionReason(*rule);
        // The check box stays enabled here, so the rule can still be switched off; a damaged
        // rule's box is disabled below.
        if (!unusable.isEmpty()) {
            // It stops on every video it is evaluated for until the condition
            // is corrected in the sheet.
            description->setText(tr("%1 (its condition cannot be used)").arg(rule->ruleDescription));
            description->setToolTip(unusable);
            description->setForeground(QColor(0xb0, 0x00, 0x20));
        } else if (rule->damaged) {
            // Listed so it can be seen, exported or removed; it never runs.
            active->setEnabled(false);
            description->setText(tr("%1 (damaged: its condition cannot be read)").arg(rule->ruleDescription));
            description->setToolTip(tr("Stored condition: %1").arg(rule->damagedPredicateText));
            description->setForeground(QColor(0xb0, 0x00, 0x20));
        }
        m_model->appendRow({active, description});
    }
    m_tableView->resizeColumnToContents(0);
    m_reloading = false;
}

// After a failed read, each call tries once more before giving up, so a command works again as
// soon as the store can be read. With showFailure false the caller gets the answer without a
// message box.
bool VLRulesPreferencesViewController::rulesAreRead(bool showFailure)
{
    if (m_readFailed)
        reload();
    if (!m_readFailed)
        return true;
    if (showFailure)
        showError(m_lastReadError);
    return false;
}

// Returns true without reloading, which is left to the caller: a toggled check box already shows
// the new state, while the other commands reload. On false the error has been shown and the list
// read again, so callers just return.
bool VLRulesPreferencesViewController::saveChanges(const QList<VLRule::Pointer> &saved,
    const QList<VLRule::Pointer> &removed)
{
    VLError error;
    if (m_readFailed) {
        error = fileError(tr("The rules could not be read, so nothing was changed."));
    } else if (m_rulesController->saveRuleChanges(saved, removed, &error)) {
        return true;
    }
    showError(error);
    // The list shows the store again, not the change that was refused.
    reload();
    return false;
}

VLRule::Pointer VLRulesPreferencesViewController::selectedRule() const
{
    const QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    if (rows.isEmpty() || rows.first().row() >= m_shownRules.size())
        return nullptr;
    return m_shownRules.at(rows.first().row());
}

// Matches by description and index instead of by pointer, since reload() has filled the list anew
// from the store. The first match is selected; without one the selection stays as it is.
void VLRulesPreferencesViewController::selectRule(const VLRule::Pointer &rule)
{
    for (qsizetype row = 0; row < m_shownRules.size(); ++row) {
        if (m_shownRules[row]->ruleDescription == rule->ruleDescription && m_shownRules[row]->index == rule->index) {
            m_tableView->selectRow(int(row));
            m_tableView->scrollTo(m_model->index(int(row), 0));
            return;
        }
    }
}

int VLRulesPreferencesViewController::nextIndex() const
{
    // The list is sorted, so its last rule has the highest index: 0, 2 and 5 give 6. Only the
    // rules of the shown state count.
    return m_shownRules.isEmpty() ? 0 : m_shownRules.last()->index + 1;
}

void VLRulesPreferencesViewController::showError(const VLError &error)
{
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Rules"), error.localizedDescription(), QMessageBox::Ok,
        this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // open() does not wait for the user, so the caller goes on, for example to reload the list,
    // while the box is showing.
    box->open();
}

void VLRulesPreferencesViewController::addRule()
{
    if (!rulesAreRead())
        return;
    // Remembered until the sheet closes, when sheetFinished() has to tell a new rule from an
    // edited one.
    m_addingRule = true;
    m_ruleWindowController->setRule(nullptr, shownState());
    m_ruleWindowController->open();
}

void VLRulesPreferencesViewController::editRule()
{
    // No check for a failed read is needed: reload() then empties the list, so no rule can be
    // selected.
    const VLRule::Pointer rule = selectedRule();
    if (!rule)
        return;
    if (rule->damaged) {
        // The sheet cannot show it; it is kept read-only as stored.
        auto *box = new QMessageBox(QMessageBox::Information, tr("Rules"),
            tr("The condition of the rule \"%1\" cannot be read, so the rule never runs.").arg(rule->ruleDescription),
            QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("DamagedRule"));
        box->setInformativeText(tr("Its stored condition is kept unchanged:\n%1\n(%2)")
                                    .arg(rule->damagedPredicateText, rule->damageReason));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->open();
        return;
    }
    m_addingRule = false;
    m_ruleWindowController->setRule(rule, rule->ruleState);
    m_ruleWindowController->open();
}

void VLRulesPreferencesViewController::sheetFinished(int result)
{
    if (result != QDialog::Accepted)
        return;
    const VLRule::Pointer rule = m_ruleWindowController->displayedRule();
    if (!rule)
        return;
    // Only a new rule gets a state and a place, at the end of the shown list; an edited one keeps
    // its own.
    if (m_addingRule) {
        rule->ruleState = shownState();
        rule->index = nextIndex();
    }
    if (!saveChanges({rule}, {}))
        return;
    // The order matters: reloading clears the table and its selection, so the rule is selected
    // afterwards.
    reload();
    selectRule(rule);
}

void VLRulesPreferencesViewController::duplicateRule()
{
    const VLRule::Pointer source = selectedRule();
    if (!source || !rulesAreRead())
        return;
    VLRule::Pointer copy = VLRulesController::createRule();
    // The copy goes to the end of the list, not next to its source.
    copy->index = nextIndex();
    copy->ruleDescription = source->ruleDescription + QStringLiteral(" (%1)").arg(tr("copy"));
    copy->active = source->active;
    copy->predicate = source->predicate;
    copy->ruleState = source->ruleState;
    // The damage fields go along, so the copy of a damaged rule is not handed to the store as one
    // with a readable condition.
    copy->damaged = source->damaged;
    copy->damagedPredicateText = source->damagedPredicateText;
    copy->damageReason = source->damageReason;
    // New action objects are made from type and value, so the two rules share none.
    for (const std::shared_ptr<VLRuleAction> &action : source->ruleActions)
        copy->ruleActions.append(std::make_shared<VLRuleAction>(action->actionType(), action->actionValue()));
    if (!saveChanges({copy}, {}))
        return;
    reload();
    selectRule(copy);
}

void VLRulesPreferencesViewController::removeRule()
{
    const VLRule::Pointer rule = selectedRule();
    if (!rule)
        return;
    // On failure saveChanges() has already reloaded the list, and the rule is shown again if the
    // store still has it.
    if (saveChanges({}, {rule}))
        reload();
}

void VLRulesPreferencesViewController::moveRule(int row, int dropRow)
{
    const QList<int> order = VLRuleListOrder::orderAfterMove(int(m_shownRules.size()), row, dropRow);
    // The index values are copied first, because the loop below overwrites them in the rules
    // themselves.
    QList<int> indexes;
    for (const VLRule::Pointer &rule : std::as_const(m_shownRules))
        indexes.append(rule->index);
    // The listed rules take the list's index values in their new order.
    const QList<VLRule::Pointer> before = m_shownRules;
    // With A, B and C at 2, 4 and 7, dropping A below C gives the order 1, 2, 0, so B gets 2, C
    // gets 4 and A gets 7. No value outside the list's own is used, and gaps are kept.
    for (qsizetype i = 0; i < order.size(); ++i)
        before[order[i]]->index = indexes[i];
    // The shown rules are saved together in one call, as a move can change the index of several of
    // them.
    if (saveChanges(before, {}))
        reload();
}
