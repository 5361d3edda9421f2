/*
 * Builds a video from an opened file or a media library track, and keeps the job, the tag records
 * and the output settings that belong to it. Loading creates the job, attaches side files and
 * merges tags, then finishLoading() passes through the metadata queue to the main thread, where
 * rules run, the lookup starts and loaded() is sent. Fields shared between threads are read and
 * written under m_lock, or are exchanged atomically. Setters send their signals after the lock is
 * released, and changes coming from the job are posted to the main thread.
 */
#include "core/video/VLVideo.h"
#include "core/application/VLWorkLifecycle.h"
#include "core/video/VLVideoSupport.h"

#include "VLLogger.h"
#include "VLSandboxHelper.h"
#include "VLUserPrompt.h"
#include "base/files/VLFolderListing.h"
#include "base/files/VLOpenablePath.h"
#include "base/files/VLSupportedTypes.h"
#include "base/platform/VLMainThread.h"
#include "base/platform/VLOperation.h"
#include "base/platform/VLUserDefaults.h"
#include "base/presets/VLPresetsController.h"
#include "core/application/VLApplication.h"
#include "core/video/VLMetaDataEdits.h"
#include "core/video/VLVideoTrackEdits.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/dvd/VLDVDFolder.h>
#include <VLMedia/platform/VLArchive.h>
#include <VLMedia/platform/VLDispatchQueue.h>
#include <VLMedia/platform/VLProgress.h>
#include <VLMedia/platform/VLSideFileReader.h>
#include <VLMedia/reading/VLFileFingerprint.h>
#include <VLMedia/reading/VLOpenedFile.h>
#include <VLMedia/reading/VLSubtitleCueCheck.h>

#include <QCborArray>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sys/types.h>
#include <sys/xattr.h>

#include <algorithm>
#include <climits>

using namespace VLVideoSupport;

