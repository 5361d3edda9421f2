#pragma once

#include "ui/files/VLUserFileCall.h"
#include "ui/preferences/VLPreferencesPane.h"

#include "rules/model/VLRule.h"

#include <QMessageBox>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class QButtonGroup;
class QLabel;
class QPushButton;
class QStandardItemModel;
class QTableView;
class VLRuleWindowController;
class VLRulesController;

// The Rules pane of the preferences window: the user rules of one rule state
// at a time, switched on and off, added and edited through the rule sheet,
// duplicated, removed, reordered, exported to and imported from rule files.
// Every change is saved to the rule store at once. Rule files are read and
// written in the background, and the choosers open at a folder that answers;
// the pane says when a file is slow to answer or has been exported. Main
// thread only.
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
    // Exports the selected rule, or every user rule of every state when
    // exportsEveryRule() holds for the modifier keys held.
    void exportRule();
    void exportRules(bool everyRule);
    static bool exportsEveryRule(Qt::KeyboardModifiers modifiers);
    void importRule();
    // Moves the listed rule at `row` above the listed rule at `dropRow`.
    void moveRule(int row, int dropRow);
    // Imports a rule file: every rule it holds is stored, or none. False with
    // an error in plain words (naming each refused rule) when the file cannot
    // be read or holds a rule that cannot be imported. Rules that run a script
    // or whose condition cannot be used are stored switched off; `note` gets
    // what the user is told about them (empty when there are none).
    // The file is read on the calling thread: the pane's own commands read
    // in the background and import what they read with importRuleData().
    bool importRuleFile(const QString &path, VLError *error, QString *note = nullptr);
    bool importRuleData(const QByteArray &data, VLError *error, QString *note = nullptr);
    // A rule file opened from outside the window: read in the background,
    // then imported only once the user has confirmed the list of its rules
    // ("Import" / "Cancel", a window-modal box that returns at once). A file
    // that cannot be read is reported without asking. The preferences window
    // calls it by name.
    Q_INVOKABLE void confirmImportOfRuleFile(const QString &path);
    // The confirmation on screen, null when none.
    QMessageBox *importConfirmation() const { return m_importConfirmation; }
    // What the user is told about the rules of a file that are imported
    // switched off (they run a script, or their condition cannot be used),
    // one line per rule; empty when there are none.
    static QString switchedOffRulesNote(const QList<VLRule::Pointer> &rules);
    // The error of the last read of the rules, hidden when it succeeded.
    QLabel *readError() const { return m_readError; }
    QPushButton *exportButton() const { return m_exportButton; }
    // Says a rule file is slow to answer, or has been exported; hidden
    // otherwise.
    QLabel *fileStatus() const { return m_fileStatus; }
    // Writes the rules to a rule file: one rule as an object, several as an
    // array, atomically.
    static bool writeRuleFile(const QString &path, const QList<VLRule::Pointer> &rules, bool asArray, VLError *error);
    static QByteArray ruleFileData(const QList<VLRule::Pointer> &rules, bool asArray);
    static bool writeRuleFileData(const QString &path, const QByteArray &data, VLError *error);

    // How long the last rule folder's drive may take before a chooser opens
    // at home instead.
    static constexpr std::chrono::milliseconds StartFolderLimit{1500};

private:
    void reload();
    // Reads the rules again after a failed read; false (the error shown, when
    // asked) when they still cannot be read.
    bool rulesAreRead(bool showFailure = true);
    // Saves the rules concerned only; refused while the last read failed.
    bool saveChanges(const QList<VLRule::Pointer> &saved, const QList<VLRule::Pointer> &removed);
    void selectRule(const VLRule::Pointer &rule);
    VLRule::Pointer selectedRule() const;
    int nextIndex() const;
    void showError(const VLError &error);
    void sheetFinished(int result);
    // Hands the folder a rule file chooser opens at to `then`, once known.
    void withRulesFolder(std::function<void(const QString &)> then);
    // Reads a rule file in the background and hands its bytes to `then`;
    // a file that cannot be read is reported.
    void readRuleFile(const QString &path, std::function<void(const QByteArray &)> then);
    void confirmImportOfRuleData(const QString &path, const QByteArray &data);
    void showFileStatus(const QString &status);

    std::unique_ptr<VLRulesController> m_rulesController;
    QList<VLRule::Pointer> m_rules;
    QList<VLRule::Pointer> m_shownRules;
    QButtonGroup *m_rulesState = nullptr;
    QTableView *m_tableView = nullptr;
    QStandardItemModel *m_model = nullptr;
    VLRuleWindowController *m_ruleWindowController = nullptr;
    QPointer<QMessageBox> m_importConfirmation;
    QLabel *m_readError = nullptr;
    QPushButton *m_exportButton = nullptr;
    QLabel *m_fileStatus = nullptr;
    VLUserFileCall m_startFolderLook{this};
    VLUserFileCall m_ruleFileRead{this};
    VLError m_lastReadError;
    bool m_readFailed = false;
    bool m_addingRule = false;
    bool m_reloading = false;
};
