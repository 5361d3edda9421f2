// The Rules pane's rule files: export and import. The files are read and
// written in the background (a rule file may sit on a drive that does not
// answer); what they hold is applied here once they have answered.
#include "ruleseditor/pane/VLRulesPreferencesViewController.h"

#include "ruleseditor/actions/VLRuleFileChooser.h"

#include "base/platform/VLUserDefaults.h"
#include "rules/store/VLRulesController.h"

#include "VLLogger.h"

#include <VLMedia/platform/VLSideFileReader.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

const QString kLastRulesLocation = QStringLiteral("VLLastRulesLocation");
const QString kRuleExtension = QStringLiteral(".rule");
// A rule file holds rules as text, and the pictures of their artwork actions.
constexpr int64_t kRuleFileMaximumSize = int64_t(64) << 20;

// The folder of the last rule file, as stored; not looked at.
QString lastRulesFolder()
{
    const QString stored = VLUserDefaults::standardUserDefaults()->stringForKey(kLastRulesLocation);
    return stored.isEmpty() ? QDir::homePath() : QUrl(stored).toLocalFile();
}

// The folder of a rule file as shown, from its path alone: a look at it
// would wait on its drive.
QString shownFolder(const QString &file)
{
    return QDir::toNativeSeparators(QFileInfo(file).path());
}

void rememberRulesFolder(const QString &file)
{
    VLUserDefaults::standardUserDefaults()->setObject(
        QUrl::fromLocalFile(QFileInfo(file).absolutePath()).toString(), kLastRulesLocation);
}

VLError ruleFileError(const QString &description)
{
    return VLError(QStringLiteral("VLRulesPreferences"), 1,
        {{QString::fromLatin1(VLLocalizedDescriptionKey), description}});
}

// A rule file's bytes, or why it could not be read.
struct RuleFileRead {
    std::optional<QByteArray> data;
    QString problem;
};

RuleFileRead readRuleFileData(const QString &path)
{
    RuleFileRead read;
    read.data = VLSideFileReader::read(path, kRuleFileMaximumSize, &read.problem);
    return read;
}

} // namespace

QByteArray VLRulesPreferencesViewController::ruleFileData(const QList<VLRule::Pointer> &rules, bool asArray)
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
    return document.toJson(QJsonDocument::Indented);
}

bool VLRulesPreferencesViewController::writeRuleFileData(const QString &path, const QByteArray &data, VLError *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) < 0 || !file.commit()) {
        vlSetError(error, ruleFileError(file.errorString()));
        return false;
    }
    return true;
}

bool VLRulesPreferencesViewController::writeRuleFile(
    const QString &path, const QList<VLRule::Pointer> &rules, bool asArray, VLError *error)
{
    return writeRuleFileData(path, ruleFileData(rules, asArray), error);
}

bool VLRulesPreferencesViewController::exportsEveryRule(Qt::KeyboardModifiers modifiers)
{
    // Alt alone (the platform's way) or Shift alone: many window managers
    // take Alt-click for moving the window.
    return modifiers == Qt::AltModifier || modifiers == Qt::ShiftModifier;
}

void VLRulesPreferencesViewController::exportRule()
{
    // The keys held at the click that pressed the button, not those held
    // now: a busy program handles the click after they are released.
    exportRules(exportsEveryRule(QGuiApplication::keyboardModifiers()));
}

void VLRulesPreferencesViewController::withRulesFolder(std::function<void(const QString &)> then)
{
    // The last folder may be on a drive that no longer answers: the chooser
    // opens at its nearest folder that answers in time, else at home.
    m_startFolderLook.runWithin(
        StartFolderLimit, [last = lastRulesFolder()] { return VLUserFileCall::nearestFolder(last); },
        [then = std::move(then)](const QString &folder) { then(folder.isEmpty() ? QDir::homePath() : folder); },
        QString());
}

