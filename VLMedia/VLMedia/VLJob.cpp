#include "VLJob.h"

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/metadata/VLLanguageCodes.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/job/VLJobMuxerWriter.h>
#include <VLMedia/VLMuxer.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/conversion/VLAssetImageGenerator.h>
#include <VLMedia/conversion/VLMuxerChapterInput.h>
#include <VLMedia/conversion/VLMuxerInput.h>
#include <VLMedia/conversion/VLSampleBufferChannel.h>
#include <VLMedia/conversion/VLSync.h>
#include <VLMedia/conversion/VLTrackReaderOutput.h>
#include <VLMedia/platform/VLDispatchQueue.h>
#include <VLMedia/platform/VLProgress.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <climits>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

constexpr uint64_t kLargeFileLimit = 1073741824;       // 1 GiB
constexpr uint64_t kLargeEfficientFileLimit = 536870912; // 512 MiB for HEVC and VP9

bool isUpdatePreset(const VLPreset &preset)
{
    return preset.identifier() == QLatin1String(VLPresetUpdate)
        || preset.identifier() == QLatin1String(VLPresetUpdateRename);
}

// The source's rate, halved while above 48 kHz.
uint32_t companionSampleRate(uint32_t sourceRate)
{
    uint32_t rate = sourceRate;
    while (rate > 48000)
        rate /= 2;
    return rate;
}

// FFmpeg's AC-3 encoder takes only 32, 44.1 and 48 kHz: a lower rate would
// fail the whole job when the encoder opens.
uint32_t surroundSampleRate(uint32_t sourceRate)
{
    const uint32_t rate = companionSampleRate(sourceRate);
    for (uint32_t supported : {32000u, 44100u, 48000u}) {
        if (rate <= supported)
            return supported;
    }
    return 48000;
}

// Position of a track's language among the user's preferred languages;
// tracks store ISO 639-2 codes, the list holds locale identifiers and
// ISO 639-1 codes, so both forms are looked up.
int languagePosition(const QString &language, const QStringList &preferred)
{
    int position = int(preferred.indexOf(language));
    if (position < 0) {
        const QString twoLetter = VLLanguageCodes::convert(language, VLLanguageCodes::ISO639_1);
        if (!twoLetter.isEmpty())
            position = int(preferred.indexOf(twoLetter));
    }
    return position < 0 ? INT_MAX : position;
}

// The order of the plan as one key per track, so that the sort is a strict
// weak ordering: media type, audio service type, preferred-language position
// and codec id with AC-3 and DTS swapped (AAC < DTS < AC-3 < E-AC-3).
std::tuple<int, int, int, int> orderKey(const VLTrack &track, const QStringList &preferred)
{
    const int mediaType = int(avcodec_get_type(AVCodecID(track.codec_id())));
    const auto *audio = qobject_cast<const VLAudioTrack *>(&track);
    const bool hasLanguageOrder = audio || qobject_cast<const VLSubtitleTrack *>(&track);
    int codec = track.codec_id();
    if (audio) {
        if (codec == AV_CODEC_ID_AC3)
            codec = AV_CODEC_ID_DTS;
        else if (codec == AV_CODEC_ID_DTS)
            codec = AV_CODEC_ID_AC3;
    }
    return {mediaType, audio ? audio->audio_service_type() : 0,
            hasLanguageOrder ? languagePosition(track.language(), preferred) : 0, codec};
}

// Planning state and steps of one applyPreset call.
class Planner {
public:
    Planner(const VLPreset &preset, const std::shared_ptr<VLMovie> &movie) : m_preset(preset), m_movie(movie) {}

    void plan(const QList<std::shared_ptr<VLTrack>> &candidates);
    VLTrackJobList result() const { return m_plan; }

private:
    void keep(const std::shared_ptr<VLTrack> &track);
    bool passesThrough(const VLTrack &track) const;
    void passThrough(const std::shared_ptr<VLTrack> &track);
    void encode(const std::shared_ptr<VLTrack> &track);
    void finish();

