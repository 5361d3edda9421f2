// The windows' routes to a file or folder the user named, with that path on a
// drive that stops answering one kind of call (its status, opening, reading or
// writing): the main thread goes on handling events while the drive stalls,
// the control says it waits where the wait shows, and once the drive answers
// its result is applied, or its failure told.
#include "StalledDrive.h"
#include "../mainwindow/UiTestSupport.h"
#include "../preferences/PreferencesTestSupport.h"

#include "ruleseditor/actions/VLRuleFileChooser.h"
#include "ui/files/VLFileDialog.h"
#include "ui/mainwindow/VLFileChooser.h"
#include "ruleseditor/actions/VLRuleImageView.h"
#include "ruleseditor/pane/VLRulesPreferencesViewController.h"
#include "ui/menus/VLPopUpButton.h"
#include "ui/mainwindow/VLWindowPrompt.h"
#include "ui/preferences/VLAdvancedPreferencesViewController.h"
#include "ui/preferences/VLGeneralPreferencesViewController.h"

#include "rules/store/VLRulesController.h"

#include "VLLogger.h"

#include <QBuffer>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <functional>

namespace {

#ifdef VL_STALLED_FS_PATH
#define SKIP_WITHOUT_STALLS()                                                                                          \
    if (const QString missing = vltest::StalledDrive::missing(); !missing.isEmpty())                                   \
    GTEST_SKIP() << missing.toStdString()
#else
#define SKIP_WITHOUT_STALLS() GTEST_SKIP() << "stalled-fs is not built here (no libfuse headers)"
#endif

#ifdef VL_STALLED_FS_PATH

using StalledDestination = vltest::PreferencesFixture;

QLabel *waitingNote(QWidget *pane)
{
    return pane->findChild<QLabel *>(QStringLiteral("DestinationWaitingNote"));
}

// The stored destination and a chosen one on a drive whose status stalls:
// shown at once, the pane says it waits, and the answer decides (a file there
// is no folder: the default is shown, the choice not kept).
TEST_F(StalledDestination, TheGeneralPaneWaitsForTheFolderItShowsOrIsGiven)
{
    SKIP_WITHOUT_STALLS();
    vltest::StalledDrive drive(QStringLiteral("stat"), QStringLiteral("stored"));
    ASSERT_TRUE(drive.mounted());
    defaults.setObject(drive.filePath().toUtf8(), QStringLiteral("VLVideoDestination"));
    VLGeneralPreferencesViewController pane(context());
    vltest::expectAnswersWhileStalled(drive);
    EXPECT_EQ(pane.destinationPopUp()->currentText(), QStringLiteral("stored"));
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the waiting note"), [&] { return !waitingNote(&pane)->isHidden(); }));
    EXPECT_TRUE(waitingNote(&pane)->text().contains(QStringLiteral("stored")));
    drive.release();
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the default folder"), [&] {
        return pane.destinationPopUp()->currentText() == QStringLiteral("Vidlore Folder");
    }));
    EXPECT_TRUE(waitingNote(&pane)->isHidden());
    EXPECT_EQ(QString::fromUtf8(stored(QStringLiteral("VLVideoDestination")).toByteArray()), drive.filePath());

    vltest::StalledDrive chosenDrive(QStringLiteral("stat"), QStringLiteral("chosen"));
    ASSERT_TRUE(chosenDrive.mounted());
    pane.destinationPopUp()->setObjectValue(QUrl::fromLocalFile(chosenDrive.filePath()));
    pane.setDestination();
    vltest::expectAnswersWhileStalled(chosenDrive);
    EXPECT_EQ(pane.destinationPopUp()->currentText(), QStringLiteral("chosen"));
    EXPECT_TRUE(isStored(QStringLiteral("VLVideoDestination")));
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the waiting note"), [&] { return !waitingNote(&pane)->isHidden(); }));
    chosenDrive.release();
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the setting to go"),
                                [&] { return !isStored(QStringLiteral("VLVideoDestination")); }));
    EXPECT_EQ(pane.destinationPopUp()->currentText(), QStringLiteral("Vidlore Folder"));
}

