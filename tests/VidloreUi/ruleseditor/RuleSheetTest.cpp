// The rule sheet: preparing it for a rule or a new rule, confirming and
// cancelling, and the refusals that keep the user's edits.
#include "ruleseditor/actions/VLActionEditor.h"
#include "ruleseditor/predicate/VLPredicateEditor.h"
#include "ruleseditor/sheet/VLRuleWindowController.h"

#include "ruleseditor/pattern/VLRulePatternTokenField.h"
#include "TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Makes a new rule on every call, so a test may change it freely. The sheet writes confirmed edits
// into this same object, and tests read them back through the pointer they kept.
VLRule::Pointer barRule()
{
    auto rule = std::make_shared<VLRule>();
    rule->active = true;
    rule->ruleDescription = QStringLiteral("Bar Rule");
    rule->ruleState = QStringLiteral("VideoMetadataDidChange");
    rule->predicate = VLPredicate::parse(QStringLiteral(R"(metaData.name CONTAINS[cd] "Alpha")"), nullptr);
    rule->ruleActions = {std::make_shared<VLRuleAction>(QStringLiteral("name"), QStringLiteral("{show}"))};
    return rule;
}

TEST(RuleSheet, ShowsAStoredRuleAndCancelChangesNothing)
{
    const VLRule::Pointer rule = barRule();
    VLRuleWindowController sheet;
    sheet.setRule(rule, rule->ruleState);
    sheet.show();
    EXPECT_EQ(sheet.accessibleName(), QStringLiteral("Rule"));
    EXPECT_EQ(sheet.ruleDescription()->text(), QStringLiteral("Bar Rule"));
    const QComboBox *criterion = sheet.predicateEditor()->findChild<QComboBox *>(QStringLiteral("criterion"));
    ASSERT_NE(criterion, nullptr);
    EXPECT_EQ(criterion->currentText(), QStringLiteral("Name"));
    // The number belongs to the state given to setRule(). The test for a new rule passes
    // VideoProcessingFinished and expects 54 criteria.
    EXPECT_EQ(criterion->count(), 59);
    EXPECT_EQ(sheet.predicateEditor()->findChild<QComboBox *>(QStringLiteral("operator"))->currentText(),
        QStringLiteral("contains"));
    EXPECT_EQ(sheet.predicateEditor()->findChild<QLineEdit *>(QStringLiteral("value"))->text(),
        QStringLiteral("Alpha"));
    const VLRulePatternTokenField *pattern = sheet.ruleEditor()->findChild<VLRulePatternTokenField *>();
    ASSERT_NE(pattern, nullptr);
    EXPECT_EQ(pattern->accessibleDescription(), QStringLiteral("{show}"));

    // The edit stays in the sheet's own field until OK, so Cancel has nothing to undo in the rule.
    sheet.ruleDescription()->setText(QStringLiteral("Changed"));
    sheet.cancelButton()->click();
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    EXPECT_EQ(rule->ruleDescription, QStringLiteral("Bar Rule"));
    EXPECT_EQ(rule->ruleActions.size(), 1);
}

TEST(RuleSheet, NewRuleConfirmedWithReturn)
{
    VLRuleWindowController sheet;
    // A null rule asks for a new one. The sheet then fills in a description, one action row and a
    // default condition by itself.
    sheet.setRule(nullptr, QStringLiteral("VideoProcessingFinished"));
    sheet.show();
    EXPECT_EQ(sheet.ruleDescription()->text(), QStringLiteral("New Rule"));
    ASSERT_EQ(sheet.ruleEditor()->numberOfRows(), 1);
    EXPECT_EQ(sheet.ruleEditor()->rows().first().criterion.title, QStringLiteral("Run AppleScript"));
    // The offered criteria follow the state given.
    EXPECT_EQ(sheet.predicateEditor()->criteria().size(), 54);

    sheet.ruleDescription()->clear();
    QTest::keyClicks(sheet.ruleDescription(), QStringLiteral("Second Rule"));
    QTest::keyClick(sheet.ruleDescription(), Qt::Key_Return);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // The caller passed no rule and so holds no pointer to read; displayedRule() is the way to get
    // the one the sheet made.
    const VLRule::Pointer rule = sheet.displayedRule();
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->ruleDescription, QStringLiteral("Second Rule"));
    ASSERT_EQ(rule->ruleActions.size(), 1);
    EXPECT_EQ(rule->ruleActions.first()->actionType(), QStringLiteral("script"));
    // The default condition comes back as it was.
    EXPECT_EQ(rule->predicate->format(),
        VLPredicate::parse(QStringLiteral(R"(1 == 1 AND metaData.name == "")"), nullptr)->format());
}

