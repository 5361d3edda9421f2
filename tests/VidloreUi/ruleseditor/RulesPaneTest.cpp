// The Rules pane over a rule store in the test's own home: listing by state,
// adding through the sheet, duplicating, reordering, export and import.
#include "ruleseditor/actions/VLRuleFileChooser.h"
#include "ruleseditor/pane/VLRulesPreferencesViewController.h"
#include "ruleseditor/sheet/VLRuleWindowController.h"

#include "ruleseditor/predicate/VLPredicateEditor.h"

#include "rules/store/VLRuleCoreDataLoader.h"
#include "rules/store/VLRulesController.h"
#include "ui/preferences/VLPreferencesWindowController.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QSqlQuery>
#include <QToolButton>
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

#include <algorithm>

namespace {

// Order and count are kept, so comparing the result with a QStringList checks the sequence of the
// rules as well as their names.
QStringList descriptions(const QList<VLRule::Pointer> &rules)
{
    QStringList names;
    for (const VLRule::Pointer &rule : rules)
        names.append(rule->ruleDescription);
    return names;
}

// Builds one rule in the form a rule file holds. "active" is 1 in each rule made here, so a rule
// found inactive after an import was switched off by the import. An empty state leaves the "state"
// key out altogether instead of writing an empty string, which is how the "Stateless" rule is
// made.
QByteArray ruleJson(const QString &description, const QString &state)
{
    QJsonObject rule {{"active", 1}, {"description", description},
        {"predicate", R"(metaData.name CONTAINS[cd] "Alpha")"},
        {"rows", QJsonArray {QJsonObject {{"type", "name"}, {"value", "{show}"}}}}};
    if (!state.isEmpty())
        rule.insert("state", state);
    return QJsonDocument(rule).toJson();
}

// gtest makes a new fixture object for each test, so the folder is fresh each time; the rule store
// lies outside the fixture and has to be emptied by hand.
class RulesPane : public testing::Test {
protected:
    void SetUp() override
    {
        // Start from an empty store.
        VLRulesController store;
        // Saving replaces the whole stored set, so an empty list clears what an earlier test left.
        // This has to come before a test creates its pane, which reads the store.
        store.saveRules({}, nullptr);
    }
    // The choosers are static and outlive the test, while the lambdas the tests install capture
    // local variables and the fixture by reference. Left in place, they would refer to destroyed
    // objects.
    void TearDown() override
    {
        VLRuleFileChooser::setSaveChooser(nullptr);
        VLRuleFileChooser::setOpenChooser(nullptr);
    }
    // The QFile is closed by its destructor on return, so the data is on disk before the caller
    // imports the path. EXPECT is used because ASSERT cannot be used in a function that returns a
    // value.
    QString writeFile(const QString &name, const QByteArray &data)
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return path;
    }

    // The export written in the background, as the pane tells it.
    static bool exported(VLRulesPreferencesViewController &pane)
    {
        // The export returns before its file is written, so the status text is the signal that the
        // file can be read. Only the start of the text is compared: a status still shown from an
        // earlier export on the same pane would match at once, so a test should export once per
        // pane.
        return vltest::waitFor(QStringLiteral("the export"), [&] {
            return pane.fileStatus()->text().startsWith(QStringLiteral("Exported to"));
        });
    }

    // Removed together with the fixture, so the tests can reuse file names such as "two.rule" and
    // "a.rule".
    QTemporaryDir m_folder;
};