// The access prompt's folder chooser, for a folder on a drive that does not
// answer: the window goes on, and the chooser opens at home in time.
TEST(StalledPrompt, TheFolderChooserOpensAtHomeWhenTheFolderDoesNotAnswer)
{
    SKIP_WITHOUT_STALLS();
    vltest::StalledDrive drive(QStringLiteral("stat"), QStringLiteral("folder"));
    ASSERT_TRUE(drive.mounted());
    QWidget window;
    VLWindowPrompt prompt(&window);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(50);
    QString openedAt;
    int ticksBeforeOpening = 0;
    QObject::connect(&prompt, &VLWindowPrompt::dialogOpened, [&](QDialog *dialog) {
        openedAt = qobject_cast<QFileDialog *>(dialog)->directory().absolutePath();
        ticksBeforeOpening = ticks;
        QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
    });
    const QString chosen = prompt.chooseFolder(QStringLiteral("Allow access"), drive.filePath() + QStringLiteral("/Out"));
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_EQ(openedAt, QDir::homePath());
    EXPECT_GT(ticksBeforeOpening, 5) << "the window waited for the drive";
    EXPECT_FALSE(drive.releasedByWatchdog());
}

// Each of the windows' file dialogs with a path typed on a drive whose
// status stalls: typing, completing and accepting it hold nothing (the
// accepted dialog stays open while its look waits), and Escape closes it.
TEST(StalledDialogs, TypingAndAcceptingAStalledPathHoldsNoDialog)
{
    SKIP_WITHOUT_STALLS();
    struct Case {
        const char *what;
        std::function<QFileDialog *(QWidget *window, bool *answered)> open;
    };
    const auto chosen = [](QWidget *window) {
        QFileDialog *shown = nullptr;
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the dialog to show"), [&] {
            for (QFileDialog *dialog : window->findChildren<QFileDialog *>())
                if (dialog->isVisible())
                    shown = dialog;
            return shown != nullptr;
        }));
        return shown;
    };
    const auto made = [](QWidget *window, QFileDialog::FileMode mode, QFileDialog::AcceptMode accept) {
        auto *dialog = new VLFileDialog(window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(mode);
        dialog->setAcceptMode(accept);
        if (accept == QFileDialog::AcceptSave)
            dialog->setDefaultSuffix(QStringLiteral("rule"));
        dialog->open();
        return dialog;
    };
    const Case cases[] = {
        {"the Add dialog",
         [&](QWidget *window, bool *answered) {
             VLFileChooser::shared()->chooseFilesAndFolders(window, {QStringLiteral("mkv")},
                                                            [answered](const QList<QUrl> &) { *answered = true; });
             return chosen(window);
         }},
        {"the chooser of a subtitle file",
         [&](QWidget *window, bool *answered) {
             VLFileChooser::shared()->chooseFile(window, QStringLiteral("Subtitle Files"), {QStringLiteral("srt")},
                                                 [answered](const QList<QUrl> &) { *answered = true; });
             return chosen(window);
         }},
        {"a folder chooser (destination, access, rule folder)",
         [&](QWidget *window, bool *answered) {
             QFileDialog *dialog = made(window, QFileDialog::Directory, QFileDialog::AcceptOpen);
             QObject::connect(dialog, &QDialog::finished, [answered] { *answered = true; });
             return dialog;
         }},
        {"a save dialog (rule and log export)",
         [&](QWidget *window, bool *answered) {
             QFileDialog *dialog = made(window, QFileDialog::AnyFile, QFileDialog::AcceptSave);
             QObject::connect(dialog, &QDialog::finished, [answered] { *answered = true; });
             return dialog;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vltest::StalledDrive drive(QStringLiteral("stat"), QStringLiteral("nas"));
        ASSERT_TRUE(drive.mounted());
        QWidget window;
        window.show();
        bool answered = false;
        const QPointer<QFileDialog> dialog = c.open(&window, &answered);
        ASSERT_TRUE(dialog);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        name->setFocus();
        // Pasted, then typed on.
        name->setText(drive.filePath() + QStringLiteral("/Films/fil"));
        QTest::keyClicks(name, QStringLiteral("m"));
        vltest::expectAnswersWhileStalled(drive);
        QTest::keyClick(name, Qt::Key_Return);
        vltest::expectAnswersWhileStalled(drive);
        EXPECT_TRUE(dialog->isVisible()) << "the accept waits for the drive";
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("Escape to close the dialog"),
                                    [&] { return !dialog || !dialog->isVisible(); }));
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the request to be answered"), [&] { return answered; }));
        vltest::expectAnswersWhileStalled(drive);
        drive.release();
        vltest::handlePostedEvents();
        EXPECT_TRUE(window.findChildren<QMessageBox *>().isEmpty()) << "a late answer of a closed dialog shows nothing";
    }
}

