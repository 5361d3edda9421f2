/*
 * Follows videos from the Add command through the file chooser to the controller, and refused
 * files on to the message on the window. The fixture installs a fake chooser that holds each
 * request until the test answers it; tests of the real dialog first reset the shared chooser to
 * null. Messages appear on a PromptingWindow, which registers its own prompt for as long as it
 * lives. Files are opened in the background, so the tests wait for the controller to be idle
 * before counting rows, and poll for dialogs and messages.
 */
#include "UiTestSupport.h"

#include "ui/mainwindow/VLFileChooser.h"
#include "ui/mainwindow/VLMainViewController.h"
#include "ui/mainwindow/VLMainWindowController.h"
#include "ui/mainwindow/VLWindowPrompt.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/stat.h>

using uitest::VideoListFixture;
using Command = VLMainWindowController::Command;

namespace {

// Keeps the request open until the test answers it.
class FakeVideoChooser : public VLFileChooser {
public:
    // Records the request and returns at once. The test later calls pending with the chosen URLs,
    // or with an empty list to cancel.
    void chooseFilesAndFolders(QWidget *parent, const QStringList &extensions, Completion done) override
    {
        asked = parent;
        offered = extensions;
        pending = std::move(done);
    }
    QWidget *asked = nullptr;
    QStringList offered;
    Completion pending;
};

// The main window, shown, with its messages as the user sees them.
class PromptingWindow : public VLMainWindowController {
public:
    explicit PromptingWindow(VLVideoController *videos) : VLMainWindowController(videos)
    {
        show();
        VLUserPrompt::setShared(&m_prompt);
    }
    // Runs before the member prompt is destroyed, so the shared pointer does not outlast what it
    // points to. There is one shared prompt, so two such windows must not overlap.
    ~PromptingWindow() override { VLUserPrompt::setShared(nullptr); }

    // Clicks Add and answers the dialog once it shows; the chooser deletes
    // it once it is done, which the pointer follows.
    QPointer<QFileDialog> openAddDialog()
    {
        mainViewController()->addButton()->click();
        QPointer<QFileDialog> dialog;
        // ASSERT macros cannot be used in a function that returns a value, so a timeout is
        // reported here and a null pointer returned, which callers have to check.
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the Add dialog"), [&] {
            for (QFileDialog *shown : findChildren<QFileDialog *>())
                if (shown->isVisible())
                    dialog = shown;
            return !dialog.isNull();
        }));
        return dialog;
    }

private:
    VLWindowPrompt m_prompt{this};
};

} // namespace

class AddVideosTest : public VideoListFixture {
protected:
    void SetUp() override
    {
        // The fixture is set up first and torn down last. The shared chooser is reset in TearDown
        // while the fake one, a member of the test, still exists.
        VideoListFixture::SetUp();
        VLFileChooser::setShared(&chooser);
    }
    void TearDown() override
    {
        VLFileChooser::setShared(nullptr);
        VideoListFixture::TearDown();
    }
    FakeVideoChooser chooser;
};

TEST_F(AddVideosTest, ChosenFilesAndFoldersAreOpenedAndCancellingAddsNothing)
{
    VLMainWindowController window(controller.get());
    window.show();
    window.action(Command::Add)->trigger();
    ASSERT_TRUE(chooser.pending);
    EXPECT_EQ(chooser.asked, &window) << "on the main window";
    EXPECT_TRUE(chooser.offered.contains(QStringLiteral("mp4")));
    // Brings the actions up to date with the open request, so the state read next is the current
    // one.
    window.updateActions();
    EXPECT_FALSE(window.action(Command::Add)->isEnabled()) << "one open panel at a time";

    // An empty choice stands for cancelling. It has to end the request as well, or Add would stay
    // disabled.
    chooser.pending({});
    window.updateActions();
    EXPECT_TRUE(window.action(Command::Add)->isEnabled());
    EXPECT_FALSE(window.mainViewController()->addButton()->isDown());
    // Without the wait, a video added late would be missed by the count of zero.
    controller->waitUntilIdle();
    EXPECT_EQ(controller->model()->rowCount(), 0);

    // A folder goes to the controller as it is, which finds the videos in it.
    QDir().mkpath(dir.path(QStringLiteral("folder")));
    ASSERT_TRUE(QFile::copy(uitest::sampleMovie(), dir.path(QStringLiteral("folder/inside.mp4"))));
    window.mainViewController()->addButton()->click();
    ASSERT_TRUE(chooser.pending);
    // One video inside the folder and one given directly make the two rows expected below.
    chooser.pending({QUrl::fromLocalFile(dir.path(QStringLiteral("folder"))),
                     QUrl::fromLocalFile(copyOfSample(QStringLiteral("single.mp4")))});
    controller->waitUntilIdle();
    EXPECT_EQ(controller->model()->rowCount(), 2);
    // Holds the window and the fixture until the listed videos are editable, so that they are not
    // torn down earlier.
    vltest::waitFor(QStringLiteral("std::all_of(all.cbegin(), all.cend(), [](const auto &v) { return v->isEditable()"), [&] {
        const auto all = controller->videos();
        return std::all_of(all.cbegin(), all.cend(), [](const auto &v) { return v->isEditable(); });
    });
}