TEST_F(RulesPane, ImportAddAndRelaunch)
{
    VLRulesPreferencesViewController pane;
    pane.show();
    VLError error;
    ASSERT_TRUE(pane.importRuleFile(writeFile("bar.rule", ruleJson("Bar Rule", "VideoMetadataDidChange")), &error));
    // No state was chosen here: the import itself brings the pane to the state of the imported
    // rule.
    EXPECT_EQ(pane.shownState(), QStringLiteral("VideoMetadataDidChange"));
    EXPECT_EQ(descriptions(pane.shownRules()), QStringList({"Bar Rule"}));

    pane.addRule();
    VLRuleWindowController *sheet = pane.ruleWindowController();
    ASSERT_TRUE(sheet->isVisible());
    sheet->ruleDescription()->setText(QStringLiteral("Second Rule"));
    sheet->okButton()->click();
    EXPECT_EQ(descriptions(pane.shownRules()), QStringList({"Bar Rule", "Second Rule"}));
    // Only the description was entered in the sheet; the new rule takes its state from the one the
    // pane is showing.
    EXPECT_EQ(pane.shownRules().last()->ruleState, QStringLiteral("VideoMetadataDidChange"));

    // The list is filtered by state, so two stored rules for another state leave this one empty.
    pane.showRulesForState(QStringLiteral("VideoLoaded"));
    EXPECT_TRUE(pane.shownRules().isEmpty());

    // A new pane reads the stored rules.
    VLRulesPreferencesViewController again;
    again.showRulesForState(QStringLiteral("VideoMetadataDidChange"));
    EXPECT_EQ(descriptions(again.shownRules()), QStringList({"Bar Rule", "Second Rule"}));
    // ASSERT stops the test here if there is no action, since first() on an empty list is not
    // allowed.
    ASSERT_EQ(again.shownRules().first()->ruleActions.size(), 1);
    EXPECT_EQ(again.shownRules().first()->ruleActions.first()->actionValue(), QVariant(QStringLiteral("{show}")));
}

TEST_F(RulesPane, ImportErrorsAndPartialArrays)
{
    VLRulesPreferencesViewController pane;
    VLError error;
    // One valid rule and one without "state": none is imported, and the
    // message names the bad one.
    QJsonArray array {QJsonDocument::fromJson(ruleJson("Good", "VideoLoaded")).object(),
        QJsonDocument::fromJson(ruleJson("Stateless", QString())).object()};
    EXPECT_FALSE(pane.importRuleFile(writeFile("two.rule", QJsonDocument(array).toJson()), &error));
    // The position in the message counts from one: "Stateless" is element 1 of the array and is
    // reported as "Rule 2".
    EXPECT_EQ(error.code(), 259);
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("Rule 2 (\"Stateless\")")))
        << error.localizedDescription().toStdString();
    EXPECT_TRUE(pane.shownRules().isEmpty());
    ASSERT_TRUE(pane.importRuleFile(writeFile("good.rule", ruleJson("Good", "VideoLoaded")), &error));

    // Not rules: refused in plain words, nothing stored.
    for (const QByteArray &data : {QByteArray("42"), QByteArray("{"), QByteArray()}) {
        // The error is reset on each pass so that text left by the previous file cannot satisfy
        // the checks. The three inputs fail in different ways: "42" is a value that is neither an
        // object nor an array, "{" is cut short, and the last has no bytes at all.
        error = VLError();
        EXPECT_FALSE(pane.importRuleFile(writeFile("bad.rule", data), &error)) << data.constData();
        EXPECT_FALSE(error.localizedDescription().isEmpty());
        // The text is meant for the user, so neither an error domain nor the bare code may show up
        // in it.
        EXPECT_FALSE(error.localizedDescription().contains(QStringLiteral("Domain=")));
        EXPECT_FALSE(error.localizedDescription().contains(QStringLiteral("error 259")));
    }
    EXPECT_FALSE(pane.importRuleFile(m_folder.filePath("missing.rule"), &error));
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("missing.rule")));
    EXPECT_EQ(descriptions(pane.shownRules()), QStringList({"Good"}));
    // A separate controller reads the store again, so this checks what was saved and not just the
    // list the pane holds.
    EXPECT_EQ(descriptions(VLRulesController().fetchUserRules(nullptr)), QStringList({"Good"}));
}