void VLRulesPreferencesViewController::exportRules(bool all)
{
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
    // The rules as they are now, whatever happens to them while the file is
    // chosen and written.
    const QByteArray data = ruleFileData(rules, all);
    withRulesFolder([this, data, fileName = name + kRuleExtension](const QString &folder) {
        QString path = VLRuleFileChooser::chooseFileToSave(this, QDir(folder).filePath(fileName));
        if (path.isEmpty())
            return;
        // The import chooser lists rule files only.
        if (!path.endsWith(kRuleExtension, Qt::CaseInsensitive))
            path += kRuleExtension;
        rememberRulesFolder(path);
        const QString shownName = QFileInfo(path).fileName();
        showFileStatus(tr("Exporting to \u201c%1\u201d\u2026").arg(shownName));
        // A write its drive holds says so, naming the drive's folder.
        const auto written = std::make_shared<bool>(false);
        QTimer::singleShot(VLUserFileCall::NoticeDelay, this, [this, written, path, shownName] {
            if (!*written)
                showFileStatus(tr("Waiting for the drive of \u201c%1\u201d to answer, to export to \u201c%2\u201d\u2026")
                                   .arg(shownFolder(path), shownName));
        });
        VLUserFileCall::runFor(
            this,
            [path, data] {
                VLError error;
                writeRuleFileData(path, data, &error);
                return error;
            },
            [this, shownName, written](const VLError &error) {
                *written = true;
                if (error.isNull()) {
                    showFileStatus(tr("Exported to \u201c%1\u201d.").arg(shownName));
                    return;
                }
                m_fileStatus->hide();
                VLLogWarning(QStringLiteral("Failed to save rule: %1").arg(error.description()));
                showError(error);
            });
    });
}

void VLRulesPreferencesViewController::showFileStatus(const QString &status)
{
    m_fileStatus->setText(status);
    m_fileStatus->show();
}

void VLRulesPreferencesViewController::readRuleFile(const QString &path,
                                                    std::function<void(const QByteArray &)> then)
{
    const QString shownName = QFileInfo(path).fileName();
    m_fileStatus->hide();
    m_ruleFileRead.run([path] { return readRuleFileData(path); },
                       [this, shownName, then = std::move(then)](const RuleFileRead &read) {
                           m_fileStatus->hide();
                           if (!read.data) {
                               showError(ruleFileError(
                                   tr("The file \"%1\" cannot be read: %2").arg(shownName, read.problem)));
                               return;
                           }
                           then(*read.data);
                       },
                       [this, shownName, path] {
                           showFileStatus(tr("Waiting for the drive of \u201c%1\u201d to answer, to read \u201c%2\u201d\u2026")
                                              .arg(shownFolder(path), shownName));
                       });
}

void VLRulesPreferencesViewController::importRule()
{
    withRulesFolder([this](const QString &folder) {
        const QString path = VLRuleFileChooser::chooseFileToOpen(this, folder, {QStringLiteral("rule")});
        if (path.isEmpty())
            return;
        rememberRulesFolder(path);
        readRuleFile(path, [this, path](const QByteArray &data) {
            VLError error;
            QString note;
            if (!importRuleData(data, &error, &note)) {
                showError(error);
                return;
            }
            if (!note.isEmpty()) {
                auto *box = new QMessageBox(QMessageBox::Information, tr("Rules"),
                    tr("Some rules of \"%1\" are imported switched off.").arg(QFileInfo(path).fileName()),
                    QMessageBox::Ok, this);
                box->setObjectName(QStringLiteral("RulesImportedSwitchedOff"));
                box->setInformativeText(note);
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->setWindowModality(Qt::WindowModal);
                box->open();
            }
        });
    });
}

