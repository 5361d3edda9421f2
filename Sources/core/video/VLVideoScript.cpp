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
#include <QTemporaryFile>

#include <sys/stat.h>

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

} // namespace

void VLVideo::runScript(const QString &source)
{
    const std::weak_ptr<VLVideo> weak = weak_from_this();
    VLMainThread::runAsync([weak, source] {
        const auto self = weak.lock();
        if (!self)
            return;
        const QString folder = scriptsFolder();
        auto *file = new QTemporaryFile(folder + QStringLiteral("/script-XXXXXX"));
        if (folder.isEmpty() || !file->open()) {
            VLLogWarning(QStringLiteral("Failed to execute Action AppleScript: %1")
                             .arg(QStringLiteral("the script could not be saved")));
            delete file;
            return;
        }
        file->write(source.toUtf8());
        file->flush();
        file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString scriptPath = file->fileName();
        file->close();
        VLLogInfo(QStringLiteral("run Script: %1").arg(QStringLiteral("%1 bytes in %2").arg(source.toUtf8().size()).arg(scriptPath)));

        const QString objectPath = VLVideoObjectRegistry::pathForUID(self->imageUID());
        auto *process = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VIDLORE_VIDEO_OBJECT"), objectPath);
        environment.insert(QStringLiteral("VIDLORE_VIDEO_ID"), self->imageUID());
        environment.insert(QStringLiteral("VIDLORE_VIDEO_FILE"), self->fileURL().toLocalFile());
        process->setProcessEnvironment(environment);
        const QStringList arguments = {objectPath, self->imageUID()};
        if (source.startsWith(QLatin1String("#!"))) {
            process->setProgram(scriptPath);
            process->setArguments(arguments);
        } else {
            process->setProgram(QStringLiteral("/bin/sh"));
            process->setArguments(QStringList{scriptPath} + arguments);
        }
        QObject::connect(process, &QProcess::finished, process, [process, file](int exitCode, QProcess::ExitStatus status) {
            if (status == QProcess::NormalExit && exitCode == 0) {
                VLLogInfo(QStringLiteral("Action AppleScript result: %1")
                              .arg(QString::fromUtf8(process->readAllStandardOutput())));
            } else {
                VLLogWarning(QStringLiteral("Failed to execute Action AppleScript: %1")
                                 .arg(QStringLiteral("status %1: %2")
                                          .arg(status == QProcess::NormalExit ? exitCode : -1)
                                          .arg(QString::fromUtf8(process->readAllStandardError()))));
            }
            file->remove();
            delete file;
            process->deleteLater();
        });
        QObject::connect(process, &QProcess::errorOccurred, process, [process, file](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            VLLogWarning(QStringLiteral("Failed to execute Action AppleScript: %1").arg(process->errorString()));
            file->remove();
            delete file;
            process->deleteLater();
        });
        process->start();
    });
}
