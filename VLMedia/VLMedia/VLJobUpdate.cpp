#include "VLJob.h"

#include <VLMedia/VLChapter.h>
#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/job/VLJobMuxerWriter.h>
#include <VLMedia/VLMuxer.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/conversion/VLChapterPictures.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/mp4/FileHandle.h>
#include <VLMedia/mp4/TemporaryReplacement.h>
#include <VLMedia/platform/VLDispatchQueue.h>
#include <VLMedia/platform/VLProgress.h>
#include <VLMedia/platform/VLSmpteTime.h>
#include <VLMedia/files/VLWritingInPlace.h>
#include <VLMedia/files/VLWrittenFileMark.h>
#include <VLMedia/reading/VLOpenedFile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The platform's code for "a file with that name already exists".
constexpr int64_t kFileWriteFileExistsError = 516;

// Moves a file without replacing one at the new name, also one that takes
// the name while the file is copied; to another file system through a synced
// copy under a temporary name, so that a full disk or a kill leaves no
// partial file under the new name. 0 or the errno of the failure, with
// `reason` set where the errno alone does not say it.
int moveFile(const QString &source, const QString &target, QString *reason)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    const int renamed = vl::mp4::renameWithoutReplacing(AT_FDCWD, from, AT_FDCWD, to);
    if (renamed != EXDEV)
        return renamed;
    vl::mp4::FileHandle input;
    if (!input.open(source, vl::mp4::FileHandle::Mode::ReadOnly))
        return input.error();
    vl::mp4::TemporaryReplacement copy(target);
    if (const vl::mp4::Result opened = copy.open(); !opened) {
        *reason = opened.description();
        return opened.systemError() ? opened.systemError() : EIO;
    }
    if (!copy.handle().copyFrom(input, 0, 0, input.size()))
        return copy.handle().error() ? copy.handle().error() : EIO;
    copy.takeAttributesFrom(source);
    // Marked for its name before it takes it (VLJob::markBeforeNaming): the
    // mark copied with the attributes names the source, another file.
    if (const vl::mp4::Result committed = copy.commitWithoutReplacing(); !committed)
        return committed.systemError() ? committed.systemError() : EIO;
    if (::unlink(from.constData()) != 0)
        VLMEDIA_LOG_WARN("Failed to remove %@ after copying it to %@", source, target);
    return 0;
}

VLError saveError(const vl::mp4::Result &result, const QUrl &url)
{
    const QVariantMap info{{QLatin1String(VLURLErrorKey), url},
                           {QLatin1String(VLLocalizedDescriptionKey), result.description()}};
    if (result.code() == vl::mp4::Result::DiskFull)
        return VLMedia::errorWithCode(VLMediaErrorDiskFull, info);
    return VLMedia::errorWithDomain(QLatin1String(VLPOSIXErrorDomain), EIO, info);
}

} // namespace

std::shared_ptr<VLMediaManagerTrack> VLJob::track() const
{
    std::lock_guard lock(m_runMutex);
    return m_track;
}

void VLJob::setTrack(const std::shared_ptr<VLMediaManagerTrack> &track)
{
    std::lock_guard lock(m_runMutex);
    m_track = track;
}

bool VLJob::updateTracksCount(vl::mp4::File *file)
{
    vl::mp4::TrackId largest = 0;
    for (uint32_t index = 0; index < file->trackCount(); ++index)
        largest = std::max(largest, file->findTrackId(uint16_t(index)));
    return file->setIntegerProperty(QStringLiteral("moov.mvhd.nextTrackId"), int64_t(largest) + 1);
}

void VLJob::removeAllChapterTrackReferences(vl::mp4::File *file)
{
    for (uint16_t index = 0; index < file->trackCount(); ++index) {
        const vl::mp4::TrackId id = file->findTrackId(index);
        if (file->haveTrackAtom(id, QStringLiteral("tref.chap")))
            file->removeAllTrackReferences(QStringLiteral("tref.chap"), id);
    }
}

