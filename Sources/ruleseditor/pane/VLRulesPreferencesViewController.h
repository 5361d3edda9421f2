#pragma once

#include "ui/preferences/VLPreferencesPane.h"

#include "rules/model/VLRule.h"

#include <QMessageBox>
#include <QPointer>

#include <memory>

class QButtonGroup;
class QStandardItemModel;
class QTableView;
class VLRuleWindowController;
class VLRulesController;

// The Rules pane of the preferences window: the user rules of one rule state
// at a time, switched on and off, added and edited through the rule sheet,
// duplicated, removed, reordered, exported to and imported from rule files.
// Every change is saved to the rule store at once. Main thread only.
class VLRulesPreferencesViewController : public VLPreferencesPane {
    Q_OBJECT
public:
    explicit VLRulesPreferencesViewController(QWidget *parent = nullptr);
    ~VLRulesPreferencesViewController() override;

    QString identifier() const override { return QStringLiteral("VLRulesPreferences"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override { return tr("Rules"); }
    bool hasResizableHeight() const override { return true; }

    static QStringList ruleStates();
    void showRulesForState(const QString &state);
    QString shownState() const;
    // The rules listed, in order.
    const QList<VLRule::Pointer> &shownRules() const { return m_shownRules; }
    QTableView *tableView() const { return m_tableView; }
    VLRuleWindowController *ruleWindowController() const { return m_ruleWindowController; }

    void addRule();
    void editRule();
    void duplicateRule();
    void removeRule();
    void exportRule();
    void importRule();
    // Moves the listed rule at `row` above the listed rule at `dropRow`.
    void moveRule(int row, int dropRow);
    // Imports a rule file: every rule it holds that can be built is stored.
    // False with the error when the file cannot be read or a rule is refused
    // (the others are still imported); false without an error when the file
    // holds neither a rule nor a list of rules.
    bool importRuleFile(const QString &path, VLError *error);
    // A rule file opened from outside the window: imported only once the
    // user has confirmed the list of its rules ("Import" / "Cancel", a
    // window-modal box that returns at once). A file that cannot be read is
    // reported without asking. The preferences window calls it by name.
    Q_INVOKABLE void confirmImportOfRuleFile(const QString &path);
    // The confirmation on screen, null when none.
    QMessageBox *importConfirmation() const { return m_importConfirmation; }
    // Writes the rules to a rule file: one rule as an object, several as an
    // array, atomically.
    static bool writeRuleFile(const QString &path, const QList<VLRule::Pointer> &rules, bool asArray, VLError *error);

private:
    void reload();
    void save();
    void selectRule(const VLRule::Pointer &rule);
    VLRule::Pointer selectedRule() const;
    int nextIndex() const;
    void showError(const VLError &error);
    void sheetFinished(int result);

    std::unique_ptr<VLRulesController> m_rulesController;
    QList<VLRule::Pointer> m_rules;
    QList<VLRule::Pointer> m_shownRules;
    QButtonGroup *m_rulesState = nullptr;
    QTableView *m_tableView = nullptr;
    QStandardItemModel *m_model = nullptr;
    VLRuleWindowController *m_ruleWindowController = nullptr;
    QPointer<QMessageBox> m_importConfirmation;
    bool m_addingRule = false;
    bool m_reloading = false;
};
