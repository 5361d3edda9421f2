#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>

#include <sys/types.h>

namespace vltest {

// strace stopping a program right after each of its calls of one system call
// on some paths has returned (a write into a file, say, or an open), so that
// a test kills it after exactly the call it wants (inside a write-back, say),
// changes a file at that moment, or lets it go on to the next. Every wait
// lasts until the test's deadline.
class StoppedCalls {
public:
    struct Write {
        qint64 offset = -1;
        qint64 size = -1;
    };

    enum class At {
        // Stopped right after the call returned (next()).
        StopAfter,
        // Killed (SIGKILL) as it makes the call, before the call does
        // anything (waitForKill()).
        KillBefore,
    };

    // `call` is the system call's name as strace knows it ("pwrite64",
    // "openat"), or several with commas, or a class of them ("%%stat").
    explicit StoppedCalls(QString call = QStringLiteral("pwrite64"), At at = At::StopAfter)
        : m_call(std::move(call)), m_at(at)
    {
    }
    ~StoppedCalls()
    {
        if (m_strace.state() != QProcess::NotRunning) {
            if (m_pid > 0)
                ::kill(pid_t(m_pid), SIGKILL);
            m_strace.kill();
            m_strace.waitForFinished(10000);
        }
    }
    StoppedCalls(const StoppedCalls &) = delete;
    StoppedCalls &operator=(const StoppedCalls &) = delete;

    // Starts `program` under strace, stopping it after its calls on `paths`
    // (a folder stands for the calls relative to it); false when it could
    // not start.
    bool start(const QStringList &paths, const QString &program, const QStringList &arguments)
    {
        if (!launch(paths, {program}, arguments))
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
    bool attach(const QStringList &paths, qint64 pid)
    {
        m_pid = pid;
        // A thread started while strace attaches may slip through: then it
        // attaches again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!launch(paths, {QStringLiteral("-p"), QString::number(pid)}, {}))
                return false;
            QDeadlineTimer settled(3000);
            while (!settled.hasExpired() && m_strace.state() == QProcess::Running) {
                if (everyThreadTraced())
                    return true;
                QThread::msleep(5);
            }
            m_strace.terminate();
            m_strace.waitForFinished(remainingMs());
            m_trace.close();
            m_pending.clear();
            m_unfinished.clear();
        }
        ADD_FAILURE() << "strace could not attach to every thread of " << pid;
        return false;
    }
    qint64 pid() const { return m_pid; }