bool VLJob::updateMetadata(VLError *error)
{
    if (m_progress)
        m_progress->setCompletedUnitCount(5);
    const QUrl fileURL = m_movie->fileURL();
    const QString path = fileURL.toLocalFile();
    const auto fail = [this, error](const VLError &failure) {
        setStatus(VLJobStatusFailed);
        setError(failure);
        vlSetError(error, failure);
        signalEnd();
        return false;
    };

    // The file is opened once for the whole update and proved first to be
    // the file the movie read, with the bytes it read: the tags of one file
    // are never written into another, nor over another program's edits.
    // Every check, read and write below goes through this descriptor.
    VLError changed;
    const std::shared_ptr<VLOpenedFile> target = m_movie->reopenedFiles(&changed, true).value(0);
    if (!changed.isNull())
        return fail(changed);
    vl::mp4::FileSource source;
    if (target) {
        source.descriptor = target->descriptor();
        source.budget = target->budget();
    }

    // A damaged file is never written in place. The planning falls back to
    // a conversion for one, but a movie that cannot be converted either (no
    // video) lands back on the update; it ends here, before anything is
    // touched. A file that cannot be read, or is no MP4 file at all (no
    // movie box), is left to the opening below, which fails for it.
    // Parsing the file (here and when it is opened for the update) is
    // charged to the movie's budget: a file that would cost more is refused,
    // untouched.
    const vl::mp4::DamageReport damage = vl::mp4::File::checkDamage(path, source);
    if (damage.has(vl::mp4::DamageReport::OverBudget)) {
        return fail(VLMedia::errorWithCode(
            VLMediaErrorCorruptedFile,
            {{QLatin1String(VLURLErrorKey), fileURL},
             {QLatin1String(VLLocalizedDescriptionKey),
              QStringLiteral("The file cannot be updated in place: %1.").arg(damage.budget()->refusal())}}));
    }
    if (damage.isDamaged() && !damage.has(vl::mp4::DamageReport::Unreadable)
        && !damage.has(vl::mp4::DamageReport::NoMovie)) {
        return fail(VLMedia::errorWithCode(
            VLMediaErrorCorruptedFile,
            {{QLatin1String(VLURLErrorKey), fileURL},
             {QLatin1String(VLLocalizedDescriptionKey), QStringLiteral("The file is damaged; it cannot be updated in place.")}}));
    }

    // A file's creation date cannot be set on Linux; the record keeps it in
    // its tags. The tags go where the desktop looks for them.
    if (m_metadata) {
        if (const std::optional<QStringList> tags = m_metadata->tags()) {
            const QByteArray value = tags->join(QLatin1Char(',')).toUtf8();
            const int set = target ? fsetxattr(target->descriptor(), "user.xdg.tags", value.constData(), size_t(value.size()), 0)
                                   : setxattr(QFile::encodeName(path).constData(), "user.xdg.tags", value.constData(),
                                              size_t(value.size()), 0);
            if (set != 0) {
                VLMEDIA_LOG_WARN("Failed to set tags: %@",
                          VLMedia::errorWithDomain(QLatin1String(VLPOSIXErrorDomain), errno,
                                                   {{QLatin1String(VLFilePathErrorKey), path}}));
            }
        }
    }

    if (m_chapters && m_chapters->isModified())
        generateChapterImages();

    // From before the first byte changes until the file is marked as
    // written, whatever comes between (optimising, a write-back, a move).
    const auto writing = std::make_shared<std::optional<VLWritingInPlace>>();
    if (target)
        writing->emplace(target->descriptor(), path);
    else
        writing->emplace(path);
    std::shared_ptr<vl::mp4::File> file = vl::mp4::File::modify(path, nullptr, source);
    if (!file)
        return fail(VLMedia::errorWithCode(VLMediaErrorOpenFileFailed, {{QLatin1String(VLURLErrorKey), fileURL}}));

    for (const auto &removed : std::as_const(m_removedTracks))
        file->deleteTrack(vl::mp4::TrackId(removed->trackID()));
    updateTracksCount(file.get());

    // The muxer writes the tags and the attached subtitle tracks into the
    // open file and leaves closing it to the completion.
    std::shared_ptr<VLMuxer> muxer = VLMuxer::initWithFileHandle(file.get());
    muxer->setMetadata(m_metadata);
    const auto writer = std::make_shared<VLJobMuxerWriter>(std::move(muxer));
    const auto result = std::make_shared<std::atomic<bool>>(false);
    startMuxing(writer, nullptr,
                [this, file, writer, result, writing](const VLError &muxingError) {
                    completeUpdate(file, writer, muxingError, result, writing);
                },
                error);
    return result->load();
}

