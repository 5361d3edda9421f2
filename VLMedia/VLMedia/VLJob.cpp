#include "VLJob.h"
#include "files/VLTemporaryOutput.h"

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/metadata/VLLanguageCodes.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/VLBitmapSubtitleTrack.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/job/VLJobMuxerWriter.h>
#include <VLMedia/job/VLJobPlanner.h>
#include <VLMedia/VLMuxer.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/conversion/VLChapterPictures.h>
#include <VLMedia/conversion/VLMuxerChapterInput.h>
#include <VLMedia/conversion/VLMuxerInput.h>
#include <VLMedia/conversion/VLSampleBufferChannel.h>
#include <VLMedia/conversion/VLSync.h>
#include <VLMedia/conversion/VLTrackReaderOutput.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/mp4/TemporaryReplacement.h>
#include <VLMedia/platform/VLDispatchQueue.h>
#include <VLMedia/platform/VLPauseGate.h>
#include <VLMedia/platform/VLProgress.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

constexpr uint64_t kLargeFileLimit = 1073741824;       // 1 GiB
constexpr uint64_t kLargeEfficientFileLimit = 536870912; // 512 MiB for HEVC and VP9

// Qt 6.4 cannot make the home Trash when the data folder
// (~/.local/share) is missing, and then "moves to the Trash" into a "files"
// folder of the working directory. The data folder is made first, and a
// result outside any Trash is moved back and counted as a refusal.
bool moveItemToTrash(const QString &path, QString *pathInTrash = nullptr)
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!dataHome.isEmpty())
        QDir().mkpath(dataHome);
    QString trashed;
    if (!QFile::moveToTrash(path, &trashed))
        return false;
    if (QFileInfo(trashed).isRelative()) {
        QFile::rename(trashed, path);
        return false;
    }
    if (pathInTrash)
        *pathInTrash = trashed;
    return true;
}

} // namespace

std::shared_ptr<VLJob> VLJob::initWithMovie(const std::shared_ptr<VLMovie> &movie,
                                            const std::shared_ptr<VLPreset> &preset)
{
    auto job = std::make_shared<VLJob>();
    job->m_progress = VLProgress::discreteProgressWithTotalUnitCount(100);
    job->m_preset = preset;
    job->m_movie = movie;
    if (movie) {
        uint64_t limit = kLargeFileLimit;
        if (const auto video = movie->videoTrack();
            video && (video->codec_id() == AV_CODEC_ID_HEVC || video->codec_id() == AV_CODEC_ID_VP9))
            limit = kLargeEfficientFileLimit;
        job->m_use64BitData = movie->fileSize() > limit;
    }
    job->applyPreset(preset);
    return job;
}

void VLJob::applyPreset(const std::shared_ptr<VLPreset> &requested)
{
    std::shared_ptr<VLPreset> preset = requested ? requested : std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough));
    if (m_movie && VLJobPlanner::isUpdatePreset(*preset) && !m_movie->isUpdateable()) {
        VLMEDIA_LOG_WARN("Can not apply update preset, using Apple compatible instead!");
        preset = std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough));
    }
    if (m_movie && !VLJobPlanner::isUpdatePreset(*preset) && !m_movie->isEncodeable()) {
        VLMEDIA_LOG_WARN("Can not apply encode preset, using update metadata instead!");
        preset = std::make_shared<VLPreset>(QString::fromLatin1(VLPresetUpdate));
    }
    m_preset = preset;

    QList<std::shared_ptr<VLTrack>> candidates = m_movie ? m_movie->tracks() : QList<std::shared_ptr<VLTrack>>();
    candidates.append(m_attachedTracks);
    VLJobPlanner planner(*preset, m_movie);
    planner.plan(VLJobPlanner::ordered(candidates, VLLanguageCodes::preferredLanguageCodes()));
    m_removedTracks.clear();
    setTracks(planner.result());
}