// Qt's dialog goes back, as it is made, to the folder the last one showed:
// remembered in the program, or in Qt's settings from an earlier launch.
// That folder on a drive that has stopped answering since holds no dialog:
// the Add dialog opens at once, elsewhere, and goes there once it answers.
TEST(StalledDialogs, AFolderShownBeforeOnADriveThatStoppedAnsweringHoldsNoDialog)
{
    SKIP_WITHOUT_STALLS();
    enum class Remembered { InQtsSettings, ByTheProgram };
    for (const Remembered remembered : {Remembered::InQtsSettings, Remembered::ByTheProgram}) {
        SCOPED_TRACE(remembered == Remembered::ByTheProgram ? "shown by an earlier dialog" : "named in Qt's settings");
        vltest::StalledDrive drive(vltest::StalledDrive::AnsweringFirst{}, QStringLiteral("stat"), QStringLiteral("Films"));
        ASSERT_TRUE(drive.mounted());
        const QString qtsLastFolder = QStringLiteral("FileDialog/lastVisited");
        if (remembered == Remembered::ByTheProgram) {
            VLFileDialog earlier(nullptr, QString(), drive.filePath());
            ASSERT_EQ(earlier.directory().absolutePath(), drive.filePath());
            earlier.reject();
        } else {
            QSettings(QSettings::UserScope, QStringLiteral("QtProject"))
                .setValue(qtsLastFolder, QUrl::fromLocalFile(drive.filePath()).toString());
        }
        ASSERT_TRUE(drive.stopAnswering());
        QWidget window;
        window.show();
        bool answered = false;
        VLFileChooser::shared()->chooseFilesAndFolders(&window, {QStringLiteral("mkv")},
                                                       [&answered](const QList<QUrl> &) { answered = true; });
        vltest::expectAnswersWhileStalled(drive);
        QPointer<QFileDialog> dialog;
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the Add dialog to show"), [&] {
            for (QFileDialog *shown : window.findChildren<QFileDialog *>())
                if (shown->isVisible())
                    dialog = shown;
            return dialog != nullptr;
        }));
        ASSERT_TRUE(dialog);
        EXPECT_NE(dialog->directory().absolutePath(), drive.filePath()) << "the dialog went to the drive that stalls";
        EXPECT_TRUE(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).value(qtsLastFolder).toString().isEmpty());
        drive.release();
        if (remembered == Remembered::ByTheProgram) {
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the dialog to go to the folder once it answers"),
                                        [&] { return dialog->directory().absolutePath() == drive.filePath(); }));
        }
        dialog->reject();
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the request to be answered"), [&] { return answered; }));
        EXPECT_FALSE(drive.releasedByWatchdog()) << "a dialog waited on the drive";
    }
}

class StalledRuleFiles : public testing::Test {
protected:
    void SetUp() override { VLRulesController().saveRules({}, nullptr); }
    void TearDown() override
    {
        VLRuleFileChooser::setSaveChooser(nullptr);
        VLRuleFileChooser::setOpenChooser(nullptr);
        VLRuleFileChooser::setFolderChooser(nullptr);
    }
};