namespace {

const QString kVideoDestinationKey = QStringLiteral("VLVideoDestination");
const QString kVideoDeleteSourceKey = QStringLiteral("VLVideoDeleteSource");
const QString kVideoPresetKey = QStringLiteral("VLVideoPreset");
const QString kVideoOptimizeKey = QStringLiteral("VLVideoOptimize");
const QString kVideoAddToITunesKey = QStringLiteral("VLVideoAddToITunes");

// The file-system attributes browsers and file managers write on Linux.
constexpr const char *kWhereFromAttribute = "user.xdg.origin.url";
constexpr const char *kTagsAttribute = "user.xdg.tags";

// An address that is not a local file is taken as path text. Relative paths resolve against the
// working directory and dot segments are folded, so "/a/b/../c.mp4" becomes "/a/c.mp4".
QUrl absoluteFileURL(const QUrl &url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    return QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

// The value of an extended attribute, or nullopt when the file has none.
std::optional<QByteArray> extendedAttribute(const QString &path, const char *name)
{
    const QByteArray encodedPath = QFile::encodeName(path);
    // A call with size 0 asks just for the length; the second call fetches the bytes into a buffer
    // of that length.
    const ssize_t size = getxattr(encodedPath.constData(), name, nullptr, 0);
    if (size < 0)
        return std::nullopt;
    QByteArray value(static_cast<qsizetype>(size), Qt::Uninitialized);
    const ssize_t read = getxattr(encodedPath.constData(), name, value.data(), static_cast<size_t>(size));
    if (read < 0)
        return std::nullopt;
    // The attribute may have shrunk between the two calls, so the buffer is cut to what was really
    // read. If it grew instead, the second call fails and the attribute counts as absent.
    value.truncate(static_cast<qsizetype>(read));
    return value;
}

// VLVideoDestination holds a folder path (as data or text), a file URL, or
// the encoded null value that stands for "beside the source".
QByteArray nullDestinationMarker()
{
    return QCborValue(QCborValue::Null).toCbor();
}

} // namespace

// MARK: - Record

void VLVideo::setListedCheck(ListedCheck check)
{
    listedCheck() = std::move(check);
}

// Starts with empty records, so the getters have an object to hand out before a job exists, and
// then takes the output settings from the user defaults.
VLVideo::VLVideo(Private)
    : m_imageUID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()),
      m_metaData(std::make_shared<VLMetaData>()),
      m_movieMetadata(std::make_shared<VLMetaData>()),
      m_trackMetadata(std::make_shared<VLMetaData>()),
      m_chapters(std::make_shared<VLChapterTrack>()),
      m_metadataQueue(VLDispatchQueue::createSerial(QStringLiteral("org.vidlore.Vidlore.metadata.queue")))
{
    VLUserDefaults *defaults = VLUserDefaults::standardUserDefaults();
    // Set first as the fallback: a stored value of another type, or an empty text, leaves this
    // folder in place.
    m_destination = QUrl::fromLocalFile(VLApplication::defaultDestinationFolder());
    const QVariant stored = defaults->objectForKey(kVideoDestinationKey);
    if (stored.typeId() == QMetaType::QByteArray) {
        const QByteArray data = stored.toByteArray();
        if (data == nullDestinationMarker()) {
            m_destination = QUrl();
        } else {
            // Taken as stored: the folder may be on a drive that does not
            // answer, which must not hold the opening of a video that never
            // goes there. Whether it is still there is settled at the Start.
            m_destination = QUrl::fromLocalFile(QString::fromUtf8(data));
            m_destinationUnchecked = true;
        }
    } else if (stored.typeId() == QMetaType::QUrl && stored.toUrl().isLocalFile()) {
        m_destination = stored.toUrl();
    } else if (stored.typeId() == QMetaType::QString && !stored.toString().isEmpty()) {
        const QString text = stored.toString();
        m_destination = text.startsWith(QLatin1String("file:")) ? QUrl(text) : QUrl::fromLocalFile(text);
    }

    m_moveToTrash = defaults->boolForKey(kVideoDeleteSourceKey);
    m_preset = VLPresetsController::sharedController()->presetWithIdentifier(defaults->stringForKey(kVideoPresetKey));
    // The stored identifier may match no preset the controller has. Passthrough then stands in, so
    // the loading code can rely on a preset being there.
    if (!m_preset)
        m_preset = std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough));
    m_optimize = defaults->boolForKey(kVideoOptimizeKey);
    // Goes through the setter rather than the field, because switching this on also asks for
    // access to the library.
    setAddToiTunes(defaults->boolForKey(kVideoAddToITunesKey));

    connect(this, &VLVideo::metaDataChanged, this, &VLVideo::observeMetaData, Qt::DirectConnection);
    // The signal tells of later replacements; the record made above has to be observed by hand.
    observeMetaData();
    connect(this, &VLVideo::imageTitleChanged, this, &VLVideo::nameOutputAfterTitle, Qt::DirectConnection);
    connect(this, &VLVideo::imageSubtitleChanged, this, &VLVideo::nameOutputAfterTitle, Qt::DirectConnection);
    // A replaced working record is a change of the saved list too.
    connect(this, &VLVideo::metaDataChanged, this, [this] {
        observeRestorableState();
        emit restorableStateChanged();
    }, Qt::DirectConnection);
    observeRestorableState();
}

VLVideo::~VLVideo()
{
    // A Start under way ends with its video: whoever waits on it is told.
    if (m_start)
        m_start->end(VLVideoStart::Ending::Removed);
}

std::shared_ptr<VLVideo> VLVideo::init()
{
    // The object has to be owned by a shared_ptr, because bindJob(), finishLoading() and
    // scheduleProgressChanged() take weak_from_this(), which stays empty without such an owner.
    return std::make_shared<VLVideo>(Private{});
}

QStringList VLVideo::supportedSubtitleExtensions()
{
    return VLSupportedTypes::subtitleExtensions();
}

QStringList VLVideo::supportedChapterExtensions()
{
    return VLSupportedTypes::chapterExtensions();
}

QStringList VLVideo::supportedArtworkExtensions()
{
    return VLSupportedTypes::artworkExtensions();
}

// MARK: - Loading

