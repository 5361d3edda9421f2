// VLVideo: preparing, naming the output and processing.
#include "core/video/VLVideo.h"
#include "core/application/VLWorkLifecycle.h"
#include "core/video/VLVideoSupport.h"

#include "VLLogger.h"
#include "VLSandboxHelper.h"
#include "VLUserPrompt.h"

#include "base/platform/VLMainThread.h"
#include "base/platform/VLOperation.h"
#include "base/platform/VLUserDefaults.h"
#include "base/presets/VLPresetsController.h"
#include "core/application/VLApplication.h"
#include "core/video/VLOutputReadBack.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLOutputFileName.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/VLTrackJob.h>
#include <VLMedia/platform/VLArchive.h>
#include <VLMedia/platform/VLDispatchQueue.h>
#include <VLMedia/platform/VLProgress.h>

#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sys/types.h>
#include <sys/xattr.h>

#include <climits>

using namespace VLVideoSupport;

namespace {

QString failureText(const VLJob &job)
{
    const VLError failure = job.error();
    return failure.isNull() ? VLVideo::tr("The conversion failed.") : failure.localizedDescription();
}

} // namespace

// MARK: - Processing

QUrl VLVideo::outputURL() const
{
    const QUrl source = fileURL();
    const std::shared_ptr<VLPreset> currentPreset = preset();
    if (isIdentifier(currentPreset, VLPresetUpdate))
        return source;

    const QString name = fileName();
    const QString sourcePath = source.toLocalFile();
    QString extension = QStringLiteral("m4v");
    const QString nameExtension = pathExtension(name);
    if (!name.isEmpty()
        && (nameExtension.toLower() == QLatin1String("m4v") || nameExtension.toLower() == QLatin1String("mp4")))
        extension = nameExtension;

    const QUrl folderURL = destination();
    const QString folder = folderURL.isEmpty() ? folderOf(source) : folderURL.toLocalFile();

    // A name kept from before it was cleaned on setting is cleaned here too,
    // and loses what the destination's file system refuses (FAT's '?', '*',
    // '"' and the like).
    const bool fatNaming = VLOutputFileName::hasFATNaming(folder);
    const auto clean = [fatNaming](const QString &text) {
        return VLOutputFileName::validName(cleanFileName(text), fatNaming);
    };
    QString base;
    if (!name.isEmpty()) {
        const bool dropExtension = nameExtension == pathExtension(sourcePath) || nameExtension == extension;
        base = clean(dropExtension ? deletingPathExtension(name) : name);
    }
    // An empty base would make a hidden ".m4v": the source's name stands in,
    // and a source named only by its extension (".mkv") gives "mkv".
    const QString sourceFile = QFileInfo(sourcePath).fileName();
    if (base.isEmpty())
        base = clean(deletingPathExtension(sourceFile));
    if (base.isEmpty())
        base = clean(sourceFile);

    // A name longer than the file system takes is shortened, never its
    // extension or number.
    const int maximumLength = VLOutputFileName::maximumLength(folder);
    const auto candidate = [&](qint64 n) {
        QString file = VLOutputFileName::numbered(base, extension, n, maximumLength);
        if (file.isEmpty())
            file = n == 0 ? base + QLatin1Char('.') + extension : QStringLiteral("%1-%2.%3").arg(base).arg(n).arg(extension);
        return QDir::cleanPath(folder + QLatin1Char('/') + file);
    };
    const std::shared_ptr<VLJob> current = job();
    if (current && current->status() > VLJobStatusQueued) {
        // Until the video has taken over the job's result, the output is
        // where the job was told to write (or, once it finished, where it did).
        const int64_t status = current->status();
        if (status == VLJobStatusFinished && current->destination().isLocalFile())
            return current->destination();
        if (status < VLJobStatusFinished) {
            std::lock_guard lock(m_lock);
            if (!m_runningOutputURL.isEmpty())
                return m_runningOutputURL;
        }
        return QUrl::fromLocalFile(candidate(0));
    }

    const bool rename = isIdentifier(currentPreset, VLPresetUpdateRename);
    const QString sourceClean = QDir::cleanPath(sourcePath);
    for (qint64 n = 0;; ++n) {
        const QString path = candidate(n);
        if (!QFileInfo::exists(path) || (rename && path == sourceClean) || n + 1 > INT_MAX)
            return QUrl::fromLocalFile(path);
    }
}

