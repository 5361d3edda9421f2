#include "ruleseditor/pane/VLRulesPreferencesViewController.h"

#include "ruleseditor/actions/VLRuleFileChooser.h"
#include "ruleseditor/pane/VLRuleListOrder.h"
#include "ruleseditor/pane/VLRulesTableModel.h"
#include "ruleseditor/sheet/VLRuleWindowController.h"

#include "base/platform/VLUserDefaults.h"
#include "rules/store/VLRulesController.h"

#include "VLLogger.h"

#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kLastRulesLocation = QStringLiteral("VLLastRulesLocation");

QPushButton *commandButton(const QString &title, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setAccessibleName(name);
    return button;
}

QString lastRulesFolder()
{
    const QString stored = VLUserDefaults::standardUserDefaults()->stringForKey(kLastRulesLocation);
    return stored.isEmpty() ? QDir::homePath() : QUrl(stored).toLocalFile();
}

void rememberRulesFolder(const QString &file)
{
    VLUserDefaults::standardUserDefaults()->setObject(
        QUrl::fromLocalFile(QFileInfo(file).absolutePath()).toString(), kLastRulesLocation);
}

VLError fileError(const QString &description)
{
    return VLError(QStringLiteral("VLRulesPreferences"), 1,
        {{QString::fromLatin1(VLLocalizedDescriptionKey), description}});
}

} // namespace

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
    m_rulesState->button(0)->setChecked(true);
    connect(m_rulesState, &QButtonGroup::idClicked, this, [this](int) { reload(); });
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
    m_tableView->verticalHeader()->hide();
    m_tableView->setDragEnabled(true);
    m_tableView->setAcceptDrops(true);
    m_tableView->setDropIndicatorShown(true);
    m_tableView->setDragDropMode(QAbstractItemView::InternalMove);
    m_tableView->setDefaultDropAction(Qt::MoveAction);
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    connect(m_tableView, &QTableView::doubleClicked, this, &VLRulesPreferencesViewController::editRule);
    connect(m_model, &QStandardItemModel::itemChanged, this, [this](QStandardItem *item) {
        if (m_reloading || item->column() != 0 || item->row() >= m_shownRules.size())
            return;
        m_shownRules[item->row()]->active = item->checkState() == Qt::Checked;
        // Saved after the change notification, not inside it.
        QMetaObject::invokeMethod(this, &VLRulesPreferencesViewController::save, Qt::QueuedConnection);
    });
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
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    m_ruleWindowController = new VLRuleWindowController(this);
    connect(m_ruleWindowController, &QDialog::finished, this, &VLRulesPreferencesViewController::sheetFinished);
    reload();
}

VLRulesPreferencesViewController::~VLRulesPreferencesViewController() = default;

QIcon VLRulesPreferencesViewController::toolbarItemImage() const
{
    return themeIcon(QStringLiteral("view-list-tree"), QStyle::SP_FileDialogListView);
}

QString VLRulesPreferencesViewController::shownState() const
{
    return ruleStates().value(m_rulesState->checkedId(), ruleStates().first());
}

void VLRulesPreferencesViewController::showRulesForState(const QString &state)
{
    const int segment = std::max(0, int(ruleStates().indexOf(state)));
    m_rulesState->button(segment)->setChecked(true);
    reload();
}

void VLRulesPreferencesViewController::reload()
{
    VLError error;
    m_rules = m_rulesController->fetchUserRules(&error);
    const QString state = shownState();
    m_shownRules.clear();
    for (const VLRule::Pointer &rule : std::as_const(m_rules))
        if (rule->ruleState == state)
            m_shownRules.append(rule);
    std::stable_sort(m_shownRules.begin(), m_shownRules.end(),
        [](const VLRule::Pointer &a, const VLRule::Pointer &b) { return a->index < b->index; });

    m_reloading = true;
    m_model->clear();
    m_model->setHorizontalHeaderLabels({tr("Active"), tr("Description")});
    for (const VLRule::Pointer &rule : std::as_const(m_shownRules)) {
        auto *active = new QStandardItem;
        active->setCheckable(true);
        active->setCheckState(rule->active ? Qt::Checked : Qt::Unchecked);
        active->setAccessibleText(rule->ruleDescription);
        auto *description = new QStandardItem(rule->ruleDescription);
        m_model->appendRow({active, description});
    }
    m_tableView->resizeColumnToContents(0);
    m_reloading = false;
}