std::shared_ptr<VLVideo> VLVideo::initWithContentsOfURL(const QUrl &url, VLError *error, VLFolderListing *listing)
{
    const std::shared_ptr<VLMovie> movie = openMovieAtURL(url, error);
    return movie ? initWithMovie(url, movie, listing) : nullptr;
}

std::shared_ptr<VLMovie> VLVideo::openMovieAtURL(const QUrl &url, VLError *error)
{
    logMessage(VLLoggerFlagInfo, QStringLiteral("Open: %1").arg(url.toString()));
    const QUrl fileURL = absoluteFileURL(url);
    // Checked before anything opens the file: a named pipe or a device
    // would hold the opening (and every later one) for good. The name by the
    // bytes it was given: made absolute, it is already decoded.
    if (const QString refusal = VLOpenablePath::refusal(url.isLocalFile() ? url : fileURL); !refusal.isEmpty()) {
        logMessage(VLLoggerFlagWarning, QStringLiteral("Failed to load video at %1: %2").arg(url.toString(), refusal));
        vlSetError(error, VLError(QString::fromLatin1(VLCocoaErrorDomain), 256,
                                  {{QString::fromLatin1(VLLocalizedDescriptionKey), refusal},
                                   {QString::fromLatin1(VLFilePathErrorKey), fileURL.toLocalFile()}}));
        return nullptr;
    }
    // A DVD title set opens as one movie made of its parts; for other files the list is empty and
    // the file stands alone.
    QList<QUrl> urls = VLDVDFolder::titleSetParts(fileURL);
    if (urls.isEmpty())
        urls = {fileURL};
    VLError openError;
    const std::shared_ptr<VLMovie> movie = VLMovie::initWithURLs(urls, &openError);
    if (!movie) {
        logMessage(VLLoggerFlagWarning,
                   QStringLiteral("Failed to load video at %1: %2").arg(url.toString(), openError.description()));
        vlSetError(error, openError);
    }
    return movie;
}

std::shared_ptr<VLVideo> VLVideo::initWithMovie(const QUrl &url, const std::shared_ptr<VLMovie> &movie,
                                                VLFolderListing *listing)
{
    // The order below matters: the job comes before the side files, which attach to it, and the
    // tags are merged before the output is named after the title.
    std::shared_ptr<VLVideo> video = init();
    const QUrl fileURL = absoluteFileURL(url);
    QString fileName = QFileInfo(fileURL.toLocalFile()).fileName();
    // The output name always ends in m4v: "Film.mkv" becomes "Film.m4v", while "Film.M4V" is kept
    // as it is.
    if (pathExtension(fileName).toLower() != QLatin1String("m4v"))
        fileName = deletingPathExtension(fileName) + QStringLiteral(".m4v");
    video->m_fileName = fileName;
    // A title set is known by its first part.
    video->m_fileURL = movie->fileURLs().value(0, fileURL);

    // Held from here until finishLoading() has sent loaded(), so that work waiting for the group
    // does not begin on a half-loaded video.
    video->m_blockingGroup.enter();

    std::shared_ptr<VLPreset> preset = video->m_preset;
    // Matches the default preset to what the movie allows. One that can be updated but not encoded
    // gets the update preset; one that can be encoded but not updated gets passthrough in place of
    // an update preset. Otherwise the preset stands, also for a movie that allows neither.
    if (!movie->isEncodeable() && !isUpdatePreset(preset)) {
        if (movie->isUpdateable())
            preset = std::make_shared<VLPreset>(QString::fromLatin1(VLPresetUpdate));
    } else if (!movie->isUpdateable() && isUpdatePreset(preset) && movie->isEncodeable()) {
        preset = std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough));
    }
    video->makeJob(movie, preset);
    video->loadRelatedSubtitleFiles(listing);
    if (!VLDVDFolder::titleSetParts(video->m_fileURL).isEmpty())
        video->m_fileNameFollowsTitle = true;

    const std::shared_ptr<VLMetaData> fileMetadata = fileTagsOf(*movie);
    // The record is shared, not copied: what readFileSystemMetadata() sets on m_movieMetadata is
    // also in fileMetadata. The merge into the working record therefore has to come after that
    // call.
    video->m_movieMetadata = fileMetadata;
    video->readFileSystemMetadata(QFileInfo(url.isLocalFile() ? url.toLocalFile() : url.toString()).absoluteFilePath());
    video->m_metaData->mergeMetaData(*fileMetadata);
    // The covers are decoded when shown; the first one shows in the grid and
    // the notification at once, so its picture is decoded here, off the main
    // thread.
    (void)video->m_metaData->artwork();
    video->m_use64BitData = video->m_job->use64BitData();
    video->nameOutputAfterTitle();

    video->finishLoading();
    return video;
}

