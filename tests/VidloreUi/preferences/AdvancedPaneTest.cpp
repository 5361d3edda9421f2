/*
 * Drives the advanced preferences pane through its buttons, dialogs and alerts. The fixture gives
 * it a logger writing to a temporary folder, with one entry already logged, and a fake link that
 * records the calls made to the watch folder helper and supplies its log or an error. Each test
 * builds its pane from advancedContext(). Exports go through a save dialog and are written in the
 * background, so the tests wait for the status text or the alert before they look at the outcome.
 */
#include "PreferencesTestSupport.h"
#include "TestSupport.h"

#include "ui/menus/VLPopUpButton.h"
#include "ui/preferences/VLAdvancedPreferencesViewController.h"

#include "VLLogger.h"
#include "VLSandboxHelper.h"

#include <QAccessible>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace {

class AdvancedPane : public vltest::PreferencesFixture {
protected:
    void SetUp() override
    {
        PreferencesFixture::SetUp();
        // The shared logger outlives the test, so its level is kept here and put back in TearDown.
        // The logger given to the pane is a separate one that belongs to the fixture.
        m_savedMask = VLLogger::sharedLogger()->logLevel();
        logger.configure(m_logs.path(), QStringLiteral("org.vidlore.Vidlore"),
                         [path = m_logs.filePath(QStringLiteral("level.conf"))] {
                             return std::make_unique<QSettings>(path, QSettings::IniFormat);
                         });
        // An export needs something to copy, so one entry is logged and flushed before the test
        // body starts.
        logger.log(VLLoggerFlagError, QStringLiteral("something to export"));
        logger.flush();
    }
    void TearDown() override
    {
        VLLogger::sharedLogger()->setLogLevel(m_savedMask);
        PreferencesFixture::TearDown();
    }

    // The context holds plain pointers to the fixture's logger and link. A pane made from it must
    // not outlive the fixture, which holds for the local panes in these tests.
    VLPreferencesContext advancedContext()
    {
        VLPreferencesContext result = context();
        result.logger = &logger;
        result.watchFolderLink = &link;
        return result;
    }

    // Looks once and does not wait: null if there is no such dialog, and a hidden one is found as
    // well.
    QFileDialog *saveDialog(QWidget *pane)
    {
        return pane->findChild<QFileDialog *>(QLatin1String(VLAdvancedPreferencesViewController::SaveDialogObjectName));
    }
    // The save dialog once open: it opens once the last folder has been
    // looked at.
    QFileDialog *openedSaveDialog(QWidget *pane)
    {
        QFileDialog *found = nullptr;
        vltest::waitFor(QStringLiteral("the save dialog"), [&] {
            for (QFileDialog *dialog : pane->findChildren<QFileDialog *>(
                     QLatin1String(VLAdvancedPreferencesViewController::SaveDialogObjectName))) {
                // An earlier dialog that has been closed may still be a child of the pane under
                // the same name, so only a visible one counts.
                if (dialog->isVisible())
                    found = dialog;
            }
            return found != nullptr;
        });
        // Stays null when the time runs out, so callers assert on it before use.
        return found;
    }
    // The alert told, once it has come.
    QMessageBox *alert(QWidget *pane)
    {
        QMessageBox *found = nullptr;
        // The assignment is meant: the pointer is kept for the caller, and being non-null it also
        // ends the wait.
        vltest::waitFor(QStringLiteral("the alert"), [&] { return (found = pane->findChild<QMessageBox *>()); });
        return found;
    }

    VLLogger logger;
    vltest::FakeWatchFolderLink link;
    QTemporaryDir exports;

private:
    QTemporaryDir m_logs;
    int m_savedMask = 3;
};