// Every file refused in one Add is named, with its reason, in one message on
// the window; the files that open are listed.
TEST_F(AddVideosTest, EveryFileRefusedInOneAddIsToldInOneMessage)
{
    PromptingWindow window(controller.get());

    const QString empty = dir.path(QStringLiteral("empty.mp4"));
    {
        // Opening for writing creates the file with no bytes, and the end of the scope closes it.
        QFile file(empty);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Empty, its type cannot be told from its bytes.
    const QString emptyOfNoType = dir.path(QStringLiteral("empty.dat"));
    {
        QFile file(emptyOfNoType);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString damaged = dir.path(QStringLiteral("damaged.mkv"));
    {
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Has content and a video's extension, but the bytes form no video.
        file.write(QByteArray(4096, 'x'));
    }
    const QString pipe = dir.path(QStringLiteral("pipe.mkv"));
    // An ordinary open of a pipe for reading blocks until someone writes to it, and here nobody
    // does. The pipe has to be refused without hanging the Add.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Named but not created.
    const QString missing = dir.path(QStringLiteral("missing.mp4"));
    const QStringList refused{empty, emptyOfNoType, damaged, pipe, missing};

    window.mainViewController()->addButton()->click();
    ASSERT_TRUE(chooser.pending);
    // The good files come first and last with the five refused ones between them, so a refusal
    // must not end the work on the files after it.
    chooser.pending({QUrl::fromLocalFile(copyOfSample(QStringLiteral("one.mp4"))), QUrl::fromLocalFile(empty),
                     QUrl::fromLocalFile(emptyOfNoType), QUrl::fromLocalFile(damaged), QUrl::fromLocalFile(pipe), QUrl::fromLocalFile(missing),
                     QUrl::fromLocalFile(copyOfSample(QStringLiteral("two.mp4")))});
    controller->waitUntilIdle();
    EXPECT_EQ(controller->model()->rowCount(), 2);

    const auto boxes = [&window] { return window.findChildren<QMessageBox *>(); };
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the message of the refused files"), [&] { return !boxes().isEmpty(); }));
    // Whatever comes later comes now.
    vltest::handlePostedEvents();
    ASSERT_EQ(boxes().size(), 1);
    QMessageBox *box = boxes().first();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    const QStringList lines = box->text().split(QLatin1Char('\n'));
    // A heading and one line for each of the five files make six. A reason with a line break in it
    // would fail here.
    ASSERT_EQ(lines.size(), 1 + refused.size()) << box->text().toStdString();
    EXPECT_EQ(lines.first(), QStringLiteral("These files could not be opened:"));
    for (const QString &file : refused) {
        // The search starts after the heading. The order of the files in the message is left open.
        const auto line = std::find_if(lines.cbegin() + 1, lines.cend(), [&](const QString &text) {
            return text.startsWith(QStringLiteral("\u201c") + file + QStringLiteral("\u201d: "));
        });
        ASSERT_NE(line, lines.cend()) << file.toStdString() << " in " << box->text().toStdString();
        // The quotes, colon and space add 4 characters to the path, so the reason itself has to be
        // at least 5 characters long.
        EXPECT_GT(line->size(), file.size() + 8) << "with its reason: " << line->toStdString();
    }
    EXPECT_TRUE(box->text().contains(QStringLiteral("is empty"))) << box->text().toStdString();
    box->accept();
}

// The real Open dialog: Choose takes a chosen folder as it is (looked at in
// the background) instead of opening it.
TEST(FileChooserTest, ChooseTakesAChosenFolderAsItIs)
{
    const QTemporaryDir folder;
    const QString season = folder.filePath(QStringLiteral("Season 1"));
    ASSERT_TRUE(QDir().mkpath(season));
    QWidget window;
    // Being optional, it tells a dialog not yet answered from one answered with an empty list.
    std::optional<QList<QUrl>> chosen;
    VLFileChooser::shared()->chooseFilesAndFolders(&window, {QStringLiteral("mkv")},
                                                   [&chosen](const QList<QUrl> &urls) { chosen = urls; });
    auto *dialog = window.findChild<QFileDialog *>();
    ASSERT_TRUE(dialog);
    dialog->setDirectory(folder.path());
    dialog->selectFile(season);
    // QFileDialog declares accept() as protected, so the slot is called by name.
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the choice"), [&] { return chosen.has_value(); }));
    // The folder's own URL is expected, neither its contents nor a dialog that has moved into it.
    EXPECT_EQ(*chosen, QList<QUrl>{QUrl::fromLocalFile(season)});
}

// A pick in the real dialog that cannot be opened is told however the
// dialog was accepted: its Choose button, Enter in the file name, Enter in
// the list of files.
TEST_F(AddVideosTest, APickThatCannotBeOpenedIsToldHoweverTheDialogIsAccepted)
{
    // Takes out the fake chooser set by SetUp, so that Add opens the real dialog.
    VLFileChooser::setShared(nullptr);
    PromptingWindow window(controller.get());
    const QString notes = dir.path(QStringLiteral("notes.txt"));
    {
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a video\n");
    }
    const auto boxes = [&window] { return window.findChildren<QMessageBox *>(); };
    // Each round opens a new dialog and closes its message at the end, so the wait for a visible
    // message cannot be met by the one of the round before.
    for (const char *way : {"button", "Enter in the name", "Enter in the list"}) {
        SCOPED_TRACE(way);
        const QPointer<QFileDialog> dialog = window.openAddDialog();
        ASSERT_TRUE(dialog);
        // The last filter lets the text file be listed, which the round with the list needs.
        dialog->selectNameFilter(dialog->nameFilters().last());
        dialog->setDirectory(dir.root());
        dialog->selectFile(notes);
        QCoreApplication::processEvents();
        if (QByteArray(way) == "button") {
            auto *buttons = dialog->findChild<QDialogButtonBox *>();
            ASSERT_TRUE(buttons);
            // Starts with the first button and moves to the one with the accept role, as the order
            // of buttons varies between platforms.
            QPushButton *choose = qobject_cast<QPushButton *>(buttons->buttons().first());
            for (QAbstractButton *button : buttons->buttons()) {
                if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
                    choose = qobject_cast<QPushButton *>(button);
            }
            ASSERT_TRUE(choose && choose->isEnabled());
            choose->click();
        } else if (QByteArray(way) == "Enter in the name") {
            // The object names of the field and the list are those Qt gives them inside its own
            // dialog; a native dialog has no such children.
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(name);
            name->setFocus();
            QTest::keyClick(name, Qt::Key_Return);
        } else {
            auto *list = dialog->findChild<QListView *>(QStringLiteral("listView"));
            ASSERT_TRUE(list);
            list->setFocus();
            // The list fills as the folder is read.
            ASSERT_TRUE(vltest::waitFor(QStringLiteral("the file listed"), [&] {
                for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
                    const QModelIndex index = list->model()->index(row, 0, list->rootIndex());
                    if (index.data().toString() == QStringLiteral("notes.txt")) {
                        // Finding the row also makes it current, so that Enter acts on this file.
                        list->setCurrentIndex(index);
                        return true;
                    }
                }
                return false;
            }));
            QTest::keyClick(list, Qt::Key_Return);
        }
        // The chooser may already have deleted the dialog, which clears the pointer, or only
        // hidden it.
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the dialog closed"), [&] { return !dialog || !dialog->isVisible(); }));
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the refusal shown"), [&] {
            const auto shown = boxes();
            return std::any_of(shown.cbegin(), shown.cend(), [](QMessageBox *box) {
                return box->isVisible() && box->text().contains(QStringLiteral("notes.txt"));
            });
        }));
        // Work still queued after the dialog has closed must not take the message away with it.
        vltest::handlePostedEvents();
        for (QMessageBox *box : boxes()) {
            EXPECT_TRUE(box->isVisible()) << "still shown";
            box->accept();
        }
        // Lets the accepted messages be deleted. One that stayed behind hidden would fail the
        // visibility check of the next round.
        vltest::handlePostedEvents();
    }
    EXPECT_EQ(controller->model()->rowCount(), 0);
}