std::shared_ptr<VLVideo> VLVideo::initWithTrack(const std::shared_ptr<VLMediaManagerTrack> &track, VLError *error)
{
    const QUrl location = track ? track->location() : QUrl();
    logMessage(VLLoggerFlagInfo, QStringLiteral("Open Track: %1").arg(location.toString()));
    const QString trackDescription =
        track ? QStringLiteral("%1 %2").arg(track->identifier(), track->persistentID()) : QStringLiteral("(null)");
    if (location.isEmpty()) {
        logMessage(VLLoggerFlagWarning, QStringLiteral("iTunes track has no location: %1").arg(trackDescription));
        return nullptr;
    }

    // Unlike initWithMovie(), this path keeps the file's own name and extension, and hands the job
    // the default preset without matching it to the movie first.
    std::shared_ptr<VLVideo> video = init();
    video->m_track = track;
    video->m_fileURL = absoluteFileURL(location);
    video->m_fileName = QFileInfo(video->m_fileURL.toLocalFile()).fileName();
    video->m_trackMetadata = track->metadata();

    VLError openError;
    const std::shared_ptr<VLMovie> movie = VLMovie::initWithURLs({video->m_fileURL}, &openError);
    if (!movie) {
        logMessage(VLLoggerFlagWarning, QStringLiteral("Failed to load video for track %1 at %2: %3")
                                         .arg(trackDescription, location.toString(), openError.description()));
        vlSetError(error, openError);
        return nullptr;
    }

    video->m_blockingGroup.enter();
    video->makeJob(movie, video->m_preset);
    video->loadRelatedSubtitleFiles();
    video->m_movieMetadata = fileTagsOf(*movie);

    // Both merges write the working record: as metadata actions they run in
    // this order on the main thread, never beside an editor or a rule.
    video->mergeMetadataFromTrack();
    // The queued action holds the video weakly, so waiting in the queue does not keep a released
    // video alive.
    std::weak_ptr<VLVideo> weak = video;
    video->executeMetadataActionWithBlock([weak] {
        if (const auto self = weak.lock())
            self->metaData()->mergeMetaData(*self->movieMetadata());
    });

    video->finishLoading();
    return video;
}

void VLVideo::makeJob(const std::shared_ptr<VLMovie> &movie, const std::shared_ptr<VLPreset> &preset)
{
    // The job is created before the lock is taken, and the fields that depend on it are then
    // replaced together, so no reader sees the new job beside the old chapters.
    std::shared_ptr<VLJob> job = VLJob::initWithMovie(movie, preset);
    {
        std::lock_guard lock(m_lock);
        m_chapters = movie->chapters() ? movie->chapters() : std::make_shared<VLChapterTrack>();
        m_job = job;
        // Read back from the job, whose preset need not be the one passed in.
        m_preset = job->preset();
        // The list describes attachments to the previous job. Kept, it would stop the same files
        // from being attached to the new one.
        m_attachedSubtitleURLs.clear();
    }
    // Stored before the job is bound, so that setStatusFromJob() compares with the job's starting
    // state and does not announce it as a change.
    m_status = job->status();
    bindJob(job);
    observeRestorableState();
}

