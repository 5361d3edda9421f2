#include "VLLogger.h"

#include <QDateTime>

#include <cstdio>

VLLogger *VLLogger::sharedLogger()
{
    static VLLogger logger;
    return &logger;
}

void VLLogger::setLevelMask(int mask)
{
    std::lock_guard lock(m_mutex);
    m_levelMask = mask;
}

int VLLogger::levelMask() const
{
    return m_levelMask;
}

void VLLogger::log(int flag, const QString &message)
{
    std::lock_guard lock(m_mutex);
    if (!(m_levelMask & flag))
        return;
    const QString line = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss:zzz"))
                         + QStringLiteral("  ") + message + QLatin1Char('\n');
    fputs(line.toUtf8().constData(), stderr);
}
