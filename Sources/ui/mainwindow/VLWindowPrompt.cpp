/*
 * Puts errors, notices, alerts and the folder chooser on the main window, whichever thread asks.
 * Errors and notices are posted to the main thread and the caller goes on; alert and chooseFolder
 * run there synchronously and bring back an answer. Both of these wait in runWindowModal, whose
 * local event loop keeps the program's events going while the dialog is open.
 */
#include "ui/mainwindow/VLWindowPrompt.h"

#include "base/platform/VLMainThread.h"
#include "ui/files/VLFileDialog.h"
#include "ui/files/VLUserFileCall.h"
#include "ui/mainwindow/VLNoticeBar.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

VLWindowPrompt::VLWindowPrompt(QWidget *window, QObject *parent) : VLUserPrompt(parent), m_window(window) {}

void VLWindowPrompt::presentError(const QString &message)
{
    VLUserPrompt::presentError(message);
    // The window may be destroyed before the posted call runs; the QPointer is then null and the
    // box opens without a parent.
    QPointer<QWidget> window = m_window;
    VLMainThread::runAsync([window, message] {
        auto *box = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(), message,
                                    QMessageBox::Ok, window);
        // open() returns at once, so the box has to delete itself when it closes.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->open();
    });
}

void VLWindowPrompt::presentNotice(const QString &message, const QString &key)
{
    VLUserPrompt::presentNotice(message, key);
    QPointer<QWidget> window = m_window;
    VLMainThread::runAsync([window, message, key] {
        // The cast gives null for a window that is gone or is no QMainWindow; the notice then goes
        // no further than the base class call above.
        if (auto *main = qobject_cast<QMainWindow *>(window.data()))
            VLNoticeBar::of(main)->showNotice(message, key);
    });
}

int VLWindowPrompt::runWindowModal(QDialog *dialog)
{
    dialog->setWindowModality(Qt::WindowModal);
    QEventLoop loop;
    int result = QDialog::Rejected;
    // Connected before the dialog opens, so that an answer given during dialogOpened is caught
    // too.
    connect(dialog, &QDialog::finished, &loop, [&loop, &result](int code) {
        result = code;
        loop.quit();
    });
    dialog->open();
    emit dialogOpened(dialog);
    // A receiver of dialogOpened may already have closed the dialog. Its quit() came before the
    // loop ran and has no lasting effect, so entering the loop now would wait for good.
    if (dialog->isVisible())
        loop.exec(QEventLoop::DialogExec);
    return result;
}

VLAlertAnswer VLWindowPrompt::alert(const VLAlert &alert)
{
    VLAlertAnswer answer;
    // runSync returns only after the lambda has finished, which is why it may capture the locals
    // and arguments by reference.
    VLMainThread::runSync([this, &alert, &answer] {
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), alert.messageText,
                        QMessageBox::NoButton, m_window);
        box.setInformativeText(alert.informativeText);
        QList<QAbstractButton *> buttons;
        for (const QString &title : alert.buttons) {
            // Only the exact title "Cancel" gets the reject role; every other title accepts.
            const bool cancels = title == QLatin1String("Cancel");
            buttons.append(box.addButton(title, cancels ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
        }
        if (!buttons.isEmpty())
            box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
        if (alert.showsSuppressionButton)
            box.setCheckBox(new QCheckBox(tr("Do not show this message again")));
        runWindowModal(&box);
        // The index follows the order of alert.buttons, not the order on screen, which QMessageBox
        // arranges by role and platform. With "Replace" and "Cancel", a click on the second gives
        // 1.
        answer.button = int(buttons.indexOf(box.clickedButton()));
        if (answer.button < 0) {
            // Closed without a button (Escape): taken as Cancel, else the last button.
            answer = VLUserPrompt::alert(alert);
        }
        // Set last, because the fallback above replaces the whole answer.
        answer.suppressed = box.checkBox() && box.checkBox()->isChecked();
    });
    return answer;
}

QString VLWindowPrompt::startFolder(const QString &suggestedFolder)
{
    // The folder may not exist (it could not be made): the chooser opens at
    // its nearest parent. It may be on a drive that does not answer: it is
    // looked at in the background while the window goes on, and the chooser
    // opens at home when no answer comes in time.
    QEventLoop loop;
    QString start;
    VLUserFileCall look(&loop);
    // The work takes its own copy of the folder name, since it may still be running after the time
    // limit has passed and this call has returned.
    look.runWithin(
        StartFolderLimit, [suggestedFolder] { return VLUserFileCall::nearestFolder(suggestedFolder); },
        [&loop, &start](const QString &folder) {
            start = folder;
            loop.quit();
        },
        QString());
    loop.exec();
    return start.isEmpty() ? QDir::homePath() : start;
}

QString VLWindowPrompt::chooseFolder(const QString &message, const QString &suggestedFolder)
{
    QString chosen;
    VLMainThread::runSync([this, &message, &suggestedFolder, &chosen] {
        VLFileDialog dialog(m_window, tr("Allow Access to Destination Folder"));
        dialog.setObjectName(QStringLiteral("VLAllowAccessDialog"));
        // The message is added to the dialog's own grid below, which a native dialog would not
        // show.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, tr("Allow Access"));
        dialog.setDirectory(startFolder(suggestedFolder));
        dialog.setAccessibleDescription(message);
        auto *text = new QLabel(message, &dialog);
        text->setObjectName(QStringLiteral("VLAllowAccessMessage"));
        text->setWordWrap(true);
        text->setAccessibleName(message);
        if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()))
            grid->addWidget(text, grid->rowCount(), 0, 1, grid->columnCount());
        // A rejected dialog, or an accepted one with nothing chosen, leaves the result empty.
        if (runWindowModal(&dialog) == QDialog::Accepted && !dialog.chosen().isEmpty())
            chosen = dialog.chosen().constFirst();
    });
    return chosen;
}