void VLVideo::bindJob(const std::shared_ptr<VLJob> &job)
{
    // The job changes status and progress on its own threads; observers hear
    // of both on the main thread, where the current value is read again.
    std::weak_ptr<VLVideo> weak = weak_from_this();
    // The direct connection runs this on the thread that changed the status. It does nothing there
    // but post, and the weak reference covers a video released before the main thread gets to it.
    connect(job.get(), &VLJob::statusChanged, this, [weak] {
        VLMainThread::runAsync([weak] {
            if (const auto self = weak.lock())
                self->setStatusFromJob();
        });
    }, Qt::DirectConnection);
    if (const std::shared_ptr<VLProgress> progress = job->progress()) {
        connect(progress.get(), &VLProgress::fractionCompletedChanged, this, [weak] {
            if (const auto self = weak.lock())
                self->scheduleProgressChanged();
        }, Qt::DirectConnection);
    }
}

void VLVideo::setStatusFromJob()
{
    // Uses the video's own status(), not the job's raw one, so a finished job whose output is
    // still being checked counts as processing here.
    const int64_t status = job() ? this->status() : 0;
    if (status != VLJobStatusQueued)
        setQueueWaitingFor(QString());
    // Several posted notices may read the same current value. The exchange lets the first one
    // signal and keeps the rest silent.
    if (m_status.exchange(status) != status) {
        emit statusChanged();
        emit outputURLChanged();
    }
}

void VLVideo::scheduleProgressChanged()
{
    // Merges bursts: if the job reports 50 steps before the main thread gets to run, the first
    // posts a call and the other 49 return here.
    if (m_progressPending.exchange(true))
        return;
    std::weak_ptr<VLVideo> weak = weak_from_this();
    VLMainThread::runAsync([weak] {
        if (const auto self = weak.lock()) {
            // Cleared before the signal, so that progress made while the slots run posts a new
            // call instead of being lost.
            self->m_progressPending = false;
            emit self->progressChanged();
        }
    });
}

void VLVideo::finishLoading()
{
    std::weak_ptr<VLVideo> weak = weak_from_this();
    // Entered outside the queue and left in the posted block whether or not the video still
    // exists, so the count stays balanced when a video is released while loading.
    backgroundWork().enter();
    // Behind the merges already queued, so the rules see the record after
    // them; the main thread's part is posted, not waited for, so that no
    // thread is held per video while the main thread is busy.
    m_metadataQueue->async([weak] {
        VLMainThread::runAsync([weak] {
            if (const std::shared_ptr<VLVideo> self = weak.lock()) {
                self->executeRulesForState(QStringLiteral("VideoLoaded"));
                // The setting is read after the rules have run, so a change they make to it
                // counts.
                if (self->automaticMetaDataLookup() && !s_metadataWorkStopped && VLWorkLifecycle::shared().isOpen()) {
                    // Chapter names and subtitles follow the lookup, whatever it found.
                    std::weak_ptr<VLVideo> weakSelf = self;
                    // The operation takes its own copy of the record.
                    self->updateMetaData(self->metaData(), [weakSelf] {
                        const std::shared_ptr<VLVideo> video = weakSelf.lock();
                        // The lookup can end long after it began. A video that has been released,
                        // or that the check says is no longer listed, gets no further downloads;
                        // with no check installed this second test is skipped.
                        if (!video || (listedCheck() && !listedCheck()(video)))
                            return;
                        video->downloadChapters();
                        video->downloadMissingSubtitles();
                    });
                }
                emit self->loaded();
                // Left after loaded() was sent, so whoever waits on the group finds the slots
                // connected directly on this thread already done.
                self->m_blockingGroup.leave();
            }
            backgroundWork().leave();
        });
    });
}

