// The Rules pane over a rule store in the test's own home: listing by state,
// adding through the sheet, duplicating, reordering, export and import.
#include "ruleseditor/actions/VLRuleFileChooser.h"
#include "ruleseditor/pane/VLRulesPreferencesViewController.h"
#include "ruleseditor/sheet/VLRuleWindowController.h"

#include "rules/store/VLRulesController.h"
#include "ui/preferences/VLPreferencesWindowController.h"

#include <QAbstractButton>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QStringList descriptions(const QList<VLRule::Pointer> &rules)
{
    QStringList names;
    for (const VLRule::Pointer &rule : rules)
        names.append(rule->ruleDescription);
    return names;
}

QByteArray ruleJson(const QString &description, const QString &state)
{
    QJsonObject rule {{"active", 1}, {"description", description},
        {"predicate", R"(metaData.name CONTAINS[cd] "Alpha")"},
        {"rows", QJsonArray {QJsonObject {{"type", "name"}, {"value", "{show}"}}}}};
    if (!state.isEmpty())
        rule.insert("state", state);
    return QJsonDocument(rule).toJson();
}

class RulesPane : public testing::Test {
protected:
    void SetUp() override
    {
        // Start from an empty store.
        VLRulesController store;
        store.saveRules({}, nullptr);
    }
    void TearDown() override
    {
        VLRuleFileChooser::setSaveChooser(nullptr);
        VLRuleFileChooser::setOpenChooser(nullptr);
    }
    QString writeFile(const QString &name, const QByteArray &data)
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return path;
    }

    QTemporaryDir m_folder;
};

TEST_F(RulesPane, ImportAddAndRelaunch)
{
    VLRulesPreferencesViewController pane;
    pane.show();
    VLError error;
    ASSERT_TRUE(pane.importRuleFile(writeFile("bar.rule", ruleJson("Bar Rule", "VideoMetadataDidChange")), &error));
    EXPECT_EQ(pane.shownState(), QStringLiteral("VideoMetadataDidChange"));
    EXPECT_EQ(descriptions(pane.shownRules()), QStringList({"Bar Rule"}));

    pane.addRule();
    VLRuleWindowController *sheet = pane.ruleWindowController();
    ASSERT_TRUE(sheet->isVisible());
    sheet->ruleDescription()->setText(QStringLiteral("Second Rule"));
    sheet->okButton()->click();
    EXPECT_EQ(descriptions(pane.shownRules()), QStringList({"Bar Rule", "Second Rule"}));
    EXPECT_EQ(pane.shownRules().last()->ruleState, QStringLiteral("VideoMetadataDidChange"));

    pane.showRulesForState(QStringLiteral("VideoLoaded"));
    EXPECT_TRUE(pane.shownRules().isEmpty());

    // A new pane reads the stored rules.
    VLRulesPreferencesViewController again;
    again.showRulesForState(QStringLiteral("VideoMetadataDidChange"));
    EXPECT_EQ(descriptions(again.shownRules()), QStringList({"Bar Rule", "Second Rule"}));
    ASSERT_EQ(again.shownRules().first()->ruleActions.size(), 1);
    EXPECT_EQ(again.shownRules().first()->ruleActions.first()->actionValue(), QVariant(QStringLiteral("{show}")));
}

TEST_F(RulesPane, ImportErrorsAndPartialArrays)
{
    VLRulesPreferencesViewController pane;
    VLError error;
    // One valid rule and one without "state": the valid one is imported and
    // the format error still reported.
    QJsonArray array {QJsonDocument::fromJson(ruleJson("Good", "VideoLoaded")).object(),
        QJsonDocument::fromJson(ruleJson("Stateless", QString())).object()};
    EXPECT_FALSE(pane.importRuleFile(writeFile("two.rule", QJsonDocument(array).toJson()), &error));
    EXPECT_EQ(error.code(), 259);
    EXPECT_EQ(descriptions(pane.shownRules()), QStringList({"Good"}));

    error = VLError();
    EXPECT_FALSE(pane.importRuleFile(writeFile("number.rule", "42"), &error));
    EXPECT_TRUE(error.isNull());
    EXPECT_FALSE(pane.importRuleFile(writeFile("broken.rule", "{"), &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_FALSE(pane.importRuleFile(m_folder.filePath("missing.rule"), &error));
    EXPECT_EQ(descriptions(pane.shownRules()), QStringList({"Good"}));
}

// A rule file opened from outside comes up on the Rules pane and is imported
// only after the user confirmed the rules it lists.
TEST_F(RulesPane, OpenedRuleFileIsImportedOnlyWhenConfirmed)
{
    auto *pane = new VLRulesPreferencesViewController;
    VLPreferencesWindowController window({}, pane);
    window.selectPaneAtIndex(0);
    QJsonArray two {QJsonDocument::fromJson(ruleJson("Bar Rule", "VideoMetadataDidChange")).object(),
        QJsonDocument::fromJson(ruleJson("Baz Rule", "VideoMetadataDidChange")).object()};
    const QString file = writeFile("two.rule", QJsonDocument(two).toJson());

    window.openRuleFile(file);
    EXPECT_TRUE(window.isVisible());
    // The pane and the question come once the request has returned.
    EXPECT_EQ(pane->importConfirmation(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->importConfirmation() != nullptr; }, 2000));
    EXPECT_EQ(window.selectedIndex(), VLPreferencesWindowController::RulesPaneIndex);
    QMessageBox *box = pane->importConfirmation();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(box->text().contains(QStringLiteral("two.rule")));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("Bar Rule")));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("Baz Rule")));
    const auto button = [](QMessageBox *message, const QString &title) {
        for (QAbstractButton *candidate : message->buttons())
            if (candidate->text() == title)
                return candidate;
        return static_cast<QAbstractButton *>(nullptr);
    };
    ASSERT_NE(button(box, "Import"), nullptr);
    EXPECT_EQ(box->defaultButton(), button(box, "Import"));

    // Cancel: nothing stored.
    button(box, "Cancel")->click();
    EXPECT_TRUE(VLRulesController().fetchUserRules(nullptr).isEmpty());

    // Import: both rules, listed under their state.
    window.openRuleFile(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->importConfirmation() != nullptr; }, 2000));
    button(pane->importConfirmation(), "Import")->click();
    EXPECT_EQ(pane->shownState(), QStringLiteral("VideoMetadataDidChange"));
    EXPECT_EQ(descriptions(pane->shownRules()), QStringList({"Bar Rule", "Baz Rule"}));

    // A file that cannot be read is reported without a question.
    window.openRuleFile(m_folder.filePath("missing.rule"));
    QTest::qWait(50);
    EXPECT_EQ(pane->importConfirmation(), nullptr);
    EXPECT_EQ(descriptions(pane->shownRules()), QStringList({"Bar Rule", "Baz Rule"}));
    for (QMessageBox *message : pane->findChildren<QMessageBox *>())
        message->close();
}

