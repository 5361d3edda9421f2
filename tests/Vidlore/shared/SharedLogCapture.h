#pragma once

#include "VLLogger.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

// Sends the shared logger's lines to a file of the test's own, with the given
// level mask, while alive; the logger goes back to standard error after.
class SharedLogCapture {
public:
    explicit SharedLogCapture(int mask = 31) : m_previousMask(VLLogger::sharedLogger()->logLevel())
    {
        VLLogger::sharedLogger()->configure(m_directory.path(), QStringLiteral("test"));
        VLLogger::sharedLogger()->setLogLevel(mask);
    }
    ~SharedLogCapture()
    {
        VLLogger::sharedLogger()->configure(QString(), QString());
        VLLogger::sharedLogger()->setLogLevel(m_previousMask);
    }
    SharedLogCapture(const SharedLogCapture &) = delete;
    SharedLogCapture &operator=(const SharedLogCapture &) = delete;

    QString text() const
    {
        VLLogger::sharedLogger()->flush();
        QFile file(VLLogger::sharedLogger()->currentLogFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    qsizetype count(const QString &needle) const { return text().count(needle); }

private:
    QTemporaryDir m_directory;
    int m_previousMask;
};
