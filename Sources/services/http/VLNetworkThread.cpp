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
    std::lock_guard lock(m_mutex);
    if (!m_stopped)
        QMetaObject::invokeMethod(m_context, std::move(block), Qt::QueuedConnection);
}

bool VLNetworkThread::isCurrentThread() const
{
    return QThread::currentThread() == m_thread;
}

bool VLNetworkThread::stop(int timeoutMs)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return m_thread->isFinished();
        m_stopped = true;
        QMetaObject::invokeMethod(m_context, [this] {
            // The context goes first: its connections (every transfer's
            // completion) and the blocks still queued for it go with it, then
            // its children, the access managers, abort their transfers.
            delete m_context;
            m_context = nullptr;
            m_thread->quit();
        }, Qt::QueuedConnection);
    }
    return m_thread->wait(QDeadlineTimer(timeoutMs));
}