TEST_F(RulesPane, DuplicateReorderRemoveAndExport)
{
    VLRulesPreferencesViewController pane;
    pane.show();
    for (const char *name : {"A", "B", "C"})
        ASSERT_TRUE(pane.importRuleFile(writeFile(QString::fromLatin1(name) + ".rule", ruleJson(name, "VideoLoaded")),
            nullptr));
    pane.moveRule(0, 2);
    EXPECT_EQ(descriptions(pane.shownRules()), QStringList({"B", "A", "C"}));
    pane.moveRule(2, 0);
    EXPECT_EQ(descriptions(pane.shownRules()), QStringList({"C", "B", "A"}));

    // A drop of the dragged row's payload asks for the same move.
    QAbstractItemModel *model = pane.tableView()->model();
    std::unique_ptr<QMimeData> dragged(model->mimeData({model->index(2, 1), model->index(0, 1)}));
    ASSERT_TRUE(dragged->hasFormat(QStringLiteral("application/x-vidlore-moved-rule")));
    model->dropMimeData(dragged.get(), Qt::MoveAction, 3, 0, QModelIndex());
    QCoreApplication::processEvents();
    EXPECT_EQ(descriptions(pane.shownRules()), QStringList({"B", "A", "C"}));
    pane.moveRule(2, 0);

    pane.tableView()->selectRow(2);
    pane.duplicateRule();
    EXPECT_EQ(descriptions(pane.shownRules()), QStringList({"C", "B", "A", "A (copy)"}));
    EXPECT_NE(pane.shownRules()[2]->ruleActions.first(), pane.shownRules()[3]->ruleActions.first());

    // Export of the selected rule: the description proposes the name.
    QString proposed;
    const QString target = m_folder.filePath("out.rule");
    VLRuleFileChooser::setSaveChooser([&](QWidget *, const QString &path) {
        proposed = path;
        return target;
    });
    pane.tableView()->selectRow(1);
    pane.exportRule();
    EXPECT_TRUE(proposed.endsWith(QStringLiteral("/B.rule")));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    EXPECT_TRUE(written.contains("\n    \"")) << "pretty-printed";
    QStringList keys = QJsonDocument::fromJson(written).object().keys();
    keys.sort();
    EXPECT_EQ(keys, QStringList({"active", "description", "predicate", "rows", "state"}));

    pane.tableView()->selectRow(0);
    pane.removeRule();
    EXPECT_EQ(descriptions(pane.shownRules()), QStringList({"B", "A", "A (copy)"}));

    // Accessible names of the pane's parts.
    const QStringList names = {"Video Loaded", "Metadata Changed", "Processing Finished", "Add Rule", "Edit Rule",
        "Duplicate Rule", "Remove Rule", "Export Rule...", "Import Rule..."};
    QStringList found;
    for (const QAbstractButton *button : pane.findChildren<QAbstractButton *>())
        found.append(button->accessibleName());
    for (const QString &name : names)
        EXPECT_TRUE(found.contains(name)) << name.toStdString();
    EXPECT_EQ(pane.tableView()->accessibleName(), QStringLiteral("Rules"));
}

TEST_F(RulesPane, AllRulesFileIsAnArrayByIndex)
{
    VLRulesPreferencesViewController pane;
    ASSERT_TRUE(pane.importRuleFile(writeFile("a.rule", ruleJson("One", "VideoLoaded")), nullptr));
    ASSERT_TRUE(pane.importRuleFile(writeFile("b.rule", ruleJson("Two", "VideoProcessingFinished")), nullptr));
    VLRulesController store;
    const QString path = m_folder.filePath("All Rules.rule");
    ASSERT_TRUE(VLRulesPreferencesViewController::writeRuleFile(path, store.fetchUserRules(nullptr), true, nullptr));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray rules = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_EQ(rules.size(), 2);
    EXPECT_EQ(rules[0].toObject().value("description").toString(), QStringLiteral("One"));
    EXPECT_EQ(rules[1].toObject().value("state").toString(), QStringLiteral("VideoProcessingFinished"));
}

} // namespace
