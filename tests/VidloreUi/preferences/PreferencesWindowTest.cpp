#include "PreferencesTestSupport.h"

#include "ui/preferences/VLPreferencesPane.h"
#include "ui/preferences/VLPreferencesWindowController.h"

#include <QAccessible>
#include <QAction>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolBar>

namespace {

using PreferencesWindow = vltest::PreferencesFixture;

QStringList toolbarLabels(const VLPreferencesWindowController &window)
{
    QStringList labels;
    for (QAction *action : window.findChild<QToolBar *>()->actions())
        labels.append(action->text());
    return labels;
}

TEST_F(PreferencesWindow, PanesInOrderAndTheRulesShortcut)
{
    VLPreferencesWindowController window(context());
    EXPECT_EQ(window.objectName(), QStringLiteral("PreferencesWindow"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Preferences"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&window)->text(QAccessible::Name), QStringLiteral("Preferences"));
    EXPECT_EQ(toolbarLabels(window), QStringList({"General", "Presets", "Watch Folder", "Rules", "Advanced"}));
    QStringList identifiers;
    for (VLPreferencesPane *pane : window.panes())
        identifiers.append(pane->identifier());
    EXPECT_EQ(identifiers, QStringList({"VLGeneralPreferences", "VLPresetsPreferences", "VLWatchFolderPreferences",
                                        "VLRulesPreferences", "VLAdvancedPreferences"}));
    EXPECT_EQ(window.selectedIndex(), 0);

    QSignalSpy changes(&window, &VLPreferencesWindowController::selectedPaneChanged);
    window.showRules();
    EXPECT_EQ(window.selectedIndex(), VLPreferencesWindowController::RulesPaneIndex);
    EXPECT_EQ(window.findChild<QStackedWidget *>()->currentWidget(), window.rulesViewController());
    EXPECT_TRUE(window.findChild<QToolBar *>()->actions().at(3)->isChecked());
    EXPECT_EQ(changes.size(), 1);

    // The toolbar chooses panes, one at a time.
    window.findChild<QToolBar *>()->actions().at(4)->trigger();
    EXPECT_EQ(window.selectedIndex(), 4);
    EXPECT_FALSE(window.findChild<QToolBar *>()->actions().at(3)->isChecked());
}

TEST_F(PreferencesWindow, SizesItselfToEachPane)
{
    VLPreferencesWindowController window(context());
    window.show();
    const int toolbarWidth = window.findChild<QToolBar *>()->sizeHint().width();
    for (int index = 0; index < window.panes().size(); ++index) {
        window.selectPaneAtIndex(index);
        VLPreferencesPane *pane = window.panes().at(index);
        // Every pane keeps the whole toolbar in view and has room for itself.
        EXPECT_GE(window.width(), toolbarWidth) << index;
        EXPECT_GE(window.centralWidget()->width(), pane->minimumSize().width()) << index;
        EXPECT_EQ(window.minimumSize() == window.maximumSize(),
                  !pane->hasResizableWidth() && !pane->hasResizableHeight())
            << index;
    }
}

TEST_F(PreferencesWindow, RemembersThePaneAndTheGeometry)
{
    {
        VLPreferencesWindowController window(context());
        window.selectPaneAtIndex(4);
        window.showWindow();
        window.close();
    }
    EXPECT_EQ(stored(QLatin1String(VLPreferencesWindowController::SelectedPaneKey)).toString(),
              QStringLiteral("VLAdvancedPreferences"));
    EXPECT_FALSE(stored(QLatin1String(VLPreferencesWindowController::GeometryKey)).toByteArray().isEmpty());
    VLPreferencesWindowController reopened(context());
    EXPECT_EQ(reopened.selectedIndex(), 4);
}

TEST_F(PreferencesWindow, TakesTheRulesPaneItIsGiven)
{
    class RulesPane : public VLPreferencesPane {
    public:
        QString identifier() const override { return QStringLiteral("VLRulesPreferences"); }
        QIcon toolbarItemImage() const override { return {}; }
        QString toolbarItemLabel() const override { return QStringLiteral("Rules"); }
    };
    auto *rules = new RulesPane();
    VLPreferencesWindowController window(context(), rules);
    EXPECT_EQ(window.rulesViewController(), rules);
    window.showRules();
    EXPECT_EQ(window.findChild<QStackedWidget *>()->currentWidget(), rules);
}

} // namespace

namespace {

TEST_F(PreferencesWindow, AResizablePaneKeepsTheSizeTheUserGaveIt)
{
    VLPreferencesWindowController window(context());
    window.show();
    const int watchFolder = 2;
    VLPreferencesPane *pane = window.panes().at(watchFolder);
    ASSERT_TRUE(pane->hasResizableWidth() || pane->hasResizableHeight());
    window.selectPaneAtIndex(watchFolder);
    const QSize given = window.size() + QSize(pane->hasResizableWidth() ? 120 : 0, pane->hasResizableHeight() ? 90 : 0);
    window.resize(given);
    QCoreApplication::processEvents();
    ASSERT_EQ(window.size(), given);

    window.selectPaneAtIndex(0);
    window.selectPaneAtIndex(watchFolder);
    EXPECT_EQ(window.size(), given) << "after another pane";
    window.close();
    VLPreferencesWindowController reopened(context());
    reopened.selectPaneAtIndex(watchFolder);
    EXPECT_EQ(reopened.size(), given) << "in a new window";
}

TEST_F(PreferencesWindow, AScreenReaderSwitchesPanesByToggling)
{
    VLPreferencesWindowController window(context());
    window.show();
    QToolBar *toolbar = window.findChild<QToolBar *>();
    QWidget *button = toolbar->widgetForAction(toolbar->actions().at(4));
    ASSERT_TRUE(button);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_TRUE(accessible && accessible->actionInterface());
    const QStringList actions = accessible->actionInterface()->actionNames();
    ASSERT_FALSE(actions.isEmpty());
    accessible->actionInterface()->doAction(actions.first());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.selectedIndex() == 4; }, 5000)) << actions.join(u',').toStdString();
}

} // namespace