TEST(RuleSheet, ConfirmReplacesActionsAndRefusesWhatWouldLoseData)
{
    const VLRule::Pointer rule = barRule();
    rule->predicate = VLPredicate::parse(QStringLiteral(R"(foo.bar == 3 AND metaData.name CONTAINS "A")"), nullptr);
    // Kept as text, because OK writes into the same rule object and would leave no earlier
    // condition to compare with.
    const QString stored = rule->predicate->format();
    VLRuleWindowController sheet;
    sheet.setRule(rule, rule->ruleState);
    sheet.show();

    // No action row: refused with a message, the sheet stays.
    sheet.ruleEditor()->removeRowAt(0);
    sheet.okButton()->click();
    EXPECT_EQ(sheet.errorText(), QStringLiteral("A rule needs at least one action"));
    EXPECT_EQ(sheet.result(), 0);
    // The row was removed from the sheet only. As OK was refused, the stored rule still has its
    // action.
    EXPECT_EQ(rule->ruleActions.size(), 1);

    // The two new rows replace the one stored action instead of being added to it, so two actions
    // are expected, not three. An empty description is no reason to refuse.
    sheet.ruleEditor()->insertRow(0);
    sheet.ruleEditor()->insertRow(1);
    sheet.ruleDescription()->clear();
    sheet.okButton()->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(rule->ruleDescription, QString());
    ASSERT_EQ(rule->ruleActions.size(), 2);
    // The condition was not touched: stored as it was, [cd] not added.
    EXPECT_EQ(rule->predicate->format(), stored);
}

// Return in a naming-pattern field ends the token being typed; it never
// presses OK. Return in the description still does.
TEST(RuleSheet, ReturnInAPatternFieldKeepsTheSheetOpen)
{
    const VLRule::Pointer rule = barRule();
    VLRuleWindowController sheet;
    sheet.setRule(rule, rule->ruleState);
    sheet.show();
    VLRulePatternTokenField *pattern = sheet.ruleEditor()->findChild<VLRulePatternTokenField *>();
    ASSERT_NE(pattern, nullptr);
    // Typed behind the stored {show}. Return closes the open brace, so the blank becomes text and
    // {season} the second token.
    QTest::keyClicks(pattern->entry(), QStringLiteral(" {season"));
    QTest::keyClick(pattern->entry(), Qt::Key_Return);
    // 0 is a dialog's starting result and also the value of QDialog::Rejected, so the result alone
    // only shows that nothing was accepted. Visibility shows that the sheet is still open.
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), 0);
    EXPECT_EQ(pattern->objectValue(), QStringLiteral("{show} {season}"));
    EXPECT_EQ(pattern->tokens().size(), 2);
    // Ending a token changes the field only; the rule gets the new pattern when OK is confirmed
    // below.
    EXPECT_EQ(rule->ruleActions.first()->actionValue(), QVariant(QStringLiteral("{show}")));
    // The keypad's Enter is a key of its own in Qt and has to be held back as well, even with no
    // token being typed.
    QTest::keyClick(pattern->entry(), Qt::Key_Enter);
    EXPECT_TRUE(sheet.isVisible());

    QTest::keyClick(sheet.ruleDescription(), Qt::Key_Return);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(rule->ruleActions.first()->actionValue(), QVariant(QStringLiteral("{show} {season}")));
}