std::shared_ptr<VLTrackJob> VLJob::subtitleTrackJob(const std::shared_ptr<VLTrack> &subtitleTrack,
                                                    const std::shared_ptr<VLVideoTrack> &videoTrack)
{
    std::shared_ptr<VLSubtitleTrack> destination;
    if (const auto *text = qobject_cast<const VLSubtitleTrack *>(subtitleTrack.get())) {
        destination = std::dynamic_pointer_cast<VLSubtitleTrack>(text->copy());
    } else {
        // Picture subtitles become text: a text track with the picture
        // track's common properties, still forced when the stream is.
        destination = std::make_shared<VLSubtitleTrack>();
        destination->initWithTrack(*subtitleTrack);
        if (const auto *bitmap = qobject_cast<const VLBitmapSubtitleTrack *>(subtitleTrack.get()))
            destination->setForcedFlag(bitmap->forcedFlag());
    }
    destination->setCodec_id(AV_CODEC_ID_MOV_TEXT);
    destination->adjustForVideoTrack(videoTrack.get());
    const VLTrackJobType type =
        subtitleTrack->codec_id() == AV_CODEC_ID_MOV_TEXT ? VLTrackJobTypePassthrough : VLTrackJobTypeEncode;
    return VLTrackJob::initWithSource(subtitleTrack, destination, type);
}

void VLJob::setTracks(const VLTrackJobList &tracks)
{
    m_tracks = tracks;
    emit tracksChanged();
}

namespace {

// The value estimatedTimeLeft answers while the time left is unknown.
constexpr double kUnknownTimeLeft = 978307200.0;
constexpr int64_t kFeatureUnsupportedError = 3328;

double mediaClockSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "Failed to add Track" naming what was not added.
VLError trackNotAddedError(const QString &detail)
{
    return VLMedia::errorWithCode(VLMediaErrorAddTrackFailed,
                                  {{QLatin1String(VLLocalizedDescriptionKey), vlFormat("Failed to add Track: %@", detail)}});
}

bool isVideoOrAudio(const VLTrack &track)
{
    return track.mediaType() == VLTrack::MediaType::Video || track.mediaType() == VLTrack::MediaType::Audio;
}

VLError notAvailableError(const char *what)
{
    return VLMedia::errorWithDomain(QString::fromLatin1(VLCocoaErrorDomain), kFeatureUnsupportedError,
                                    {{QStringLiteral("NSLocalizedDescription"),
                                      QStringLiteral("%1 is not available").arg(QString::fromLatin1(what))}});
}

} // namespace

VLJob::VLJob()
    : m_pauseGate(std::make_shared<VLPauseGate>())
{
    static std::once_flag namingObserved;
    std::call_once(namingObserved, [] { vl::mp4::setNamingObserver(&VLJob::markBeforeNaming); });
}

VLJob::~VLJob()
{
    closeDestinationFolder();
}

VLError VLJob::error() const
{
    std::lock_guard lock(m_runMutex);
    return m_error;
}

void VLJob::setError(const VLError &error)
{
    std::lock_guard lock(m_runMutex);
    m_error = error;
}

void VLJob::setStatus(int64_t status)
{
    if (m_status.exchange(status) != status)
        emit statusChanged();
}

bool VLJob::advanceStatus(int64_t status)
{
    // A cancel or failure on another thread between a check and the write
    // must not be overwritten by a later step of the run.
    int64_t current = m_status.load();
    while (current < VLJobStatusFinished) {
        if (m_status.compare_exchange_weak(current, status)) {
            if (current != status)
                emit statusChanged();
            return true;
        }
    }
    return false;
}

void VLJob::failRun(const VLError &failure)
{
    if (status() >= VLJobStatusFailed)
        return;
    setError(failure);
    setStatus(VLJobStatusFailed);
}

std::shared_ptr<VLMovie> VLJob::progressMovie() const
{
    std::lock_guard lock(m_runMutex);
    return m_progressMovie.lock();
}

bool VLJob::queue(VLError *)
{
    setStatus(VLJobStatusQueued);
    return true;
}