    // Waits until the program stopped right after its next call (every
    // thread of it stopped); the call as strace shows it (one cut by another
    // thread's joined again), or none when the program ended first, or when
    // `until` (if given) answers true while no call has stopped it. A stop
    // after a call strace does not show (it stops some) is let go.
    std::optional<QString> next(const std::function<bool()> &until = {})
    {
        QString found;
        QSet<QString> stopped;
        bool ended = false;
        // A thread started while the others stop may stop without strace
        // telling it: once the others have, it counts when the kernel shows
        // it stopped for a while.
        std::optional<QDeadlineTimer> untold;
        waitFor(QStringLiteral("the traced program to call %1 on %2").arg(m_call, m_paths.join(QLatin1String(", "))), [&] {
            for (QString line = readLine(); !line.isNull(); line = readLine()) {
                const QString thread = line.section(QLatin1Char(' '), 0, 0);
                const QString call = completedCall(thread, line.section(QLatin1Char(' '), 1).trimmed());
                if (call == QLatin1String("--- stopped by SIGSTOP ---"))
                    stopped.insert(thread);
                else if (found.isEmpty() && isTracedCall(call))
                    found = call;
            }
            if (m_strace.state() == QProcess::NotRunning)
                return true;
            if (found.isEmpty() && stopped.isEmpty() && until && until()) {
                ended = true;
                return true;
            }
            const QStringList threads =
                QDir(QStringLiteral("/proc/%1/task").arg(m_pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            if (stopped.isEmpty() || threads.isEmpty())
                return false;
            if (!std::all_of(threads.cbegin(), threads.cend(), [&](const QString &thread) { return stopped.contains(thread); })) {
                if (!untold)
                    untold = QDeadlineTimer(2000);
                if (!untold->hasExpired() || !std::all_of(threads.cbegin(), threads.cend(), [&](const QString &thread) {
                        return stopped.contains(thread) || isStopped(thread);
                    }))
                    return false;
            }
            if (!found.isEmpty())
                return true;
            stopped.clear();
            untold.reset();
            ::kill(pid_t(m_pid), SIGCONT);
            return false;
        });
        if (ended)
            return std::nullopt;
        if (m_strace.state() != QProcess::NotRunning && found.isEmpty())
            ADD_FAILURE() << "Threads of " << m_pid << " (state, call, waiting in) while no call came:\n" << threadStates().toStdString();
        if (m_strace.state() == QProcess::NotRunning || found.isEmpty())
            return std::nullopt;
        return found;
    }
    // The offset and size of a write (pwrite64) as next() shows it.
    static std::optional<Write> writeOf(const QString &call)
    {
        static const QRegularExpression write(QStringLiteral("^pwrite64\\(\\d+, .*, (\\d+), (\\d+)\\) += (-?\\d+)"));
        const QRegularExpressionMatch match = write.match(call);
        if (!match.hasMatch())
            return std::nullopt;
        return Write{match.captured(2).toLongLong(), match.captured(3).toLongLong()};
    }
    void resume() { ::kill(pid_t(m_pid), SIGCONT); }
    // Lets the program go on untraced.
    bool detach()
    {
        m_strace.terminate();
        const bool detached = waitFor(QStringLiteral("strace to let the traced program go"),
                                      [this] { return m_strace.state() == QProcess::NotRunning || m_strace.waitForFinished(10); });
        resume();
        return detached;
    }
    // SIGKILL, then waits for the program (and strace) to end.
    bool kill()
    {
        ::kill(pid_t(m_pid), SIGKILL);
        return waitFor(QStringLiteral("the traced program to end"),
                       [this] { return m_strace.state() == QProcess::NotRunning || m_strace.waitForFinished(10); });
    }
    bool hasEnded() const { return m_strace.state() == QProcess::NotRunning; }
    // KillBefore: waits until the program made the call and was killed.
    bool waitForKill()
    {
        bool killed = false;
        return waitFor(QStringLiteral("the traced program to be killed at %1 on %2").arg(m_call, m_paths.join(QLatin1String(", "))),
                       [&] {
                           for (QString line = readLine(); !line.isNull(); line = readLine())
                               killed = killed || line.contains(QLatin1String("+++ killed by SIGKILL"));
                           return killed;
                       });
    }

private:
    // Whether `call` is one of the traced calls, returned: "name(...) = ...",
    // a name of m_call (a class such as "%stat" takes any).
    bool isTracedCall(const QString &call) const
    {
        static const QRegularExpression returned(QStringLiteral("^([a-z0-9_]+)\\(.* = "));
        const QRegularExpressionMatch match = returned.match(call);
        if (!match.hasMatch())
            return false;
        const QStringList names = m_call.split(QLatin1Char(','));
        return std::any_of(names.cbegin(), names.cend(), [&](const QString &name) {
            return name.startsWith(QLatin1Char('%')) || name == match.captured(1);
        });
    }
    // A call another thread's cut in two ("name(args <unfinished ...>", then
    // "<... name resumed>rest") as one line once it has returned; the line
    // as it is otherwise, and "" for the first half.
    QString completedCall(const QString &thread, const QString &call)
    {
        static const QString unfinished = QStringLiteral(" <unfinished ...>");
        if (call.endsWith(unfinished)) {
            m_unfinished.insert(thread, call.chopped(unfinished.size()));
            return {};
        }
        static const QRegularExpression resumed(QStringLiteral("^<\\.\\.\\. [a-z0-9_]+ resumed>"));
        const QRegularExpressionMatch match = resumed.match(call);
        if (!match.hasMatch())
            return call;
        return m_unfinished.take(thread) + call.mid(match.capturedLength());
    }

    bool launch(const QStringList &paths, const QStringList &target, const QStringList &arguments)
    {
        if (!haveProgram(QStringLiteral("strace")) || !m_folder.isValid())
            return false;
        m_paths = paths;
        m_trace.setFileName(m_folder.filePath(QStringLiteral("trace")));
        QStringList options{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), m_trace.fileName(),
                            QStringLiteral("-e"), QStringLiteral("trace=") + m_call, QStringLiteral("-e"),
                            (m_at == At::StopAfter ? QStringLiteral("inject=%1:signal=STOP")
                                                   : QStringLiteral("inject=%1:error=EIO:signal=KILL"))
                                .arg(m_call)};
        // Written data is left out; paths are shown whole.
        options << QStringLiteral("-s") << (m_call.contains(QLatin1String("write")) ? QStringLiteral("0") : QStringLiteral("4096"));
        for (const QString &path : paths)
            options << QStringLiteral("-P") << path;
        m_strace.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_strace.setProcessEnvironment(tracedProgramEnvironment());
        m_strace.setStandardOutputFile(QProcess::nullDevice());
        m_strace.start(QStringLiteral("strace"), options + target + arguments);
        return m_strace.waitForStarted(remainingMs());
    }
    bool everyThreadTraced() const
    {
        const QStringList threads = QDir(QStringLiteral("/proc/%1/task").arg(m_pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &thread : threads) {
            QFile status(QStringLiteral("/proc/%1/task/%2/status").arg(m_pid).arg(thread));
            if (!status.open(QIODevice::ReadOnly))
                continue; // ended meanwhile
            const QByteArray text = status.readAll();
            if (text.contains("\nTracerPid:\t0\n") && !text.contains("\nState:\tZ") && !text.contains("\nState:\tX"))
                return false;
        }
        return !threads.isEmpty();
    }
    // Whether the kernel shows the thread stopped (by a signal or its tracer).
    bool isStopped(const QString &thread) const
    {
        QFile stat(QStringLiteral("/proc/%1/task/%2/stat").arg(m_pid).arg(thread));
        if (!stat.open(QIODevice::ReadOnly))
            return true; // ended meanwhile
        const QByteArray text = stat.readAll();
        const qsizetype state = text.lastIndexOf(')') + 2;
        return state < text.size() && (text.at(state) == 't' || text.at(state) == 'T');
    }
    // Each thread's name, state, system call and kernel wait, a line each.
    QString threadStates() const
    {
        QString states;
        const QString tasks = QStringLiteral("/proc/%1/task").arg(m_pid);
        for (const QString &thread : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const auto read = [&](const char *name) {
                QFile file(tasks + QLatin1Char('/') + thread + QLatin1Char('/') + QLatin1String(name));
                return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()).trimmed() : QString();
            };
            const QString stat = read("stat");
            states += QStringLiteral("%1 %2 | %3 | %4\n")
                          .arg(thread, stat.mid(stat.indexOf(QLatin1Char('(')), stat.lastIndexOf(QLatin1Char(')')) - stat.indexOf(QLatin1Char('(')) + 3),
                               read("syscall"), read("wchan"));
        }
        return states;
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
    QString m_call;
    At m_at;
    QStringList m_paths;
    qint64 m_pid = 0;
    QHash<QString, QString> m_unfinished;
};

} // namespace vltest