void VLVideo::readFileSystemMetadata(const QString &path)
{
    const QFileInfo info(path);
    const QDateTime birth = info.birthTime().toUTC();
    // Not every file system records a birth time; without one the record keeps the creation date
    // it had.
    if (birth.isValid())
        m_movieMetadata->setCreationDate(birth);
    if (const auto whereFrom = extendedAttribute(path, kWhereFromAttribute))
        m_movieMetadata->setWhereFrom(QString::fromUtf8(*whereFrom));
    if (const auto tags = extendedAttribute(m_fileURL.toLocalFile(), kTagsAttribute)) {
        QStringList names;
        // The attribute is one comma-separated text. Blank pieces are dropped and the rest
        // trimmed, so "holiday, ,beach " gives "holiday" and "beach".
        for (const QString &tag : QString::fromUtf8(*tags).split(QLatin1Char(','))) {
            if (!tag.trimmed().isEmpty())
                names.append(tag.trimmed());
        }
        m_movieMetadata->setTags(names);
    }
}

// MARK: - Side files

void VLVideo::loadRelatedSubtitleFiles(VLFolderListing *listing)
{
    // Two passes: first the exact base name with each subtitle extension, then the folder's other
    // names that begin with the base path. A file met by both is attached once, because
    // attachSubtitleFile() drops repeats.
    const QString path = fileURL().toLocalFile();
    if (path.isEmpty() || !job())
        return;
    const QFileInfo videoInfo(path);
    const QString basePath = deletingPathExtension(path);
    const QString videoExtension = pathExtension(videoInfo.fileName());
    const QStringList extensions = supportedSubtitleExtensions();

    const QString folder = videoInfo.absolutePath();
    const QStringList names = listing ? listing->namesWithExtensions(folder, extensions)
                                      : VLFolderListing::listNamesWithExtensions(folder, extensions);
    const QDir folderDir(folder);
    const QString baseName = deletingPathExtension(videoInfo.fileName());
    for (const QString &extension : extensions) {
        // The request's listing holds every name with these extensions but
        // hidden ones: one it lacks is not looked up (a folder of many videos
        // and no subtitles costs no file information per video).
        const QString name = baseName + QLatin1Char('.') + extension;
        // The binary search relies on the listing being sorted in the same order QString compares
        // by.
        if (listing && !name.startsWith(QLatin1Char('.')) && !std::binary_search(names.cbegin(), names.cend(), name))
            continue;
        const QString candidate = basePath + QLatin1Char('.') + extension;
        if (QFileInfo(candidate).isFile())
            attachSubtitleFile(QUrl::fromLocalFile(candidate));
    }

    // Movie.en.srt and Movie 2.srt begin with the video's base path too.
    for (const QString &name : names) {
        const QString entryPath = folderDir.filePath(name);
        if (!entryPath.startsWith(basePath))
            continue;
        // Keeps out the video itself and files of its own type beside it, whatever the case of
        // their extension, should that extension also be a subtitle one.
        if (pathExtension(name).compare(videoExtension, Qt::CaseInsensitive) == 0 ||
            !VLSupportedTypes::hasExtension(name, extensions))
            continue;
        // Only a regular file is a subtitle file: a FIFO or a link to a
        // device beside the video is never opened for reading.
        QString problem;
        if (!VLSideFileReader::isReadable(entryPath, VLSubtitleCueCheck::LineCountingLimit, &problem)) {
            logMessage(VLLoggerFlagWarning, QStringLiteral("Failed loading %1: %2")
                                             .arg(QUrl::fromLocalFile(entryPath).toString(), problem));
            continue;
        }
        attachSubtitleFile(QUrl::fromLocalFile(entryPath));
    }
}

// Expects a job to be there; loadRelatedSubtitleFiles() has checked for one before it calls this.
void VLVideo::attachSubtitleFile(const QUrl &url)
{
    const std::shared_ptr<VLJob> current = job();
    {
        std::lock_guard lock(m_lock);
        if (m_attachedSubtitleURLs.contains(url))
            return;
    }
    // The job is asked as well, since a file may have been attached to it without passing through
    // this method. The lock is not held during these calls into the job.
    for (const auto &movie : current->attachedMovies()) {
        if (movie && movie->fileURL() == url)
            return;
    }
    current->attachSubtitleTracksWithURLs({url});
    std::lock_guard lock(m_lock);
    // Noted whatever came of the attaching, so the second pass over the folder does not try the
    // same file again.
    m_attachedSubtitleURLs.append(url);
}