QUrl VLVideo::chosenOutputURL() const
{
    const QUrl source = fileURL();
    if (isIdentifier(preset(), VLPresetUpdate))
        return source;
    const QUrl folderURL = destination();
    const QString folder = folderURL.isEmpty() ? folderOf(source) : folderURL.toLocalFile();
    QString name = fileName();
    if (name.isEmpty())
        name = deletingPathExtension(QFileInfo(source.toLocalFile()).fileName()) + QStringLiteral(".m4v");
    return QUrl::fromLocalFile(QDir(QDir::cleanPath(folder)).filePath(name));
}

bool VLVideo::prepareForProcessing(VLError *error)
{
    VLError failure;
    bool queued = false;
    if (obtainDestinationAccess(&failure)) {
        if (const std::shared_ptr<VLJob> current = job())
            queued = current->queue(&failure);
        if (!queued && !failure.isNull())
            reportPreparationFailure(failure);
    }
    if (queued)
        setErrorText(QString());
    if (!queued)
        vlSetError(error, failure);
    return queued;
}

void VLVideo::reportPreparationFailure(const VLError &failure)
{
    const QString text = failure.localizedDescription().isEmpty() ? failure.description() : failure.localizedDescription();
    logMessage(VLLoggerFlagError, QStringLiteral("prepareForProcessing failed: %1").arg(failure.description()));
    setErrorText(text);
}

bool VLVideo::obtainDestinationAccess(VLError *error)
{
    if (destination().isEmpty())
        setDestination(QUrl::fromLocalFile(folderOf(fileURL())));
    const QString destinationPath = QDir::cleanPath(destination().toLocalFile());
    const QString canonical = QFileInfo(destinationPath).canonicalFilePath();
    const QString requested = canonical.isEmpty() ? destinationPath : canonical;

    VLSandboxHelper *sandbox = VLSandboxHelper::sharedSandboxHelper();
    QString accessError;
    bool declined = false;
    const auto requestAccess = [&] {
        QString grantedFolder;
        if (!sandbox->ensureAccessToFolder(requested, &accessError, &grantedFolder, &declined))
            return QString();
        return grantedFolder.isEmpty() ? requested : grantedFolder;
    };
    QString granted = requestAccess();

    // Compared with the resolved folder: a destination reached through a
    // link is inside the folder it resolves to.
    const auto covers = [&requested](const QString &scope) {
        return (requested + QLatin1Char('/')).startsWith(scope + QLatin1Char('/'));
    };
    const bool suppressAlert =
        VLUserDefaults::standardUserDefaults()->boolForKey(kSuppressDifferentSandboxLocationAlertKey);
    while (!suppressAlert && !granted.isEmpty() && !covers(granted)) {
        VLAlert alert;
        alert.messageText = tr("Folders do not match");
        alert.informativeText = tr("Requested access to %1 but got %2").arg(destinationPath, granted);
        alert.buttons = {tr("Use new Destination"), tr("Select different Destination"), tr("Cancel")};
        alert.showsSuppressionButton = true;
        const VLAlertAnswer answer = VLUserPrompt::shared()->alert(alert);
        if (answer.button == 0) {
            if (answer.suppressed)
                VLUserDefaults::standardUserDefaults()->setObject(true, kSuppressDifferentSandboxLocationAlertKey);
            break;
        }
        if (answer.button == 1) {
            accessError.clear();
            granted = requestAccess();
            continue;
        }
        granted.clear();
        accessError.clear();
        break;
    }

    if (!granted.isEmpty()) {
        {
            std::lock_guard lock(m_lock);
            m_securityScopeURL = QUrl::fromLocalFile(granted);
        }
        if (!covers(granted)) {
            logMessage(VLLoggerFlagInfo, QStringLiteral("Requested access to %1 but got %2").arg(destinationPath, granted));
            setDestination(QUrl::fromLocalFile(granted));
        }
        return true;
    }
    {
        std::lock_guard lock(m_lock);
        m_securityScopeURL = QUrl();
    }
    // The reason stays with the video; a chooser the user cancelled is told
    // apart, as the user knows of it already.
    if (!accessError.isEmpty()) {
        const VLError failure(QString::fromLatin1(VLCocoaErrorDomain), declined ? VLUserCancelledError : 513,
                              {{QString::fromLatin1(VLLocalizedDescriptionKey), accessError},
                               {QString::fromLatin1(VLFilePathErrorKey), requested}});
        reportPreparationFailure(failure);
        vlSetError(error, failure);
    }
    return false;
}

