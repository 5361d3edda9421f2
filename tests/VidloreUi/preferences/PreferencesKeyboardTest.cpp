// The preferences window by keyboard alone: Tab reaches the pane buttons
// and Space chooses one, the keys of a tabbed window switch panes, Esc and
// Ctrl+W close it.
#include "PreferencesTestSupport.h"

#include "ruleseditor/pane/VLRulesPreferencesViewController.h"
#include "ui/preferences/VLPreferencesPane.h"
#include "ui/preferences/VLPreferencesWindowController.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolBar>

namespace {

using PreferencesKeyboard = vltest::PreferencesFixture;

void pressInWindow(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    QTest::keyClick(focus, Qt::Key(key), modifiers);
    QCoreApplication::processEvents();
}

TEST_F(PreferencesKeyboard, PaneButtonsTakeTheFocusAndKeysSwitchPanes)
{
    VLPreferencesWindowController window(context());
    window.showWindow();
    QApplication::setActiveWindow(&window);
    QToolBar *toolBar = window.findChild<QToolBar *>();
    QList<QWidget *> buttons;
    for (QAction *action : toolBar->actions())
        buttons.append(toolBar->widgetForAction(action));
    ASSERT_EQ(buttons.size(), 5);

    // Tab reaches every pane button, through the pane and around; Space on
    // one shows its pane.
    buttons.at(0)->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), buttons.at(0));
    QList<QWidget *> reached;
    for (int step = 0; step < 60 && reached.size() < buttons.size(); ++step) {
        pressInWindow(Qt::Key_Tab);
        if (buttons.contains(QApplication::focusWidget()) && !reached.contains(QApplication::focusWidget()))
            reached.append(QApplication::focusWidget());
    }
    EXPECT_EQ(reached.size(), buttons.size()) << "pane buttons reached by Tab";
    buttons.at(2)->setFocus(Qt::TabFocusReason);
    pressInWindow(Qt::Key_Space);
    EXPECT_EQ(window.selectedIndex(), 2);

    // Forwards around the end, backwards around the start, from inside a pane too.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        int expected;
    } steps[] = {{Qt::Key_Tab, Qt::ControlModifier, 3},
                 {Qt::Key_PageDown, Qt::ControlModifier, 4},
                 {Qt::Key_PageDown, Qt::ControlModifier, 0},
                 {Qt::Key_PageUp, Qt::ControlModifier, 4},
                 {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 3}};
    for (const auto &step : steps) {
        pressInWindow(step.key, step.modifiers);
        EXPECT_EQ(window.selectedIndex(), step.expected) << QKeySequence(step.key | step.modifiers).toString().toStdString();
    }
    window.selectPaneAtIndex(0);
    QLineEdit *field = window.panes().at(0)->findChild<QLineEdit *>();
    if (field && field->isVisible()) {
        field->setFocus();
        pressInWindow(Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(window.selectedIndex(), 1) << "from a text field";
    }
}

// No pane keeps Tab: from a pane's button, Tab goes through the pane and
// the toolbar and comes back to that button. The pane buttons come in a
// row, the shown pane's controls after the last of them.
TEST_F(PreferencesKeyboard, TabGoesAroundEveryPane)
{
    // Tables with rows: a watched folder and the rules of a state.
    vltest::FakeWatchFolderLink helper;
    helper.folders = {{QStringLiteral("1"), QStringLiteral("/tmp"), false}, {QStringLiteral("2"), QStringLiteral("/srv"), true}};
    VLPreferencesContext withHelper = context();
    withHelper.watchFolderLink = &helper;
    VLPreferencesWindowController window(withHelper, new VLRulesPreferencesViewController);
    window.showWindow();
    QApplication::setActiveWindow(&window);
    QToolBar *toolBar = window.findChild<QToolBar *>();
    for (int index = 0; index < window.panes().size(); ++index) {
        window.selectPaneAtIndex(index);
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents(); // the helper's answer
        QWidget *button = toolBar->widgetForAction(toolBar->actions().at(index));
        button->setFocus(Qt::TabFocusReason);
        QStringList visited;
        bool back = false;
        for (int step = 0; step < 60 && !back; ++step) {
            pressInWindow(Qt::Key_Tab);
            back = QApplication::focusWidget() == button;
            if (!back && QApplication::focusWidget())
                visited.append(QString::fromLatin1(QApplication::focusWidget()->metaObject()->className()));
        }
        EXPECT_TRUE(back) << window.panes().at(index)->identifier().toStdString() << ": "
                          << visited.join(QStringLiteral(" > ")).toStdString();

        toolBar->widgetForAction(toolBar->actions().at(0))->setFocus(Qt::TabFocusReason);
        for (int next = 1; next < toolBar->actions().size(); ++next) {
            pressInWindow(Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), toolBar->widgetForAction(toolBar->actions().at(next)))
                << window.panes().at(index)->identifier().toStdString() << ": Tab " << next << " reached "
                << QApplication::focusWidget()->metaObject()->className();
        }
        pressInWindow(Qt::Key_Tab);
        EXPECT_TRUE(window.panes().at(index)->isAncestorOf(QApplication::focusWidget()))
            << window.panes().at(index)->identifier().toStdString() << ": after the last pane button, the pane";
    }
}

TEST_F(PreferencesKeyboard, EscapeAndCtrlWCloseTheWindow)
{
    VLPreferencesWindowController window(context());
    // Esc in an open pop-up closes only the pop-up.
    window.showWindow();
    QApplication::setActiveWindow(&window);
    window.selectPaneAtIndex(0);
    QComboBox *box = window.panes().at(0)->findChild<QComboBox *>();
    ASSERT_TRUE(box);
    box->setFocus();
    box->showPopup();
    QWidget *popup = QApplication::activePopupWidget();
    ASSERT_TRUE(popup);
    QTest::keyClick(popup->focusWidget() ? popup->focusWidget() : popup, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(QApplication::activePopupWidget()) << "the pop-up closes";
    EXPECT_TRUE(window.isVisible()) << "the window stays";

    for (const auto &[key, modifiers] : {std::pair{Qt::Key_Escape, Qt::NoModifier}, std::pair{Qt::Key_W, Qt::ControlModifier}}) {
        window.showWindow();
        QApplication::setActiveWindow(&window);
        window.findChild<QToolBar *>()->widgetForAction(window.findChild<QToolBar *>()->actions().at(0))->setFocus();
        ASSERT_TRUE(window.isVisible());
        pressInWindow(key, modifiers);
        EXPECT_FALSE(window.isVisible()) << QKeySequence(key | modifiers).toString().toStdString();
    }
}

} // namespace