// A rule whose stored condition cannot be read is listed as damaged, opens no
// sheet, and keeps its stored text through the pane's later saves.
TEST_F(RulesPane, DamagedRuleIsListedAndKeptAsStored)
{
    // The option bracket is left open and no operand follows, so the text cannot be parsed as a
    // condition.
    const QString damaged = QStringLiteral("name CONTAINS[");
    {
        // The row is written with plain SQL over a second, named connection. The enclosing block
        // matters: Qt wants the QSqlDatabase and QSqlQuery objects using a connection to be gone
        // before removeDatabase is called for it.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        database.setDatabaseName(VLRuleCoreDataLoader::sharedCoreDataLoader().storageURL());
        ASSERT_TRUE(database.open());
        QSqlQuery insert(database);
        insert.prepare(QStringLiteral("INSERT INTO rule (idx, active, description, predicate, state) "
                                      "VALUES (0, 1, 'Broken', ?, 'VideoLoaded')"));
        insert.addBindValue(damaged);
        ASSERT_TRUE(insert.exec());
        // lastInsertId() is evaluated while the argument is built, before exec() runs the new
        // statement, so it still gives the id of the rule row and the action is tied to that rule.
        ASSERT_TRUE(insert.exec(QStringLiteral("INSERT INTO action (rule_id, position, type, value) VALUES (%1, 0, "
                                               "'genre', '{\"value\":\"Damaged\"}')")
                                    .arg(insert.lastInsertId().toLongLong())));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));

    VLRulesPreferencesViewController pane;
    pane.show();
    // The rule is listed without a call to showRulesForState, so a new pane starts on
    // "VideoLoaded"; other tests rely on this too.
    ASSERT_EQ(descriptions(pane.shownRules()), QStringList({"Broken"}));
    // Column 1 holds the description and its damage mark, while the stored text is in the tool
    // tip. Column 0 is the cell that must not be enabled for a damaged rule.
    const QModelIndex cell = pane.tableView()->model()->index(0, 1);
    EXPECT_TRUE(cell.data().toString().contains(QStringLiteral("damaged"))) << cell.data().toString().toStdString();
    EXPECT_TRUE(cell.data(Qt::ToolTipRole).toString().contains(damaged));
    EXPECT_FALSE(pane.tableView()->model()->flags(pane.tableView()->model()->index(0, 0)) & Qt::ItemIsEnabled);

    pane.tableView()->selectRow(0);
    pane.editRule();
    EXPECT_FALSE(pane.ruleWindowController()->isVisible());
    // The box is a child of the pane and is found by its object name. editRule() has already
    // returned while the box is open, so the test can inspect it and close it.
    QMessageBox *box = pane.findChild<QMessageBox *>(QStringLiteral("DamagedRule"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->informativeText().contains(damaged));
    box->close();

    // Add, duplicate and move each save the list, so the damaged rule passes through several
    // saves. The count goes from 1 to 2 with the added rule and to 3 with the copy, and the move
    // then changes the order.
    pane.addRule();
    pane.ruleWindowController()->okButton()->click();
    pane.tableView()->selectRow(0);
    pane.duplicateRule();
    pane.moveRule(2, 0);
    const auto stored = VLRulesController().fetchUserRules(nullptr);
    ASSERT_EQ(stored.size(), 3);
    int damagedRules = 0;
    for (const VLRule::Pointer &rule : stored) {
        // The order after the move is of no interest here, so the damaged rules are picked out by
        // their flag instead of by position.
        if (!rule->damaged)
            continue;
        ++damagedRules;
        // The unreadable condition is carried along as raw text, and the action next to it is
        // still decoded: '{"value":"Damaged"}' comes back as the plain value "Damaged".
        EXPECT_EQ(rule->damagedPredicateText, damaged);
        EXPECT_EQ(rule->ruleActions.first()->actionValue(), QVariant(QStringLiteral("Damaged")));
    }
    EXPECT_EQ(damagedRules, 2) << "the rule and its copy";
}

