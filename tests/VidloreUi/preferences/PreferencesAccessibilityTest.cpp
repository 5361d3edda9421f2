// The preferences as a screen reader drives them: every action that
// assistive technology offers on a pane button or a rule-state segment
// switches it, as a click does.
#include "PreferencesTestSupport.h"

#include "ruleseditor/pane/VLRulesPreferencesViewController.h"
#include "rules/store/VLRulesController.h"
#include "ui/preferences/VLPreferencesWindowController.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QToolBar>

namespace {

using PreferencesAccessibility = vltest::PreferencesFixture;

// Gives null when the widget has no accessible interface or that interface offers no actions, so
// callers assert before using it. Qt owns the result; it must not be deleted.
QAccessibleActionInterface *actionsOf(QWidget *widget)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->actionInterface() : nullptr;
}

TEST_F(PreferencesAccessibility, EveryActionOfAPaneButtonShowsItsPane)
{
    VLPreferencesWindowController window(context());
    window.show();
    QToolBar *toolbar = window.findChild<QToolBar *>();
    int target = 0;
    // The action names are taken from one pane button and then used on the others, so the buttons
    // are expected to offer the same actions.
    const QAccessibleActionInterface *offered = actionsOf(toolbar->widgetForAction(toolbar->actions().at(1)));
    ASSERT_TRUE(offered);
    QStringList names = offered->actionNames();
    // Moving the focus doesn't choose a pane, so this action would fail the check below.
    names.removeAll(QAccessibleActionInterface::setFocusAction());
    ASSERT_FALSE(names.isEmpty()) << "a screen reader has something to do";
    for (const QString &action : names) {
        // Steps of two keep each action off the pane already shown, where it would prove nothing.
        // With five panes the targets run 2, 4, 1, 3, 0.
        target = (target + 2) % int(window.panes().size());
        QWidget *button = toolbar->widgetForAction(toolbar->actions().at(target));
        QAccessibleActionInterface *actions = actionsOf(button);
        ASSERT_TRUE(actions);
        actions->doAction(action);
        // An accessible action may take effect only after the event loop has turned, so the index
        // is waited for and not read straight away.
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("window.selectedIndex() == target"), [&] { return window.selectedIndex() == target; })) << action.toStdString();
        EXPECT_TRUE(toolbar->actions().at(target)->isChecked()) << action.toStdString();
        // Only the shown pane's button looks chosen, to the eye and to a screen reader.
        for (int index = 0; index < int(window.panes().size()); ++index) {
            QWidget *other = toolbar->widgetForAction(toolbar->actions().at(index));
            // The button, its toolbar action and its accessible state are checked separately: a
            // screen reader hears the last, and it must agree with what is seen.
            EXPECT_EQ(qobject_cast<QAbstractButton *>(other)->isChecked(), index == target)
                << action.toStdString() << " " << index;
            EXPECT_EQ(bool(QAccessible::queryAccessibleInterface(other)->state().checked), index == target)
                << action.toStdString() << " " << index;
        }
    }

    // Toggling the shown pane's button leaves it on and the pane shown.
    auto *shown = qobject_cast<QAbstractButton *>(toolbar->widgetForAction(toolbar->actions().at(target)));
    // A plain checkable button would switch off here, leaving no pane chosen. The events are
    // processed first, so that a late change would be noticed.
    actionsOf(shown)->doAction(QAccessibleActionInterface::toggleAction());
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown->isChecked());
    EXPECT_EQ(window.selectedIndex(), target);
}

TEST_F(PreferencesAccessibility, EveryActionOfARuleStateSegmentShowsItsRules)
{
    VLRulesController store;
    // Starts from an empty store; a rule left in any state would make that state show more than
    // one rule and upset shownDescription().
    store.saveRules({}, nullptr);
    VLRulesPreferencesViewController pane;
    pane.show();
    // One rule per state, named for it: the list shows which state was chosen.
    const QStringList states = VLRulesPreferencesViewController::ruleStates();
    QTemporaryDir folder;
    for (const QString &state : states) {
        // The rules differ only in state and description, and the description repeats the state.
        // Reading the description of the one rule shown therefore tells which state is selected.
        const QJsonObject rule{{"active", 1},
                               {"description", state},
                               {"predicate", R"(metaData.name CONTAINS[cd] "Alpha")"},
                               {"rows", QJsonArray{QJsonObject{{"type", "name"}, {"value", "{show}"}}}},
                               {"state", state}};
        QFile file(folder.filePath(state + QStringLiteral(".rule")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(rule).toJson());
        // Closed before the import so that the buffered text is in the file when the pane reads
        // it.
        file.close();
        VLError error;
        ASSERT_TRUE(pane.importRuleFile(file.fileName(), &error)) << error.localizedDescription().toStdString();
    }
    pane.showRulesForState(states.first());
    const auto shownDescription = [&pane] {
        // Exactly one rule must be shown. None or several give an empty string, which matches no
        // state, so a list that isn't filtered fails as well.
        const QList<VLRule::Pointer> rules = pane.shownRules();
        return rules.size() == 1 ? rules.first()->ruleDescription : QString();
    };
    ASSERT_EQ(shownDescription(), states.first());
    QList<QAbstractButton *> segments;
    for (QAbstractButton *button : pane.findChildren<QAbstractButton *>()) {
        // Only checkable buttons count as segments. The size check below catches another checkable
        // button in the pane, which would shift the pairing of segments with states.
        if (button->isCheckable())
            segments.append(button);
    }
    ASSERT_EQ(segments.size(), states.size());
    const QAccessibleActionInterface *offered = actionsOf(segments.at(1));
    ASSERT_TRUE(offered);
    QStringList names = offered->actionNames();
    names.removeAll(QAccessibleActionInterface::setFocusAction());
    ASSERT_FALSE(names.isEmpty()) << "a screen reader has something to do";
    // Matches the first state, chosen above, so the first step goes to segment 1 and does change
    // the selection.
    int segment = 0;
    // The names are run through twice to cover more segments. With two actions and three segments,
    // the steps go 1, 2, 0, 1. Moving by one means the target is not the segment already chosen.
    for (const QString &action : names + names) {
        segment = (segment + 1) % int(segments.size());
        QAccessibleActionInterface *actions = actionsOf(segments.at(segment));
        ASSERT_TRUE(actions);
        actions->doAction(action);
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("shownDescription() == states.at(segment)"), [&] { return shownDescription() == states.at(segment); }))
            << action.toStdString() << " " << segment;
    }
}

} // namespace