TEST_F(AdvancedPane, LogLevelsSetBothPrograms)
{
    VLAdvancedPreferencesViewController pane(advancedContext());
    VLPopUpButton *levels = pane.logLevelPopUpButton();
    EXPECT_EQ(levels->menu()->titles(), QStringList({"Off", "Error", "Warning", "Info", "Debug", "Verbose", "All"}));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(levels)->text(QAccessible::Description), QStringLiteral("Log Level"));

    // The levels are bit masks. Debug is the fourth level after Off, and 15 has the four lowest
    // bits set; -1 has every bit set and 0 none.
    const std::pair<const char *, int> choices[] = {{"Debug", 15}, {"All", -1}, {"Off", 0}};
    for (const auto &[title, mask] : choices) {
        // Starting each round with an empty list lets the check below prove that one choice sends
        // exactly one call to the helper.
        link.calls.clear();
        const int row = levels->findText(QLatin1String(title));
        levels->setCurrentIndex(row);
        // A change of index from code does not send activated, so the user's choice is acted out
        // by hand.
        emit levels->activated(row);
        EXPECT_EQ(logger.logLevel(), mask) << title;
        EXPECT_EQ(link.calls, QStringList({QStringLiteral("level %1").arg(mask)})) << title;
    }
    // The level is stored in the program's settings.
    logger.setLogLevel(15);
    VLAdvancedPreferencesViewController reopened(advancedContext());
    // The stored mask is turned back into an item: 15 shows as "Debug" in a pane that was never
    // told of the choice.
    EXPECT_EQ(reopened.logLevelPopUpButton()->currentText(), QStringLiteral("Debug"));
}

TEST_F(AdvancedPane, ExportsTheApplicationLog)
{
    VLAdvancedPreferencesViewController pane(advancedContext());
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QTest::mouseClick(pane.exportApplicationLogFilesButton(), Qt::LeftButton);
    // No folder has been exported to yet, so the dialog is there right after the click and needs
    // no waiting.
    QFileDialog *dialog = saveDialog(&pane);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLineEdit *>()->text(), QStringLiteral("Vidlore-%1.log").arg(today));
    const QString target = exports.filePath(QStringLiteral("Vidlore-%1.log").arg(today));
    dialog->selectFile(target);
    // accept is protected in QFileDialog and can be reached from here only by name.
    QMetaObject::invokeMethod(dialog, "accept");
    // Written in the background, and told.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the log to be exported"), [&] {
        return pane.exportStatus()->text().startsWith(QStringLiteral("The log was exported"));
    }));
    EXPECT_TRUE(pane.exportStatus()->text().contains(QStringLiteral("Vidlore-%1.log").arg(today)));

    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Three banner lines and at least one line of the log itself.
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], QByteArray(50, '#'));
    // The banner names the log file that the lines below come from, between two rows of 50 "#"
    // signs.
    EXPECT_EQ(lines[1], "# " + QFileInfo(logger.currentLogFile()).fileName().toUtf8());
    EXPECT_EQ(lines[2], QByteArray(50, '#'));
    // The folder is remembered, not the path of the file.
    EXPECT_EQ(stored(QLatin1String(VLAdvancedPreferencesViewController::LastLogsLocationKey)).toString(),
              exports.path());

    // The next export opens in that folder and proposes the same name.
    QTest::mouseClick(pane.exportApplicationLogFilesButton(), Qt::LeftButton);
    // Now there is a last folder to look at, so the dialog has to be waited for. It must also be
    // told apart from the first one, which is why openedSaveDialog is used.
    QFileDialog *again = openedSaveDialog(&pane);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->directory().absolutePath(), QDir(exports.path()).absolutePath());
    EXPECT_EQ(again->findChild<QLineEdit *>()->text(), QStringLiteral("Vidlore-%1.log").arg(today));
    again->reject();
}

