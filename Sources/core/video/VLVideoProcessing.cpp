// VLVideo: preparing, naming the output and processing.
#include "core/video/VLVideo.h"
#include "core/application/VLWorkLifecycle.h"
#include "core/controller/VLBlockedCallProbe.h"
#include "core/video/VLHeldDrives.h"
#include "core/video/VLVideoProcessingRun.h"
#include "core/video/VLVideoSupport.h"

#include "VLLogger.h"
#include "VLSandboxHelper.h"
#include "VLUserPrompt.h"

#include "base/platform/VLMainThread.h"
#include "base/platform/VLOperation.h"
#include "base/platform/VLUserDefaults.h"
#include "base/presets/VLPresetsController.h"
#include "core/application/VLApplication.h"
#include "core/application/VLQuitDeadline.h"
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
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUuid>

#include <sys/types.h>
#include <sys/xattr.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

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
    return outputURLWithin(std::chrono::milliseconds(0));
}

QUrl VLVideo::outputURLWithin(std::chrono::milliseconds patience) const
{
    if (!VLMainThread::isMainThread())
        return lookUpOutputURL();
    // The main thread leaves the look to the shared pool: it takes the last
    // look's answer while the output is chosen as it was then, else waits
    // for a new look up to `patience`, else takes the name as chosen,
    // unnumbered; outputURLChanged tells a different answer once it comes.
    // While a look is still out (its drive does not answer), no other begins
    // and nothing waits.
    const std::shared_ptr<const VLVideo> self = weak_from_this().lock();
    if (!self)
        return lookUpOutputURL();
    if (const std::optional<QUrl> settled = settledOutputURL())
        return *settled;
    const QUrl chosen = chosenOutputURL();
    const std::shared_ptr<OutputLook> look = m_outputLook;
    QUrl answer = chosen;
    {
        std::lock_guard lock(look->mutex);
        if (look->answered && look->chosen == chosen)
            answer = look->answer;
        if (look->pending)
            return answer;
        look->pending = true;
        look->taken = false;
    }
    const std::weak_ptr<VLVideo> weak = std::const_pointer_cast<VLVideo>(self);
    VLDispatchQueue::global()->async([weak, look, chosen, shown = answer] {
        const std::shared_ptr<const VLVideo> video = weak.lock();
        const QUrl url = video ? video->lookUpOutputURL() : QUrl();
        {
            std::lock_guard lock(look->mutex);
            look->pending = false;
            if (video) {
                look->chosen = chosen;
                look->answer = url;
                look->answered = true;
            }
            look->ended.notify_all();
            if (!video || look->taken)
                return;
        }
        if (url != shown) {
            VLMainThread::runAsync([weak] {
                if (const std::shared_ptr<VLVideo> changed = weak.lock())
                    emit changed->outputURLChanged();
            });
        }
    });
    std::unique_lock lock(look->mutex);
    if (patience.count() > 0 && look->ended.wait_for(lock, patience, [&look] { return !look->pending; })
        && look->answered && look->chosen == chosen) {
        // Answered here: no change to tell.
        look->taken = true;
        return look->answer;
    }
    return answer;
}

std::optional<QUrl> VLVideo::settledOutputURL() const
{
    if (isIdentifier(preset(), VLPresetUpdate))
        return fileURL();
    const std::shared_ptr<VLJob> current = job();
    if (!current || current->status() <= VLJobStatusQueued)
        return std::nullopt;
    // Until the video has taken over the job's result, the output is where
    // the job was told to write (or, once it finished, where it did).
    const int64_t status = current->status();
    if (status == VLJobStatusFinished && current->destination().isLocalFile())
        return current->destination();
    if (status < VLJobStatusFinished) {
        std::lock_guard lock(m_lock);
        if (!m_runningOutputURL.isEmpty())
            return m_runningOutputURL;
    }
    return std::nullopt;
}

QUrl VLVideo::lookUpOutputURL() const
{
    if (const std::optional<QUrl> settled = settledOutputURL())
        return *settled;
    const QUrl source = fileURL();
    const std::shared_ptr<VLPreset> currentPreset = preset();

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
    if (current && current->status() > VLJobStatusQueued)
        return QUrl::fromLocalFile(candidate(0));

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
    const bool queued = obtainDestinationAccess(&failure) && queueForProcessing(&failure);
    if (!queued)
        vlSetError(error, failure);
    return queued;
}

