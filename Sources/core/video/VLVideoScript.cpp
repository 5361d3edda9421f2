// The script rule action: the user's own executable script, run with the
// video as arguments and environment, never through a shell built from the
// video's data.

#include "core/video/VLVideo.h"

#include "VLLogger.h"
#include "base/platform/VLMainThread.h"
#include "core/application/VLApplication.h"
#include "core/dbus/VLVideoObjectRegistry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The private folder the scripts are written to while they run.
QString scriptsFolder()
{
    const QString folder = VLApplication::stateDirectory() + QStringLiteral("/scripts");
    if (!QDir().mkpath(folder))
        return {};
    // mkpath keeps an existing folder's mode; tighten it in any case.
    if (::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
        return {};
    return folder;
}

// Writes the script to a new private file through a close-on-exec
// descriptor, closed before the script runs; the file's path, empty on failure.
QString writeScript(const QString &folder, const QByteArray &source)
{
    QByteArray path = QFile::encodeName(folder + QStringLiteral("/script-XXXXXX"));
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return {};
    qsizetype written = 0;
    while (written < source.size()) {
        const ssize_t count = ::write(fd, source.constData() + written, size_t(source.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += count;
    }
    const bool saved = written == source.size() && ::fchmod(fd, 0700) == 0;
    if (::close(fd) != 0 || !saved) {
        ::unlink(path.constData());
        return {};
    }
    return QFile::decodeName(path);
}

// The program that runs the script file and the arguments before its path.
// The file itself is never executed: a process forked elsewhere at the same
// time may still hold its writing descriptor until it execs, and executing the
// file would then fail with "Text file busy". A "#!" line names the interpreter
// and at most one argument, as the kernel reads it; without one, /bin/sh.
std::pair<QString, QStringList> interpreterFor(const QByteArray &source)
{
    const QString shell = QStringLiteral("/bin/sh");
    if (!source.startsWith("#!"))
        return {shell, {}};
    const qsizetype end = source.indexOf('\n');
    const QString line = QString::fromUtf8(source.mid(2, end < 0 ? -1 : end - 2)).trimmed();
    const qsizetype gap = line.indexOf(QRegularExpression(QStringLiteral("[ \t]")));
    const QString interpreter = gap < 0 ? line : line.left(gap);
    if (interpreter.isEmpty())
        return {shell, {}};
    const QString argument = gap < 0 ? QString() : line.mid(gap).trimmed();
    return {interpreter, argument.isEmpty() ? QStringList() : QStringList{argument}};
}

} // namespace

void VLVideo::runScript(const QString &source)
{
    const std::weak_ptr<VLVideo> weak = weak_from_this();
    VLMainThread::runAsync([weak, source] {
        const auto self = weak.lock();
        if (!self)
            return;
        const QByteArray bytes = source.toUtf8();
        const QString folder = scriptsFolder();
        const QString scriptPath = folder.isEmpty() ? QString() : writeScript(folder, bytes);
        if (scriptPath.isEmpty()) {
            VLLogWarning(QStringLiteral("Failed to execute Action AppleScript: %1")
                             .arg(QStringLiteral("the script could not be saved")));
            return;
        }
        VLLogInfo(QStringLiteral("run Script: %1").arg(QStringLiteral("%1 bytes in %2").arg(bytes.size()).arg(scriptPath)));

        const QString objectPath = VLVideoObjectRegistry::pathForUID(self->imageUID());
        auto *process = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VIDLORE_VIDEO_OBJECT"), objectPath);
        environment.insert(QStringLiteral("VIDLORE_VIDEO_ID"), self->imageUID());
        environment.insert(QStringLiteral("VIDLORE_VIDEO_FILE"), self->fileURL().toLocalFile());
        process->setProcessEnvironment(environment);
        const auto [interpreter, interpreterArguments] = interpreterFor(bytes);
        process->setProgram(interpreter);
        process->setArguments(interpreterArguments + QStringList{scriptPath, objectPath, self->imageUID()});
        QObject::connect(process, &QProcess::finished, process, [process, scriptPath](int exitCode, QProcess::ExitStatus status) {
            if (status == QProcess::NormalExit && exitCode == 0) {
                VLLogInfo(QStringLiteral("Action AppleScript result: %1")
                              .arg(QString::fromUtf8(process->readAllStandardOutput())));
            } else {
                VLLogWarning(QStringLiteral("Failed to execute Action AppleScript: %1")
                                 .arg(QStringLiteral("status %1: %2")
                                          .arg(status == QProcess::NormalExit ? exitCode : -1)
                                          .arg(QString::fromUtf8(process->readAllStandardError()))));
            }
            QFile::remove(scriptPath);
            process->deleteLater();
        });
        QObject::connect(process, &QProcess::errorOccurred, process, [process, scriptPath](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            VLLogWarning(QStringLiteral("Failed to execute Action AppleScript: %1").arg(process->errorString()));
            QFile::remove(scriptPath);
            process->deleteLater();
        });
        process->start();
    });
}
