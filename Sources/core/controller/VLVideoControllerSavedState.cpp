#include "core/controller/VLVideoController.h"
#include "core/controller/VLVideoControllerPrivate.h"
#include "core/controller/VLTemporaryOutputCleanup.h"

#include "base/files/VLFolderListing.h"
#include "base/platform/VLMainThread.h"
#include "VLUserPrompt.h"

#include <VLMedia/VLJob.h>

#include <VLMedia/files/VLFileSystemIdentity.h>
#include "base/files/VLFolderListing.h"
#include "base/platform/VLMainThread.h"
#include "core/controller/VLSavedVideoList.h"
#include "core/video/VLVideo.h"

#include "VLLogger.h"
#include "VLUserPrompt.h"

#include <VLMedia/VLJob.h>

#include <VLMedia/platform/VLArchive.h>

#include <QCborArray>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStorageInfo>

#include <sys/stat.h>

using VLVideoControllerDetail::jobStatus;
using VLVideoControllerDetail::logWarning;

// The list saved across launches: what each video's entry holds, and which
// entries come back, wait for their drive, or are gone.

namespace {
// The saved entry's keys for the root of the volume its file was on, and
// for what identifies that volume's file system.
const QString VolumeKey = QStringLiteral("volume");
const QString FileSystemKey = QStringLiteral("fileSystem");

QString savedFilePath(const QCborMap &archive)
{
    const QUrl url = VLArchive::fromMap(archive).urlValue(QStringLiteral("fileURL"));
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

// Whether a saved entry that did not restore is gone for good: only when its
// folder can be searched, is on the file system it was saved on, and the
// file is not in it. A folder that is not there is never proof: a drive's
// folder renamed back, a volume mounted below a folder that is there, a
// share not up yet bring it back; `missingFolder` is then the topmost of its
// folders not there, so that the user is told which. An unmounted volume may
// come back, another drive mounted at the same place is not the one that held
// the file, a folder that cannot be read may be opened again (a share
// refusing access, an encrypted folder not yet unlocked), and a file that is
// there but does not open may be readable again later. Where the file system
// could not be told (a FUSE mount of a device node, a reading that had not
// ended), or only by the source it was mounted from (two remotes may share
// one), only the root file system, which no other drive takes the place of,
// shows a file gone.
bool isGoneForGood(const QCborMap &archive, QString *missingFolder)
{
    const QString path = savedFilePath(archive);
    if (path.isEmpty())
        return true;
    struct stat status {};
    // ENOENT from the file itself says its folder was searched; any other
    // failure (EACCES, ENOTDIR, EIO) says nothing about the file.
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0 || errno != ENOENT)
        return false;
    const QString folder = QFileInfo(path).absolutePath();
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0) {
        // The topmost folder not there, for the user; ENOENT from each says
        // the one above was searched.
        QString missing = folder;
        bool searched = errno == ENOENT;
        while (searched) {
            *missingFolder = missing;
            const QString above = QFileInfo(missing).path();
            if (above == missing || ::stat(QFile::encodeName(above).constData(), &status) == 0)
                break;
            searched = errno == ENOENT;
            missing = above;
        }
        return false;
    }
    if (!S_ISDIR(status.st_mode))
        return false;
    const QString volume = archive.value(VolumeKey).toString();
    if (!volume.isEmpty() && QStorageInfo(folder).rootPath() != volume)
        return false;
    const QString fileSystem = archive.value(FileSystemKey).toString();
    if (fileSystem.isEmpty())
        return volume == QLatin1String("/");
    return VLFileSystemIdentity::provesSameFileSystem(fileSystem, VLFileSystemIdentity::of(folder));
}
} // namespace

// MARK: saved state

void VLVideoController::invalidateRestorableState()
{
    if (m_savedList)
        m_savedList->setNeedsSave();
}

void VLVideoController::restorableStateEdited()
{
    if (m_savedList)
        m_savedList->setEdited();
}

void VLVideoController::whenEditSaved(QObject *context, std::function<void()> done)
{
    if (!m_savedList) {
        done();
        return;
    }
    // Also an option taken while the video's metadata work runs.
    m_savedList->setEdited();
    m_savedList->whenEditsSaved(context, std::move(done));
}

