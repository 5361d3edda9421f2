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
        block();
        return;
    }
    QMetaObject::invokeMethod(application, std::move(block), Qt::QueuedConnection);
}