// A failed read leaves nothing to save from: no command replaces the stored
// rules by the empty list, and the pane says why.
TEST_F(RulesPane, FailedReadNeverWipesTheStoredRules)
{
    VLRulesPreferencesViewController pane;
    pane.show();
    for (const char *name : {"A", "B"})
        ASSERT_TRUE(pane.importRuleFile(writeFile(QString::fromLatin1(name) + ".rule", ruleJson(name, "VideoLoaded")),
            nullptr));
    // Renaming the table makes reads fail while the rows stay intact, and renaming it back
    // restores them. An ASSERT inside the lambda leaves only the lambda, so the test body would go
    // on after a failure here.
    const auto renameTable = [](const char *from, const char *to) {
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("breaker"));
            database.setDatabaseName(VLRuleCoreDataLoader::sharedCoreDataLoader().storageURL());
            ASSERT_TRUE(database.open());
            QSqlQuery query(database);
            ASSERT_TRUE(query.exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(QLatin1StringView(from),
                QLatin1StringView(to))));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("breaker"));
    };

    // The read fails: the error is shown, and Add is refused while it does.
    renameTable("rule", "rule_away");
    // Choosing the state makes the pane read again, now without the table. The empty list that
    // follows means a failed read and not an empty store, which is what the visible error tells
    // apart.
    pane.showRulesForState(QStringLiteral("VideoLoaded"));
    EXPECT_TRUE(pane.shownRules().isEmpty());
    EXPECT_FALSE(pane.readError()->isHidden());
    EXPECT_TRUE(pane.readError()->text().contains(QStringLiteral("could not be read")));
    pane.addRule();
    EXPECT_FALSE(pane.ruleWindowController()->isVisible());
    // Messages the refused Add may have put up are closed before Add is tried again.
    for (QMessageBox *message : pane.findChildren<QMessageBox *>())
        message->close();

    // Readable again: the next Add reads first and stores only the new rule.
    renameTable("rule_away", "rule");
    pane.addRule();
    ASSERT_TRUE(pane.ruleWindowController()->isVisible());
    // The read made by Add succeeded, so the error from the earlier attempt has to be gone again.
    EXPECT_TRUE(pane.readError()->isHidden());
    pane.ruleWindowController()->ruleDescription()->setText(QStringLiteral("C"));
    pane.ruleWindowController()->okButton()->click();
    // Had the save started from the empty list of the failed read, only "C" would be stored. "A"
    // and "B" in front of it show that the rules were read again first.
    EXPECT_EQ(descriptions(VLRulesController().fetchUserRules(nullptr)), QStringList({"A", "B", "C"}));
}