bool VLVideo::queueForProcessing(VLError *error)
{
    VLError failure;
    bool queued = false;
    if (const std::shared_ptr<VLJob> current = job())
        queued = current->queue(&failure);
    if (!queued && !failure.isNull())
        reportPreparationFailure(failure);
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
    const bool suppressAlert =
        VLUserDefaults::standardUserDefaults()->boolForKey(kSuppressDifferentSandboxLocationAlertKey);
    const QString fallback = locked(m_destinationUnchecked) ? VLApplication::defaultDestinationFolder() : QString();
    return applyDestinationAccess(
        [&] {
            DestinationAccess access = lookAtDestination(settledDestinationPath(), suppressAlert, fallback,
                                                         QDir::cleanPath(folderOf(fileURL())));
            lookAtSourceFile(access, fileURL().toLocalFile());
            return access;
        }(),
        error);
}

std::shared_ptr<VLVideoStart> VLVideo::beginStart(VLVideoStart::Ended ended, std::function<void()> waiting,
                                                  std::chrono::milliseconds patience)
{
    // A stored default that is no folder any more gives way to the
    // program's own folder; it is looked at with the rest, off this thread.
    const QString fallback = locked(m_destinationUnchecked) ? VLApplication::defaultDestinationFolder() : QString();
    const QString destinationPath = settledDestinationPath();
    if (const std::shared_ptr<VLVideoStart> earlier = std::exchange(m_start, nullptr)) {
        clearDestinationWaitingNote(*earlier);
        earlier->end(VLVideoStart::Ending::Replaced);
    }
    if (!m_startFollowsDestination) {
        // A destination changed while a Start is under way is the one it
        // looks at from then on: the one it left is no longer waited for.
        std::weak_ptr<VLVideo> weak = weak_from_this();
        m_startFollowsDestination = connect(this, &VLVideo::destinationChanged, QCoreApplication::instance(), [weak] {
            if (const std::shared_ptr<VLVideo> self = weak.lock())
                self->redirectStart();
        }, Qt::QueuedConnection);
    }
    const auto start = std::make_shared<VLVideoStart>(destinationPath, std::move(ended), std::move(waiting));
    m_start = start;
    m_startPatience = patience;
    lookAtDestinationOf(start, fallback);
    return start;
}

void VLVideo::redirectStart()
{
    if (!m_start || m_start->hasEnded())
        return;
    const QString destinationPath = settledDestinationPath();
    if (destinationPath == m_start->destinationPath())
        return;
    const std::shared_ptr<VLVideoStart> earlier = std::exchange(m_start, nullptr);
    const bool waited = earlier->isWaiting();
    clearDestinationWaitingNote(*earlier);
    logMessage(VLLoggerFlagInfo, QStringLiteral("%1 no longer waits for %2: its destination is now %3")
                                     .arg(fileURL().toLocalFile(), earlier->destinationPath(), destinationPath));
    m_start = earlier->redirected(destinationPath);
    if (waited)
        emit destinationWaitingChanged();
    if (m_start)
        lookAtDestinationOf(m_start, QString());
}