bool VLJob::start(VLError *error)
{
    const int64_t current = status();
    if (current == VLJobStatusCancelled || current == VLJobStatusFailed || current == VLJobStatusFinished) {
        signalEnd();
        return false;
    }
    if (m_progress)
        m_progress->setTotalUnitCount(100);
    m_startTime = mediaClockSeconds();
    setStatus(VLJobStatusProcessing);
    if (m_preset && (m_preset->identifier() == QLatin1String(VLPresetUpdate)
                     || m_preset->identifier() == QLatin1String(VLPresetUpdateRename)))
        return updateMetadata(error);
    return startProcessing(error);
}

bool VLJob::startProcessing(VLError *error)
{
    // A name the file system cannot take fails now, not after the conversion.
    if (const VLError refusal = outputNameError(); !refusal.isNull() && !m_writerFactory) {
        vlSetError(error, refusal);
        failRun(refusal);
        if (m_progress)
            m_progress->setCompletedUnitCount(m_progress->totalUnitCount());
        signalEnd();
        return true;
    }

    generateChapterImages();

    // A plan whose every track job lost its reader output or muxer input
    // would make a file without media, one without a track it must write an
    // incomplete file: fail before any output is created.
    VLError refusal = nothingToWriteError();
    if (refusal.isNull())
        refusal = missingTrackError();
    if (refusal.isNull() && !m_writerFactory)
        refusal = recordTemporaryOutput();
    if (!refusal.isNull()) {
        vlSetError(error, refusal);
        failRun(refusal);
        if (m_progress)
            m_progress->setCompletedUnitCount(m_progress->totalUnitCount());
        signalEnd();
        return true;
    }

    recordSourceFiles();
    std::shared_ptr<Writer> writer;
    if (m_writerFactory) {
        m_temporaryOutput.clear();
        writer = m_writerFactory(*this);
    } else {
        // The output gets its final name only once it is whole (a destination
        // without a file name is refused by the writer as it stands).
        if (!m_temporaryOutput.isEmpty())
            openDestinationFolder();
        std::shared_ptr<VLMuxer> muxer = VLMuxer::initWithURL(m_temporaryOutput.isEmpty() ? m_destination : m_temporaryOutput);
        muxer->setUse64BitData(m_use64BitData);
        muxer->setMetadata(m_metadata);
        if (m_movie)
            muxer->setDeclaredDuration(m_movie->declaredDuration());
        writer = std::make_shared<VLJobMuxerWriter>(std::move(muxer));
    }
    const auto sync = std::make_shared<VLSync>();
    {
        std::lock_guard lock(m_runMutex);
        m_sync = sync;
    }
    startMuxing(writer, sync, [this, writer](const VLError &startError) { completeProcessing(writer, startError); },
                error);
    return true;
}

void VLJob::generateChapterImages()
{
    m_chapterPictures.reset();
    if (!m_chapters || m_chapters->chapters().isEmpty())
        return;
    const qsizetype count = m_chapters->chapters().size();
    if (count > VLChapterPictures::MaximumChapters) {
        VLMEDIA_LOG_WARN("%@ has %lld chapters, more than %d: they are written without pictures",
                         m_movie ? m_movie->fileURL().toString() : QString(), static_cast<long long>(count),
                         VLChapterPictures::MaximumChapters);
        return;
    }
    // Each picture is made as its chapter is written; an error of one is
    // kept, and the run goes on.
    m_chapterPictures = std::make_shared<VLChapterPictures>(m_movie, [this](const VLError &failure) { setError(failure); });
}

QList<std::shared_ptr<VLMovie>> VLJob::sourceMovies() const
{
    QList<std::shared_ptr<VLMovie>> movies;
    for (const auto &trackJob : m_tracks) {
        const std::shared_ptr<VLMovie> movie = trackJob->source() ? trackJob->source()->source() : nullptr;
        if (movie && !movies.contains(movie))
            movies.append(movie);
    }
    return movies;
}