TEST(RuleSheet, TextBeingTypedIsSavedWhenOkIsPressedThroughAccessibility)
{
    // A screen reader or voice control presses OK by its action: the focus
    // stays in the pattern field being typed in.
    auto rule = barRule();
    // The action starts with an empty value, so "Comedy" can only come from the typing below.
    rule->ruleActions = {std::make_shared<VLRuleAction>(QStringLiteral("genre"), QString())};
    VLRuleWindowController sheet;
    sheet.setRule(rule, rule->ruleState);
    sheet.show();
    // Qt gives keyboard focus only within the active window, so without this setFocus() would not
    // take effect yet.
    QApplication::setActiveWindow(&sheet);
    auto *pattern = sheet.ruleEditor()->findChild<VLRulePatternTokenField *>();
    ASSERT_NE(pattern, nullptr);
    pattern->entry()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), pattern->entry());
    QTest::keyClicks(pattern->entry(), QStringLiteral("Comedy"));

    QAccessibleInterface *ok = QAccessible::queryAccessibleInterface(sheet.okButton());
    ASSERT_TRUE(ok && ok->actionInterface());
    // No Return was typed, and this press does not move the focus as a mouse click can. OK itself
    // must therefore collect the text still in the entry before it stores the action.
    ok->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press may finish only after doAction() has returned, so the result is waited for, within
    // the time the test has left.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.result() == QDialog::Accepted; }, vltest::remainingMs()));
    ASSERT_EQ(rule->ruleActions.size(), 1);
    EXPECT_EQ(rule->ruleActions.first()->actionType(), QStringLiteral("genre"));
    EXPECT_EQ(rule->ruleActions.first()->actionValue(), QVariant(QStringLiteral("Comedy")));
}

TEST(RuleSheet, NumberFieldWithoutNumberKeepsTheSheetOpen)
{
    auto rule = barRule();
    rule->predicate = VLPredicate::parse(QStringLiteral("fileSize >[cd] 700"), nullptr);
    VLRuleWindowController sheet;
    sheet.setRule(rule, rule->ruleState);
    sheet.show();
    QLineEdit *size = sheet.predicateEditor()->findChild<QLineEdit *>(QStringLiteral("value"));
    ASSERT_NE(size, nullptr);
    size->clear();
    sheet.okButton()->click();
    EXPECT_FALSE(sheet.errorText().isEmpty());
    EXPECT_EQ(sheet.result(), 0);
    // The refused sheet stays usable: entering a number in the same field is enough for the next
    // OK to succeed.
    QTest::keyClicks(size, QStringLiteral("800"));
    sheet.okButton()->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // Both sides are formatted from a predicate, so spacing cannot matter. The operator and its
    // [cd] must survive; only 700 becomes 800.
    EXPECT_EQ(rule->predicate->format(), VLPredicate::parse(QStringLiteral("fileSize >[cd] 800"), nullptr)->format());
}

TEST(RuleSheet, ABrokenPatternIsRefusedWithItsReason)
{
    auto rule = barRule();
    rule->predicate = VLPredicate::parse(QStringLiteral(R"(metaData.name MATCHES[cd] "Office")"), nullptr);
    VLRuleWindowController sheet;
    sheet.setRule(rule, rule->ruleState);
    sheet.show();
    QLineEdit *pattern = sheet.predicateEditor()->findChild<QLineEdit *>(QStringLiteral("value"));
    ASSERT_NE(pattern, nullptr);
    // The key goes in behind the loaded text and makes "Office(", a regular expression with an
    // unclosed group.
    QTest::keyClicks(pattern, QStringLiteral("("));
    sheet.okButton()->click();
    EXPECT_EQ(sheet.result(), 0) << "the sheet stays open";
    EXPECT_TRUE(sheet.errorText().contains(QStringLiteral("\u201cOffice(\u201d is not a valid pattern: missing closing parenthesis")))
        << sheet.errorText().toStdString();
    EXPECT_TRUE(rule->predicate->format().contains(QStringLiteral("\"Office\""))) << "the stored rule is unchanged";

    // Closing the group gives "Office()", which is valid even though the group is empty.
    QTest::keyClicks(pattern, QStringLiteral(")"));
    sheet.okButton()->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_TRUE(rule->predicate->format().contains(QStringLiteral("\"Office()\""))) << rule->predicate->format().toStdString();
}