    void applyEnabledRule(VLTrack &destination, bool sourceEnabled);
    std::shared_ptr<VLAudioTrack> stereoCompanion(const VLAudioTrack &source);
    std::shared_ptr<VLAudioTrack> surroundCompanion(const VLAudioTrack &source,
                                                    const std::shared_ptr<VLAudioTrack> &stereo) const;
    std::shared_ptr<VLVideoTrack> encodedVideo(const VLVideoTrack &source) const;
    std::shared_ptr<VLTrack> destinationOf(const std::shared_ptr<VLTrack> &source) const;
    bool isDestination(const std::shared_ptr<VLTrack> &track) const;
    void append(const std::shared_ptr<VLTrack> &source, const std::shared_ptr<VLTrack> &destination,
                VLTrackJobType type);

    const VLPreset &m_preset;
    std::shared_ptr<VLMovie> m_movie;
    VLTrackJobList m_plan;
    std::shared_ptr<VLVideoTrack> m_referenceVideo;
    bool m_hasEnabledAudio = false;
};

void Planner::plan(const QList<std::shared_ptr<VLTrack>> &candidates)
{
    const QList<std::shared_ptr<VLTrack>> movieTracks = m_movie ? m_movie->tracks() : QList<std::shared_ptr<VLTrack>>();
    for (const auto &track : candidates) {
        if (track->codec_id() == 0) {
            VLLogWarn("Ignoring unknown track %@", track->description());
            continue;
        }
        if (isUpdatePreset(m_preset) && movieTracks.contains(track))
            keep(track);
        else if (passesThrough(*track))
            passThrough(track);
        else
            encode(track);
    }
    finish();
}

void Planner::keep(const std::shared_ptr<VLTrack> &track)
{
    if (auto video = qobject_cast<VLVideoTrack *>(track.get()); video && video->isChapterImageTrack())
        return;
    if (track->codec_id() == AV_CODEC_ID_AAC && track->enabled() && qobject_cast<VLAudioTrack *>(track.get()))
        m_hasEnabledAudio = true;
    const std::shared_ptr<VLTrack> destination = track->copy();
    if (auto video = std::dynamic_pointer_cast<VLVideoTrack>(destination); video && !m_referenceVideo)
        m_referenceVideo = video;
    if (auto audio = std::dynamic_pointer_cast<VLAudioTrack>(destination); audio && audio->fallback_track()) {
        if (auto fallback = std::dynamic_pointer_cast<VLAudioTrack>(destinationOf(audio->fallback_track())))
            audio->setFallback_track(fallback);
    }
    destination->setTrackID(track->trackID());
    append(track, destination, VLTrackJobTypeKeep);
}

bool Planner::passesThrough(const VLTrack &track) const
{
    if (!track.isMuxable())
        return false;
    if (auto video = qobject_cast<const VLVideoTrack *>(&track))
        return m_preset.allowPassthroughForVideoTrack(*video);
    if (auto audio = qobject_cast<const VLAudioTrack *>(&track)) {
        if (audio->channels() > 2)
            return m_preset.allowSurroundAudio();
        return audio->bitrate() <= m_preset.audioBitrate();
    }
    return false;
}

void Planner::passThrough(const std::shared_ptr<VLTrack> &track)
{
    const std::shared_ptr<VLTrack> destination = track->copy();
    if (track->codec_id() == AV_CODEC_ID_H264) {
        if (auto video = std::dynamic_pointer_cast<VLVideoTrack>(destination)) {
            video->setProfile(std::min(video->profile(), m_preset.profile()));
            video->setLevel(std::min(video->level(), m_preset.level()));
        }
    }
    auto audio = std::dynamic_pointer_cast<VLAudioTrack>(destination);
    const auto *sourceAudio = qobject_cast<const VLAudioTrack *>(track.get());
    if (audio && sourceAudio && (track->codec_id() == AV_CODEC_ID_AC3 || track->codec_id() == AV_CODEC_ID_EAC3)) {
        audio->setName(VLTrack::localizedString("Surround Audio"));
        if (const auto fallback = sourceAudio->fallback_track()) {
            if (auto planned = std::dynamic_pointer_cast<VLAudioTrack>(destinationOf(fallback)))
                audio->setFallback_track(planned);
        } else if (sourceAudio->isEncodable()) {
            audio->setEnabled(false);
            const auto stereo = stereoCompanion(*sourceAudio);
            append(track, stereo, VLTrackJobTypeEncode);
            audio->setFallback_track(stereo);
        }
    }
    if (audio)
        applyEnabledRule(*audio, track->enabled());
    if (auto video = std::dynamic_pointer_cast<VLVideoTrack>(destination))
        m_referenceVideo = video;
    append(track, destination, VLTrackJobTypePassthrough);
}