QCborMap VLVideoController::encodeRestorableState() const
{
    QList<const VLVideo *> interrupted;
    for (const auto &weak : d->interruptedVideos) {
        if (const auto video = weak.lock())
            interrupted.append(video.get());
    }
    QCborArray archives;
    QSet<QString> listedFiles;
    // Pending videos stand first in the list, then the queue in its order.
    for (const auto &video : videos()) {
        const int64_t status = jobStatus(video);
        const bool unfinished = status >= VLJobStatusNew && status <= VLJobStatusAddingToLibrary;
        if (!unfinished && !(status == VLJobStatusCancelled && interrupted.contains(video.get())))
            continue;
        const QString path = video->fileURL().toLocalFile();
        // Not yet read (or not to be told): saved without, which keeps the
        // entry while its file is missing from a mounted drive.
        const std::optional<VLVideoVolumes::Volume> volume =
            d->volumes.volumeOf(video->imageUID(), QFileInfo(path).absolutePath());
        QCborMap volumeKeys;
        if (volume && !volume->root.isEmpty())
            volumeKeys.insert(VolumeKey, volume->root);
        if (volume && !volume->fileSystem.isEmpty())
            volumeKeys.insert(FileSystemKey, volume->fileSystem);
        archives.append(d->savedEntries.entry(video, volumeKeys, [&] {
            QCborMap archive = video->encodeWithCoder();
            for (auto it = volumeKeys.constBegin(); it != volumeKeys.constEnd(); ++it)
                archive.insert(it.key(), it.value());
            return archive;
        }));
        listedFiles.insert(path);
    }
    d->savedEntries.endSave();
    for (const QCborMap &entry : std::as_const(d->waitingEntries))
        archives.append(entry);
    for (const QCborMap &entry : std::as_const(d->unavailableEntries)) {
        // Opened again meanwhile: the listed video stands for it.
        if (!listedFiles.contains(savedFilePath(entry)))
            archives.append(entry);
    }
    QCborMap state;
    state.insert(QStringLiteral("videos"), archives);
    return state;
}

void VLVideoController::restoreState(const QCborMap &state)
{
    const QCborArray archives = state.value(QStringLiteral("videos")).toArray();
    QList<QCborMap> entries;
    for (const QCborValue &archive : archives)
        entries.append(archive.toMap());
    if (entries.isEmpty())
        return;
    VLMainThread::runSync([this, &entries] { d->waitingEntries.append(entries); });
    runRequest([this, entries] { restoreEntries(entries); });
}

void VLVideoController::restoreEntries(const QList<QCborMap> &entries)
{
    // Serves the side-file search of the entries, one opening at a time.
    auto listing = std::make_shared<VLFolderListing>();
    const QPointer<VLVideoController> controller(this);
    for (const QCborMap &entry : entries) {
        // Quitting: the entries not yet decided stay saved as they are.
        if (isOpeningStopped())
            return;
        // In the lane, with the look at what is left of a file that did not
        // open. An entry whose drive does not answer holds no other opening:
        // it stays among the waiting entries, saved as it is, and is decided
        // once it answers; a quit leaves it saved for a later launch.
        struct Restored {
            std::mutex mutex;
            bool done = false;
            bool late = false;
            std::shared_ptr<VLVideo> video;
            VLError error;
            bool gone = false;
            QString missingFolder;
        };
        const auto restored = std::make_shared<Restored>();
        const QString path = savedFilePath(entry);
        d->openingLane.run(
            path,
            [entry, restored, listing, controller, path] {
                VLError error;
                VLTemporaryOutputCleanup::meetFolderOf(path);
                const std::shared_ptr<VLVideo> video = VLVideo::initWithCoder(entry, &error, listing.get());
                QString missingFolder;
                const bool gone = !video && isGoneForGood(entry, &missingFolder);
                std::lock_guard lock(restored->mutex);
                restored->done = true;
                if (!restored->late) {
                    restored->video = video;
                    restored->error = error;
                    restored->gone = gone;
                    restored->missingFolder = missingFolder;
                    return;
                }
                VLMainThread::runAsync([controller, entry, video, error, gone, missingFolder] {
                    if (controller && !controller->isOpeningStopped()) {
                        controller->decideRestoredEntry(entry, video, error, gone, missingFolder);
                        controller->schedulePresentingFailures();
                    }
                });
            },
            true);
        std::unique_lock lock(restored->mutex);
        if (!restored->done) {
            restored->late = true;
            if (isOpeningStopped())
                return;
            logWarning(QStringLiteral("Saved video %1 does not answer; it stays saved and is listed once it answers")
                           .arg(path));
            // It may go on with its listing: the next entries take another.
            listing = std::make_shared<VLFolderListing>();
            continue;
        }
        const std::shared_ptr<VLVideo> video = restored->video;
        const VLError error = restored->error;
        const bool gone = restored->gone;
        const QString missingFolder = restored->missingFolder;
        lock.unlock();
        VLMainThread::runSync([&] { decideRestoredEntry(entry, video, error, gone, missingFolder); });
    }
    // The saved videos left out are told together, once the list is read.
    schedulePresentingFailures();
}