// Imported rules that run a script, or whose condition cannot be used (a
// pattern the rule sheet would refuse), are stored switched off; the question
// before the import and the message after the Import command say so, and the
// list marks the rule that cannot work. The file's other rules keep their state.
TEST_F(RulesPane, ImportedScriptAndBrokenRulesAreSwitchedOffAndSaidSo)
{
    // The pane is handed to the window and the test does not delete it; the raw pointer is kept to
    // look inside the pane while the window is in use.
    auto *pane = new VLRulesPreferencesViewController;
    VLPreferencesWindowController window({}, pane);
    window.selectPaneAtIndex(0);
    QJsonObject script = QJsonDocument::fromJson(ruleJson("Runs Script", "VideoLoaded")).object();
    // insert() replaces the "rows" value that ruleJson() had set, so the rule has the script as
    // its single action.
    script.insert("rows", QJsonArray {QJsonObject {{"type", "script"}, {"value", "#!/bin/sh\ntouch x\n"}}});
    QJsonObject broken = QJsonDocument::fromJson(ruleJson("Broken Pattern", "VideoLoaded")).object();
    // The opening parenthesis has no partner, so the predicate is well formed as text but its
    // pattern does not compile.
    broken.insert("predicate", R"(metaData.name MATCHES "Office(")");
    // All three rules share one state, so their positions in this array are also their rows in the
    // list: 0 for the script, 1 for the broken pattern, 2 for the plain rule.
    const QJsonArray all {script, broken, QJsonDocument::fromJson(ruleJson("Plain", "VideoLoaded")).object()};
    const QString file = writeFile("switched-off.rule", QJsonDocument(all).toJson());

    window.openRuleFile(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->importConfirmation() != nullptr; }, vltest::remainingMs()));
    QMessageBox *box = pane->importConfirmation();
    const QString question = box->informativeText();
    EXPECT_TRUE(question.contains(QStringLiteral("Runs Script (runs a script)"))) << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral("Broken Pattern (its condition cannot be used)"))) << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral("\u201cOffice(\u201d is not a valid pattern: missing closing parenthesis")))
        << question.toStdString();
    // The phrase appears once for each rule concerned, so a count of 2 also proves that "Plain" is
    // not announced as switched off.
    EXPECT_EQ(question.count(QStringLiteral("imported switched off")), 2) << question.toStdString();
    for (QAbstractButton *button : box->buttons())
        if (button->text() == QStringLiteral("Import"))
            button->click();
    const auto stored = VLRulesController().fetchUserRules(nullptr);
    ASSERT_EQ(descriptions(stored), QStringList({"Runs Script", "Broken Pattern", "Plain"}));
    // The file gave "active": 1 for all three, so the two false values were set by the import and
    // the true one was taken over from the file.
    EXPECT_FALSE(stored[0]->active);
    EXPECT_FALSE(stored[1]->active);
    EXPECT_TRUE(stored[2]->active);
    const QModelIndex mark = pane->tableView()->model()->index(1, 1);
    EXPECT_EQ(mark.data().toString(), QStringLiteral("Broken Pattern (its condition cannot be used)"));
    EXPECT_TRUE(mark.data(Qt::ToolTipRole).toString().contains(QStringLiteral("is not a valid pattern")));

    // The Import command says so after the import.
    VLRuleFileChooser::setOpenChooser([&](QWidget *, const QString &, const QStringList &) { return file; });
    // This path asks no question beforehand: the rules are stored first and the message follows.
    pane->importRule();
    // The file is read in the background.
    QMessageBox *message = nullptr;
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the import's message"), [&] {
        // The assignment is intended: the lambda yields null until the box exists, and the last
        // call leaves the pointer in message for the checks below.
        return (message = pane->findChild<QMessageBox *>(QStringLiteral("RulesImportedSwitchedOff")));
    }));
    EXPECT_TRUE(message->informativeText().contains(QStringLiteral("\u201cBroken Pattern\u201d has a condition that cannot be used")))
        << message->informativeText().toStdString();
    EXPECT_TRUE(message->informativeText().contains(QStringLiteral("\u201cRuns Script\u201d runs a script")))
        << message->informativeText().toStdString();
    // The same file was imported twice, 3 rules each time. Equal rules are added again and not
    // merged, which gives 6.
    EXPECT_EQ(VLRulesController().fetchUserRules(nullptr).size(), 6);
    for (QMessageBox *shown : pane->findChildren<QMessageBox *>())
        shown->close();
}

