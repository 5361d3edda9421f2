#include "VLMainThread.h"

#include <QCoreApplication>
#include <QThread>

bool VLMainThread::isMainThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return !application || QThread::currentThread() == application->thread();
}

void VLMainThread::runSync(const std::function<void()> &block)
{
    if (isMainThread()) {
        block();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&block] { block(); }, Qt::BlockingQueuedConnection);
}

void VLMainThread::runAsync(std::function<void()> block)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application) {
        // A worker held by a slow drive may end after the program quit: its
        // block was meant for a main thread that no longer serves, and would
        // run beside the program's exit.
        if (!QCoreApplication::closingDown())
            block();
        return;
    }
    QMetaObject::invokeMethod(application, std::move(block), Qt::QueuedConnection);
}