void VLVideoController::decideRestoredEntry(const QCborMap &entry, const std::shared_ptr<VLVideo> &video,
                                            const VLError &error, bool gone, const QString &missingFolder)
{
    if (!video) {
        const QString path = savedFilePath(entry);
        const QString reason = error ? QStringLiteral(": ") + error.localizedDescription() : QString();
        if (gone)
            d->restoreFailures.add(QDir::toNativeSeparators(path),
                                   tr("its file is no longer there (renamed, moved or deleted while the program "
                                      "was closed), so it is left out with its edits."));
        else if (!missingFolder.isEmpty())
            // Told at every launch while it is away: nothing else shows it.
            d->restoreFailures.add(QDir::toNativeSeparators(path),
                                   tr("its folder \u201c%1\u201d is not there (renamed, moved or deleted, or on a "
                                      "drive not connected). It stays saved with its edits and is listed again "
                                      "once the folder is back.")
                                       .arg(QDir::toNativeSeparators(missingFolder)));
        else
            // A drive not mounted under its mount point, a folder that cannot
            // be opened: told at every launch too, never only logged.
            d->restoreFailures.add(QDir::toNativeSeparators(path),
                                   tr("it cannot be read now (a drive not connected, or a folder or file that cannot "
                                      "be opened%1). It stays saved with its edits and is listed again once it can "
                                      "be read.")
                                       .arg(reason.endsWith(QLatin1Char('.')) ? reason.chopped(1) : reason));
        logWarning(gone ? QStringLiteral("Saved video %1 is gone; it is left out").arg(path)
                        : QStringLiteral("Saved video %1 is not available (its folder, drive or file cannot be "
                                         "read%2); it stays saved for a later launch")
                              .arg(path, reason));
    }
    // The entry leaves the waiting ones in the same step as the video is
    // listed, so a save in between has it in one place or the other. Not
    // always the first: an entry set aside before it stays.
    d->waitingEntries.removeOne(entry);
    if (video) {
        if (const QString note = video->restoredChangeNote(); !note.isEmpty())
            (video->restoredChangeIsOwn() ? d->restoredFinishes : d->restoredChanges)
                .add(QDir::toNativeSeparators(video->fileURL().toLocalFile()), note);
        addVideo(video, EndIndex);
        // What the video derives anew from its entry is no edit of it.
        if (m_savedList)
            m_savedList->entryRestored(entry, video->encodeWithCoder());
        return;
    }
    if (!gone)
        d->unavailableEntries.append(entry);
    invalidateRestorableState();
}

void VLVideoController::restoreSavedVideos()
{
    if (!m_savedList)
        return;
    // A state folder that does not answer is not waited for longer than
    // this: the launch starts from the newest copy it can read.
    constexpr std::chrono::milliseconds LaunchPatience{1000};
    struct Decided {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        QList<QCborMap> entries;
    };
    const auto decided = std::make_shared<Decided>();
    m_savedList->loadAtLaunch(LaunchPatience, [this, decided](const VLSavedVideoList::Launch &launch) {
        if (!launch.told.isEmpty())
            VLUserPrompt::shared()->presentNotice(launch.told.join(QStringLiteral("\n\n")));
        QList<QCborMap> entries;
        for (const QCborValue &archive : launch.state.value(QStringLiteral("videos")).toArray())
            entries.append(archive.toMap());
        // Waiting from the moment the list is decided, so that a save right
        // after holds them.
        d->waitingEntries.append(entries);
        std::lock_guard lock(decided->mutex);
        decided->entries = entries;
        decided->done = true;
        decided->ready.notify_all();
    });
    // First among the requests: files opened meanwhile are listed after the
    // saved videos.
    runRequest([this, decided] {
        std::unique_lock lock(decided->mutex);
        while (!decided->done) {
            if (isOpeningStopped())
                return;
            decided->ready.wait_for(lock, std::chrono::milliseconds(50));
        }
        const QList<QCborMap> entries = decided->entries;
        lock.unlock();
        if (!entries.isEmpty())
            restoreEntries(entries);
    });
}

void VLVideoController::keepInterruptedVideo(const std::shared_ptr<VLVideo> &video)
{
    if (video)
        d->interruptedVideos.append(video);
}

bool VLVideoController::saveVideosBeforeQuit(QString *error, QString *kept)
{
    // Long enough for a slow disk, short enough for the quit's bound
    // (VLQuitDeadline::Limit) with the orderly end after it.
    constexpr std::chrono::milliseconds QuitSavePatience{1500};
    return !m_savedList || m_savedList->saveBeforeQuit(QuitSavePatience, error, kept);
}

bool VLVideoController::saveVideos(QString *error)
{
    return !m_savedList || m_savedList->saveNow(error);
}
