/*
 * Checks the preferences window as a frame around its panes: which panes it holds and in what
 * order, how selecting one keeps the toolbar and the stacked widget in step, and how the window
 * sizes itself. The tests on remembered state close one window and build another over the same
 * fixture settings, which stands for a new run of the program.
 */
#include "PreferencesTestSupport.h"

#include "ui/preferences/VLPreferencesPane.h"
#include "ui/preferences/VLPreferencesWindowController.h"

#include <QAccessible>
#include <QAction>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolBar>

namespace {

using PreferencesWindow = vltest::PreferencesFixture;

// Reads the labels from the toolbar's actions, in the order shown, which is also the order of the
// pane indexes used below.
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
    // The identifiers matter beyond this list: the selected pane is remembered by identifier, so
    // renaming one would lose the pane users last had open.
    EXPECT_EQ(identifiers, QStringList({"VLGeneralPreferences", "VLPresetsPreferences", "VLWatchFolderPreferences",
                                        "VLRulesPreferences", "VLAdvancedPreferences"}));
    EXPECT_EQ(window.selectedIndex(), 0);

    // Set up after construction, so that only the change made by showRules() is counted, and it
    // must be announced once.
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
        // The window is locked to one size exactly when the pane can stretch in neither direction.
        // A pane that is resizable in width alone must still leave minimum and maximum different.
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
        // Closing comes before the checks, so the pane and the geometry must have been saved by
        // then; the settings are read only after the window itself is gone.
        window.close();
    }
    // The identifier is stored and not the index 4, so the saved choice doesn't depend on the
    // order of the panes.
    EXPECT_EQ(stored(QLatin1String(VLPreferencesWindowController::SelectedPaneKey)).toString(),
              QStringLiteral("VLAdvancedPreferences"));
    EXPECT_FALSE(stored(QLatin1String(VLPreferencesWindowController::GeometryKey)).toByteArray().isEmpty());
    VLPreferencesWindowController reopened(context());
    EXPECT_EQ(reopened.selectedIndex(), 4);
}

TEST_F(PreferencesWindow, ResizablePaneKeepsTheSizeTheUserGaveIt)
{
    constexpr int WatchFolder = 2;
    QSize given;
    {
        VLPreferencesWindowController window(context());
        window.showWindow();
        window.selectPaneAtIndex(WatchFolder);
        ASSERT_TRUE(window.panes().at(WatchFolder)->hasResizableWidth());
        // Added to the present size so that the result is larger than the pane's own size in both
        // directions and can't be mistaken for it.
        given = window.size() + QSize(140, 90);
        window.resize(given); // the user drags the window's corner
        // Makes sure that the resize was accepted in full; a window held back by its limits would
        // make the later comparisons meaningless.
        ASSERT_EQ(window.size(), given);

        // Another pane and back: the same size.
        window.selectPaneAtIndex(0);
        EXPECT_NE(window.size(), given) << "the General pane takes its own size";
        window.selectPaneAtIndex(WatchFolder);
        EXPECT_EQ(window.size(), given);
        window.close();
    }
    // The next opening, in a new run.
    VLPreferencesWindowController reopened(context());
    reopened.showWindow();
    // The window was closed on the Watch Folder pane and may open there again. Going to another
    // pane first makes the size come back through a change of pane, not just from the restored
    // geometry.
    reopened.selectPaneAtIndex(0);
    reopened.selectPaneAtIndex(WatchFolder);
    EXPECT_EQ(reopened.size(), given);
}

TEST_F(PreferencesWindow, TakesTheRulesPaneItIsGiven)
{
    // The smallest pane that will do: only what the window asks of it for the toolbar and the
    // settings.
    class RulesPane : public VLPreferencesPane {
    public:
        QString identifier() const override { return QStringLiteral("VLRulesPreferences"); }
        QIcon toolbarItemImage() const override { return {}; }
        QString toolbarItemLabel() const override { return QStringLiteral("Rules"); }
    };
    auto *rules = new RulesPane();
    // The pane is made without a parent and not deleted here; once it is a page of the window's
    // stacked widget, Qt deletes it along with the window.
    VLPreferencesWindowController window(context(), rules);
    EXPECT_EQ(window.rulesViewController(), rules);
    window.showRules();
    // Being handed back by rulesViewController() isn't enough: the given pane must also be the
    // page shown, in place of one the window might have made itself.
    EXPECT_EQ(window.findChild<QStackedWidget *>()->currentWidget(), rules);
}

} // namespace