void Planner::encode(const std::shared_ptr<VLTrack> &track)
{
    if (auto video = std::dynamic_pointer_cast<VLVideoTrack>(track)) {
        if (video->isChapterImageTrack())
            return;
        video->setEnabled(false);
        m_referenceVideo = encodedVideo(*video);
        append(track, m_referenceVideo, VLTrackJobTypeEncode);
        return;
    }
    if (auto audio = std::dynamic_pointer_cast<VLAudioTrack>(track); audio && audio->isEncodable()) {
        const auto stereo = stereoCompanion(*audio);
        append(track, stereo, VLTrackJobTypeEncode);
        if (audio->channels() >= 3 && m_preset.allowSurroundAudio())
            append(track, surroundCompanion(*audio, stereo), VLTrackJobTypeEncode);
        return;
    }
    if (auto subtitle = std::dynamic_pointer_cast<VLSubtitleTrack>(track); subtitle && subtitle->isEncodable()) {
        if (!m_referenceVideo) {
            VLLogWarn("Can not add subtitle track %@ as video track is not available!", track->description());
            return;
        }
        m_plan.append(VLJob::subtitleTrackJob(subtitle, m_referenceVideo));
        return;
    }
    VLLogWarn("Can not encode track: %@", track->description());
}

void Planner::applyEnabledRule(VLTrack &destination, bool sourceEnabled)
{
    if (m_hasEnabledAudio) {
        destination.setEnabled(false);
    } else {
        destination.setEnabled(sourceEnabled);
        m_hasEnabledAudio = sourceEnabled;
    }
}

std::shared_ptr<VLAudioTrack> Planner::stereoCompanion(const VLAudioTrack &source)
{
    auto stereo = std::make_shared<VLAudioTrack>();
    stereo->setName(VLTrack::localizedString("Stereo Audio"));
    applyEnabledRule(*stereo, source.enabled());
    stereo->setAudio_service_type(source.audio_service_type());
    stereo->setNaturalTimeScale(source.naturalTimeScale());
    stereo->setOffset(source.offset());
    stereo->setLanguage(source.language());
    stereo->setChannels(2);
    stereo->setCodec_id(AV_CODEC_ID_AAC);
    stereo->setBitrate(m_preset.audioBitrate());
    stereo->setSample_rate(companionSampleRate(source.sample_rate()));
    return stereo;
}

std::shared_ptr<VLAudioTrack> Planner::surroundCompanion(const VLAudioTrack &source,
                                                         const std::shared_ptr<VLAudioTrack> &stereo) const
{
    auto surround = std::make_shared<VLAudioTrack>();
    surround->setName(VLTrack::localizedString("Surround Audio"));
    surround->setEnabled(false);
    surround->setAudio_service_type(source.audio_service_type());
    surround->setNaturalTimeScale(source.naturalTimeScale());
    surround->setOffset(source.offset());
    surround->setLanguage(source.language());
    surround->setChannel_layout(AV_CH_LAYOUT_5POINT1);
    surround->setChannels(6);
    surround->setCodec_id(AV_CODEC_ID_AC3);
    surround->setBitrate(640000);
    surround->setSample_rate(surroundSampleRate(source.sample_rate()));
    surround->setFallback_track(stereo);
    return surround;
}