QString VLRulesPreferencesViewController::switchedOffRulesNote(const QList<VLRule::Pointer> &rules)
{
    QStringList lines;
    for (const VLRule::Pointer &rule : rules) {
        const QString name = rule->ruleDescription.isEmpty() ? tr("Untitled Rule") : rule->ruleDescription;
        if (rule->hasScriptAction())
            lines.append(tr("\u201c%1\u201d runs a script: it is imported switched off. Check the script, then switch "
                            "the rule on in the list.")
                             .arg(name));
        if (const QString reason = VLRulesController::unusableConditionReason(*rule); !reason.isEmpty())
            lines.append(tr("\u201c%1\u201d has a condition that cannot be used (%2): it is imported switched off. "
                            "Correct the condition in the rule sheet, then switch the rule on in the list.")
                             .arg(name, reason));
    }
    return lines.join(QLatin1Char('\n'));
}

void VLRulesPreferencesViewController::confirmImportOfRuleFile(const QString &path)
{
    readRuleFile(path, [this, path](const QByteArray &data) { confirmImportOfRuleData(path, data); });
}

void VLRulesPreferencesViewController::confirmImportOfRuleData(const QString &path, const QByteArray &data)
{
    VLError readError;
    const QList<VLRule::Pointer> rules = VLRule::rulesWithFileData(data, &readError);
    if (rules.isEmpty()) {
        // Nothing to ask about: the file is refused as it stands.
        showError(readError);
        return;
    }
    QStringList descriptions;
    for (const VLRule::Pointer &rule : rules) {
        descriptions.append(QStringLiteral("\u2022 ")
            + (rule->ruleDescription.isEmpty() ? tr("Untitled Rule") : rule->ruleDescription)
            + (rule->hasScriptAction() ? tr(" (runs a script)") : QString())
            + (VLRulesController::unusableConditionReason(*rule).isEmpty() ? QString()
                                                                             : tr(" (its condition cannot be used)")));
    }
    if (const QString note = switchedOffRulesNote(rules); !note.isEmpty())
        descriptions.append(QStringLiteral("\n") + note);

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
    // What is imported is what was read and shown, not the file as it may
    // be by then.
    connect(box, &QMessageBox::finished, this, [this, box, import, path, data] {
        box->deleteLater();
        m_importConfirmation = nullptr;
        if (box->clickedButton() != import) {
            VLLogInfo(QStringLiteral("Rule file not imported: %1").arg(path));
            return;
        }
        VLError error;
        if (!importRuleData(data, &error))
            showError(error);
    });
    m_importConfirmation = box;
    box->open();
}

bool VLRulesPreferencesViewController::importRuleFile(const QString &path, VLError *error, QString *note)
{
    const RuleFileRead read = readRuleFileData(path);
    if (!read.data) {
        vlSetError(error, ruleFileError(
            tr("The file \"%1\" cannot be read: %2").arg(QFileInfo(path).fileName(), read.problem)));
        return false;
    }
    return importRuleData(*read.data, error, note);
}

bool VLRulesPreferencesViewController::importRuleData(const QByteArray &data, VLError *error, QString *note)
{
    // Every rule of the file or none: the error names each refused rule.
    const QList<VLRule::Pointer> rules = VLRule::rulesWithFileData(data, error);
    if (rules.isEmpty())
        return false;
    if (!rulesAreRead(false)) {
        vlSetError(error, m_lastReadError);
        return false;
    }
    if (note)
        *note = switchedOffRulesNote(rules);
    VLRulesController::switchOffScriptRules(rules);
    VLRulesController::switchOffUnusableRules(rules);
    // Each rule comes after the last rule of its own state's list.
    QHash<QString, int> nextIndexes;
    for (const VLRule::Pointer &rule : std::as_const(m_rules))
        nextIndexes[rule->ruleState] = std::max(nextIndexes.value(rule->ruleState), rule->index + 1);
    for (const VLRule::Pointer &rule : rules)
        rule->index = nextIndexes[rule->ruleState]++;
    VLError saveError;
    if (!m_rulesController->saveRuleChanges(rules, {}, &saveError)) {
        vlSetError(error, saveError);
        reload();
        return false;
    }
    showRulesForState(rules.last()->ruleState);
    selectRule(rules.last());
    return true;
}