TEST_F(RulesPane, ExportOfEveryRuleWithAltOrShiftAddsTheExtension)
{
    // Exactly one of Alt and Shift asks for every rule. Both together give false, as do Ctrl and
    // no modifier at all.
    EXPECT_TRUE(VLRulesPreferencesViewController::exportsEveryRule(Qt::AltModifier));
    EXPECT_TRUE(VLRulesPreferencesViewController::exportsEveryRule(Qt::ShiftModifier));
    EXPECT_FALSE(VLRulesPreferencesViewController::exportsEveryRule(Qt::AltModifier | Qt::ShiftModifier));
    EXPECT_FALSE(VLRulesPreferencesViewController::exportsEveryRule(Qt::ControlModifier));
    EXPECT_FALSE(VLRulesPreferencesViewController::exportsEveryRule(Qt::NoModifier));

    VLRulesPreferencesViewController pane;
    EXPECT_TRUE(pane.exportButton()->toolTip().contains(QStringLiteral("Shift")));
    EXPECT_TRUE(pane.exportButton()->toolTip().contains(QStringLiteral("Alt")));
    ASSERT_TRUE(pane.importRuleFile(writeFile("a.rule", ruleJson("One", "VideoLoaded")), nullptr));
    ASSERT_TRUE(pane.importRuleFile(writeFile("b.rule", ruleJson("Two", "VideoProcessingFinished")), nullptr));
    QString proposed;
    // The chooser stands in for the dialog: it records the proposed path and answers with a name
    // that has no extension.
    VLRuleFileChooser::setSaveChooser([&](QWidget *, const QString &path) {
        proposed = path;
        return m_folder.filePath("mine");
    });
    pane.exportRules(true);
    ASSERT_TRUE(exported(pane));
    // The rules belong to two different states while the pane shows just one, so the two entries
    // read back below show that the export is not limited to the shown list.
    EXPECT_TRUE(proposed.endsWith(QStringLiteral("/All Rules.rule")));
    // The extension is added before anything is written, so no file is left under the name as it
    // was typed.
    EXPECT_FALSE(QFile::exists(m_folder.filePath("mine")));
    QFile file(m_folder.filePath("mine.rule"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray rules = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_EQ(rules.size(), 2);
    EXPECT_EQ(rules[1].toObject().value("description").toString(), QStringLiteral("Two"));
}

// A nested condition made in the sheet: Alt-click on "+" adds a compound row,
// whose own "+" adds inside it; it is stored and read back equal.
TEST_F(RulesPane, NestedConditionMadeInTheSheetReadsBackEqual)
{
    VLRulesPreferencesViewController pane;
    pane.show();
    pane.addRule();
    VLRuleWindowController *sheet = pane.ruleWindowController();
    VLPredicateEditor *editor = sheet->predicateEditor();
    // Rows are looked up anew on each call because the clicks below add more of them. The index
    // counts the comparison rows present at that moment, at whatever depth; past the end the
    // result is null, which choose() reports.
    const auto comparison = [editor](int index) {
        const QList<QWidget *> rows = editor->findChildren<QWidget *>(QStringLiteral("comparison"));
        return index < rows.size() ? rows[index] : nullptr;
    };
    // A non-empty text selects by the shown title, otherwise the item data decides: choose(row,
    // "value", 9) looks for data 9 and ignores the title. The ASSERTs leave just this lambda, not
    // the test.
    const auto choose = [](QWidget *row, const char *name, const QVariant &data, const QString &text = {}) {
        ASSERT_NE(row, nullptr);
        QComboBox *combo = row->findChild<QComboBox *>(QString::fromLatin1(name));
        ASSERT_NE(combo, nullptr) << name;
        const int index = text.isEmpty() ? combo->findData(data) : combo->findText(text);
        ASSERT_GE(index, 0) << name;
        combo->setCurrentIndex(index);
        // setCurrentIndex() does not emit activated(), which Qt reserves for a choice made by the
        // user, so it is emitted by hand. The events are then processed so that deferred changes
        // to the rows are done before the next lookup.
        emit combo->activated(index);
        QCoreApplication::processEvents();
    };
    // The "match" combo sits in a compound row, so its parent is the row that also holds that
    // compound's "+" button. Index 0 is the root and index 1 the nested compound.
    const auto matchRow = [editor](int index) {
        const QList<QComboBox *> matches = editor->findChildren<QComboBox *>(QStringLiteral("match"));
        return index < matches.size() ? matches[index]->parentWidget() : nullptr;
    };

    choose(comparison(0), "operator", {}, QStringLiteral("contains"));
    QTest::keyClicks(comparison(0)->findChild<QLineEdit *>(QStringLiteral("value")), QStringLiteral("X"));
    QToolButton *rootAdd = matchRow(0)->findChild<QToolButton *>(QStringLiteral("add"));
    EXPECT_TRUE(rootAdd->toolTip().contains(QStringLiteral("Alt")));
    QTest::mouseClick(rootAdd, Qt::LeftButton, Qt::AltModifier);
    QCoreApplication::processEvents();
    ASSERT_NE(matchRow(1), nullptr) << "Alt-click adds a compound row";
    // The nested row is set to Or while the root stays And. The new compound already contains a
    // comparison, which is why comparison(1) can be used before anything has been added inside it.
    choose(matchRow(1), "match", int(VLPredicate::Type::Or));
    choose(comparison(1), "criterion", {}, QStringLiteral("Video Kind"));
    choose(comparison(1), "operator", {}, QStringLiteral("is"));
    choose(comparison(1), "value", 9);
    // A click without Alt on the nested "+" adds a plain comparison beside the first one, which
    // becomes comparison(2).
    QTest::mouseClick(matchRow(1)->findChild<QToolButton *>(QStringLiteral("add")), Qt::LeftButton);
    QCoreApplication::processEvents();
    choose(comparison(2), "criterion", {}, QStringLiteral("Video Kind"));
    choose(comparison(2), "operator", {}, QStringLiteral("is"));
    choose(comparison(2), "value", 10);
    sheet->okButton()->click();

    // "1 == 1" was not entered in the sheet but is part of what it stores. The titles map to
    // operators: "contains" becomes CONTAINS[cd] and "is" becomes ==[cd], with the combos' data 9
    // and 10 as the operands.
    const auto expected = VLPredicate::parse(QStringLiteral(R"(1 == 1 AND metaData.name CONTAINS[cd] "X" AND )"
                                                            R"((metaData.videoKind ==[cd] 9 OR metaData.videoKind ==[cd] 10))"),
        nullptr);
    ASSERT_TRUE(expected);
    // A new pane and sheet, as after a relaunch.
    VLRulesPreferencesViewController again;
    ASSERT_EQ(again.shownRules().size(), 1);
    const VLRule::Pointer stored = again.shownRules().first();
    ASSERT_TRUE(stored->predicate);
    // The texts are compared first because a mismatch prints both conditions; the comparison of
    // the predicates themselves then covers their structure.
    EXPECT_EQ(stored->predicate->format(), expected->format());
    EXPECT_TRUE(*stored->predicate == *expected);
    again.tableView()->selectRow(0);
    again.editRule();
    // Each part of the stored condition must find a row in the editor again. The editor's value is
    // compared as well, so opening a rule for editing does not change its condition.
    EXPECT_FALSE(again.ruleWindowController()->predicateEditor()->hasUnmatchedRows());
    EXPECT_TRUE(*again.ruleWindowController()->predicateEditor()->objectValue() == *expected);
    again.ruleWindowController()->cancel();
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->importConfirmation() != nullptr; }, vltest::remainingMs()));
    // openRuleFile() has to bring the Rules pane to the front itself, since the test selected
    // index 0 before.
    EXPECT_EQ(window.selectedIndex(), VLPreferencesWindowController::RulesPaneIndex);
    QMessageBox *box = pane->importConfirmation();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(box->text().contains(QStringLiteral("two.rule")));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("Bar Rule")));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("Baz Rule")));
    // Returns null when no button has the title, so the presence of "Import" is asserted before
    // its result is clicked. The cast gives both return statements the same type, which the
    // deduced return type of a lambda requires.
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->importConfirmation() != nullptr; }, vltest::remainingMs()));
    button(pane->importConfirmation(), "Import")->click();
    // The results are checked without waiting: the click has finished the import by the time it
    // returns.
    EXPECT_EQ(pane->shownState(), QStringLiteral("VideoMetadataDidChange"));
    EXPECT_EQ(descriptions(pane->shownRules()), QStringList({"Bar Rule", "Baz Rule"}));

    // A file that cannot be read is reported without a question.
    window.openRuleFile(m_folder.filePath("missing.rule"));
    // The read runs in the background: its report is waited for, then what did not happen is checked.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QList<QMessageBox *> messages = pane->findChildren<QMessageBox *>();
        // Name and reason must stand in the same message, so an unrelated box under the pane does
        // not end the wait.
        return std::any_of(messages.cbegin(), messages.cend(), [](const QMessageBox *message) {
            return message->text().contains(QLatin1String("missing.rule")) && message->text().contains(QLatin1String("cannot be read"));
        });
    }, vltest::remainingMs())) << "no report that the file cannot be read";
    // Null here shows two things: the missing file raised no question, and the one answered
    // earlier is no longer reported.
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
    // The second argument is the gap to insert at, counted before the row is taken out. Moving row
    // 0 of A, B, C to 2 puts A in front of C, giving B, A, C; moving row 2 to 0 then puts C first.
    pane.moveRule(0, 2);
    EXPECT_EQ(descriptions(pane.shownRules()), QStringList({"B", "A", "C"}));
    pane.moveRule(2, 0);
    EXPECT_EQ(descriptions(pane.shownRules()), QStringList({"C", "B", "A"}));

    // A drop of the dragged row's payload asks for the same move.
    QAbstractItemModel *model = pane.tableView()->model();
    // The caller owns the object mimeData() returns, hence the unique_ptr. Two indexes are passed,
    // yet one row moves: with C, B, A and a drop at 3, row 0 goes to the end, giving B, A, C.
    // Moving row 2 there would have changed nothing.
    std::unique_ptr<QMimeData> dragged(model->mimeData({model->index(2, 1), model->index(0, 1)}));
    ASSERT_TRUE(dragged->hasFormat(QStringLiteral("application/x-vidlore-moved-rule")));
    model->dropMimeData(dragged.get(), Qt::MoveAction, 3, 0, QModelIndex());
    // The drop asks for the move, so pending events are run before the list is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(descriptions(pane.shownRules()), QStringList({"B", "A", "C"}));
    // Restores C, B, A, so row 2 is "A" for the duplicate below and row 1 is "B" for the export.
    pane.moveRule(2, 0);

    pane.tableView()->selectRow(2);
    pane.duplicateRule();
    EXPECT_EQ(descriptions(pane.shownRules()), QStringList({"C", "B", "A", "A (copy)"}));
    // The pointers differ, so the copy has its own action object and a change to one rule's action
    // does not reach the other.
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
    ASSERT_TRUE(exported(pane));
    EXPECT_TRUE(proposed.endsWith(QStringLiteral("/B.rule")));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // A line break followed by four spaces and a quote occurs in Qt's indented JSON; the compact
    // form has no line breaks between keys.
    EXPECT_TRUE(written.contains("\n    \"")) << "pretty-printed";
    QStringList keys = QJsonDocument::fromJson(written).object().keys();
    keys.sort();
    // A single rule is written as a bare object, not as an array of one, and carries exactly the
    // keys that ruleJson() uses for an import.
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
    // The check goes one way: each listed name must be found, while further buttons in the pane
    // are allowed.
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
    // The writer is static and works without a chooser or the pane's status. The file is read
    // straight after the call, so unlike the pane's export this write is complete on return.
    ASSERT_TRUE(VLRulesPreferencesViewController::writeRuleFile(path, store.fetchUserRules(nullptr), true, nullptr));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray rules = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_EQ(rules.size(), 2);
    EXPECT_EQ(rules[0].toObject().value("description").toString(), QStringLiteral("One"));
    // The file mixes states, so each entry has to carry its own; the order follows the stored
    // order, with the first import at index 0.
    EXPECT_EQ(rules[1].toObject().value("state").toString(), QStringLiteral("VideoProcessingFinished"));
}

} // namespace
