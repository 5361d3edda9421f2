#pragma once

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace vltest {

// A program run under strace (every thread; seccomp keeps the calls not
// traced at full speed), so that a test can name every call its main thread
// made on a file or folder of the user: the calls that take a path (open,
// stat, access, mkdir, readlink...) and those on a descriptor of such a file
// (read, write, fstat, fstatfs, a folder listing, close: closing a file on a
// network share writes it back and waits for the share). Such a call waits on the
// user's drive, which may not answer; the main thread must leave it to a
// background thread. Paths are taken as strace shows them, descriptors
// decoded (-y), a path relative to a descriptor joined to its folder.
//
// The session tests run their program so traced when VL_TRACE_MAIN_THREAD is
// set (to anything but 0); the session then fails its test on any such call
// (see VidloreSession), and fails it at once when strace is not installed,
// rather than running untraced and passing.
class MainThreadTrace {
public:
    static bool requested()
    {
        const QString value = QProcessEnvironment::systemEnvironment().value(QStringLiteral("VL_TRACE_MAIN_THREAD"));
        return !value.isEmpty() && value != QLatin1String("0");
    }
    static bool available() { return haveProgram(program()); }

    // The trace goes to `logPath`, which the traced program's user may write.
    explicit MainThreadTrace(QString logPath) : m_logPath(std::move(logPath)) {}

    static QString program() { return QStringLiteral("strace"); }
    // strace's arguments to run `executable` with `arguments`.
    QStringList arguments(const QString &executable, const QStringList &arguments) const
    {
        return QStringList{QStringLiteral("-f"), QStringLiteral("--seccomp-bpf"), QStringLiteral("-qq"),
                           QStringLiteral("-y"), QStringLiteral("-s"), QStringLiteral("4096"),
                           QStringLiteral("-e"), QStringLiteral("trace=%file,") + descriptorCalls().join(QLatin1Char(',')),
                           QStringLiteral("-o"), m_logPath, QStringLiteral("--"), executable}
               + arguments;
    }

    // The traced program's process (strace's child running `executable`);
    // 0 while there is none.
    static qint64 tracedChild(qint64 stracePid, const QString &executable)
    {
        const QString resolved = QFileInfo(executable).canonicalFilePath();
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(stracePid));
        if (!children.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &child : children.readAll().trimmed().split(' ')) {
            if (!child.isEmpty()
                && QFileInfo(QStringLiteral("/proc/%1/exe").arg(QString::fromLatin1(child))).symLinkTarget() == resolved)
                return child.toLongLong();
        }
        return 0;
    }

    // The main thread's calls, as strace shows them, on a path under one of
    // `userFolders` and under none of `ownFolders` (the program's settings,
    // state and runtime folders, which may sit inside a user folder).
    QStringList callsOnUserPaths(const QString &executable, const QStringList &userFolders,
                                 const QStringList &ownFolders) const
    {
        QFile log(m_logPath);
        if (!log.open(QIODevice::ReadOnly))
            return {QStringLiteral("(no trace in %1)").arg(m_logPath)};
        const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
        // The main thread is the process that became the program.
        const QString started = QStringLiteral("execve(\"%1\"").arg(executable);
        QString mainThread;
        for (const QString &line : lines) {
            const QString call = line.section(QLatin1Char(' '), 1).trimmed();
            if (call.startsWith(started) && line.contains(QLatin1String(" = 0")))
                mainThread = line.section(QLatin1Char(' '), 0, 0);
        }
        if (mainThread.isEmpty())
            return {QStringLiteral("(the trace in %1 does not show %2 starting)").arg(m_logPath, executable)};
        const auto inside = [](const QString &path, const QStringList &folders) {
            const QString clean = QDir::cleanPath(path);
            for (const QString &folder : folders) {
                const QString root = QDir::cleanPath(folder);
                if (clean == root || clean.startsWith(root + QLatin1Char('/')))
                    return true;
            }
            return false;
        };
        // Resolving a path of the program's own walks the folders above it.
        const auto above = [](const QString &path, const QStringList &folders) {
            const QString clean = QDir::cleanPath(path);
            return std::any_of(folders.cbegin(), folders.cend(), [&clean](const QString &folder) {
                return QDir::cleanPath(folder).startsWith(clean + QLatin1Char('/'));
            });
        };
        QStringList found;
        for (const QString &line : lines) {
            if (line.section(QLatin1Char(' '), 0, 0) != mainThread)
                continue;
            const QString call = line.section(QLatin1Char(' '), 1).trimmed();
            for (const QString &path : pathsOf(call)) {
                if (inside(path, userFolders) && !inside(path, ownFolders) && !above(path, ownFolders)) {
                    found.append(call);
                    break;
                }
            }
        }
        return found;
    }

private:
    // The calls on a descriptor traced besides those that take a path.
    static QStringList descriptorCalls()
    {
        return {QStringLiteral("read"),      QStringLiteral("pread64"),    QStringLiteral("readv"),
                QStringLiteral("preadv"),    QStringLiteral("write"),      QStringLiteral("pwrite64"),
                QStringLiteral("writev"),    QStringLiteral("pwritev"),    QStringLiteral("fstatfs"),
                QStringLiteral("getdents64"), QStringLiteral("ftruncate"), QStringLiteral("fsync"),
                QStringLiteral("fdatasync"), QStringLiteral("fallocate"),  QStringLiteral("fgetxattr"),
                QStringLiteral("fsetxattr"), QStringLiteral("flistxattr"), QStringLiteral("close")};
    }

    // The files a call works on: its descriptors' paths, and for a call that
    // takes a path its path (joined to the folder of the descriptor it is
    // relative to); a buffer read or written is no path.
    static QStringList pathsOf(const QString &call)
    {
        static const QRegularExpression name(QStringLiteral("^([a-z0-9_]+)\\("));
        static const QRegularExpression descriptor(QStringLiteral("(?<![A-Z_])(\\d+)<([^>]*)>"));
        static const QRegularExpression relative(QStringLiteral("(AT_FDCWD|\\d+)<([^>]*)>, \"([^\"]*)\""));
        static const QRegularExpression quoted(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
        const QString callName = name.match(call).captured(1);
        if (callName.isEmpty())
            return {};
        QStringList paths;
        // The first descriptor, as an argument (the result's is the same file).
        const QRegularExpressionMatch fd = descriptor.match(call);
        if (fd.hasMatch() && fd.captured(2).startsWith(QLatin1Char('/')))
            paths.append(fd.captured(2));
        if (descriptorCalls().contains(callName))
            return paths;
        // A path relative to a folder's descriptor (or the working folder).
        const QRegularExpressionMatch at = relative.match(call);
        if (at.hasMatch() && !at.captured(3).isEmpty() && !at.captured(3).startsWith(QLatin1Char('/')))
            paths.append(at.captured(2) + QLatin1Char('/') + at.captured(3));
        // The path operands: the first string, and both of a rename or link
        // (the first of a symlink is its target, a mere text).
        const bool twoPaths = callName.startsWith(QLatin1String("rename")) || callName.startsWith(QLatin1String("link"))
                              || callName.startsWith(QLatin1String("symlink"));
        int strings = 0;
        for (auto it = quoted.globalMatch(call); it.hasNext() && strings < (twoPaths ? 2 : 1); ++strings) {
            const QString text = it.next().captured(1);
            if (callName.startsWith(QLatin1String("symlink")) && strings == 0)
                continue;
            if (text.startsWith(QLatin1Char('/')))
                paths.append(text);
        }
        return paths;
    }

    QString m_logPath;
};

} // namespace vltest