bool VLJob::startMuxing(const std::shared_ptr<Writer> &writer, const std::shared_ptr<VLSync> &sync,
                        std::function<void(const VLError &)> completionHandler, VLError *error)
{
    auto writerStartError = std::make_shared<VLError>();
    m_group.enter();
    m_group.notify(VLDispatchQueue::global(), [this, completionHandler, writerStartError] {
        // The completion signals the end, after which the job may be gone:
        // nothing of it is touched once the handler has run.
        QList<std::shared_ptr<VLSampleBufferChannel>> channels;
        {
            std::lock_guard lock(m_runMutex);
            m_progressMovie.reset();
            channels.swap(m_channels);
            m_writer.reset();
        }
        completionHandler(*writerStartError);
    });

    QList<std::shared_ptr<VLSampleBufferChannel>> channels;
    for (const auto &trackJob : m_tracks) {
        if (trackJob->type() == VLTrackJobTypeKeep || !trackJob->readerOutput() || !trackJob->muxerInput())
            continue;
        if (auto *chapterInput = dynamic_cast<VLMuxerChapterInput *>(trackJob->muxerInput().get())) {
            chapterInput->setChapters(m_chapters);
            chapterInput->setChapterPictures(m_chapterPictures);
        }
        trackJob->readerOutput()->setPauseGate(m_pauseGate);
        trackJob->muxerInput()->setPauseGate(m_pauseGate);
        trackJob->source()->addOutput(trackJob->readerOutput());
        writer->addInput(trackJob->muxerInput());
        auto channel = VLSampleBufferChannel::create(trackJob->readerOutput(), trackJob->muxerInput(), sync);
        channels.append(channel);
        {
            std::lock_guard lock(m_runMutex);
            m_channels.append(channel);
        }
        const VLDispatchGroup group = m_group;
        group.enter();
        channel->startWithDelegate(this, [group] { group.leave(); });
    }

    QList<std::shared_ptr<VLMovie>> started;
    VLError startError;
    bool startFailed = false;
    for (const auto &trackJob : m_tracks) {
        if (trackJob->type() == VLTrackJobTypeKeep || !trackJob->muxerInput() || !trackJob->source())
            continue;
        const std::shared_ptr<VLMovie> movie = trackJob->source()->source();
        if (!movie)
            continue;
        bool isProgressMovie = false;
        {
            std::lock_guard lock(m_runMutex);
            if (qobject_cast<VLVideoTrack *>(trackJob->source().get()) && !m_progressMovie.lock())
                m_progressMovie = movie;
            isProgressMovie = m_progressMovie.lock() == movie;
        }
        if (started.contains(movie))
            continue;
        if (isProgressMovie && m_progress)
            m_progress->becomeCurrentWithPendingUnitCount(100);
        if (movie->startReading()) {
            // A cancel that came before this movie was reading could not stop it.
            if (status() == VLJobStatusCancelled)
                movie->cancelReading();
            else if (isProgressMovie)
                takeUpRequestedPause(*movie);
            // The status is read first: once it is final, the error is too.
            if (movie->status() == VLMovieStatusFinished && !movie->error().isNull())
                setError(movie->error());
        } else if (movie->status() != VLMovieStatusCancelled) {
            VLMEDIA_LOG_WARN("Failed reading: %@: %@", movie->description(), movie->error().description());
            setStatus(VLJobStatusFailed);
            startFailed = true;
            // A source changed since it was opened is no longer read: the
            // change is what is told, not the read that stopped on it.
            if (const VLError changed = changedSourceError(); !changed.isNull())
                startError = changed;
            else if (!movie->error().isNull())
                startError = movie->error();
        }
        if (isProgressMovie && m_progress)
            m_progress->resignCurrent();
        started.append(movie);
    }

    if (startFailed && !startError.isNull()) {
        vlSetError(error, startError);
        setError(startError);
        for (const auto &movie : std::as_const(started))
            movie->cancelReading();
        for (const auto &channel : std::as_const(channels))
            channel->cancel();
        m_group.leave();
        return false;
    }

    m_group.enter();
    const bool existedBefore = m_destination.isLocalFile() && QFileInfo::exists(m_destination.toLocalFile());
    const VLDispatchGroup group = m_group;
    VLError writerError;
    const bool writing = writer->startWritingWithCompletionHandler([group] { group.leave(); }, &writerError);
    {
        std::lock_guard lock(m_runMutex);
        m_outputCreated = writing || (!existedBefore && m_destination.isLocalFile()
                                      && QFileInfo::exists(m_destination.toLocalFile()));
        if (writing)
            m_writer = writer;
    }
    // A cancel that came before the writer was kept could not stop it.
    if (writing && status() == VLJobStatusCancelled)
        writer->cancelWriting();
    if (!writing) {
        *writerStartError = writerError.isNull() ? notAvailableError("Writing the output") : writerError;
        vlSetError(error, *writerStartError);
        for (const auto &movie : std::as_const(started))
            movie->cancelReading();
        for (const auto &channel : std::as_const(channels))
            channel->cancel();
    }
    m_group.leave();
    return true;
}