void VLJob::completeUpdate(const std::shared_ptr<vl::mp4::File> &file, const std::shared_ptr<Writer> &writer,
                           const VLError &muxingError, const std::shared_ptr<std::atomic<bool>> &result,
                           const std::shared_ptr<std::optional<VLWritingInPlace>> &writing)
{
    if (m_progress)
        m_progress->setCompletedUnitCount(75);
    if (!muxingError.isNull()) {
        failRun(muxingError);
    } else if (writer->hasFailed()) {
        failRun(writer->error());
    } else if (const VLError failure = decoderError(); !failure.isNull()) {
        // A track whose decoder failed was written incompletely.
        failRun(failure);
    }

    if (status() < VLJobStatusFailed) {
        for (const auto &trackJob : std::as_const(m_tracks)) {
            const std::shared_ptr<VLTrack> destination = trackJob->destination();
            if (!destination)
                continue;
            VLError trackError;
            if (!destination->writeToFile(file.get(), &trackError)
                || !destination->writeTrackAssociationsToFile(file.get(), &trackError)) {
                failRun(trackError);
                break;
            }
        }
    }

    if (status() < VLJobStatusFailed && m_chapters && m_chapters->isModified()) {
        VLMEDIA_LOG_VERBOSE("Updating Chapters!");
        if (const auto existing = m_movie->chapters(); existing && existing->trackID() != 0) {
            if (file->deleteChapters(vl::mp4::ChapterType::Any, vl::mp4::TrackId(existing->trackID()))
                == vl::mp4::ChapterType::None)
                VLMEDIA_LOG_WARN("Failed to delete existing chapters!");
        }
        if (const auto images = m_movie->chapterImageTrack(); images && images->trackID() != 0) {
            if (!file->deleteTrack(vl::mp4::TrackId(images->trackID())))
                VLMEDIA_LOG_WARN("Failed to delete existing chapter images!");
        }
        updateTracksCount(file.get());
        removeAllChapterTrackReferences(file.get());
        if (m_chapters->chapterCount() > 0)
            writeChapters(file.get(), result);
    }

    // A failed or cancelled update is not saved: the file is put back as it
    // was. A failed save leaves it as it was too; the job reports it.
    if (status() >= VLJobStatusFailed) {
        if (const vl::mp4::Result discarded = file->discard(); !discarded)
            VLMEDIA_LOG_WARN("Failed to restore %@ after the failed update: %@", m_movie->fileURL().toString(),
                      discarded.description());
    } else if (const vl::mp4::Result saved = file->close(vl::mp4::closeDoNotComputeBitrate); !saved) {
        failRun(saveError(saved, m_movie->fileURL()));
    } else {
        // At once, before the finishing steps: a watched folder that looks
        // meanwhile must not take the file for a new version.
        markWrittenFile();
    }

    if (m_originalTrack && status() < VLJobStatusFailed) {
        advanceStatus(VLJobStatusAddingToLibrary);
        auto done = std::make_shared<std::atomic<bool>>(false);
        const std::shared_ptr<VLMediaManagerTrack> original = m_originalTrack;
        const std::shared_ptr<VLMetaData> metadata = m_metadata;
        const std::shared_ptr<VLMovie> movie = m_movie;
        VLDispatchQueue::global()->async([original, metadata, movie, done] {
            original->refresh();
            if (metadata)
                original->setMetadata(*metadata);
            const QUrl location = original->location();
            if (!location.isEmpty())
                movie->setFileURL(location);
            *done = true;
        });
        while (!*done)
            std::this_thread::sleep_for(std::chrono::nanoseconds(500000));
    }

    if (m_optimize && status() < VLJobStatusFailed && m_progress) {
        runStepUnderProgress([this] { optimize(m_movie->fileURL()); });
        // Only the optimising failed: the file holds the new tags already.
        if (status() == VLJobStatusFailed) {
            const VLError failure = error();
            QString text = failure.localizedDescription();
            while (text.endsWith(QLatin1Char('.')))
                text.chop(1);
            QVariantMap info = failure.userInfo();
            info.insert(QLatin1String(VLLocalizedDescriptionKey),
                        text + QStringLiteral(". The tags were saved; the file was not optimized."));
            setError(VLError(failure.domain(), failure.code(), info));
        }
    }

    if (m_preset && m_preset->identifier() == QLatin1String(VLPresetUpdateRename)) {
        if (m_movie->fileURL() != m_destination && status() < VLJobStatusFailed)
            moveToDestination(result);
    } else if (status() < VLJobStatusFailed) {
        m_destination = m_movie->fileURL();
    }

    // Optimising wrote the file again, and moving it may have copied it.
    if (status() < VLJobStatusFailed)
        markWrittenFile();
    // A failed update is no write of the program's: what it put back stays
    // the user's (a write-back cut short is the journal's to finish).
    if (status() >= VLJobStatusFailed && writing->has_value())
        (*writing)->leaveUnmarked();
    writing->reset();

    if (m_addToiTunes && status() < VLJobStatusFailed && m_progress)
        runStepUnderProgress([this] { addDestinationToLibrary(); });

    if (status() == VLJobStatusFailed)
        VLMEDIA_LOG_WARN("Job failed with error: %@", error());
    {
        std::lock_guard lock(m_runMutex);
        m_progressMovie.reset();
    }
    if (m_progress)
        m_progress->setCompletedUnitCount(m_progress->totalUnitCount());
    advanceStatus(VLJobStatusFinished);
    signalEnd();
}