// MARK: - Properties

int64_t VLVideo::status() const
{
    const std::shared_ptr<VLJob> current = job();
    if (!current)
        return m_status.load();
    // A job's Finished is not yet the video's. A failed output check turns it into Failed, and a
    // check still under way into Processing; the failure is tested first and wins when both flags
    // are set. Without a job the last stored status is the answer.
    const int64_t status = current->status();
    if (status == VLJobStatusFinished && m_outputFailed)
        return VLJobStatusFailed;
    if (status == VLJobStatusFinished && m_checkingOutput)
        return VLJobStatusProcessing;
    return status;
}

double VLVideo::progress() const
{
    const std::shared_ptr<VLJob> current = job();
    const std::shared_ptr<VLProgress> progress = current ? current->progress() : nullptr;
    return progress ? progress->fractionCompleted() : 0.0;
}

std::shared_ptr<VLJob> VLVideo::job() const
{
    return locked(m_job);
}

std::shared_ptr<VLMediaManagerTrack> VLVideo::track() const
{
    return locked(m_track);
}

std::shared_ptr<VLMetaData> VLVideo::metaData() const
{
    return locked(m_metaData);
}

std::shared_ptr<VLMetaData> VLVideo::movieMetadata() const
{
    return locked(m_movieMetadata);
}

std::shared_ptr<VLMetaData> VLVideo::trackMetadata() const
{
    return locked(m_trackMetadata);
}

std::shared_ptr<VLChapterTrack> VLVideo::chapters() const
{
    return locked(m_chapters);
}

std::shared_ptr<VLPreset> VLVideo::preset() const
{
    return locked(m_preset);
}

QString VLVideo::presetIdentifier() const
{
    const std::shared_ptr<VLPreset> current = preset();
    return current ? current->identifier() : QString();
}

bool VLVideo::setPresetWithIdentifier(const QString &identifier)
{
    // An unknown identifier answers false and leaves the current preset alone.
    const std::shared_ptr<VLPreset> found = VLPresetsController::sharedController()->presetWithIdentifier(identifier);
    if (!found)
        return false;
    applyPreset(found);
    return true;
}

void VLVideo::applyPreset(const std::shared_ptr<VLPreset> &newPreset)
{
    if (!newPreset)
        return;
    // Waits for the main thread, so the preset is in place on return and the captured reference to
    // the argument stays valid.
    VLMainThread::runSync([this, &newPreset] {
        const std::shared_ptr<VLJob> current = job();
        std::shared_ptr<VLPreset> applied = newPreset;
        if (current) {
            current->applyPreset(newPreset);
            // The job may settle on another preset object than the one given, so its answer is
            // what the video keeps.
            applied = current->preset();
        }
        {
            std::lock_guard lock(m_lock);
            m_preset = applied;
        }
        emit presetChanged();
        emit outputURLChanged();
    });
}

QUrl VLVideo::fileURL() const
{
    return locked(m_fileURL);
}

QUrl VLVideo::securityScopeURL() const
{
    return locked(m_securityScopeURL);
}

QUrl VLVideo::destination() const
{
    return locked(m_destination);
}

void VLVideo::setDestination(const QUrl &folder)
{
    {
        std::lock_guard lock(m_lock);
        // Cleared even when the folder is the same one: a folder set through here no longer counts
        // as an unchecked stored value.
        m_destinationUnchecked = false;
        if (m_destination == folder)
            return;
        m_destination = folder;
    }
    // Sent after the lock is released, so a slot may call the setters here, which take the same
    // lock.
    emit destinationChanged();
    emit outputURLChanged();
}

QString VLVideo::fileName() const
{
    return locked(m_fileName);
}

QString VLVideo::cleanFileName(const QString &name)
{
    QString cleaned = name;
    // Separators go before the leading dots, because removing them can expose new ones: "/.film"
    // turns into ".film" and then "film". Likewise "../a:b" ends as "ab". A name of dots alone
    // comes back empty.
    cleaned.remove(QLatin1Char(':')).remove(QLatin1Char('/'));
    qsizetype dots = 0;
    while (dots < cleaned.size() && cleaned.at(dots) == QLatin1Char('.'))
        ++dots;
    return cleaned.mid(dots);
}