std::shared_ptr<VLVideoTrack> Planner::encodedVideo(const VLVideoTrack &source) const
{
    auto video = std::make_shared<VLVideoTrack>();
    const uint32_t codec = m_preset.videoCodec();
    video->setCodec_id(codec == VLPreset::CodecHEVC || codec == VLPreset::CodecAutomatic ? AV_CODEC_ID_HEVC
                                                                                         : AV_CODEC_ID_H264);
    video->setLanguage(source.language());
    video->setNaturalTimeScale(std::min(source.naturalTimeScale(), 90000));
    video->setOffset(source.offset());
    video->setWidth(m_preset.videoWidthForTrack(source));
    video->setHeight(m_preset.videoHeightForTrack(source));
    video->setHSpacing(m_preset.sarWidthForTrack(source));
    video->setVSpacing(m_preset.sarHeightForTrack(source));
    video->setDisplay_width(m_preset.videoDisplayWidthForTrack(source));
    video->setDisplay_height(m_preset.videoDisplayHeightForTrack(source));
    video->setFrameRate(source.frameRate());
    video->setProfile(m_preset.profile());
    video->setLevel(m_preset.level());
    video->setPrimariesIndex(source.primariesIndex());
    video->setTransferFunctionIndex(source.transferFunctionIndex());
    video->setMatrixIndex(source.matrixIndex());
    video->setColorRange(source.colorRange());
    video->setEncoderPreset(m_preset.encoderPreset());
    video->setEncoderOptions(m_preset.encoderOptions());
    video->setEncoderCRF(m_preset.encoderCRF());
    return video;
}

std::shared_ptr<VLTrack> Planner::destinationOf(const std::shared_ptr<VLTrack> &source) const
{
    for (const auto &job : m_plan) {
        if (job->source() == source)
            return job->destination();
    }
    return nullptr;
}

bool Planner::isDestination(const std::shared_ptr<VLTrack> &track) const
{
    return std::any_of(m_plan.cbegin(), m_plan.cend(), [&](const auto &job) { return job->destination() == track; });
}

void Planner::append(const std::shared_ptr<VLTrack> &source, const std::shared_ptr<VLTrack> &destination,
                     VLTrackJobType type)
{
    m_plan.append(VLTrackJob::initWithSource(source, destination, type));
}

void Planner::finish()
{
    if (m_referenceVideo)
        m_referenceVideo->setEnabled(true);
    if (!m_hasEnabledAudio) {
        for (const auto &job : m_plan) {
            if (qobject_cast<VLAudioTrack *>(job->destination().get())) {
                job->destination()->setEnabled(true);
                break;
            }
        }
    }

    // Copies carry references to source tracks; in the new file they must
    // name destinations, or nothing.
    for (const auto &job : m_plan) {
        if (job->type() == VLTrackJobTypeKeep)
            continue;
        if (auto audio = std::dynamic_pointer_cast<VLAudioTrack>(job->destination())) {
            if (const auto subtitle = audio->subtitle_track(); subtitle && !isDestination(subtitle))
                audio->setSubtitle_track(std::dynamic_pointer_cast<VLSubtitleTrack>(destinationOf(subtitle)));
            if (const auto fallback = audio->fallback_track(); fallback && !isDestination(fallback))
                audio->setFallback_track(std::dynamic_pointer_cast<VLAudioTrack>(destinationOf(fallback)));
        } else if (auto subtitle = std::dynamic_pointer_cast<VLSubtitleTrack>(job->destination())) {
            if (const auto forced = subtitle->forced_track(); forced && !isDestination(forced))
                subtitle->setForced_track(std::dynamic_pointer_cast<VLSubtitleTrack>(destinationOf(forced)));
        }
    }

    auto firstForcedSubtitle = [&](const QString &language, const VLTrack *except) -> std::shared_ptr<VLSubtitleTrack> {
        for (const auto &job : m_plan) {
            auto subtitle = std::dynamic_pointer_cast<VLSubtitleTrack>(job->destination());
            if (subtitle && subtitle.get() != except && subtitle->forcedFlag() != 0 && subtitle->language() == language)
                return subtitle;
        }
        return nullptr;
    };
    for (const auto &job : m_plan) {
        if (auto subtitle = std::dynamic_pointer_cast<VLSubtitleTrack>(job->destination())) {
            if (subtitle->forcedFlag() == 0 && !subtitle->forced_track()) {
                if (auto forced = firstForcedSubtitle(subtitle->language(), subtitle.get()))
                    subtitle->setForced_track(forced);
            }
        } else if (auto audio = std::dynamic_pointer_cast<VLAudioTrack>(job->destination())) {
            if (!audio->subtitle_track()) {
                if (auto forced = firstForcedSubtitle(audio->language(), nullptr))
                    audio->setSubtitle_track(forced);
            }
        }
    }
}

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
    if (m_movie && isUpdatePreset(*preset) && !m_movie->isUpdateable()) {
        VLLogWarn("Can not apply update preset, using Apple compatible instead!");
        preset = std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough));
    }
    if (m_movie && !isUpdatePreset(*preset) && !m_movie->isEncodeable()) {
        VLLogWarn("Can not apply encode preset, using update metadata instead!");
        preset = std::make_shared<VLPreset>(QString::fromLatin1(VLPresetUpdate));
    }
    m_preset = preset;

    QList<std::shared_ptr<VLTrack>> candidates = m_movie ? m_movie->tracks() : QList<std::shared_ptr<VLTrack>>();
    candidates.append(m_attachedTracks);
    const QStringList preferred = VLLanguageCodes::preferredLanguageCodes();
    std::vector<std::pair<std::tuple<int, int, int, int>, std::shared_ptr<VLTrack>>> keyed;
    for (const auto &track : candidates)
        keyed.emplace_back(orderKey(*track, preferred), track);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    candidates.clear();
    for (const auto &entry : keyed)
        candidates.append(entry.second);

    Planner planner(*preset, m_movie);
    planner.plan(candidates);
    m_removedTracks.clear();
    setTracks(planner.result());
}