void VLJob::completeProcessing(const std::shared_ptr<Writer> &writer, const VLError &writerStartError)
{
    const bool toTemporary = !m_temporaryOutput.isEmpty();
    bool inPlace = false;
    if (!writerStartError.isNull()) {
        failRun(writerStartError);
    } else if (writer->hasFailed()) {
        failRun(writer->error());
    } else {
        // A source whose reading stopped on an error gave an incomplete
        // output, which must not be reported as finished; one that stopped
        // because its file changed is told as that change.
        const VLError changed = changedSourceError();
        for (const auto &movie : sourceMovies()) {
            if (movie->status() == VLMovieStatusFailed)
                failRun(changed.isNull() ? movie->error() : changed);
        }
        // A track whose decoder could not be opened was not written.
        if (const VLError failure = decoderError(); !failure.isNull())
            failRun(failure);
        // A file without a single sample is no conversion.
        if (!writer->hasWrittenSamples())
            failRun(VLMedia::errorWithCode(VLMediaErrorAddTrackFailed));
        checkWrittenTracks(*writer);
        tellTimelineCorrections();
        // A source whose bytes changed since it was opened: the output is of
        // what was read then, and the video is to be read again.
        if (status() < VLJobStatusFailed && !changed.isNull())
            failRun(changed);
        // The output is where the user no longer looks for it.
        if (toTemporary && status() < VLJobStatusFailed) {
            if (const VLError moved = movedDestinationFolderError(); !moved.isNull())
                failRun(moved);
        }
        if (status() < VLJobStatusFailed && m_optimize)
            runStepUnderProgress([this, toTemporary] { optimize(toTemporary ? m_temporaryOutput : m_destination); });
        if (toTemporary && status() < VLJobStatusFailed) {
            // Only an output read back whole, of the planned length, takes
            // the final name; reading that ended early gives a short one.
            VLError outputError;
            if (!checkOutput(m_temporaryOutput, &outputError) || !moveOutputIntoPlace(&outputError))
                failRun(outputError);
            else
                inPlace = true;
        }
        if (status() < VLJobStatusFailed && m_addToiTunes)
            runStepUnderProgress([this] { addDestinationToLibrary(); });
    }

    bool outputCreated = false;
    {
        std::lock_guard lock(m_runMutex);
        outputCreated = toTemporary ? inPlace : m_outputCreated;
    }
    const int64_t outcome = status();
    if (toTemporary && !inPlace) {
        // Not even a part of a failed output is left: it never had the final name.
        removeTemporaryOutput();
    }
    closeDestinationFolder();
    if (!m_destination.isEmpty() && outputCreated && outcome == VLJobStatusFailed) {
        // A failed run's partial output is deleted, never trashed: in the
        // Trash of a full filesystem it would keep that filesystem full.
        if (QFile output(m_destination.toLocalFile()); output.exists() && !output.remove())
            VLMEDIA_LOG_WARN("Failed to delete %@: %@", m_destination.toString(), output.errorString());
    } else if (!m_destination.isEmpty() && outputCreated && outcome == VLJobStatusCancelled) {
        QUrl trashURL;
        VLError trashError;
        if (!trashItemAtURL(m_destination, &trashURL, &trashError))
            VLMEDIA_LOG_WARN("Failed to delete %@: %@", m_destination.toString(), trashError.description());
        else if (trashURL.isValid())
            m_destination = trashURL;
    }

    if (outcome < VLJobStatusFailed && m_moveToTrash) {
        QList<QUrl> urls;
        for (const auto &movie : sourceMovies()) {
            for (const QUrl &url : movie->fileURLs()) {
                if (!urls.contains(url))
                    urls.append(url);
            }
        }
        // Sources are never deleted: a source that cannot go to the Trash
        // stays where it is.
        for (const QUrl &url : std::as_const(urls)) {
            if (!moveItemToTrash(url.toLocalFile()))
                VLMEDIA_LOG_WARN("Failed to move to trash %@: %@", url.toString(), QStringLiteral("the Trash refused the file"));
        }
    }

    {
        std::lock_guard lock(m_runMutex);
        m_progressMovie.reset();
    }
    if (m_progress)
        m_progress->setCompletedUnitCount(m_progress->totalUnitCount());
    advanceStatus(VLJobStatusFinished);
    signalEnd();
}