void VLVideo::lookAtDestinationOf(const std::shared_ptr<VLVideoStart> &start, const QString &fallback)
{
    const QString destinationPath = start->destinationPath();
    const bool suppressAlert =
        VLUserDefaults::standardUserDefaults()->boolForKey(kSuppressDifferentSandboxLocationAlertKey);
    const QString sourceFolder = QDir::cleanPath(folderOf(fileURL()));
    const QString sourceFile = fileURL().toLocalFile();
    std::weak_ptr<VLVideo> weak = weak_from_this();
    VLDispatchQueue::global()->async([weak, start, destinationPath, suppressAlert, fallback, sourceFolder, sourceFile] {
        // The look may ask the user (for access to the folder): while it
        // waits for that answer it does not wait for the drive, and says so.
        const VLUserPrompt::Watch asking([weak, start](const QString &question) {
            VLMainThread::runAsync([weak, start, question] {
                if (const std::shared_ptr<VLVideo> self = weak.lock(); self && !start->hasEnded())
                    self->setStartQuestion(*start, question);
            });
        });
        DestinationAccess access = lookAtDestination(destinationPath, suppressAlert, fallback);
        // The source's folder as the kernel names it, apart: should its drive
        // not answer, the Start says it waits for that drive, not for the
        // destination's that answered.
        if (!sourceFolder.isEmpty()) {
            VLMainThread::runAsync([weak, start, sourceFolder] {
                if (const std::shared_ptr<VLVideo> self = weak.lock(); self && !start->hasEnded())
                    self->retellStart(*start, [&] { start->setSourceLookedAt(sourceFolder); });
            });
            access.sourceFolder = sourceFolder;
            access.realSourceFolder = QFileInfo(sourceFolder).canonicalFilePath();
            lookAtSourceFile(access, sourceFile);
        }
        VLMainThread::runAsync([weak, start, access] {
            if (start->hasEnded())
                return;
            const std::shared_ptr<VLVideo> self = weak.lock();
            if (!self) {
                start->end(VLVideoStart::Ending::Removed);
                return;
            }
            const bool waited = start->isWaiting();
            if (waited)
                logMessage(VLLoggerFlagInfo, QStringLiteral("The destination %1 answered").arg(access.destinationPath));
            self->clearDestinationWaitingNote(*start);
            if (self->m_start == start)
                self->m_start.reset();
            VLError failure;
            const bool granted = self->applyDestinationAccess(access, &failure);
            start->end(granted ? VLVideoStart::Ending::Granted : VLVideoStart::Ending::Refused, failure);
            if (waited)
                emit self->destinationWaitingChanged();
        });
    });
    // A video is made on a background thread and lives there: the timer runs
    // on the application's thread, the main one. It runs whatever became of
    // the video, so that a Start never outlives its patience unseen.
    QTimer::singleShot(m_startPatience, QCoreApplication::instance(), [weak, start] {
        if (start->hasEnded())
            return;
        const std::shared_ptr<VLVideo> self = weak.lock();
        if (!self) {
            start->end(VLVideoStart::Ending::Removed);
            return;
        }
        if (start->question().isEmpty())
            logMessage(VLLoggerFlagWarning,
                       (start->folderLookedAt() == start->destinationPath()
                            ? QStringLiteral("%1 waits for its destination %2 to answer before it starts")
                            : QStringLiteral("%1 waits for its source's folder %2 to answer before it starts"))
                           .arg(self->fileURL().toLocalFile(), start->folderLookedAt()));
        else
            logMessage(VLLoggerFlagInfo, QStringLiteral("%1 waits for the user's answer to \"%2\" before it starts")
                                             .arg(self->fileURL().toLocalFile(), start->question()));
        self->setErrorText(start->waitingNote());
        start->markWaiting();
        emit self->destinationWaitingChanged();
    });
}

void VLVideo::setStartQuestion(VLVideoStart &start, const QString &question)
{
    if (start.question() != question)
        retellStart(start, [&] { start.setQuestion(question); });
}

void VLVideo::retellStart(VLVideoStart &start, const std::function<void()> &change)
{
    const QString shown = start.waitingNote();
    change();
    if (!start.isWaiting() || start.waitingNote() == shown)
        return;
    if (errorText() == shown)
        setErrorText(start.waitingNote());
    emit destinationWaitingChanged();
}

bool VLVideo::isStartAwaitingAnswer() const
{
    return m_start && m_start->isWaiting() && !m_start->question().isEmpty();
}

bool VLVideo::cancelStart(VLVideoStart::Ending ending)
{
    const std::shared_ptr<VLVideoStart> start = std::exchange(m_start, nullptr);
    if (!start || start->hasEnded())
        return false;
    const bool waited = start->isWaiting();
    clearDestinationWaitingNote(*start);
    start->end(ending);
    if (waited)
        emit destinationWaitingChanged();
    return true;
}

bool VLVideo::isStartUnderWay() const
{
    return m_start && !m_start->hasEnded();
}