std::shared_ptr<VLTrackJob> VLJob::subtitleTrackJob(const std::shared_ptr<VLSubtitleTrack> &subtitleTrack,
                                                    const std::shared_ptr<VLVideoTrack> &videoTrack)
{
    auto destination = std::dynamic_pointer_cast<VLSubtitleTrack>(subtitleTrack->copy());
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

// How messages name a source track: its name, stream and format.
QString trackName(const VLTrack &track)
{
    return vlFormat("%@ (stream %d, %@)", track.name(), track.streamIndex(), track.displayDescription());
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

VLJob::VLJob() = default;

VLJob::~VLJob() = default;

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
    if (m_chapters && !m_chapters->chapters().isEmpty()) {
        m_progress->becomeCurrentWithPendingUnitCount(100);
        generateChapterImages();
        m_progress->resignCurrent();
        m_progress->setCompletedUnitCount(0);
    }

    // A plan whose every track job lost its reader output or muxer input
    // would make a file without media, one without a track it must write an
    // incomplete file: fail before any output is created.
    VLError refusal = nothingToWriteError();
    if (refusal.isNull())
        refusal = missingTrackError();
    if (!refusal.isNull()) {
        vlSetError(error, refusal);
        failRun(refusal);
        if (m_progress)
            m_progress->setCompletedUnitCount(m_progress->totalUnitCount());
        signalEnd();
        return true;
    }

    std::shared_ptr<Writer> writer;
    if (m_writerFactory) {
        writer = m_writerFactory(*this);
    } else {
        std::shared_ptr<VLMuxer> muxer = VLMuxer::initWithURL(m_destination);
        muxer->setUse64BitData(m_use64BitData);
        muxer->setMetadata(m_metadata);
        writer = std::make_shared<VLJobMuxerWriter>(std::move(muxer));
    }
    const auto sync = std::make_shared<VLSync>();
    startMuxing(writer, sync, [this, writer](const VLError &startError) { completeProcessing(writer, startError); },
                error);
    return true;
}

void VLJob::generateChapterImages()
{
    const VLChapterList chapters = m_chapters ? m_chapters->chapters() : VLChapterList();
    if (chapters.isEmpty())
        return;
    const std::shared_ptr<VLProgress> progress = VLProgress::progressWithTotalUnitCount(chapters.size());
    VLAssetImageGenerator generator(m_movie);
    for (const auto &chapter : chapters) {
        VLError imageError;
        const QImage image = generator.copyCGImageAtTime(chapter->timestamp(), nullptr, &imageError);
        if (!image.isNull())
            chapter->setImage(image);
        else if (!imageError.isNull())
            setError(imageError);
        progress->setCompletedUnitCount(progress->completedUnitCount() + 1);
    }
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
        }
        completionHandler(*writerStartError);
    });

    QList<std::shared_ptr<VLSampleBufferChannel>> channels;
    for (const auto &trackJob : m_tracks) {
        if (trackJob->type() == VLTrackJobTypeKeep || !trackJob->readerOutput() || !trackJob->muxerInput())
            continue;
        if (auto *chapterInput = dynamic_cast<VLMuxerChapterInput *>(trackJob->muxerInput().get()))
            chapterInput->setChapters(m_chapters);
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
            // The status is read first: once it is final, the error is too.
            if (movie->status() == VLMovieStatusFinished && !movie->error().isNull())
                setError(movie->error());
        } else if (movie->status() != VLMovieStatusCancelled) {
            VLLogWarn("Failed reading: %@: %@", movie->description(), movie->error().description());
            setStatus(VLJobStatusFailed);
            startFailed = true;
            if (!movie->error().isNull())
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
    }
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
    if (!writerStartError.isNull()) {
        failRun(writerStartError);
    } else if (writer->hasFailed()) {
        failRun(writer->error());
    } else {
        // A source whose reading stopped on an error gave an incomplete
        // output, which must not be reported as finished.
        for (const auto &movie : sourceMovies()) {
            if (movie->status() == VLMovieStatusFailed)
                failRun(movie->error());
        }
        // A track whose decoder could not be opened was not written.
        if (const VLError failure = decoderError(); !failure.isNull())
            failRun(failure);
        // A file without a single sample is no conversion.
        if (!writer->hasWrittenSamples())
            failRun(VLMedia::errorWithCode(VLMediaErrorAddTrackFailed));
        checkWrittenTracks(*writer);
        if (status() < VLJobStatusFailed && m_optimize) {
            m_progress->setCompletedUnitCount(0);
            m_progress->becomeCurrentWithPendingUnitCount(100);
            optimize(m_destination);
            m_progress->resignCurrent();
        }
        if (status() < VLJobStatusFailed && m_addToiTunes) {
            m_progress->setCompletedUnitCount(0);
            m_progress->becomeCurrentWithPendingUnitCount(100);
            if (const std::shared_ptr<VLMediaManagerTrack> added = addToiTunes(m_destination)) {
                setTrack(added);
                m_destination = added->location();
            }
            m_progress->resignCurrent();
        }
    }

    bool outputCreated = false;
    {
        std::lock_guard lock(m_runMutex);
        outputCreated = m_outputCreated;
    }
    const int64_t outcome = status();
    if (!m_destination.isEmpty() && outputCreated && (outcome == VLJobStatusFailed || outcome == VLJobStatusCancelled)) {
        QUrl trashURL;
        VLError trashError;
        if (!trashItemAtURL(m_destination, &trashURL, &trashError))
            VLLogWarn("Failed to delete %@: %@", m_destination.toString(), trashError.description());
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
                VLLogWarn("Failed to move to trash %@: %@", url.toString(), QStringLiteral("the Trash refused the file"));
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

VLError VLJob::missingTrackError()
{
    {
        std::lock_guard lock(m_runMutex);
        m_warnings.clear();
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
            VLLogWarn("No sample written for %@", source->description());
            failRun(trackNotAddedError(vlFormat("%@ wrote no sample", trackName(*source))));
        } else {
            addWarning(vlFormat("Not written, it held no sample: %@", trackName(*source)));
        }
    }
}

