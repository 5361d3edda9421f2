#include "core/controller/VLVideoController.h"
#include "core/controller/VLVideoControllerPrivate.h"
#include "core/controller/VLTemporaryOutputCleanup.h"

#include "base/files/VLFolderListing.h"
#include "base/files/VLOpenablePath.h"
#include "base/files/VLSupportedTypes.h"
#include "base/platform/VLMainThread.h"
#include "base/platform/VLOperation.h"
#include "core/video/VLVideo.h"

#include "VLLogger.h"
#include "VLSandboxHelper.h"
#include "VLUserPrompt.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaManagerApplication.h>
#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/metadata/VLMetaDataPropertyList.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/platform/VLArchive.h>
#include <VLMedia/platform/VLDispatchQueue.h>
#include <VLMedia/dvd/VLDVDFolder.h>
#include <VLMedia/files/VLFileName.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include <dirent.h>

using VLVideoControllerDetail::jobStatus;
using VLVideoControllerDetail::logWarning;

namespace {

// The names in `folder` that are not UTF-8, by their bytes: the folder's
// listing leaves them out, and no path made of them could be opened.
QList<QByteArray> namesNotInUTF8(const QString &folder)
{
    QList<QByteArray> names;
    DIR *listing = ::opendir(QFile::encodeName(folder).constData());
    if (!listing)
        return names;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (QFile::encodeName(QFile::decodeName(name)) != name)
            names.append(name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// MARK: opening

QList<QUrl> VLVideoController::supportedURLsFromArray(const QList<QUrl> &urls, QList<QPair<QUrl, QString>> *failures)
{
    return supportedURLs(urls, true, failures);
}

QList<QUrl> VLVideoController::supportedURLs(const QList<QUrl> &urls, bool given, QList<QPair<QUrl, QString>> *failures)
{
    QList<QUrl> result;
    QList<QUrl> files;
    for (const QUrl &url : urls) {
        // A file: URI by its bytes: one that names no file the program can
        // carry is refused, never taken for another file.
        const std::optional<QString> carried = VLFileName::pathFromURL(url);
        if (!carried && url.isLocalFile() && !url.path().isEmpty()) {
            if (given && failures)
                failures->append({url, VLOpenablePath::uncarriedNameReason()});
            continue;
        }
        const QString path = carried.value_or(QString());
        const QFileInfo info(path);
        if (path.isEmpty() || !info.exists()) {
            if (given && failures && !path.isEmpty())
                failures->append({url, tr("it is no longer there.")});
            continue;
        }
        if (!info.isDir()) {
            // Named pipes, sockets and devices are never opened.
            if (info.isFile())
                files.append(url);
            continue;
        }
        // Links to folders found inside folders are not followed: a link to
        // a parent would never end.
        if (!given && info.isSymLink())
            continue;
        const QDir folder(path);
        const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        const qsizetype found = result.size();
        const qsizetype told = failures ? failures->size() : 0;
        if (info.suffix().compare(QLatin1String("eyetv"), Qt::CaseInsensitive) == 0) {
            // A recording package: its MPEG files are the recording.
            for (const QString &name : folder.entryList(all, QDir::Name)) {
                if (name.endsWith(QLatin1String(".mpg"), Qt::CaseInsensitive))
                    result.append(QUrl::fromLocalFile(folder.filePath(name)));
            }
        } else if (VLDVDFolder::isDiscFolder(path)) {
            // The first part of each title set; the video gathers the others.
            const QList<QUrl> titleSets = VLDVDFolder::titleSets(path);
            if (titleSets.isEmpty() && failures)
                failures->append({url, folder.isReadable() ? tr("the DVD folder holds no title.")
                                                           : tr("the DVD folder cannot be read.")});
            result.append(titleSets);
        } else {
            QList<QUrl> entries;
            for (const QString &name : folder.entryList(all, QDir::Name))
                entries.append(QUrl::fromLocalFile(folder.filePath(name)));
            if (failures) {
                for (const QByteArray &name : namesNotInUTF8(path)) {
                    const QByteArray bytes = QFile::encodeName(path) + '/' + name;
                    failures->append({QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/")),
                                      VLOpenablePath::uncarriedNameReason()});
                }
            }
            result.append(supportedURLs(entries, false, failures));
        }
        // A folder the user named is never passed over without a word either
        // (unless what it holds was told already).
        if (given && failures && result.size() == found && failures->size() == told)
            failures->append({url, folder.isReadable() ? tr("the folder holds no videos.")
                                                       : tr("the folder cannot be read.")});
    }
    for (const QUrl &url : std::as_const(files)) {
        const QString path = url.toLocalFile();
        if (VLSupportedTypes::isSupportedFile(path)) {
            result.append(url);
            continue;
        }
        // A file the user named is never left out without a word; the files
        // of a folder that are no videos are. Rule files given to the program
        // are imported, not opened.
        if (!given || !failures || QFileInfo(path).suffix().compare(QLatin1String("rule"), Qt::CaseInsensitive) == 0)
            continue;
        // The type of an empty file cannot be told from its bytes.
        failures->append({url, QFileInfo(path).size() == 0 ? tr("the file is empty.") : tr("it is not a video file.")});
    }
    if (given) {
        // A file named twice in one request (itself and in its folder, say)
        // is opened once.
        QSet<QString> seen;
        result.removeIf([&seen](const QUrl &url) {
            const QString path = QDir::cleanPath(url.toLocalFile());
            if (seen.contains(path))
                return true;
            seen.insert(path);
            return false;
        });
    }
    return result;
}

std::shared_ptr<VLFailureReport> VLVideoController::makeOpenFailures(bool askedByTheUser)
{
    return std::shared_ptr<VLFailureReport>(
        new VLFailureReport(tr("\u201c%1\u201d could not be opened: %2"), tr("These files could not be opened:")),
        [askedByTheUser](VLFailureReport *failures) {
            const QString message = failures->takeMessage();
            delete failures;
            if (message.isEmpty())
                return;
            VLMainThread::runAsync([message, askedByTheUser] {
                if (askedByTheUser)
                    VLUserPrompt::shared()->presentError(message);
                else
                    VLUserPrompt::shared()->presentNotice(message);
            });
        });
}

void VLVideoController::addOpenFailure(VLFailureReport &failures, const QUrl &url, const QString &reason)
{
    // A name the program cannot carry is shown by its bytes, never as the
    // other file's name it would decode to.
    failures.add(QDir::toNativeSeparators(VLOpenablePath::shownName(url)), reason);
}

void VLVideoController::addLateOpenFailure(const QPointer<VLVideoController> &controller,
                                           const std::weak_ptr<VLFailureReport> &failures, const QUrl &url,
                                           const QString &reason)
{
    if (const std::shared_ptr<VLFailureReport> gathering = failures.lock()) {
        addOpenFailure(*gathering, url, reason);
        return;
    }
    VLMainThread::runAsync([controller, url, reason] {
        if (controller && !controller->isOpeningStopped())
            addOpenFailure(*makeOpenFailures(), url, reason);
    });
}

std::shared_ptr<VLVideo> VLVideoController::openVideoWithURL(const QUrl &url, VLError *error)
{
    return openVideoWithURL(url, EndIndex, error);
}

std::shared_ptr<VLVideo> VLVideoController::openVideoWithURL(const QUrl &url, int index, VLError *error,
                                                             std::shared_ptr<VLFailureReport> failures)
{
    const auto quitting = [&] {
        const QString message = QStringLiteral("Vidlore is quitting; %1 was not opened.").arg(url.toLocalFile());
        VLLogInfo(message);
        vlSetError(error, VLError(QString::fromLatin1(VLCocoaErrorDomain), VLUserCancelledError,
                                  {{QString::fromLatin1(VLLocalizedDescriptionKey), message}}));
    };
    // Quitting: a video made now would outlive the program's objects.
    if (!beginOpening()) {
        quitting();
        return nullptr;
    }
    if (!failures)
        failures = makeOpenFailures();
    waitForWorkBeforeOpening();
    // The opening may outlive this call (set aside, then the program quits):
    // it owns what it fills.
    struct Opened {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::shared_ptr<VLVideo> video;
        VLError failure;
    };
    const auto opened = std::make_shared<Opened>();
    const auto open = [url, opened] {
        VLError failure;
        VLTemporaryOutputCleanup::meetFolderOf(url.toLocalFile());
        std::shared_ptr<VLVideo> video = VLVideo::initWithContentsOfURL(url, &failure);
        std::lock_guard lock(opened->mutex);
        opened->video = std::move(video);
        opened->failure = failure;
        opened->done = true;
        opened->ended.notify_all();
    };
    std::weak_ptr<VLFailureReport> setAsideFailures;
    if (VLMainThread::isMainThread()) {
        // Meant for background threads: waiting here for the lane, whose
        // openings may enter the main thread, would never end.
        open();
    } else {
        VLOpeningLane::Outcome outcome = d->openingLane.run(url.toLocalFile(), open, true);
        if (outcome == VLOpeningLane::Outcome::SetAside) {
            // The request's other files are told without waiting for this
            // drive; this one is waited for until it answers or the quit.
            setAsideFailures = failures;
            failures.reset();
            std::unique_lock lock(opened->mutex);
            while (!opened->done && !isOpeningStopped())
                opened->ended.wait_for(lock, std::chrono::milliseconds(200));
            outcome = opened->done ? VLOpeningLane::Outcome::Finished : VLOpeningLane::Outcome::Stopped;
        }
        if (outcome != VLOpeningLane::Outcome::Finished) {
            quitting();
            endOpening();
            return nullptr;
        }
    }
    std::unique_lock lock(opened->mutex);
    const std::shared_ptr<VLVideo> video = opened->video;
    const VLError failure = opened->failure;
    lock.unlock();
    if (!video) {
        if (failure) {
            if (failures)
                addOpenFailure(*failures, url, failure.localizedDescription());
            else
                addLateOpenFailure(this, setAsideFailures, url, failure.localizedDescription());
        }
        vlSetError(error, failure);
        endOpening();
        return nullptr;
    }
    addVideo(video, index);
    emit videoLoaded(video);
    endOpening();
    return video;
}

int VLVideoController::openVideosWithURLs(const QList<QUrl> &urls, int insertionIndex,
                                          std::function<void(int taken)> answered,
                                          std::shared_ptr<VLFailureReport> failures)
{
    if (!failures)
        failures = makeOpenFailures();
    if (urls.isEmpty() || !runRequest([this, urls, insertionIndex, failures]() mutable {
            openRequestedURLs(urls, insertionIndex, failures);
            // Told once the request has ended, not when its block goes.
            failures.reset();
        })) {
        if (!urls.isEmpty())
            VLLogInfo(QStringLiteral("Vidlore is quitting; %1 item(s) were not opened.").arg(urls.size()));
        if (answered)
            VLMainThread::runAsync([answered] { answered(0); });
        return 0;
    }
    if (answered)
        countOpenable(urls, std::move(answered));
    return int(urls.size());
}

void VLVideoController::countOpenable(const QList<QUrl> &urls, std::function<void(int taken)> answered,
                                      std::chrono::milliseconds patience)
{
    // Answered once, by the look or by the timer, whichever comes first; both
    // answer on the main thread. The look may go on alone on a drive that
    // does not answer.
    struct Answer {
        std::function<void(int taken)> answered;
        void give(int taken)
        {
            if (const std::function<void(int)> once = std::exchange(answered, nullptr))
                once(taken);
        }
    };
    const auto answer = std::make_shared<Answer>(Answer{std::move(answered)});
    VLDispatchQueue::global()->async([answer, urls] {
        int taken = 0;
        for (const QUrl &url : urls)
            taken += VLOpenablePath::refusal(url).isEmpty() ? 1 : 0;
        VLMainThread::runAsync([answer, taken] { answer->give(taken); });
    });
    const int count = int(urls.size());
    if (QCoreApplication::instance())
        QTimer::singleShot(patience, QCoreApplication::instance(), [answer, count] { answer->give(count); });
}

void VLVideoController::openRequestedURLs(const QList<QUrl> &urls, int insertionIndex,
                                          const std::shared_ptr<VLFailureReport> &failures)
{
    // Each item is looked at (and a folder walked) in the lane on its own,
    // then its videos open, before the next item is looked at: an item on a
    // drive that does not answer is set aside and named in the request's
    // message, and holds none of the others. Set aside, the look goes on
    // alone and opens what it found once the drive answers; what it refuses
    // then is told on its own.
    int index = insertionIndex;
    const auto listing = std::make_shared<VLFolderListing>();
    // A file named twice in one request (itself and in its folder, say) is
    // opened once.
    QSet<QString> seen;
    for (const QUrl &url : urls) {
        if (isOpeningStopped())
            break;
        const std::optional<QList<QUrl>> found = lookAtRequestedURL(url, index, failures);
        if (!found)
            continue;
        for (const QUrl &video : *found) {
            if (isOpeningStopped())
                break;
            const QString path = QDir::cleanPath(video.toLocalFile());
            if (seen.contains(path))
                continue;
            seen.insert(path);
            openVideoInBackground(video, index, listing, failures);
            if (index != EndIndex)
                ++index;
        }
    }
    // The request ends once its videos are made and listed.
    d->videoQueue->sync([] {});
    VLMainThread::runSync([] {});
}

std::optional<QList<QUrl>> VLVideoController::lookAtRequestedURL(const QUrl &url, int insertionIndex,
                                                                 const std::shared_ptr<VLFailureReport> &failures)
{
    struct Found {
        std::mutex mutex;
        bool done = false;
        bool late = false;
        QList<QUrl> urls;
        QList<QPair<QUrl, QString>> failures;
    };
    const auto found = std::make_shared<Found>();
    const QPointer<VLVideoController> controller(this);
    const std::weak_ptr<VLFailureReport> request = failures;
    const VLOpeningLane::Outcome outcome = d->openingLane.run(
        url.toLocalFile(),
        [found, url, controller, request, insertionIndex] {
            // A missing item or one that is no file or folder, else what the
            // walk leaves out.
            QList<QPair<QUrl, QString>> refused;
            QList<QUrl> supported;
            const std::optional<QString> uncarried = VLOpenablePath::uncarriedNameReason(url);
            const QString refusal = uncarried ? *uncarried : VLOpenablePath::refusal(url);
            if (refusal.isEmpty())
                supported = supportedURLsFromArray({url}, &refused);
            else
                refused.append({url, refusal});
            std::lock_guard lock(found->mutex);
            found->done = true;
            if (!found->late) {
                found->urls = supported;
                found->failures = refused;
                return;
            }
            for (const auto &[refusedURL, reason] : std::as_const(refused))
                addLateOpenFailure(controller, request, refusedURL, reason);
            VLMainThread::runAsync([controller, request, supported, insertionIndex] {
                if (!controller || controller->isOpeningStopped() || supported.isEmpty())
                    return;
                const std::shared_ptr<VLFailureReport> gathering = request.lock();
                controller->openFoundURLs(supported, insertionIndex, gathering ? gathering : makeOpenFailures());
            });
        },
        true);
    std::lock_guard lock(found->mutex);
    if (!found->done) {
        found->late = true;
        if (outcome == VLOpeningLane::Outcome::SetAside) {
            logWarning(QStringLiteral("%1 does not answer; what it holds opens once it answers").arg(url.toLocalFile()));
            addOpenFailure(*failures, url, notAnsweringReason());
        }
        return std::nullopt;
    }
    for (const auto &[refusedURL, reason] : std::as_const(found->failures))
        addOpenFailure(*failures, refusedURL, reason);
    return found->urls;
}

QString VLVideoController::notAnsweringReason()
{
    return tr("its drive does not answer; it opens once the drive answers.");
}

void VLVideoController::openFoundURLs(const QList<QUrl> &found, int insertionIndex,
                                      const std::shared_ptr<VLFailureReport> &failures)
{
    runRequest([this, found, insertionIndex, request = failures]() mutable {
        openFound(found, insertionIndex, request);
        request.reset();
    });
}

void VLVideoController::openFound(const QList<QUrl> &found, int insertionIndex,
                                  const std::shared_ptr<VLFailureReport> &failures)
{
    int index = insertionIndex;
    // Serves the side-file search of the request's videos; used on the
    // video queue only.
    const auto listing = std::make_shared<VLFolderListing>();
    for (const QUrl &url : found) {
        if (isOpeningStopped())
            break;
        openVideoInBackground(url, index, listing, failures);
        if (index != EndIndex)
            ++index;
    }
    // The request ends once its videos are made and listed.
    d->videoQueue->sync([] {});
    VLMainThread::runSync([] {});
}

void VLVideoController::openVideoInBackground(const QUrl &url, int index, const std::shared_ptr<VLFolderListing> &listing,
                                              const std::shared_ptr<VLFailureReport> &failures)
{
    // The movie opens in the lane, one file at a time; the video around it
    // is made on the video queue meanwhile, and listed on the main thread,
    // both in opening order and without waiting. An opening set aside goes
    // on alone and lists its video (or tells its failure) when it ends,
    // unless the program is quitting or the controller gone by then.
    struct Handoff {
        std::mutex mutex;
        bool opened = false; // the movie (or the failure) is here
        bool late = false;   // the request went on: the opening lists itself
        std::shared_ptr<VLMovie> movie;
        VLError failure;
    };
    const auto handoff = std::make_shared<Handoff>();
    const QPointer<VLVideoController> controller(this);
    const std::shared_ptr<VLDispatchQueue> videoQueue = d->videoQueue;
    const auto list = [controller, videoQueue, url, index, listing](const std::shared_ptr<VLMovie> &movie) {
        videoQueue->async([controller, url, movie, index, listing] {
            const std::shared_ptr<VLVideo> video = VLVideo::initWithMovie(url, movie, listing.get());
            VLMainThread::runAsync([controller, video, index] {
                if (!controller || controller->isOpeningStopped())
                    return;
                controller->insertVideo(video, index);
                emit controller->videoLoaded(video);
            });
        });
    };
    d->openingLane.run(
        url.toLocalFile(),
        [handoff, controller, url, list, request = std::weak_ptr<VLFailureReport>(failures)] {
            VLError failure;
            VLTemporaryOutputCleanup::meetFolderOf(url.toLocalFile());
            const std::shared_ptr<VLMovie> movie = VLVideo::openMovieAtURL(url, &failure);
            std::lock_guard lock(handoff->mutex);
            if (!handoff->late) {
                handoff->opened = true;
                handoff->movie = movie;
                handoff->failure = failure;
            } else if (movie) {
                list(movie);
            } else if (failure) {
                addLateOpenFailure(controller, request, url, failure.localizedDescription());
            }
        },
        true);
    std::lock_guard lock(handoff->mutex);
    if (!handoff->opened) {
        handoff->late = true;
        addOpenFailure(*failures, url, notAnsweringReason());
        return;
    }
    if (handoff->movie)
        list(handoff->movie);
    else if (handoff->failure)
        addOpenFailure(*failures, url, handoff->failure.localizedDescription());
}

std::shared_ptr<VLVideo> VLVideoController::openVideoWithApp(const QString &bundleIdentifier,
                                                             const QString &persistentID, int index)
{
    std::shared_ptr<VLVideo> video;
    {
        // Library look-ups are serialised by the application lock; it is let
        // go before the main thread is entered, which may take it itself.
        std::lock_guard<std::recursive_mutex> locker(VLMedia::codecOpenLock());
        const auto application = VLMediaManagerApplication::applicationWithBundleIdentifier(bundleIdentifier);
        if (!application)
            return nullptr;
        const auto track = application->trackWithPersistentID(persistentID);
        if (!track || track->location().isEmpty()) {
            logWarning(QStringLiteral("Track with persistent ID %1 not found in %2").arg(persistentID, bundleIdentifier));
            return nullptr;
        }
        VLError error;
        video = VLVideo::initWithTrack(track, &error);
        if (!video)
            return nullptr;
    }
    video->applyPreset(std::make_shared<VLPreset>(QString::fromLatin1(VLPresetUpdate)));
    addVideo(video, index);
    emit videoLoaded(video);
    return video;
}

bool VLVideoController::openVideosFromMimeData(const QMimeData *mimeData, int insertionIndex)
{
    if (!mimeData)
        return false;
    static const QString iTunesType = QStringLiteral("com.apple.itunes.metadata");
    static const QString musicType = QStringLiteral("com.apple.music.metadata");
    static const QString tvType = QStringLiteral("com.apple.tv.metadata");
    const QStringList formats = mimeData->formats();
    QString libraryType;
    for (const QString &type : {iTunesType, musicType, tvType}) {
        if (formats.contains(type)) {
            libraryType = type;
            break;
        }
    }
    if (libraryType.isEmpty()) {
        QList<QUrl> urls;
        for (const QUrl &url : mimeData->urls()) {
            if (url.isLocalFile())
                urls.append(url);
        }
        if (urls.isEmpty())
            return false;
        openVideosWithURLs(urls, insertionIndex);
        return true;
    }

    // Music and TV items both live in the TV application's library.
    const QString application = libraryType == iTunesType ? kIdentifierITunes : kIdentifierTV;
    const QVariantMap list = VLMetaDataPropertyList::parse(mimeData->data(libraryType)).value_or(QVariant()).toMap();
    if (!list.contains(QStringLiteral("Music Folder"))) {
        logWarning(QStringLiteral("Failed to get Music Folder from Pasteboard: %1").arg(describe(list)));
        return false;
    }
    const QUrl libraryURL(list.value(QStringLiteral("Music Folder")).toString());
    if (!libraryURL.isValid() || !libraryURL.isLocalFile()) {
        logWarning(QStringLiteral("Failed to get iTunes Library from Pasteboard: %1").arg(describe(list)));
        return false;
    }
    QString accessError;
    QString granted;
    VLSandboxHelper *sandbox = VLSandboxHelper::sharedSandboxHelper();
    if (!sandbox->ensureAccessToFolder(libraryURL.toLocalFile(), &accessError, &granted) || granted.isEmpty()) {
        if (!accessError.isEmpty())
            logWarning(QStringLiteral("Failed accessing iTunes Library: %1").arg(accessError));
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> locker(d->processLock);
        if (d->libraryFolderInAccess != granted) {
            if (!d->libraryFolderInAccess.isEmpty())
                sandbox->stopAccessingSecurityScopedResource(d->libraryFolderInAccess);
            d->libraryFolderInAccess.clear();
            QString startError;
            if (sandbox->startAccessingSecurityScopedResource(granted, &startError))
                d->libraryFolderInAccess = granted;
            else
                logWarning(QStringLiteral("Failed accessing iTunes Library at %1: %2").arg(granted, startError));
        }
    }

    const QVariant tracks = list.value(QStringLiteral("Tracks"));
    if (tracks.typeId() != QMetaType::QVariantMap)
        return false;
    QStringList persistentIDs;
    for (const QVariant &value : tracks.toMap()) {
        const QVariantMap track = value.toMap();
        if (track.value(QStringLiteral("Has Video")).toBool()
            && track.value(QStringLiteral("Track Type")).toString() == QLatin1String("File"))
            persistentIDs.append(track.value(QStringLiteral("Persistent ID")).toString());
    }
    if (persistentIDs.isEmpty())
        return false;
    // One request opens them in order, so their positions follow each other.
    return runRequest([this, application, persistentIDs, insertionIndex] {
        int index = insertionIndex;
        for (const QString &persistentID : persistentIDs) {
            if (isOpeningStopped())
                break;
            openVideoWithApp(application, persistentID, index);
            if (index != EndIndex)
                ++index;
        }
    });
}

QString VLVideoController::describe(const QVariantMap &propertyList)
{
    return QString::fromUtf8(VLMetaDataPropertyList::toXML(propertyList));
}

// MARK: reading again

bool VLVideoController::readVideoAgain(
    const std::shared_ptr<VLVideo> &video, const QString &change,
    std::function<void(const std::shared_ptr<VLVideo> &video, const ReadAgain &outcome)> then)
{
    if (!video || video->isReadingAgain() || !containsVideo(video.get()))
        return false;
    const QCborMap state = video->beginReadingAgain();
    const QUrl url = video->fileURL();
    if (!change.isEmpty())
        VLLogInfo(QStringLiteral("%1; %2 is read again, with the user's edits kept").arg(change, url.toLocalFile()));
    const QPointer<VLVideoController> controller(this);
    const std::weak_ptr<VLVideo> weak = video;
    // On the main thread, whether the opening ended in the request or alone
    // after it was set aside.
    const auto finish = [controller, weak, change, then](const std::shared_ptr<VLVideo> &read,
                                                         const QStringList &lostTrackEdits, const VLError &failure) {
        VLMainThread::runAsync([controller, weak, change, then, read, lostTrackEdits, failure] {
            const std::shared_ptr<VLVideo> reading = weak.lock();
            if (!reading)
                return;
            VLVideo *const target = reading.get();
            if (!controller || controller->isOpeningStopped() || !controller->containsVideo(target)) {
                target->finishReadingAgain(nullptr, {});
                return;
            }
            ReadAgain outcome;
            if (!read) {
                outcome.failure = failure.localizedDescription().isEmpty() ? failure.description()
                                                                           : failure.localizedDescription();
                target->finishReadingAgain(nullptr, {},
                                           tr("The file could not be read again: %1").arg(outcome.failure));
                logWarning(QStringLiteral("%1 could not be read again: %2").arg(target->fileURL().toLocalFile(),
                                                                                outcome.failure));
            } else {
                outcome.read = true;
                outcome.lostTrackEdits = lostTrackEdits;
                QString note;
                if (!change.isEmpty()) {
                    note = tr("The file changed on disk and was read again; your edits were kept.");
                    if (!lostTrackEdits.isEmpty())
                        note += QLatin1Char(' ') + tr("These track edits no longer apply: %1.")
                                                       .arg(lostTrackEdits.join(QStringLiteral("; ")));
                }
                target->finishReadingAgain(read, note);
                controller->returnToPending(reading);
            }
            if (then)
                then(reading, outcome);
        });
    };
    const bool requested = runRequest([this, url, state, finish] {
        d->openingLane.run(
            url.toLocalFile(),
            [url, state, finish] {
                VLError failure;
                VLTemporaryOutputCleanup::meetFolderOf(url.toLocalFile());
                const std::shared_ptr<VLMovie> movie = VLVideo::openMovieAtURL(url, &failure);
                QStringList lost;
                const std::shared_ptr<VLVideo> read = movie ? VLVideo::readAgainFrom(state, movie, &lost) : nullptr;
                finish(read, lost, failure);
            },
            true);
    });
    if (!requested)
        video->finishReadingAgain(nullptr, {});
    return requested;
}

void VLVideoController::startAgainAfterChange(const std::shared_ptr<VLVideo> &video, const QString &change)
{
    // Once per Start: a file that changed again since it was started again
    // waits for the user.
    const bool changedAgain = d->startsReadAgain.remove(video.get());
    if (!changedAgain)
        d->startsReadAgain.insert(video.get());
    // By its path: two files of one name in two folders are two lines.
    const QString name = QDir::toNativeSeparators(video->fileURL().toLocalFile());
    const bool reading = readVideoAgain(video, change, [this, changedAgain, name](const std::shared_ptr<VLVideo> &read,
                                                                                  const ReadAgain &outcome) {
        if (!outcome.read) {
            d->startsReadAgain.remove(read.get());
            tellSourceChange(name, tr("it could not be read again (%1); it was not converted.").arg(outcome.failure));
        } else if (changedAgain) {
            tellSourceChange(name, tr("it was read again with your edits kept, but it changed again after it was "
                                      "started again; it waits for you to start it."));
        } else if (!outcome.lostTrackEdits.isEmpty()) {
            d->startsReadAgain.remove(read.get());
            tellSourceChange(name, tr("it was read again with your edits kept where they apply, but these track edits "
                                      "no longer apply: %1. It waits for you to check it and start it.")
                                       .arg(outcome.lostTrackEdits.join(QStringLiteral("; "))));
        } else {
            tellSourceChange(name, tr("it was read again with your edits kept, and is converted as it is now."));
            processVideo(read);
            endChangeRunIfIdle();
            return;
        }
        // The Start ends here: failed, or back among the pending videos.
        emit videoProcessed(read, jobStatus(read));
        endChangeRunIfIdle();
    });
    if (!reading) {
        // Not taken up: the refusal is the Start's end.
        d->startsReadAgain.remove(video.get());
        emit videoProcessed(video, jobStatus(video));
    }
}

void VLVideoController::tellSourceChange(const QString &name, const QString &outcome)
{
    d->sourceChanges.add(name, outcome);
    VLUserPrompt::shared()->presentNotice(d->sourceChanges.message(),
                                          QStringLiteral("source-changes-%1").arg(d->sourceChangeRun));
}

void VLVideoController::endChangeRunIfIdle()
{
    if (d->sourceChanges.message().isEmpty() || d->encodingQueue.operationCount() > 0 || d->pendingStarts->count() > 0
        || !queuedVideos().isEmpty())
        return;
    const QList<std::shared_ptr<VLVideo>> listed = videos();
    if (std::any_of(listed.cbegin(), listed.cend(), [](const auto &video) { return video->isReadingAgain(); }))
        return;
    d->sourceChanges.takeMessage();
    ++d->sourceChangeRun;
}

void VLVideoController::returnToPending(const std::shared_ptr<VLVideo> &video)
{
    // It leaves the queue's view and waits at the end of the pending videos.
    d->model.removeVideos({video});
    int position = 0;
    {
        QWriteLocker locker(&d->listLock);
        if (!d->videos.removeOne(video))
            return;
        position = int(std::count_if(d->videos.cbegin(), d->videos.cend(),
                                     [](const auto &v) { return jobStatus(v) == VLJobStatusNew; }));
        d->videos.insert(position, video);
    }
    if (!m_queueVisible)
        d->model.insertVideos(position, {video});
    emit completedVideosChanged();
    invalidateRestorableState();
}