bool VLVideo::isWaitingForDestination() const
{
    return (m_start && m_start->isWaiting()) || !m_runWaitedFor.isEmpty() || !m_queueWaitedFor.isEmpty();
}

QString VLVideo::destinationWaitingNote() const
{
    if (m_start && m_start->isWaiting())
        return m_start->waitingNote();
    if (!m_runWaitedFor.isEmpty())
        return VLVideoStart::waitingNote(m_runWaitedFor);
    return m_queueWaitedFor.isEmpty() ? QString() : VLVideoStart::queueWaitingNote(m_queueWaitedFor);
}

QString VLVideo::destinationWaitedFor() const
{
    if (m_start && m_start->isWaiting())
        return m_start->folderLookedAt();
    return m_runWaitedFor.isEmpty() ? m_queueWaitedFor : m_runWaitedFor;
}

void VLVideo::setRunWaitingFor(const QString &folder)
{
    if (m_runWaitedFor == folder)
        return;
    const QString earlier = std::exchange(m_runWaitedFor, folder);
    if (!earlier.isEmpty() && errorText() == VLVideoStart::waitingNote(earlier))
        setErrorText(QString());
    if (!folder.isEmpty()) {
        logMessage(VLLoggerFlagWarning, QStringLiteral("The conversion of %1 waits for the drive of %2 to answer")
                                            .arg(fileURL().toLocalFile(), folder));
        setErrorText(VLVideoStart::waitingNote(folder));
    }
    emit destinationWaitingChanged();
}

QString VLVideo::folderOnHeldDrive(const QStringList &held) const
{
    if (held.isEmpty())
        return QString();
    // By the folders as the kernel names them, as the held ones are: a
    // folder reached through a link is on the drive it leads to, and so is
    // a file that is a link (told by the folder it leads to).
    const QString source = fileURL().isEmpty() ? QString() : QDir::cleanPath(folderOf(fileURL()));
    const QString linked = [&] {
        const QString real = realSourceFile();
        return real.isEmpty() ? QString() : QFileInfo(real).path();
    }();
    const QString destination = QDir::cleanPath(this->destination().toLocalFile());
    for (const QString &folder : {source, linked, destination}) {
        if (folder.isEmpty())
            continue;
        const QString real = realFolderOf(folder);
        if (!VLHeldDrives::folderOnDriveOf({real.isEmpty() ? folder : real}, held).isEmpty())
            return folder;
    }
    return QString();
}

void VLVideo::setQueueWaitingFor(const QString &folder)
{
    const QString waitedFor = status() == VLJobStatusQueued ? folder : QString();
    if (m_queueWaitedFor == waitedFor)
        return;
    const QString earlier = std::exchange(m_queueWaitedFor, waitedFor);
    if (!earlier.isEmpty() && errorText() == VLVideoStart::queueWaitingNote(earlier))
        setErrorText(QString());
    if (!waitedFor.isEmpty()) {
        logMessage(VLLoggerFlagInfo,
                   QStringLiteral("%1 waits in the queue for the drive of %2 to answer; the queue goes on with the others")
                       .arg(fileURL().toLocalFile(), waitedFor));
        setErrorText(VLVideoStart::queueWaitingNote(waitedFor));
    } else if (status() == VLJobStatusQueued) {
        logMessage(VLLoggerFlagInfo, QStringLiteral("The drive of %1 answers again; %2 no longer waits for it")
                                         .arg(earlier, fileURL().toLocalFile()));
    }
    emit destinationWaitingChanged();
}

void VLVideo::setDropWaitingFor(const QString &folder)
{
    if (std::exchange(m_dropWaitedFor, folder) != folder)
        emit dropWaitingChanged();
}

void VLVideo::clearDestinationWaitingNote(const VLVideoStart &start)
{
    if (start.isWaiting() && errorText() == start.waitingNote())
        setErrorText(QString());
}

QString VLVideo::settledDestinationPath()
{
    if (destination().isEmpty())
        setDestination(QUrl::fromLocalFile(folderOf(fileURL())));
    return QDir::cleanPath(destination().toLocalFile());
}

