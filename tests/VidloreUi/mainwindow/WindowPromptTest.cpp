/*
 * Tests how a window prompt puts questions and news to the user: alerts and folder choosers that
 * block until answered, and notices that appear inside the window without blocking. For the
 * blocking calls, a handler connected to dialogOpened inspects the dialog and posts its answer to
 * the event loop, because the test itself is held inside the call. Notices are polled for instead,
 * with events processed on each try. The last test drives a notice from a real controller whose
 * list cannot be stored where it should be.
 */
#include "UiTestSupport.h"

#include "ui/mainwindow/VLNoticeBar.h"
#include "ui/mainwindow/VLWindowPrompt.h"

#include "core/controller/VLSavedVideoList.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

namespace {

// Gives null when no title matches exactly. The caller clicks the result straight away, so the
// titles in its cases must be those of the alert.
QAbstractButton *buttonTitled(QMessageBox *box, const QString &title)
{
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

} // namespace

class WindowPromptTest : public testing::Test {
protected:
    void SetUp() override { window.show(); }

    QMainWindow window;
    // Declared after the window it points to, so it is destroyed before it.
    VLWindowPrompt prompt{&window};
};

// Each case opens the same alert, sets the checkbox, and answers by button or by Escape. The
// expected number is the button's place in alert.buttons: "Use new Destination" is 0, "Select
// different Destination" is 1, and Escape must give 2, the place of "Cancel".
TEST_F(WindowPromptTest, FoldersDoNotMatchIsAWindowModalAlertWithItsButtons)
{
    VLAlert alert;
    alert.messageText = QStringLiteral("Folders do not match");
    alert.informativeText = QStringLiteral("Requested access to /a/b but got /c");
    alert.buttons = {QStringLiteral("Use new Destination"), QStringLiteral("Select different Destination"),
                     QStringLiteral("Cancel")};
    alert.showsSuppressionButton = true;

    struct Case {
        const char *press; // null: Escape
        bool suppress;
        int answer;
    };
    for (const Case &c : {Case{"Select different Destination", false, 1}, Case{"Use new Destination", true, 0},
                          Case{nullptr, false, 2}}) {
        // An ASSERT inside the handler leaves only the handler, and a handler that never ran would
        // check nothing. This flag lets the test body notice that.
        bool seen = false;
        const auto connection = QObject::connect(&prompt, &VLWindowPrompt::dialogOpened, [&](QDialog *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            ASSERT_TRUE(box);
            seen = true;
            EXPECT_EQ(box->windowModality(), Qt::WindowModal);
            EXPECT_EQ(box->parentWidget(), &window);
            EXPECT_EQ(box->text(), alert.messageText);
            EXPECT_EQ(box->informativeText(), alert.informativeText);
            EXPECT_EQ(box->buttons().size(), 3);
            ASSERT_TRUE(box->checkBox());
            box->checkBox()->setChecked(c.suppress);
            // The press is posted, not made here, so that it arrives once the alert is waiting for
            // an answer. With the box as context, the press is dropped if the box is destroyed
            // first.
            QTimer::singleShot(0, box, [box, c] {
                if (c.press)
                    buttonTitled(box, QString::fromLatin1(c.press))->click();
                else
                    box->reject();
            });
        });
        const VLAlertAnswer answer = prompt.alert(alert);
        // The handler refers to this round's case and flag. Left connected, it would run again on
        // the next round's dialog, after those are gone.
        QObject::disconnect(connection);
        EXPECT_TRUE(seen);
        EXPECT_EQ(answer.button, c.answer) << (c.press ? c.press : "Escape");
        // The checkbox state has to come back whichever button was pressed; here it is ticked only
        // in the "Use new Destination" case.
        EXPECT_EQ(answer.suppressed, c.suppress);
    }
}

// Runs the chooser twice, once accepted and once rejected. The requested folder, missing/deeper,
// is never created, so the message must name a path that does not exist while the dialog opens at
// the nearest folder that does.
TEST_F(WindowPromptTest, AllowAccessChooserNamesTheFolderAndAnswersTheChoice)
{
    vltest::TempDir folder;
    const QString message = QStringLiteral("Vidlore requires access to the selected destination folder %1.\n"
                                           "Please choose this folder or a parent to allow access.")
                                .arg(folder.path(QStringLiteral("missing/deeper")));
    for (const bool accept : {true, false}) {
        const auto connection = QObject::connect(&prompt, &VLWindowPrompt::dialogOpened, [&](QDialog *dialog) {
            auto *chooser = qobject_cast<QFileDialog *>(dialog);
            ASSERT_TRUE(chooser);
            EXPECT_EQ(chooser->windowModality(), Qt::WindowModal);
            EXPECT_EQ(chooser->windowTitle(), QStringLiteral("Allow Access to Destination Folder"));
            EXPECT_EQ(chooser->labelText(QFileDialog::Accept), QStringLiteral("Allow Access"));
            EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
            auto *text = chooser->findChild<QLabel *>(QStringLiteral("VLAllowAccessMessage"));
            ASSERT_TRUE(text);
            // The caller's message must reach the label unchanged, line break included.
            EXPECT_EQ(text->text(), message);
            // The missing folder's nearest parent is where it opens.
            EXPECT_EQ(QDir(chooser->directory()).canonicalPath(), QDir(folder.root()).canonicalPath());
            QTimer::singleShot(0, chooser, [chooser, accept, &folder] {
                if (!accept) {
                    chooser->reject();
                    return;
                }
                // Picks the temporary folder itself, a parent of the requested one, which the
                // message allows as an answer.
                chooser->selectFile(folder.root());
                // QFileDialog::accept is protected, so it is called by name through the
                // meta-object system.
                QMetaObject::invokeMethod(chooser, "accept");
            });
        });
        const QString chosen = prompt.chooseFolder(message, folder.path(QStringLiteral("missing/deeper")));
        QObject::disconnect(connection);
        // Canonical paths are compared so that a symbolic link in the temporary folder's path
        // makes no difference. Rejecting must give an empty string.
        if (accept)
            EXPECT_EQ(QDir(chosen).canonicalPath(), QDir(folder.root()).canonicalPath());
        else
            EXPECT_TRUE(chosen.isEmpty());
    }
}

// What the user did not just ask for is a notice in the window: no dialog
// opens, the click meant for the window reaches it, a notice of the same key
// takes the place of the one shown, and Dismiss takes it away. An error
// answering what the user asked for is still a message box.
TEST(WindowPromptNoticeTest, NoticesShowInTheWindowAndTakeNoInput)
{
    QMainWindow window;
    auto *start = new QPushButton(QStringLiteral("Start"));
    // The window takes ownership of the button, so nothing here deletes it.
    window.setCentralWidget(start);
    int clicks = 0;
    QObject::connect(start, &QPushButton::clicked, [&clicks] { ++clicks; });
    VLWindowPrompt prompt{&window};
    window.show();
    // The simulated click further down needs a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QStringList announced;
    QObject::connect(&prompt, &VLUserPrompt::errorPresented, [&](const QString &message) { announced.append(message); });

    const QString saved = QStringLiteral("The list of videos could not be saved in /state: its drive did not answer "
                                         "within 1.5 s; it is kept in /var/tmp/vidlore-0 until it does.");
    prompt.presentNotice(saved, QStringLiteral("saved-list"));
    // This one has no key, so it must be added beside the keyed notice and not replace it.
    prompt.presentNotice(QStringLiteral("Another notice"));
    // The bar is looked up on every try, since it may not exist yet; the null check comes before
    // its use.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the notices to show"), [&] {
        QCoreApplication::processEvents();
        const VLNoticeBar *bar = window.findChild<VLNoticeBar *>();
        return bar && bar->isVisible() && bar->notices().size() == 2;
    }));
    auto *bar = window.findChild<VLNoticeBar *>();
    EXPECT_EQ(bar->notices(), (QStringList{saved, QStringLiteral("Another notice")}));
    // Logged and announced (the D-Bus Error signal) as before.
    EXPECT_EQ(announced, (QStringList{saved, QStringLiteral("Another notice")}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(window.findChildren<QMessageBox *>().isEmpty());
    const QList<QLabel *> labels = bar->findChildren<QLabel *>(QStringLiteral("VLNotice"));
    // Stops the test here if a label is missing, because first() below must not be called on an
    // empty list.
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels.first()->accessibleName(), saved);

    // The user's next click goes where it was meant to.
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);

    // The next news of the saved list takes the place of the first.
    prompt.presentNotice(QStringLiteral("The list is saved in its folder again."), QStringLiteral("saved-list"));
    // The new text must appear at position 0, where the notice with the key "saved-list" stood,
    // and the count must stay at 2: replaced in place, not removed and appended.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the notice to be replaced"), [&] {
        QCoreApplication::processEvents();
        return bar->notices().first() == QStringLiteral("The list is saved in its folder again.");
    }));
    EXPECT_EQ(bar->notices().size(), 2);

    for (QPushButton *dismiss : bar->findChildren<QPushButton *>(QStringLiteral("VLNoticeDismiss"))) {
        // A button that takes no focus leaves the keyboard with whatever the user was working in.
        EXPECT_EQ(dismiss->focusPolicy(), Qt::NoFocus);
        dismiss->click();
    }
    // Removing the last notice must also hide the bar, not leave an empty strip.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the notices to go"), [&] {
        QCoreApplication::processEvents();
        return bar->notices().isEmpty() && !bar->isVisible();
    }));

    // Unlike alert(), this call returns while its box is still unanswered, so the test can look
    // for the box afterwards among the window's children.
    prompt.presentError(QStringLiteral("The video could not be started."));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the error's message box"), [&] {
        QCoreApplication::processEvents();
        return !window.findChildren<QMessageBox *>().isEmpty();
    }));
    // Nobody answers the box, so it is deleted here, before the prompt and the window go out of
    // scope.
    qDeleteAll(window.findChildren<QMessageBox *>());
}