void VLJob::addWarning(const QString &warning)
{
    VLLogWarn("%@", warning);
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
    m_processingSemaphore.signal();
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
    VLLogWarn("Failed to move %@ to trash: %@", url.toString(), QStringLiteral("the Trash refused the file"));
    QFile file(path);
    if (file.remove())
        return true;
    vlSetError(error, VLMedia::errorWithDomain(QString::fromLatin1(VLCocoaErrorDomain), 512,
                                               {{QString::fromLatin1(VLFilePathErrorKey), path},
                                                {QStringLiteral("NSLocalizedDescription"), file.errorString()}}));
    return false;
}

void VLJob::togglePause()
{
    const std::shared_ptr<VLMovie> movie = progressMovie();
    if (!movie)
        return;
    // A movie that is not reading ignores a pause; the elapsed time then
    // keeps running and must not be turned into a paused interval.
    const bool wasPaused = movie->isPaused();
    movie->togglePause();
    if (movie->isPaused() != wasPaused)
        m_startTime = mediaClockSeconds() - m_startTime.load();
}

void VLJob::cancel()
{
    const int64_t current = status();
    if (current < VLJobStatusQueued || current > VLJobStatusAddingToLibrary)
        return;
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
    for (const auto &movie : sourceMovies())
        movie->cancelReading();
}