std::shared_ptr<VLOperation> VLVideo::operation()
{
    std::weak_ptr<VLVideo> weak = weak_from_this();
    return std::make_shared<VLOperation>([weak](VLOperation &operation) {
        if (operation.isCancelled())
            return;
        if (const auto self = weak.lock())
            self->runProcessing();
    });
}

void VLVideo::runProcessing()
{
    const std::shared_ptr<VLJob> current = job();
    if (!current)
        return;
    // The conversion is work of the program's lifecycle: none starts once
    // Quit began (the video stays queued and is saved so), and the quit
    // waits for the one that runs.
    const VLWorkLifecycle::Token work =
        VLWorkLifecycle::shared().begin(QStringLiteral("the conversion of %1").arg(fileURL().toLocalFile()));
    if (!work) {
        logMessage(VLLoggerFlagInfo, QStringLiteral("Not processing %1: Vidlore is quitting").arg(fileURL().toString()));
        return;
    }
    // A video removed from the list (its job cancelled) or no longer queued
    // is never started: its sources must stay where they are.
    const ListedCheck &isListed = listedCheck();
    if (current->status() != VLJobStatusQueued || (isListed && !isListed(shared_from_this()))) {
        logMessage(VLLoggerFlagInfo, QStringLiteral("Not processing %1: no longer queued").arg(fileURL().toString()));
        return;
    }

    VLSandboxHelper *sandbox = VLSandboxHelper::sharedSandboxHelper();
    const QString scope = securityScopeURL().toLocalFile();
    QString accessError;
    const bool accessing = !scope.isEmpty() && sandbox->startAccessingSecurityScopedResource(scope, &accessError);
    if (!scope.isEmpty() && !accessing)
        logMessage(VLLoggerFlagWarning,
                   QStringLiteral("Failed to access video file %1: %2").arg(securityScopeURL().toString(), accessError));

    current->setMetadata(metaData());
    current->setChapters(chapters());
    const QUrl output = outputURL();
    {
        std::lock_guard lock(m_lock);
        m_runningOutputURL = output;
    }
    current->setDestination(output);
    current->setOptimize(optimize());
    current->setUse64BitData(use64BitData());
    // The video moves the sources itself, once the output has been read
    // back; the job never does.
    const bool trashSources = moveToTrash() && !isUpdatePreset(current->preset());
    current->setMoveToTrash(false);
    m_outputFailed = false;
    // Finished shows once the video has its output: the sources settled and
    // the job's result (output name, folder, file) taken over.
    m_checkingOutput = true;
    const std::shared_ptr<VLMediaManagerTrack> libraryTrack = track();
    if (isIdentifier(preset(), VLPresetUpdate) && libraryTrack) {
        // The library holds the track already; the update refreshes it there.
        current->setOriginalTrack(libraryTrack);
        current->setAddToiTunes(false);
        if (addToiTunes()) {
            std::weak_ptr<VLVideo> weak = weak_from_this();
            VLMainThread::runAsync([weak] {
                if (const auto self = weak.lock())
                    self->setAddToiTunes(false);
            });
        }
    } else {
        current->setAddToiTunes(addToiTunes());
    }

    VLError startError;
    current->start(&startError);
    const bool finished = current->waitUntilFinished();
    if (trashSources && finished)
        settleSources(current, output);

    VLMainThread::runSync([this, current] {
        if (current->status() == VLJobStatusFailed) {
            setErrorText(failureText(*current));
            // A file left incomplete is told at once, not only in the list.
            if (current->error().userInfo().contains(QLatin1String(VLIncompleteFileErrorKey)))
                VLUserPrompt::shared()->presentError(failureText(*current));
        }
        takeOverJobResult();
        m_checkingOutput = false;
        setStatusFromJob();
    });
    m_checkingOutput = false;
    if (accessing)
        sandbox->stopAccessingSecurityScopedResource(scope);
    emit processed();
    if (!finished && !startError.isNull())
        logMessage(VLLoggerFlagWarning,
                   QStringLiteral("Failed processing %1: %2").arg(fileURL().toString(), startError.description()));
    executeRulesForState(QStringLiteral("VideoProcessingFinished"));
}