void VLJob::markWrittenFile()
{
    const QString path = m_movie->fileURL().toLocalFile();
    if (!VLWrittenFileMark::mark(path)) {
        const int code = errno;
        VLMEDIA_LOG_WARN("Could not mark %@ as written: %@", path, QString::fromLocal8Bit(strerror(code)));
    }
}

bool VLJob::moveToDestination(const std::shared_ptr<std::atomic<bool>> &result)
{
    const QString source = m_movie->fileURL().toLocalFile();
    const QString target = m_destination.toLocalFile();
    const QFileInfo targetInfo(target);
    const bool folderMade = !target.isEmpty() && QDir().mkpath(targetInfo.absolutePath());
    *result = folderMade;
    if (!folderMade) {
        setError(VLMedia::errorWithDomain(QLatin1String(VLPOSIXErrorDomain), errno ? errno : EIO,
                                          {{QLatin1String(VLFilePathErrorKey), targetInfo.absolutePath()}}));
        setStatus(VLJobStatusFailed);
        return false;
    }
    if (const VLError refusal = outputNameError(); !refusal.isNull()) {
        *result = false;
        setError(refusal);
        setStatus(VLJobStatusFailed);
        return false;
    }
    // Never over another file: the move fails when the name is taken, also
    // when it is taken while the file is copied to another file system.
    QString reason;
    int code = targetInfo.exists() || targetInfo.isSymLink() ? EEXIST : 0;
    if (code == 0) {
        // Marked for its new place first: a watched folder there sees the file
        // as soon as it has the name.
        markBeforeNaming(source, target);
        code = moveFile(source, target, &reason);
    }
    *result = code == 0;
    if (code == EEXIST) {
        setError(VLMedia::errorWithDomain(
            QLatin1String(VLCocoaErrorDomain), kFileWriteFileExistsError,
            {{QLatin1String(VLFilePathErrorKey), target},
             {QLatin1String(VLLocalizedDescriptionKey),
              QStringLiteral("\"%1\" couldn't be moved because an item with the same name already exists.")
                  .arg(targetInfo.fileName())}}));
        setStatus(VLJobStatusFailed);
        return false;
    }
    if (code != 0) {
        if (reason.isEmpty())
            reason = QString::fromLocal8Bit(strerror(code));
        setError(code == ENOSPC || code == EDQUOT
                     ? VLMedia::errorWithCode(VLMediaErrorDiskFull, {{QLatin1String(VLFilePathErrorKey), target}})
                     : VLMedia::errorWithDomain(QLatin1String(VLPOSIXErrorDomain), code,
                                                {{QLatin1String(VLFilePathErrorKey), source},
                                                 {QLatin1String(VLLocalizedDescriptionKey),
                                                  vlFormat("Cannot move %@ to %@: %@", source, target, reason)}}));
        setStatus(VLJobStatusFailed);
        return false;
    }
    m_movie->setFileURL(m_destination);
    return true;
}

