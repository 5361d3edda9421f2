#include "services/http/VLNetworkThread.h"

#include <QThread>

VLNetworkThread *VLNetworkThread::sharedThread()
{
    static VLNetworkThread *thread = new VLNetworkThread();
    return thread;
}

VLNetworkThread::VLNetworkThread()
{
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("org.vidlore.Vidlore.network"));
    m_context = new QObject();
    m_context->moveToThread(m_thread);
    m_thread->start();
}

void VLNetworkThread::run(std::function<void()> block)
{
    QMetaObject::invokeMethod(m_context, std::move(block), Qt::QueuedConnection);
}

bool VLNetworkThread::isCurrentThread() const
{
    return QThread::currentThread() == m_thread;
}