void VLRulesPreferencesViewController::save()
{
    QList<VLRule::Pointer> rules = m_rules;
    std::stable_sort(rules.begin(), rules.end(),
        [](const VLRule::Pointer &a, const VLRule::Pointer &b) { return a->index < b->index; });
    VLError error;
    m_rulesController->saveRules(rules, &error);
}

VLRule::Pointer VLRulesPreferencesViewController::selectedRule() const
{
    const QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    if (rows.isEmpty() || rows.first().row() >= m_shownRules.size())
        return nullptr;
    return m_shownRules.at(rows.first().row());
}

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
    return m_shownRules.isEmpty() ? 0 : m_shownRules.last()->index + 1;
}

void VLRulesPreferencesViewController::showError(const VLError &error)
{
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Rules"), error.localizedDescription(), QMessageBox::Ok,
        this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void VLRulesPreferencesViewController::addRule()
{
    m_addingRule = true;
    m_ruleWindowController->setRule(nullptr, shownState());
    m_ruleWindowController->open();
}

void VLRulesPreferencesViewController::editRule()
{
    const VLRule::Pointer rule = selectedRule();
    if (!rule)
        return;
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
    if (m_addingRule) {
        rule->ruleState = shownState();
        rule->index = nextIndex();
        m_rules.append(rule);
    }
    save();
    reload();
    selectRule(rule);
}

void VLRulesPreferencesViewController::duplicateRule()
{
    const VLRule::Pointer source = selectedRule();
    if (!source)
        return;
    VLRule::Pointer copy = VLRulesController::createRule();
    copy->index = nextIndex();
    copy->ruleDescription = source->ruleDescription + QStringLiteral(" (%1)").arg(tr("copy"));
    copy->active = source->active;
    copy->predicate = source->predicate;
    copy->ruleState = source->ruleState;
    for (const std::shared_ptr<VLRuleAction> &action : source->ruleActions)
        copy->ruleActions.append(std::make_shared<VLRuleAction>(action->actionType(), action->actionValue()));
    m_rules.append(copy);
    save();
    reload();
    selectRule(copy);
}

void VLRulesPreferencesViewController::removeRule()
{
    const VLRule::Pointer rule = selectedRule();
    if (!rule)
        return;
    m_rules.removeAll(rule);
    save();
    reload();
}

void VLRulesPreferencesViewController::moveRule(int row, int dropRow)
{
    const QList<int> order = VLRuleListOrder::orderAfterMove(int(m_shownRules.size()), row, dropRow);
    QList<int> indexes;
    for (const VLRule::Pointer &rule : std::as_const(m_shownRules))
        indexes.append(rule->index);
    // The listed rules take the list's index values in their new order.
    const QList<VLRule::Pointer> before = m_shownRules;
    for (qsizetype i = 0; i < order.size(); ++i)
        before[order[i]]->index = indexes[i];
    save();
    reload();
}

bool VLRulesPreferencesViewController::writeRuleFile(
    const QString &path, const QList<VLRule::Pointer> &rules, bool asArray, VLError *error)
{
    QJsonDocument document;
    if (asArray) {
        QJsonArray array;
        for (const VLRule::Pointer &rule : rules)
            array.append(rule->dictionaryRepresentation());
        document.setArray(array);
    } else if (!rules.isEmpty()) {
        document.setObject(rules.first()->dictionaryRepresentation());
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(document.toJson(QJsonDocument::Indented)) < 0
        || !file.commit()) {
        vlSetError(error, fileError(file.errorString()));
        return false;
    }
    return true;
}

void VLRulesPreferencesViewController::exportRule()
{
    // Alt alone exports every user rule of every state.
    const bool all = QGuiApplication::queryKeyboardModifiers() == Qt::AltModifier;
    QList<VLRule::Pointer> rules;
    QString name;
    if (all) {
        VLError error;
        rules = m_rulesController->fetchUserRules(&error);
        if (!error.isNull()) {
            VLLogWarning(QStringLiteral("Faied to serialize rule: %1").arg(error.description()));
            showError(error);
            return;
        }
        name = tr("All Rules");
    } else {
        const VLRule::Pointer rule = selectedRule();
        if (!rule)
            return;
        rules = {rule};
        name = rule->ruleDescription;
    }
    // The proposed name is a file name, never a path.
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    const QString path = VLRuleFileChooser::chooseFileToSave(
        this, QDir(lastRulesFolder()).filePath(name + QStringLiteral(".rule")));
    if (path.isEmpty())
        return;
    rememberRulesFolder(path);
    VLError error;
    if (!writeRuleFile(path, rules, all, &error)) {
        VLLogWarning(QStringLiteral("Failed to save rule: %1").arg(error.description()));
        showError(error);
    }
}

void VLRulesPreferencesViewController::importRule()
{
    const QString path = VLRuleFileChooser::chooseFileToOpen(this, lastRulesFolder(), {QStringLiteral("rule")});
    if (path.isEmpty())
        return;
    rememberRulesFolder(path);
    VLError error;
    if (!importRuleFile(path, &error) && !error.isNull())
        showError(error);
}

void VLRulesPreferencesViewController::confirmImportOfRuleFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showError(fileError(file.errorString()));
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    QJsonArray items = document.isArray() ? document.array() : QJsonArray();
    if (document.isObject())
        items.append(document.object());
    QStringList descriptions;
    for (const QJsonValue &item : std::as_const(items)) {
        if (!item.isObject())
            continue;
        const QString description = item.toObject().value(QLatin1String("description")).toString();
        descriptions.append(QStringLiteral("\u2022 ") + (description.isEmpty() ? tr("Untitled Rule") : description));
    }
    if (descriptions.isEmpty()) {
        // Nothing to ask about: the import reports what it finds wrong.
        VLError error;
        if (!importRuleFile(path, &error) && !error.isNull())
            showError(error);
        return;
    }

    if (m_importConfirmation)
        m_importConfirmation->close();
    auto *box = new QMessageBox(QMessageBox::Question, tr("Rules"),
        tr("Do you want to import the rules in \"%1\"?").arg(QFileInfo(path).fileName()), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("RuleImportConfirmation"));
    box->setAccessibleName(tr("Import Rules"));
    box->setInformativeText(descriptions.join(QLatin1Char('\n')));
    QPushButton *import = box->addButton(tr("Import"), QMessageBox::AcceptRole);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(import);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::finished, this, [this, box, import, path] {
        box->deleteLater();
        m_importConfirmation = nullptr;
        if (box->clickedButton() != import) {
            VLLogInfo(QStringLiteral("Rule file not imported: %1").arg(path));
            return;
        }
        VLError error;
        if (!importRuleFile(path, &error) && !error.isNull())
            showError(error);
    });
    m_importConfirmation = box;
    box->open();
}

