#include "ui/mainwindow/VLWindowPrompt.h"

#include "base/platform/VLMainThread.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>

VLWindowPrompt::VLWindowPrompt(QWidget *window, QObject *parent) : VLUserPrompt(parent), m_window(window) {}

void VLWindowPrompt::presentError(const QString &message)
{
    VLUserPrompt::presentError(message);
    QPointer<QWidget> window = m_window;
    VLMainThread::runAsync([window, message] {
        auto *box = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(), message,
                                    QMessageBox::Ok, window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->open();
    });
}