VLVideo::DestinationAccess VLVideo::lookAtDestination(const QString &destinationPath, bool suppressAlert,
                                                      const QString &fallback, const QString &sourceFolder)
{
    DestinationAccess access;
    access.destinationPath = destinationPath;
    if (!fallback.isEmpty() && !QFileInfo(destinationPath).isDir()) {
        logMessage(VLLoggerFlagWarning, QStringLiteral("Failed to set destination %1 (stale: %2)")
                                            .arg(QStringLiteral("The folder %1 does not exist.").arg(destinationPath))
                                            .arg(0));
        access.destinationPath = QDir::cleanPath(fallback);
        access.fellBack = true;
    }
    const QString canonical = QFileInfo(access.destinationPath).canonicalFilePath();
    const QString requested = canonical.isEmpty() ? access.destinationPath : canonical;
    access.requested = requested;

    VLSandboxHelper *sandbox = VLSandboxHelper::sharedSandboxHelper();
    const auto requestAccess = [&] {
        QString grantedFolder;
        if (!sandbox->ensureAccessToFolder(requested, &access.accessError, &grantedFolder, &access.declined))
            return QString();
        return grantedFolder.isEmpty() ? requested : grantedFolder;
    };
    QString granted = requestAccess();

    // Compared with the resolved folder: a destination reached through a
    // link is inside the folder it resolves to.
    const auto covers = [&requested](const QString &scope) {
        return (requested + QLatin1Char('/')).startsWith(scope + QLatin1Char('/'));
    };
    while (!suppressAlert && !granted.isEmpty() && !covers(granted)) {
        VLAlert alert;
        alert.messageText = tr("Folders do not match");
        alert.informativeText = tr("Requested access to %1 but got %2").arg(access.destinationPath, granted);
        alert.buttons = {tr("Use new Destination"), tr("Select different Destination"), tr("Cancel")};
        alert.showsSuppressionButton = true;
        const VLAlertAnswer answer = [&alert] {
            const VLUserPrompt::AnswerWait awaiting(alert.messageText);
            return VLUserPrompt::shared()->alert(alert);
        }();
        if (answer.button == 0) {
            access.suppressionChosen = answer.suppressed;
            break;
        }
        if (answer.button == 1) {
            access.accessError.clear();
            granted = requestAccess();
            continue;
        }
        granted.clear();
        access.accessError.clear();
        break;
    }
    access.granted = granted;
    // The folders as the kernel names them, looked at now that their drives
    // answer: a drive that stops answering later holds calls named so.
    access.realDestination = canonical.isEmpty() ? QFileInfo(access.destinationPath).canonicalFilePath() : canonical;
    access.sourceFolder = sourceFolder;
    if (!sourceFolder.isEmpty())
        access.realSourceFolder = QFileInfo(sourceFolder).canonicalFilePath();
    return access;
}

void VLVideo::lookAtSourceFile(DestinationAccess &access, const QString &sourceFile)
{
    // Bounded: a link to a file on a drive that does not answer is named
    // by the links read by then, and the run is judged by that drive.
    constexpr std::chrono::milliseconds Patience{500};
    access.sourceFile = QDir::cleanPath(sourceFile);
    if (!sourceFile.isEmpty())
        access.realSourceFile = VLHeldDrives::kernelPathWithin(sourceFile, Patience);
}

QString VLVideo::realFolderOf(const QString &folder) const
{
    std::lock_guard lock(m_lock);
    return m_realFolders.value(QDir::cleanPath(folder));
}

QString VLVideo::realSourceFile() const
{
    std::lock_guard lock(m_lock);
    return m_sourceFileLookedAt == QDir::cleanPath(m_fileURL.toLocalFile()) ? m_realSourceFile : QString();
}