void VLJob::writeChapters(vl::mp4::File *file, const std::shared_ptr<std::atomic<bool>> &result)
{
    if (m_progress)
        m_progress->becomeCurrentWithPendingUnitCount(10);
    const VLChapterList chapters = m_chapters->chapters();
    const std::shared_ptr<VLProgress> chapterProgress = VLProgress::progressWithTotalUnitCount(chapters.size());

    const std::shared_ptr<VLVideoTrack> video = m_movie->videoTrack();
    const vl::mp4::TrackId videoID = video ? vl::mp4::TrackId(video->trackID()) : vl::mp4::invalidTrackId;
    const uint32_t timeScale = videoID ? file->trackTimeScale(videoID) : 0;
    const double end = timeScale ? double(file->trackDuration(videoID)) / double(timeScale) : 0.0;

    const vl::mp4::TrackId textTrack =
        videoID ? file->addChapterTextTrack(videoID, timeScale) : vl::mp4::invalidTrackId;
    if (textTrack == vl::mp4::invalidTrackId) {
        *result = false;
        setStatus(VLJobStatusFailed);
        setError(VLMedia::errorWithCode(VLMediaErrorAddTrackFailed, {{QLatin1String(VLURLErrorKey), m_movie->fileURL()}}));
        if (m_progress)
            m_progress->resignCurrent();
        return;
    }
    file->setTrackName(textTrack, "Chapter Titles");
    const uint16_t width = uint16_t(video->width());
    const uint16_t height = uint16_t(video->height());
    // Without pictures (too many chapters) there is no picture track.
    const std::shared_ptr<VLChapterPictures> pictures = m_chapterPictures;
    const vl::mp4::TrackId imageTrack = pictures ? file->addJpegVideoTrack(timeScale, vl::mp4::invalidDuration, width, height)
                                                 : vl::mp4::invalidTrackId;
    if (imageTrack != vl::mp4::invalidTrackId) {
        file->setTrackName(imageTrack, "Chapter Images");
        file->setTrackIntegerProperty(imageTrack, QStringLiteral("tkhd.layer"), 1);
        file->setTrackIntegerProperty(imageTrack, QStringLiteral("tkhd.flags"), 2);
        file->addTrackReference(QStringLiteral("tref.chap"), imageTrack, videoID);
    }

    // Chapter samples follow each other from time zero, so the first
    // chapter also covers any time before its start; measuring it from its
    // own start instead would move every later chapter earlier.
    double previousStart = 0.0;
    std::shared_ptr<VLChapter> previous;
    const auto writeChapter = [&](const VLChapter &chapter, double chapterEnd) {
        const uint64_t duration = uint64_t(std::llround((chapterEnd - previousStart) * double(timeScale)));
        file->addChapter(textTrack, duration, chapter.title());
        if (imageTrack != vl::mp4::invalidTrackId) {
            const QByteArray jpeg = pictures->jpegAtTime(chapter.timestamp(), QSize(width, height));
            file->writeSample(imageTrack, reinterpret_cast<const uint8_t *>(jpeg.constData()), uint32_t(jpeg.size()),
                              duration, 0, true);
        }
        chapterProgress->setCompletedUnitCount(chapterProgress->completedUnitCount() + 1);
    };
    // Chapters come from files and from the user: one before the movie or
    // earlier than the one before it has no place on the timeline (it would
    // make a negative duration) and is left out.
    double previousTime = 0.0;
    for (const auto &chapter : chapters) {
        const double start = chapter->timestamp().seconds();
        if (!(start >= 0.0) || (previous && start < previousTime)) {
            VLMEDIA_LOG_WARN("Leaving out chapter \"%@\" at %@: it lies before the movie or the chapter before it",
                             chapter->title(), CMTimeCopySmpteDescription(chapter->timestamp()));
            continue;
        }
        if (previous)
            writeChapter(*previous, std::min(start, end));
        previousStart = previous ? start : 0.0;
        previousTime = start;
        previous = chapter;
        if (start > end) {
            VLMEDIA_LOG_WARN("Leaving out the chapters from \"%@\" at %@ on: the movie ends at %@", chapter->title(),
                             CMTimeCopySmpteDescription(chapter->timestamp()),
                             CMTimeCopySmpteDescription(VLTime::makeWithSeconds(end, 1000)));
            break;
        }
    }
    if (previous && end > previous->timestamp().seconds())
        writeChapter(*previous, end);

    if (m_progress)
        m_progress->resignCurrent();
}