TEST_F(AdvancedPane, ExportsTheHelpersLogOrShowsWhyNot)
{
    VLAdvancedPreferencesViewController pane(advancedContext());
    link.log = QStringLiteral("watching");
    pane.exportWatchFolderLogFiles();
    // The request's answer is handled in the event loop, so pending events are run before the
    // dialog is looked for.
    QCoreApplication::processEvents();
    QFileDialog *dialog = saveDialog(&pane);
    ASSERT_TRUE(dialog);
    const QString name = QStringLiteral("Vidlore-WatchFolder-%1.log").arg(QDate::currentDate().toString(Qt::ISODate));
    EXPECT_EQ(dialog->findChild<QLineEdit *>()->text(), name);
    dialog->selectFile(exports.filePath(name));
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the log to be exported"), [&] {
        return pane.exportStatus()->text().startsWith(QStringLiteral("The log was exported"));
    }));
    QFile file(exports.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The helper's text is written as it came, without the banner that the application log gets.
    EXPECT_EQ(file.readAll(), QByteArray("watching"));

    link.logError = QStringLiteral("The request timed out.");
    pane.exportWatchFolderLogFiles();
    QCoreApplication::processEvents();
    // No dialog is offered when there is no log to save. As saveDialog finds hidden dialogs too,
    // this also shows that the one from the first export is gone.
    EXPECT_FALSE(saveDialog(&pane));
    auto *alert = pane.findChild<QMessageBox *>();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), QStringLiteral("The request timed out."));
    alert->close();
}

TEST_F(AdvancedPane, WriteErrorsAreShown)
{
    VLAdvancedPreferencesViewController pane(advancedContext());
    pane.exportApplicationLogFiles();
    QFileDialog *dialog = saveDialog(&pane);
    ASSERT_TRUE(dialog);
    // A folder where the file should go cannot be written as one.
    const QString target = exports.filePath(QStringLiteral("x.log"));
    ASSERT_TRUE(QDir().mkpath(target));
    dialog->selectFile(target);
    // done ends the dialog at once. accept would treat the existing folder as one to enter and
    // stay open, and the write would not be tried.
    QMetaObject::invokeMethod(dialog, "done", Q_ARG(int, QDialog::Accepted));
    QMessageBox *told = alert(&pane);
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->text().contains(QStringLiteral("x.log")));
    // isHidden asks about the label itself. isVisible would be false here in any case, since the
    // pane is never shown.
    EXPECT_TRUE(pane.exportStatus()->isHidden());
    told->close();
}

TEST_F(AdvancedPane, ClearsEveryCacheAndForgetsPermissions)
{
    QTemporaryDir grants;
    const QString settings = grants.filePath(QStringLiteral("grants.conf"));
    VLSandboxHelper sandbox([settings] { return std::make_unique<QSettings>(settings, QSettings::IniFormat); });
    QString error;
    // An empty bookmark means failure, with the reason in error.
    ASSERT_FALSE(sandbox.storeBookmarkFor(grants.path(), &error).isEmpty()) << error.toStdString();
    // The grant must be on file first, or finding none after the reset would prove nothing.
    ASSERT_TRUE(QSettings(settings, QSettings::IniFormat).contains(QLatin1String(VLSandboxHelper::ResourcesKey)));

    int cleared = 0;
    VLPreferencesContext context = advancedContext();
    context.sandbox = &sandbox;
    // The counter and the sandbox are declared before the pane, so they are still there for as
    // long as it can use them.
    context.clearCaches = [&cleared] { ++cleared; };
    VLAdvancedPreferencesViewController pane(context);
    QTest::mouseClick(pane.clearCacheButton(), Qt::LeftButton);
    EXPECT_EQ(cleared, 1);
    QTest::mouseClick(pane.resetSandboxPermissionsButton(), Qt::LeftButton);
    // The check holds whether the reset removes the key or leaves an empty map, since a missing
    // value also turns into an empty map.
    EXPECT_TRUE(
        QSettings(settings, QSettings::IniFormat).value(QLatin1String(VLSandboxHelper::ResourcesKey)).toMap().isEmpty());

    const std::pair<QWidget *, const char *> named[] = {
        {pane.exportApplicationLogFilesButton(), "Export Log..."},
        {pane.exportWatchFolderLogFilesButton(), "Export Watch Folder Log..."},
        {pane.clearCacheButton(), "Clear Cache"},
        {pane.resetSandboxPermissionsButton(), "Reset Permissions"},
    };
    // Screen readers announce these names, so each button is asked through its accessible
    // interface and not for its text.
    for (const auto &[widget, name] : named)
        EXPECT_EQ(QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name), QLatin1String(name));
}

} // namespace
