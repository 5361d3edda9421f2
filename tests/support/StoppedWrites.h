#pragma once

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <optional>

#include <sys/types.h>

namespace vltest {

// strace stopping a program right after each of its writes (pwrite) into one
// file has returned, so that a test kills it after exactly the write it wants
// (inside a write-back, say) or lets it go on to the next. Every wait lasts
// until the test's deadline.
class StoppedWrites {
public:
    struct Write {
        qint64 offset = -1;
        qint64 size = -1;
    };

    StoppedWrites() = default;
    ~StoppedWrites()
    {
        if (m_strace.state() != QProcess::NotRunning) {
            if (m_pid > 0)
                ::kill(pid_t(m_pid), SIGKILL);
            m_strace.kill();
            m_strace.waitForFinished(10000);
        }
    }
    StoppedWrites(const StoppedWrites &) = delete;
    StoppedWrites &operator=(const StoppedWrites &) = delete;

    // Starts `program` under strace; false when it could not start.
    bool start(const QString &file, const QString &program, const QStringList &arguments)
    {
        if (!launch(file, {program}, arguments))
            return false;
        // strace may start children of its own first, to try what the kernel offers.
        const QString executable = QFileInfo(program).canonicalFilePath();
        waitFor(QStringLiteral("the traced program to start"), [&] {
            m_pid = childRunning(m_strace.processId(), executable);
            return m_pid > 0 || m_strace.state() == QProcess::NotRunning;
        });
        return m_pid > 0;
    }
    // Attaches to the running process `pid`, all its threads and those it
    // starts; false when it could not.
    bool attach(const QString &file, qint64 pid)
    {
        m_pid = pid;
        if (!launch(file, {QStringLiteral("-p"), QString::number(pid)}, {}))
            return false;
        return waitFor(QStringLiteral("strace to attach to every thread of %1").arg(pid), [this, pid] {
            const QStringList threads = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString &thread : threads) {
                QFile status(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(thread));
                if (status.open(QIODevice::ReadOnly) && status.readAll().contains("\nTracerPid:\t0\n"))
                    return false;
            }
            return !threads.isEmpty();
        });
    }
    qint64 pid() const { return m_pid; }

    // Waits until the program stopped right after its next write into the
    // file (every thread of it stopped); none when it ended first. A stop
    // after any other write (strace stops some it does not show) is let go.
    std::optional<Write> next()
    {
        static const QRegularExpression write(QStringLiteral("^\\d+ +pwrite64\\(\\d+, .*, (\\d+), (\\d+)\\) += (-?\\d+)"));
        std::optional<Write> found;
        QSet<QString> stopped;
        waitFor(QStringLiteral("the traced program to write into %1").arg(m_file), [&] {
            for (QString line = readLine(); !line.isNull(); line = readLine()) {
                const QRegularExpressionMatch match = write.match(line);
                if (match.hasMatch() && !found)
                    found = Write{match.captured(2).toLongLong(), match.captured(3).toLongLong()};
                else if (line.contains(QLatin1String("--- stopped by SIGSTOP ---")))
                    stopped.insert(line.section(QLatin1Char(' '), 0, 0));
            }
            if (m_strace.state() == QProcess::NotRunning)
                return true;
            const QStringList threads =
                QDir(QStringLiteral("/proc/%1/task").arg(m_pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            if (stopped.isEmpty() || threads.isEmpty() || !std::all_of(threads.cbegin(), threads.cend(), [&](const QString &thread) {
                    return stopped.contains(thread);
                }))
                return false;
            if (found)
                return true;
            stopped.clear();
            ::kill(pid_t(m_pid), SIGCONT);
            return false;
        });
        return m_strace.state() == QProcess::NotRunning ? std::nullopt : found;
    }
    void resume() { ::kill(pid_t(m_pid), SIGCONT); }
    // SIGKILL, then waits for the program (and strace) to end.
    bool kill()
    {
        ::kill(pid_t(m_pid), SIGKILL);
        return waitFor(QStringLiteral("the traced program to end"),
                       [this] { return m_strace.state() == QProcess::NotRunning || m_strace.waitForFinished(10); });
    }
    bool hasEnded() const { return m_strace.state() == QProcess::NotRunning; }

private:
    bool launch(const QString &file, const QStringList &target, const QStringList &arguments)
    {
        if (!haveProgram(QStringLiteral("strace")) || !m_folder.isValid())
            return false;
        m_file = file;
        m_trace.setFileName(m_folder.filePath(QStringLiteral("trace")));
        m_strace.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_strace.setStandardOutputFile(QProcess::nullDevice());
        m_strace.start(QStringLiteral("strace"),
                       QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-s"), QStringLiteral("0"),
                                   QStringLiteral("-o"), m_trace.fileName(), QStringLiteral("-P"), file, QStringLiteral("-e"),
                                   QStringLiteral("trace=pwrite64"), QStringLiteral("-e"),
                                   QStringLiteral("inject=pwrite64:signal=STOP")}
                           + target + arguments);
        return m_strace.waitForStarted(remainingMs());
    }
    // The next whole line of the trace; a null string when there is none yet.
    QString readLine()
    {
        if (!m_trace.isOpen() && !m_trace.open(QIODevice::ReadOnly))
            return {};
        m_pending += m_trace.readAll();
        const qsizetype end = m_pending.indexOf('\n');
        if (end < 0)
            return {};
        const QString line = QString::fromLocal8Bit(m_pending.left(end));
        m_pending.remove(0, end + 1);
        return line;
    }
    // The child of `pid` that runs `executable`; 0 when there is none.
    static qint64 childRunning(qint64 pid, const QString &executable)
    {
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        if (!children.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &child : children.readAll().trimmed().split(' ')) {
            if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(QString::fromLatin1(child))).symLinkTarget() == executable)
                return child.toLongLong();
        }
        return 0;
    }

    QTemporaryDir m_folder;
    QFile m_trace;
    QByteArray m_pending;
    QProcess m_strace;
    QString m_file;
    qint64 m_pid = 0;
};

} // namespace vltest