// The saved list that its state folder does not take (here a file stands
// where the folder should be) is kept locally, and the user is told so in a
// notice, never in a dialog that would take the next click.
TEST(WindowPromptNoticeTest, AStateFolderThatDoesNotTakeTheListIsANotice)
{
    vltest::TempDir dir;
    {
        // The inner scope closes the file, leaving an empty regular file called "state". A folder
        // of that name can then not be made, so "state/videos.cbor" cannot be written.
        QFile blocker(dir.path(QStringLiteral("state")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    QMainWindow window;
    auto *start = new QPushButton(QStringLiteral("Start"));
    window.setCentralWidget(start);
    VLWindowPrompt prompt{&window};
    VLUserPrompt::setShared(&prompt);
    // Also runs when an ASSERT leaves the test early. Locals are destroyed in reverse order, so
    // the controller goes while the shared prompt is still set, and the pointer is cleared before
    // the prompt itself is destroyed.
    const auto restore = qScopeGuard([] { VLUserPrompt::setShared(nullptr); });
    window.show();
    VLVideoController controller(dir.path(QStringLiteral("state/videos.cbor")));
    // Set before the save is requested, so that the fallback copy lands in the test's own folder.
    controller.savedVideoList()->setKeptFolderRoot(dir.path(QStringLiteral("kept")));
    controller.savedVideoList()->setNeedsSave();
    VLNoticeBar *bar = nullptr;
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the notice of where the list is kept"), [&] {
        QCoreApplication::processEvents();
        bar = window.findChild<VLNoticeBar *>();
        return bar && bar->isVisible() && !bar->notices().isEmpty();
    }));
    // The notice has to say where the list is now, so the kept folder's path must be part of its
    // text.
    EXPECT_TRUE(bar->notices().first().contains(dir.path(QStringLiteral("kept")))) << bar->notices().first().toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(window.findChildren<QMessageBox *>().isEmpty());
    // Lets outstanding writes finish before the controller and then the temporary folder are torn
    // down.
    controller.savedVideoList()->waitForWrites();
}