bool VLVideo::applyDestinationAccess(const DestinationAccess &access, VLError *error)
{
    if (access.suppressionChosen)
        VLUserDefaults::standardUserDefaults()->setObject(true, kSuppressDifferentSandboxLocationAlertKey);
    if (access.fellBack)
        setDestination(QUrl::fromLocalFile(access.destinationPath));
    const QString &requested = access.requested;
    const QString &granted = access.granted;
    {
        std::lock_guard lock(m_lock);
        m_realFolders.clear();
        if (!access.realDestination.isEmpty())
            m_realFolders.insert(access.destinationPath, access.realDestination);
        if (!access.realSourceFolder.isEmpty())
            m_realFolders.insert(access.sourceFolder, access.realSourceFolder);
        m_sourceFileLookedAt = access.sourceFile;
        m_realSourceFile = access.realSourceFile;
    }
    if (!granted.isEmpty()) {
        {
            std::lock_guard lock(m_lock);
            m_securityScopeURL = QUrl::fromLocalFile(granted);
        }
        if (!(requested + QLatin1Char('/')).startsWith(granted + QLatin1Char('/'))) {
            logMessage(VLLoggerFlagInfo,
                       QStringLiteral("Requested access to %1 but got %2").arg(access.destinationPath, granted));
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
    if (!access.accessError.isEmpty()) {
        const VLError failure(QString::fromLatin1(VLCocoaErrorDomain), access.declined ? VLUserCancelledError : 513,
                              {{QString::fromLatin1(VLLocalizedDescriptionKey), access.accessError},
                               {QString::fromLatin1(VLFilePathErrorKey), requested}});
        reportPreparationFailure(failure);
        vlSetError(error, failure);
    }
    return false;
}

void VLVideo::runProcessing(ProcessingRun &run)
{
    const std::shared_ptr<VLJob> current = job();
    if (!current)
        return;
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
    // A Quit that came since this video was taken from the queue cancelled
    // it if it saw it running; one that saw it still queued left that to here.
    if (current->status() != VLJobStatusQueued || !VLWorkLifecycle::shared().isOpen()) {
        logMessage(VLLoggerFlagInfo, QStringLiteral("Not processing %1: Vidlore is quitting").arg(fileURL().toString()));
        m_checkingOutput = false;
        if (accessing)
            sandbox->stopAccessingSecurityScopedResource(scope);
        VLMainThread::runSync([this] { setStatusFromJob(); });
        return;
    }
    current->start(&startError);
    if (!VLWorkLifecycle::shared().isOpen() && !isUpdatePreset(current->preset()))
        current->cancel();
    const bool finished = current->waitUntilFinished();
    if (run.setAside) {
        // The queue went on without it; the video may run again meanwhile.
        logMessage(VLLoggerFlagInfo, QStringLiteral("The set-aside conversion of %1 ended").arg(fileURL().toString()));
        if (accessing)
            sandbox->stopAccessingSecurityScopedResource(scope);
        return;
    }
    if (trashSources && finished)
        settleSources(current, output);

    VLMainThread::runSync([this, current] {
        if (current->status() == VLJobStatusFailed) {
            setErrorText(failureText(*current));
            // A file left incomplete is told at once, not only in the list.
            if (current->error().userInfo().contains(QLatin1String(VLIncompleteFileErrorKey)))
                VLUserPrompt::shared()->presentNotice(failureText(*current));
        }
        // An output whose source's timing had to be joined is not quite the
        // source: the user is told once, with the finished video.
        if (const QStringList timing = current->timingWarnings(); !timing.isEmpty())
            VLUserPrompt::shared()->presentNotice(
                tr("%1: %2").arg(fileURL().toLocalFile(), timing.join(QLatin1Char('\n'))));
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
    // Refused because the file is no longer what was read: nothing of the
    // run was kept, and the video is read again with the user's edits.
    const VLError failure = current->error();
    if (current->status() == VLJobStatusFailed && failure.userInfo().contains(QLatin1String(VLSourceChangedErrorKey)))
        emit sourceChanged(failure.userInfo().value(QLatin1String(VLSourceChangedErrorKey)).toString(),
                           failure.localizedDescription());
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
        // A source another program changed once it was read (cut short,
        // rewritten) is not the file the output was made from: the output
        // goes and every source stays where it was.
        if (const VLError changed = movie->sourceChangeError(); !changed.isNull()) {
            if (QFileInfo(written.toLocalFile()).isFile() && !QFile::remove(written.toLocalFile()))
                logMessage(VLLoggerFlagWarning, QStringLiteral("Failed to remove %1").arg(written.toLocalFile()));
            failProcessing(tr("%1; it was left where it was, and the output made from it was removed.")
                               .arg(changed.localizedDescription()));
            return;
        }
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