VLError VLJob::decoderError() const
{
    for (const auto &trackJob : m_tracks) {
        if (trackJob->type() == VLTrackJobTypeKeep || !trackJob->readerOutput() || !trackJob->muxerInput())
            continue;
        if (const VLError failure = trackJob->readerOutput()->decoderError(); !failure.isNull())
            return failure;
    }
    return {};
}

VLError VLJob::nothingToWriteError() const
{
    bool encoderMissing = false;
    for (const auto &trackJob : m_tracks) {
        if (trackJob->type() == VLTrackJobTypeKeep)
            continue;
        if (trackJob->readerOutput() && trackJob->muxerInput())
            return {};
        encoderMissing = encoderMissing || trackJob->type() == VLTrackJobTypeEncode;
    }
    // Tracks planned for encoding are dropped when no encoder exists for
    // them; that is the reason the user needs to see.
    return VLMedia::errorWithCode(encoderMissing ? VLMediaErrorEncoderNotFound : VLMediaErrorAddTrackFailed);
}

QString VLJob::trackName(const VLTrack &track)
{
    return vlFormat("%@ (stream %d, %@)", track.name(), track.streamIndex(), track.displayDescription());
}

VLError VLJob::missingTrackError()
{
    {
        std::lock_guard lock(m_runMutex);
        m_warnings.clear();
        m_timingWarnings.clear();
    }
    // Only the first is made: making an error logs it.
    VLError missing;
    auto fail = [&missing](const auto &makeError) {
        if (missing.isNull())
            missing = makeError();
    };
    QList<std::shared_ptr<VLTrack>> planned;
    for (const auto &trackJob : std::as_const(m_tracks)) {
        const std::shared_ptr<VLTrack> source = trackJob->source();
        if (!source)
            continue;
        planned.append(source);
        if (trackJob->type() == VLTrackJobTypeKeep || (trackJob->readerOutput() && trackJob->muxerInput()))
            continue;
        if (trackJob->type() == VLTrackJobTypeEncode) {
            // No encoder (or decoding output) exists for this destination.
            const QString format = trackJob->destination() ? trackJob->destination()->format() : QString();
            fail([&] {
                return VLMedia::errorWithCode(
                    VLMediaErrorEncoderNotFound,
                    {{QLatin1String(VLMediaSubTypeKey), format},
                     {QLatin1String(VLLocalizedDescriptionKey),
                      vlFormat("The requested encoder for format %@ was not found: %@", format, trackName(*source))}});
            });
        } else {
            fail([&] { return trackNotAddedError(trackName(*source)); });
        }
    }
    const QList<std::shared_ptr<VLTrack>> sources = m_movie ? m_movie->tracks() : QList<std::shared_ptr<VLTrack>>();
    for (const auto &source : sources) {
        if (planned.contains(source) || m_removedTracks.contains(source))
            continue;
        auto *video = qobject_cast<VLVideoTrack *>(source.get());
        if (video && video->isChapterImageTrack())
            continue;
        if (video && video->enabled())
            fail([&] { return trackNotAddedError(trackName(*source)); });
        else
            addWarning(vlFormat("Not converted: %@", trackName(*source)));
    }
    return missing;
}

