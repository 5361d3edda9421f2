/*
 * Checks the watch folder pane against a fake link that records each request as a short text, such
 * as "remove A". A test fills the link's folders, lets LoadedPane build the pane and finish its
 * first load, acts on the widgets and then compares the recorded requests and the table rows.
 * Loading is announced by watchFoldersUpdated, so a spy must be in place before the action that
 * starts a reload. For adding, the link can hold its answer back until the test calls
 * pendingAdd().
 */
#include "PreferencesTestSupport.h"

#include "ui/preferences/VLWatchFolderPreferencesViewController.h"
#include "TestSupport.h"

#include <QAccessible>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

namespace {

using WatchFolderPane = vltest::PreferencesFixture;

// Collects the paths from top to bottom, so a comparison checks the order of the rows as well as
// their content.
QStringList paths(const QTableWidget *table)
{
    QStringList result;
    for (int row = 0; row < table->rowCount(); ++row)
        result.append(table->item(row, VLWatchFolderPreferencesViewController::PathColumn)->text());
    return result;
}

// Holds a pane that has finished its first load. The link is only borrowed, so a test declares it
// first and it outlives the pane.
class LoadedPane {
public:
    // The context is a copy, so setting the link here does not change the fixture's own context.
    LoadedPane(VLPreferencesContext context, vltest::FakeWatchFolderLink *link)
    {
        context.watchFolderLink = link;
        pane = std::make_unique<VLWatchFolderPreferencesViewController>(context);
        QSignalSpy loaded(pane.get(), &VLWatchFolderPreferencesViewController::watchFoldersUpdated);
        // Needs the signal to come after the constructor returns; one sent during construction
        // would be missed.
        EXPECT_TRUE(loaded.wait(vltest::remainingMs()));
        // Forgets the requests of the first load, so a test sees just those its own actions cause.
        link->calls.clear();
    }
    std::unique_ptr<VLWatchFolderPreferencesViewController> pane;
};

TEST_F(WatchFolderPane, ListsTheHelpersFoldersByPath)
{
    vltest::FakeWatchFolderLink link;
    link.folders = {{QStringLiteral("B"), QStringLiteral("/media/videos"), true},
                    {QStringLiteral("A"), QStringLiteral("/home/Zed"), false},
                    {QStringLiteral("C"), QStringLiteral("/home/alpha"), false}};
    LoadedPane loaded(context(), &link);
    QTableWidget *table = loaded.pane->tableView();
    EXPECT_TRUE(table->isEnabled());
    // The order ignores case: "alpha" comes before "Zed", where a plain comparison of characters
    // would put the capital Z first.
    EXPECT_EQ(paths(table), QStringList({"/home/alpha", "/home/Zed", "/media/videos"}));
    // Row 2 is "/media/videos", given first and the only one with autostart on, so the check mark
    // has moved with its path.
    EXPECT_EQ(table->item(2, VLWatchFolderPreferencesViewController::AutostartColumn)->checkState(), Qt::Checked);
    // Reading the list sends nothing back.
    EXPECT_TRUE(link.calls.isEmpty());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(table)->text(QAccessible::Name), QStringLiteral("Watch Folders"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(loaded.pane->addButton())->text(QAccessible::Name),
              QStringLiteral("Add Watch Folder"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(loaded.pane->removeButton())->text(QAccessible::Name),
              QStringLiteral("Remove Watch Folder"));
}

TEST_F(WatchFolderPane, ToggleSendsOnlyTheChangedRow)
{
    vltest::FakeWatchFolderLink link;
    link.folders = {{QStringLiteral("A"), QStringLiteral("/a"), false}, {QStringLiteral("B"), QStringLiteral("/b"), true}};
    LoadedPane loaded(context(), &link);
    loaded.pane->tableView()->item(0, VLWatchFolderPreferencesViewController::AutostartColumn)->setCheckState(Qt::Checked);
    // The identifier and the new state of row 0. Row B, already checked, is not sent again.
    EXPECT_EQ(link.calls, QStringList({"autostart A 1"}));
}

TEST_F(WatchFolderPane, RemoveSendsOneRequestPerRowThenOneReload)
{
    vltest::FakeWatchFolderLink link;
    link.folders = {{QStringLiteral("A"), QStringLiteral("/a"), false},
                    {QStringLiteral("B"), QStringLiteral("/b"), false},
                    {QStringLiteral("C"), QStringLiteral("/c"), false}};
    LoadedPane loaded(context(), &link);
    QTableWidget *table = loaded.pane->tableView();
    table->selectRow(0);
    // Adds row 2 to the selection instead of replacing it, leaving "/b" unselected between the
    // two.
    table->selectionModel()->select(table->model()->index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QSignalSpy reloaded(loaded.pane.get(), &VLWatchFolderPreferencesViewController::watchFoldersUpdated);
    QTest::mouseClick(loaded.pane->removeButton(), Qt::LeftButton);
    // The table stays disabled until the requests are answered, so the rows cannot be changed
    // meanwhile.
    EXPECT_FALSE(table->isEnabled());
    ASSERT_TRUE(reloaded.wait(vltest::remainingMs()));
    // Both removals go out before one shared reload, rather than a reload after each.
    EXPECT_EQ(link.calls, QStringList({"remove A", "remove C", "get"}));
    EXPECT_EQ(paths(table), QStringList({"/b"}));
}

TEST_F(WatchFolderPane, AddWaitsForTheHelper)
{
    vltest::FakeWatchFolderLink link;
    // The fake keeps the answer to the add until pendingAdd() is called, which gives time to look
    // at the button.
    link.holdAdd = true;
    LoadedPane loaded(context(), &link);
    QPushButton *add = loaded.pane->addButton();
    ASSERT_TRUE(add->isEnabled());
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_FALSE(add->isEnabled());
    // A turn of the event loop alone must not enable the button again; only the answer may.
    QCoreApplication::processEvents();
    EXPECT_FALSE(add->isEnabled());

    // Changed before the answer is released, so the reload that follows finds the new folder.
    link.folders = {{QStringLiteral("N"), QStringLiteral("/new"), false}};
    QSignalSpy reloaded(loaded.pane.get(), &VLWatchFolderPreferencesViewController::watchFoldersUpdated);
    link.pendingAdd();
    // Enabled as soon as the answer is in, before the reload has finished.
    EXPECT_TRUE(add->isEnabled());
    ASSERT_TRUE(reloaded.wait(vltest::remainingMs()));
    EXPECT_EQ(link.calls, QStringList({"add", "get"}));
    EXPECT_EQ(paths(loaded.pane->tableView()), QStringList({"/new"}));
}

// Each case pairs a failure text from the link with the advice the pane adds, which depends on
// whether the helper is switched off or just out of reach.
TEST_F(WatchFolderPane, AddSaysWhenTheHelperCannotBeReached)
{
    struct Case {
        bool switchedOff;
        const char *failure;
        const char *advice;
    };
    const Case cases[] = {
        {false, "The watch folder helper cannot be reached.", "Please try again later."},
        {true, "The watch folder helper is switched off for this session.",
         "Start Vidlore without \u201c--no-helper\u201d to watch folders."},
    };
    for (const Case &test : cases) {
        vltest::FakeWatchFolderLink link;
        link.holdAdd = true;
        link.switchedOff = test.switchedOff;
        link.addFailure = QString::fromUtf8(test.failure);
        LoadedPane loaded(context(), &link);
        loaded.pane->show();
        QTest::mouseClick(loaded.pane->addButton(), Qt::LeftButton);
        link.pendingAdd();
        // Looked up without waiting: the alert has to exist by the time pendingAdd() returns.
        auto *alert = loaded.pane->findChild<QMessageBox *>(QStringLiteral("VLWatchFolderFailure"));
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->text(), QString::fromUtf8(test.failure));
        EXPECT_EQ(alert->informativeText(), QString::fromUtf8(test.advice));
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        EXPECT_FALSE(loaded.pane->addButton()->isEnabled()) << "until the alert is closed";
        // Closing the alert is what gives the button back, with no turn of the event loop needed.
        alert->accept();
        EXPECT_TRUE(loaded.pane->addButton()->isEnabled());
    }
}

// Sets no link on the context, unlike LoadedPane. The pane still announces a finished load, with
// no rows and adding disabled.
TEST_F(WatchFolderPane, WithoutTheHelperTheTableIsEmpty)
{
    VLWatchFolderPreferencesViewController pane(context());
    QSignalSpy loaded(&pane, &VLWatchFolderPreferencesViewController::watchFoldersUpdated);
    ASSERT_TRUE(loaded.wait(vltest::remainingMs()));
    EXPECT_EQ(pane.tableView()->rowCount(), 0);
    EXPECT_FALSE(pane.addButton()->isEnabled());
}

} // namespace
