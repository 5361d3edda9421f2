#include "UiTestSupport.h"

#include "ui/mainwindow/VLWindowPrompt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

namespace {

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
    VLWindowPrompt prompt{&window};
};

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
            QTimer::singleShot(0, box, [box, c] {
                if (c.press)
                    buttonTitled(box, QString::fromLatin1(c.press))->click();
                else
                    box->reject();
            });
        });
        const VLAlertAnswer answer = prompt.alert(alert);
        QObject::disconnect(connection);
        EXPECT_TRUE(seen);
        EXPECT_EQ(answer.button, c.answer) << (c.press ? c.press : "Escape");
        EXPECT_EQ(answer.suppressed, c.suppress);
    }
}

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
            EXPECT_EQ(text->text(), message);
            // The missing folder's nearest parent is where it opens.
            EXPECT_EQ(QDir(chooser->directory()).canonicalPath(), QDir(folder.root()).canonicalPath());
            QTimer::singleShot(0, chooser, [chooser, accept, &folder] {
                if (!accept) {
                    chooser->reject();
                    return;
                }
                chooser->selectFile(folder.root());
                QMetaObject::invokeMethod(chooser, "accept");
            });
        });
        const QString chosen = prompt.chooseFolder(message, folder.path(QStringLiteral("missing/deeper")));
        QObject::disconnect(connection);
        if (accept)
            EXPECT_EQ(QDir(chosen).canonicalPath(), QDir(folder.root()).canonicalPath());
        else
            EXPECT_TRUE(chosen.isEmpty());
    }
}