void VLJob::checkWrittenTracks(const Writer &writer)
{
    for (const auto &trackJob : std::as_const(m_tracks)) {
        const std::shared_ptr<VLTrack> source = trackJob->source();
        const std::shared_ptr<VLMuxerInput> input = trackJob->muxerInput();
        if (trackJob->type() == VLTrackJobTypeKeep || !source || !trackJob->readerOutput() || !input
            || dynamic_cast<const VLMuxerChapterInput *>(input.get()) || writer.hasWrittenSamples(*input))
            continue;
        if (isVideoOrAudio(*source)) {
            VLMEDIA_LOG_WARN("No sample written for %@", source->description());
            failRun(trackNotAddedError(vlFormat("%@ wrote no sample", trackName(*source))));
        } else {
            addWarning(vlFormat("Not written, it held no sample: %@", trackName(*source)));
        }
    }
}

void VLJob::addWarning(const QString &warning)
{
    VLMEDIA_LOG_WARN("%@", warning);
    std::lock_guard lock(m_runMutex);
    m_warnings.append(warning);
}

QStringList VLJob::warnings() const
{
    std::lock_guard lock(m_runMutex);
    return m_warnings;
}

void VLJob::signalEnd()
{
    // The pictures' decoder and file go with the run.
    m_chapterPictures.reset();
    // Notified under the lock: a woken waiter may release the last reference
    // to the job, and the condition must not be destroyed while it is signalled.
    std::lock_guard lock(m_endMutex);
    if (m_endWaiters > 0)
        ++m_endGeneration;
    else
        ++m_keptEnds;
    m_endCondition.notify_all();
}

bool VLJob::trashItemAtURL(const QUrl &url, QUrl *trashURL, VLError *error)
{
    const QString path = url.toLocalFile();
    QString pathInTrash;
    if (moveItemToTrash(path, &pathInTrash)) {
        if (trashURL)
            *trashURL = QUrl::fromLocalFile(pathInTrash);
        return true;
    }
    VLMEDIA_LOG_WARN("Failed to move %@ to trash: %@", url.toString(), QStringLiteral("the Trash refused the file"));
    QFile file(path);
    if (file.remove())
        return true;
    vlSetError(error, VLMedia::errorWithDomain(QString::fromLatin1(VLCocoaErrorDomain), 512,
                                               {{QString::fromLatin1(VLFilePathErrorKey), path},
                                                {QStringLiteral("NSLocalizedDescription"), file.errorString()}}));
    return false;
}

bool VLJob::moveToTrash(const QString &path)
{
    return moveItemToTrash(path);
}

void VLJob::togglePause()
{
    std::lock_guard lock(m_pauseMutex);
    const std::shared_ptr<VLMovie> movie = progressMovie();
    // Before its movie reads, a pause is kept and taken up once reading
    // begins: the movie itself ignores a pause until then.
    if (!movie || movie->status() == VLMovieStatusNew) {
        if (status() < VLJobStatusFinished)
            m_pauseRequested = !m_pauseRequested;
        return;
    }
    // A pause asked for before reading began and not taken up yet (reading
    // has just begun): this toggle withdraws it, never pauses on top of it.
    if (std::exchange(m_pauseRequested, false))
        return;
    setRunPaused(*movie, !m_pauseGate->isClosed());
}