// At the size the sheet opens with, every condition row shows whole: its
// "+" and "−" inside the pane, no horizontal scroll bar.
TEST(RuleSheet, ConditionRowsFitTheSheetAsItOpens)
{
    const struct {
        const char *name;
        const char *predicate; // none: a new rule
    } cases[] = {
        {"a new rule", nullptr},
        {"a text value", R"(metaData.name CONTAINS[cd] "Alpha")"},
        {"text values in nested groups",
         R"(metaData.name CONTAINS "A" AND (metaData.show BEGINSWITH "B" OR (metaData.album ENDSWITH "C" AND metaData.genre == "D")))"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VLRule::Pointer rule;
        if (c.predicate) {
            rule = barRule();
            rule->predicate = VLPredicate::parse(QString::fromLatin1(c.predicate), nullptr);
            ASSERT_TRUE(rule->predicate);
        }
        VLRuleWindowController sheet;
        sheet.setRule(rule, QStringLiteral("VideoMetadataDidChange"));
        sheet.show();
        // Lets pending layout work run first, since positions and scroll ranges are read below.
        QCoreApplication::processEvents();
        // The measurements should cover ordinary rows for the whole predicate, so the test ends
        // here if a part found no match.
        ASSERT_FALSE(sheet.predicateEditor()->hasUnmatchedRows());
        // QScrollArea puts its widget inside a viewport, so the area is two parents up from the
        // editor.
        auto *area = qobject_cast<QScrollArea *>(sheet.predicateEditor()->parentWidget()->parentWidget());
        ASSERT_TRUE(area);
        EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << "sheet " << sheet.width() << " px";
        const QRect pane = area->viewport()->rect();
        const QList<QToolButton *> buttons = sheet.predicateEditor()->findChildren<QToolButton *>();
        ASSERT_FALSE(buttons.isEmpty());
        for (const QToolButton *button : buttons) {
            // A button's position is relative to its own parent, which differs between nested
            // rows. Mapping to the viewport puts them in one coordinate system, where the whole
            // button must lie inside the pane.
            const QRect placed(button->mapTo(area->viewport(), QPoint()), button->size());
            EXPECT_TRUE(pane.contains(placed)) << button->accessibleName().toStdString() << " at " << placed.x() << "+"
                                               << placed.width() << " in " << pane.width();
        }
    }
}

} // namespace

#include "ruleseditor/pane/VLRuleListOrder.h"

namespace {

TEST(RuleListOrder, DraggedRuleLandsWhereDropped)
{
    struct Case {
        int from;
        // A gap between the original rows, counted before the dragged row is taken out: 0 is above
        // the first, 3 below the last of three. A gap below the dragged row therefore moves up by
        // one: A dropped at 2 ends at index 1. Dropping at from or from + 1 changes nothing.
        int dropRow;
        // Lists old row indexes in their new order: {1, 0, 2} means B, A, C. A move out of range
        // returns the order unchanged.
        QList<int> order;
    };
    // Rows of A, B, C.
    const QList<Case> cases = {
        {0, 2, {1, 0, 2}}, // A above C: B, A, C
        {0, 1, {0, 1, 2}}, // A above B: unchanged
        {0, 0, {0, 1, 2}},
        {2, 0, {2, 0, 1}}, // C above A: C, A, B
        {0, 3, {1, 2, 0}}, // A after the last row
        {1, 3, {0, 2, 1}},
        {2, 3, {0, 1, 2}},
        {5, 1, {0, 1, 2}}, // out of range
        {1, -1, {0, 1, 2}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VLRuleListOrder::orderAfterMove(3, c.from, c.dropRow), c.order) << c.from << " " << c.dropRow;
}

} // namespace