bool VLRulesPreferencesViewController::importRuleFile(const QString &path, VLError *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        vlSetError(error, fileError(file.errorString()));
        return false;
    }
    const QByteArray data = file.readAll();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // A lone number, text or literal is JSON too, just not rules.
        QJsonParseError wrappedError;
        QJsonDocument::fromJson('[' + data + ']', &wrappedError);
        if (wrappedError.error == QJsonParseError::NoError)
            return false;
        vlSetError(error, fileError(parseError.errorString()));
        return false;
    }
    QList<QJsonObject> dictionaries;
    if (document.isObject()) {
        dictionaries.append(document.object());
    } else if (document.isArray()) {
        for (const QJsonValue &value : document.array())
            if (value.isObject())
                dictionaries.append(value.toObject());
    } else {
        return false;
    }

    VLRule::Pointer last;
    VLError lastError;
    for (const QJsonObject &dictionary : dictionaries) {
        VLError ruleError;
        const VLRule::Pointer rule = VLRule::ruleWithDictionary(dictionary, &ruleError);
        if (!rule) {
            lastError = ruleError.isNull() ? fileError(tr("The rule has no action.")) : ruleError;
            continue;
        }
        // Each rule is stored before the next one switches the list.
        showRulesForState(rule->ruleState);
        rule->index = nextIndex();
        m_rules.append(rule);
        save();
        last = rule;
    }
    reload();
    if (last)
        selectRule(last);
    // A refused rule is always reported, also when others were imported.
    if (!lastError.isNull()) {
        vlSetError(error, lastError);
        return false;
    }
    return true;
}