// Names typed in the real dialog's file name field are all taken, also those
// its list does not show (the list shows videos only, and selects only what
// it shows): the video opens, the other is told.
TEST_F(AddVideosTest, EveryNameTypedInTheDialogIsOpenedOrTold)
{
    VLFileChooser::setShared(nullptr);
    PromptingWindow window(controller.get());
    copyOfSample(QStringLiteral("one.mp4"));
    {
        QFile file(dir.path(QStringLiteral("notes.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a video\n");
    }
    const QPointer<QFileDialog> dialog = window.openAddDialog();
    ASSERT_TRUE(dialog);
    dialog->setDirectory(dir.root());
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    name->setFocus();
    // The list knows the video once the folder is read; typing selects it there.
    auto *list = dialog->findChild<QListView *>(QStringLiteral("listView"));
    ASSERT_TRUE(list);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video listed"),
                                [&] { return list->model()->rowCount(list->rootIndex()) > 0; }));
    // Quotes around each name, with a space between, are how the dialog reads several names from
    // one field.
    QTest::keyClicks(name, QStringLiteral("\"one.mp4\" \"notes.txt\""));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the refusal shown"), [&] {
        const auto shown = window.findChildren<QMessageBox *>();
        return std::any_of(shown.cbegin(), shown.cend(), [](QMessageBox *box) {
            return box->isVisible() && box->text().contains(QStringLiteral("notes.txt"));
        });
    }));
    // The refusal can show before the video has been added, so the count waits for the controller.
    controller->waitUntilIdle();
    EXPECT_EQ(controller->model()->rowCount(), 1);
    for (QMessageBox *box : window.findChildren<QMessageBox *>())
        box->accept();
    vltest::handlePostedEvents();
}