void VLVideo::settleSources(const std::shared_ptr<VLJob> &finishedJob, const QUrl &output)
{
    const QUrl written = finishedJob->destination().isLocalFile() ? finishedJob->destination() : output;
    if (const QString problem = VLOutputReadBack::problem(written, *finishedJob); !problem.isEmpty()) {
        // A damaged output is this job's own: removed, the sources stay.
        if (QFileInfo(written.toLocalFile()).isFile() && !QFile::remove(written.toLocalFile()))
            logMessage(VLLoggerFlagWarning, QStringLiteral("Failed to remove %1").arg(written.toLocalFile()));
        failProcessing(problem);
        return;
    }
    QStringList sources;
    for (const auto &trackJob : finishedJob->tracks()) {
        const std::shared_ptr<VLTrack> source = trackJob->source();
        const std::shared_ptr<VLMovie> movie = source ? source->source() : nullptr;
        if (!movie)
            continue;
        for (const QUrl &url : movie->fileURLs()) {
            const QString path = url.toLocalFile();
            if (!path.isEmpty() && !sources.contains(path) && path != written.toLocalFile())
                sources.append(path);
        }
    }
    // Sources are never deleted: one the Trash refuses stays where it is.
    for (const QString &path : std::as_const(sources)) {
        if (!VLJob::moveToTrash(path))
            logMessage(VLLoggerFlagWarning,
                       QStringLiteral("Failed to move to trash %1: the Trash refused the file").arg(path));
    }
}

void VLVideo::failProcessing(const QString &text)
{
    logMessage(VLLoggerFlagError, QStringLiteral("Failed processing %1: %2").arg(fileURL().toString(), text));
    // The text first: the failed status is read from any thread at once.
    VLMainThread::runSync([this, text] { setErrorText(text); });
    m_outputFailed = true;
}

void VLVideo::setErrorText(const QString &text)
{
    {
        std::lock_guard lock(m_lock);
        if (m_errorText == text)
            return;
        m_errorText = text;
    }
    emit errorTextChanged();
}

QString VLVideo::errorText() const
{
    const QString text = locked(m_errorText);
    if (!text.isEmpty())
        return text;
    // A failed job's error, before the main thread has taken it over: the
    // failed status shows as soon as the job reports it.
    if (const std::shared_ptr<VLJob> current = job(); current && current->status() == VLJobStatusFailed)
        return failureText(*current);
    return text;
}

void VLVideo::takeOverJobResult()
{
    const std::shared_ptr<VLJob> current = job();
    // After a failure or a cancellation the job's destination is where the
    // removed output went (the Trash): the video keeps its own.
    if (!current || current->status() != VLJobStatusFinished || m_outputFailed)
        return;
    const QUrl written = current->destination();
    if (written.isLocalFile()) {
        setDestination(QUrl::fromLocalFile(folderOf(written)));
        setFileName(QFileInfo(written.toLocalFile()).fileName());
        if (isIdentifier(preset(), VLPresetUpdate)) {
            {
                std::lock_guard lock(m_lock);
                m_fileURL = written;
            }
            emit fileURLChanged();
        }
    }
    if (const std::shared_ptr<VLMediaManagerTrack> added = current->track()) {
        {
            std::lock_guard lock(m_lock);
            m_track = added;
        }
        emit trackChanged();
    }
}