// A rule file imported from a drive that stalls at each call of a read: the
// pane says it waits, and imports the rule once the drive answers.
TEST_F(StalledRuleFiles, AnImportWaitsForItsFileAndTakesItOnceRead)
{
    SKIP_WITHOUT_STALLS();
    for (const QString &calls : {QStringLiteral("stat"), QStringLiteral("open"), QStringLiteral("read")}) {
        SCOPED_TRACE(calls.toStdString());
        VLRulesController().saveRules({}, nullptr);
        vltest::StalledDrive drive(calls, QStringLiteral("far.rule"), uitest::ruleFileBytes(QStringLiteral("Far ") + calls));
        ASSERT_TRUE(drive.mounted());
        VLRulesPreferencesViewController pane;
        VLRuleFileChooser::setOpenChooser([&](QWidget *, const QString &, const QStringList &) { return drive.filePath(); });
        pane.importRule();
        vltest::expectAnswersWhileStalled(drive);
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the waiting status"), [&] {
            return !pane.fileStatus()->isHidden() && pane.fileStatus()->text().contains(QStringLiteral("far.rule"));
        }));
        EXPECT_TRUE(VLRulesController().fetchUserRules(nullptr).isEmpty());
        drive.release();
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the rule to be imported"),
                                    [&] { return VLRulesController().fetchUserRules(nullptr).size() == 1; }));
        EXPECT_EQ(pane.shownRules().value(0) ? pane.shownRules().value(0)->ruleDescription : QString(),
                  QStringLiteral("Far ") + calls);
        EXPECT_TRUE(pane.fileStatus()->isHidden());
    }
}

// A rule file opened from outside the window, on a drive that stalls: asked
// about only once read.
TEST_F(StalledRuleFiles, AnOpenedRuleFileIsAskedAboutOnceRead)
{
    SKIP_WITHOUT_STALLS();
    vltest::StalledDrive drive(QStringLiteral("read"), QStringLiteral("opened.rule"), uitest::ruleFileBytes(QStringLiteral("Opened")));
    ASSERT_TRUE(drive.mounted());
    VLRulesPreferencesViewController pane;
    pane.confirmImportOfRuleFile(drive.filePath());
    vltest::expectAnswersWhileStalled(drive);
    EXPECT_EQ(pane.importConfirmation(), nullptr);
    drive.release();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the question"), [&] { return pane.importConfirmation() != nullptr; }));
    EXPECT_TRUE(pane.importConfirmation()->informativeText().contains(QStringLiteral("Opened")));
    pane.importConfirmation()->close();
}

// Rules exported to a file whose status stalls: the window goes on; once the
// drive answers, the failure (nothing can be made in that folder) is told.
TEST_F(StalledRuleFiles, AnExportToAStalledDriveIsToldOnceItAnswers)
{
    SKIP_WITHOUT_STALLS();
    VLRulesPreferencesViewController pane;
    ASSERT_TRUE(pane.importRuleData(uitest::ruleFileBytes(QStringLiteral("Mine")), nullptr));
    vltest::StalledDrive drive(QStringLiteral("stat"), QStringLiteral("out.rule"));
    ASSERT_TRUE(drive.mounted());
    VLRuleFileChooser::setSaveChooser([&](QWidget *, const QString &) { return drive.filePath(); });
    pane.exportRules(true);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the export to begin"),
                                [&] { return pane.fileStatus()->text().startsWith(QStringLiteral("Exporting")); }));
    vltest::expectAnswersWhileStalled(drive);
    EXPECT_FALSE(pane.findChild<QMessageBox *>());
    drive.release();
    QMessageBox *told = nullptr;
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the failure to be told"),
                                [&] { return (told = pane.findChild<QMessageBox *>()); }));
    EXPECT_TRUE(pane.fileStatus()->isHidden());
    if (told)
        told->close();
}

QByteArray pngBytes()
{
    QImage image(120, 60, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A rule's artwork chosen on a drive that stalls at each call of a read: the
// Choose button says it reads, and the picture is taken once read.
TEST_F(StalledRuleFiles, ARulesArtworkIsTakenOnceRead)
{
    SKIP_WITHOUT_STALLS();
    for (const QString &calls : {QStringLiteral("stat"), QStringLiteral("open"), QStringLiteral("read")}) {
        SCOPED_TRACE(calls.toStdString());
        vltest::StalledDrive drive(calls, QStringLiteral("cover.png"), pngBytes());
        ASSERT_TRUE(drive.mounted());
        VLRuleImageView view(QRect(0, 0, 300, 20));
        VLRuleFileChooser::setOpenChooser([&](QWidget *, const QString &, const QStringList &) { return drive.filePath(); });
        view.chooseArtwork();
        vltest::expectAnswersWhileStalled(drive);
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the reading status"), [&] {
            return view.chooseButton()->toolTip().contains(QStringLiteral("cover.png"));
        }));
        EXPECT_FALSE(view.objectValue().isValid());
        drive.release();
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the picture"), [&] {
            return view.objectValue().value<QImage>().size() == QSize(120, 60);
        }));
        EXPECT_TRUE(view.chooseButton()->toolTip().isEmpty());
    }
}