void VLVideo::setFileName(const QString &name)
{
    const QString cleaned = cleanFileName(name);
    {
        std::lock_guard lock(m_lock);
        // Cleared before the comparison, so setting even the name already in use ends the renaming
        // after the title.
        m_fileNameFollowsTitle = false;
        if (m_fileName == cleaned)
            return;
        m_fileName = cleaned;
    }
    emit fileNameChanged();
    emit outputURLChanged();
}

QString VLVideo::titleFileName() const
{
    QString title = imageTitle().trimmed();
    if (title.isEmpty())
        return QString();
    const std::shared_ptr<VLMetaData> record = metaData();
    // The episodes of a disc differ only in what the window shows below the show.
    if (record->videoKind() == VLVideoKindTVShow && !record->show().isEmpty()) {
        // An episode of "Harbour" whose subtitle is "Episode 2" gives "Harbour - Episode 2";
        // without a subtitle the title stands alone.
        if (const QString episode = imageSubtitle(); !episode.isEmpty())
            title += QStringLiteral(" - ") + episode;
    }
    return cleanFileName(title);
}

void VLVideo::nameOutputAfterTitle()
{
    // A quick way out without the lock for videos whose name does not follow the title.
    if (!m_fileNameFollowsTitle)
        return;
    const std::shared_ptr<VLJob> current = job();
    // Once the job has left its New state the output keeps its name, even if the title changes
    // afterwards.
    if (current && current->status() != VLJobStatusNew)
        return;
    const QString base = titleFileName();
    if (base.isEmpty())
        return;
    {
        std::lock_guard lock(m_lock);
        const QString name = base + QStringLiteral(".m4v");
        // The flag is tested again under the lock, since setFileName() may have run on another
        // thread since the first test; the user's name must not be overwritten.
        if (!m_fileNameFollowsTitle || m_fileName == name)
            return;
        m_fileName = name;
    }
    emit fileNameChanged();
    emit outputURLChanged();
}

void VLVideo::setOptimize(bool value)
{
    // Storing and comparing are one atomic step, so when two threads set the same new value the
    // signal goes out once. The setters below work the same way.
    if (m_optimize.exchange(value) != value)
        emit optimizeChanged();
}

void VLVideo::setMoveToTrash(bool value)
{
    if (m_moveToTrash.exchange(value) != value)
        emit moveToTrashChanged();
}

void VLVideo::setAddToiTunes(bool value)
{
    // Asked each time the value is true, also when it already was, and before the new value is
    // stored or announced.
    if (value)
        VLSandboxHelper::sharedSandboxHelper()->askForITunesAccessIfNecessary();
    if (m_addToiTunes.exchange(value) != value)
        emit addToiTunesChanged();
}

void VLVideo::setUse64BitData(bool value)
{
    if (m_use64BitData.exchange(value) != value)
        emit use64BitDataChanged();
}

void VLVideo::setAutostart(bool value)
{
    // Drained but not yet told: the end on its way is not this change's.
    if (value && !m_isEditable && m_blockingGroup.count() == 0)
        m_autostartAfterWorkEnded = true;
    // Stored after the mark above, so a thread that sees autostart switched on finds the mark
    // already set.
    if (m_autostart.exchange(value) != value)
        emit autostartChanged();
}

void VLVideo::setAutomaticMetaDataLookup(bool value)
{
    if (m_automaticMetaDataLookup.exchange(value) != value)
        emit automaticMetaDataLookupChanged();
}

QStringList VLVideo::wantedSubtitleLanguages() const
{
    return locked(m_wantedSubtitleLanguages);
}

void VLVideo::setWantedSubtitleLanguages(const QStringList &languages)
{
    // Replaces the list without a signal, unlike the setters above, so a caller that shows it has
    // to read it again.
    std::lock_guard lock(m_lock);
    m_wantedSubtitleLanguages = languages;
}