bool VLJob::waitUntilFinished()
{
    return waitUntilFinished(-1, nullptr);
}

bool VLJob::waitUntilFinished(int64_t timeoutMs, bool *timedOut)
{
    const bool ended = m_processingSemaphore.waitFor(timeoutMs);
    if (timedOut)
        *timedOut = !ended;
    if (!ended)
        return false;
    // The end is signalled once; hand the permit on so that the other
    // waiters (the processing operation, a quit) are released as well.
    m_processingSemaphore.signal();
    return status() == VLJobStatusFinished;
}

double VLJob::estimatedTimeLeft() const
{
    const double start = m_startTime.load();
    const double elapsed = mediaClockSeconds() - start;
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

void VLJob::removeTrackJob(const std::shared_ptr<VLTrackJob> &trackJob)
{
    VLTrackJobList remaining = m_tracks;
    remaining.removeAll(trackJob);
    const std::shared_ptr<VLTrack> destination = trackJob->destination();
    if (auto audio = std::dynamic_pointer_cast<VLAudioTrack>(destination)) {
        for (const auto &job : std::as_const(remaining)) {
            if (auto other = std::dynamic_pointer_cast<VLAudioTrack>(job->destination());
                other && other->fallback_track() == audio)
                other->setFallback_track(nullptr);
        }
        if (audio->enabled()) {
            for (const auto &job : std::as_const(remaining)) {
                if (auto other = std::dynamic_pointer_cast<VLAudioTrack>(job->destination())) {
                    other->setEnabled(true);
                    break;
                }
            }
        }
    } else if (auto subtitle = std::dynamic_pointer_cast<VLSubtitleTrack>(destination)) {
        for (const auto &job : std::as_const(remaining)) {
            if (auto other = std::dynamic_pointer_cast<VLAudioTrack>(job->destination());
                other && other->subtitle_track() == subtitle)
                other->setSubtitle_track(nullptr);
            if (auto other = std::dynamic_pointer_cast<VLSubtitleTrack>(job->destination());
                other && other->forced_track() == subtitle)
                other->setForced_track(nullptr);
        }
    }
    m_removedTracks.append(trackJob->source());
    setTracks(remaining);
}

void VLJob::attachSubtitleTracksWithURLs(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        const std::shared_ptr<VLMovie> movie = VLMovie::initWithURL(url, nullptr);
        if (!movie)
            continue;
        for (const VLTrackRef &track : movie->tracks()) {
            if (auto subtitle = std::dynamic_pointer_cast<VLSubtitleTrack>(track)) {
                subtitle->setObeySubtitleFormatting(true);
                attachTrack(subtitle);
            }
        }
    }
}

void VLJob::attachTrack(const std::shared_ptr<VLTrack> &track)
{
    if (const std::shared_ptr<VLMovie> movie = track->source(); movie && !m_attachedMovies.contains(movie))
        m_attachedMovies.append(movie);
    m_attachedTracks.append(track);
    const auto subtitle = std::dynamic_pointer_cast<VLSubtitleTrack>(track);
    const auto video = m_tracks.isEmpty() ? nullptr : std::dynamic_pointer_cast<VLVideoTrack>(m_tracks.first()->destination());
    if (!subtitle || !video) {
        VLLogWarn("Could not attach subtitle track!");
        return;
    }
    const std::shared_ptr<VLTrackJob> job = subtitleTrackJob(subtitle, video);
    bool enabledSubtitle = false;
    for (const auto &existing : std::as_const(m_tracks)) {
        if (auto other = std::dynamic_pointer_cast<VLSubtitleTrack>(existing->destination()); other && other->enabled())
            enabledSubtitle = true;
    }
    if (!enabledSubtitle)
        job->destination()->setEnabled(true);
    VLTrackJobList tracks = m_tracks;
    tracks.append(job);
    setTracks(tracks);
}