class StalledLogExport : public vltest::PreferencesFixture {
protected:
    void SetUp() override
    {
        PreferencesFixture::SetUp();
        logger.configure(m_logs.path(), QStringLiteral("org.vidlore.Vidlore"),
                         [path = m_logs.filePath(QStringLiteral("level.conf"))] {
                             return std::make_unique<QSettings>(path, QSettings::IniFormat);
                         });
        logger.log(VLLoggerFlagError, QStringLiteral("something to export"));
        logger.flush();
    }
    VLPreferencesContext logContext()
    {
        VLPreferencesContext result = context();
        result.logger = &logger;
        return result;
    }

    VLLogger logger;

private:
    QTemporaryDir m_logs;
};

// The log exported to a file whose status, opening or writing stalls: the
// window goes on, the pane says it exports, and once the drive answers it
// tells that the log was written or why not (the drive takes writes only
// where they stall). The file is given as the save dialog gives it: the
// dialog itself, Qt's, looks at what the user picks in it.
TEST_F(StalledLogExport, TheExportIsToldWhenItEndsOrFails)
{
    SKIP_WITHOUT_STALLS();
    const struct {
        const char *calls;
        bool written;
    } cases[] = {{"stat", false}, {"open", false}, {"write", true}};
    for (const auto &[calls, written] : cases) {
        SCOPED_TRACE(calls);
        vltest::StalledDrive drive(QLatin1String(calls), QStringLiteral("exported.log"));
        ASSERT_TRUE(drive.mounted());
        VLAdvancedPreferencesViewController pane(logContext());
        pane.writeLog(drive.filePath(), QStringLiteral("the log"));
        vltest::expectAnswersWhileStalled(drive);
        EXPECT_TRUE(pane.exportStatus()->text().startsWith(QStringLiteral("Exporting")))
            << pane.exportStatus()->text().toStdString();
        EXPECT_FALSE(pane.findChild<QMessageBox *>());
        drive.release();
        if (written) {
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the export to be told"), [&] {
                return pane.exportStatus()->text().startsWith(QStringLiteral("The log was exported"));
            }));
            continue;
        }
        QMessageBox *told = nullptr;
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the failure to be told"),
                                    [&] { return (told = pane.findChild<QMessageBox *>()); }));
        EXPECT_TRUE(pane.exportStatus()->isHidden());
        if (told) {
            EXPECT_TRUE(told->text().contains(QStringLiteral("exported.log")));
        }
    }
}

// The last export's folder on a drive that does not answer: the window goes
// on, and the save dialog opens at the documents folder in time.
TEST_F(StalledLogExport, TheSaveDialogOpensElsewhereWhenTheLastFolderDoesNotAnswer)
{
    SKIP_WITHOUT_STALLS();
    vltest::StalledDrive drive(QStringLiteral("stat"), QStringLiteral("folder"));
    ASSERT_TRUE(drive.mounted());
    defaults.setObject(drive.filePath(), QLatin1String(VLAdvancedPreferencesViewController::LastLogsLocationKey));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_TRUE(QDir().mkpath(documents));
    VLAdvancedPreferencesViewController pane(logContext());
    pane.exportApplicationLogFiles();
    vltest::expectAnswersWhileStalled(drive);
    QFileDialog *opened = nullptr;
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the save dialog"), [&] {
        opened = pane.findChild<QFileDialog *>(QLatin1String(VLAdvancedPreferencesViewController::SaveDialogObjectName));
        return opened != nullptr;
    }));
    if (opened) {
        EXPECT_EQ(opened->directory().absolutePath(), QDir(documents).absolutePath());
        opened->reject();
    }
    EXPECT_FALSE(drive.releasedByWatchdog());
}

#else

TEST(StalledDrives, NeedStalledFs)
{
    SKIP_WITHOUT_STALLS();
}

#endif

} // namespace