bool VLJob::isPaused() const
{
    std::lock_guard lock(m_pauseMutex);
    return m_pauseRequested || m_pauseGate->isClosed();
}

void VLJob::setRunPaused(VLMovie &movie, bool paused)
{
    if (m_pauseGate->isCancelled() || m_pauseGate->isClosed() == paused)
        return;
    // The stages stop first, at their next sample; the movie then stops
    // reading. One that has read everything ignores the pause, while its
    // stages still work through what it read.
    if (paused)
        m_pauseGate->close();
    if (movie.isPaused() != paused)
        movie.togglePause();
    if (!paused)
        m_pauseGate->open();
    m_startTime = mediaClockSeconds() - m_startTime.load();
}

void VLJob::takeUpRequestedPause(VLMovie &movie)
{
    std::lock_guard lock(m_pauseMutex);
    if (std::exchange(m_pauseRequested, false))
        setRunPaused(movie, true);
}

void VLJob::cancel()
{
    const int64_t current = status();
    if (current < VLJobStatusQueued || current > VLJobStatusAddingToLibrary)
        return;
    {
        std::lock_guard lock(m_pauseMutex);
        m_pauseRequested = false;
    }
    if (const std::shared_ptr<VLMovie> movie = progressMovie(); movie && movie->isPaused())
        movie->togglePause();
    // Only a job that has not ended meanwhile becomes cancelled.
    int64_t running = status();
    do {
        if (running < VLJobStatusQueued || running > VLJobStatusAddingToLibrary)
            return;
    } while (!m_status.compare_exchange_weak(running, VLJobStatusCancelled));
    emit statusChanged();
    setError(VLMedia::errorWithDomain(QString::fromLatin1(VLCocoaErrorDomain), VLUserCancelledError));
    // Only once the run is cancelled: a stage dropping its samples earlier
    // could leave a run that ends meanwhile short and call it finished.
    m_pauseGate->cancel();
    std::shared_ptr<Writer> writer;
    {
        std::lock_guard lock(m_runMutex);
        writer = m_writer;
    }
    if (writer)
        writer->cancelWriting();
    for (const auto &movie : sourceMovies())
        movie->cancelReading();
}

bool VLJob::waitUntilFinished()
{
    return waitUntilFinished(-1, nullptr);
}

bool VLJob::waitUntilFinished(int64_t timeoutMs, bool *timedOut)
{
    bool ended = true;
    {
        std::unique_lock lock(m_endMutex);
        if (m_keptEnds > 0) {
            --m_keptEnds;
        } else {
            // The processing operation and a quit may wait for one end.
            ++m_endWaiters;
            const uint64_t generation = m_endGeneration;
            const auto hasEnded = [this, generation] { return m_endGeneration != generation; };
            if (timeoutMs < 0)
                m_endCondition.wait(lock, hasEnded);
            else
                ended = m_endCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), hasEnded);
            --m_endWaiters;
        }
    }
    if (timedOut)
        *timedOut = !ended;
    return ended && status() == VLJobStatusFinished;
}

double VLJob::estimatedTimeLeft() const
{
    // While the run is paused the start time holds the time run so far
    // (setRunPaused), so the estimate stands still until it resumes.
    const bool paused = m_pauseGate->isClosed();
    const double start = m_startTime.load();
    const double elapsed = paused ? start : mediaClockSeconds() - start;
    const double fraction = m_progress ? m_progress->fractionCompleted() : 0.0;
    if (start > 0 && elapsed > 10.0 && fraction > 0.01)
        return elapsed / fraction - elapsed;
    return kUnknownTimeLeft;
}

VLArchive VLJob::encodeWithCoder() const
{
    VLArchive archive(QStringLiteral("VLJob"), 1);
    archive.setInt(QStringLiteral("status"), status());
    return archive;
}

std::shared_ptr<VLJob> VLJob::initWithCoder(const VLArchive &archive)
{
    auto job = std::make_shared<VLJob>();
    job->m_status = archive.intValue(QStringLiteral("status"));
    return job;
}
