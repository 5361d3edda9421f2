/*
 * Turns a list of source tracks into the jobs of one preset. ordered() sorts the candidates,
 * plan() sends them to keep(), passThrough() or encode(), which add their jobs to m_plan, and
 * finish() then settles enabled flags and references over the whole list. The order of the
 * candidates matters: m_referenceVideo must be set before a subtitle is planned, m_hasEnabledAudio
 * is claimed by the first enabled audio track, and destinationOf() finds only sources planned so
 * far. One source can have several jobs, and a track that cannot be handled is left out with a
 * warning.
 */
#include "VLJobPlanner.h"

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/VLBitmapSubtitleTrack.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/metadata/VLLanguageCodes.h>

#include <algorithm>
#include <climits>
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

// The source's rate, halved while above 48 kHz.
uint32_t companionSampleRate(uint32_t sourceRate)
{
    uint32_t rate = sourceRate;
    // Halving keeps the ratio to the source rate a whole number: 192000 becomes 96000, then 48000,
    // and 88200 becomes 44100. A rate of 48000 or less is returned as it is.
    while (rate > 48000)
        rate /= 2;
    return rate;
}

// FFmpeg's AC-3 encoder takes only 32, 44.1 and 48 kHz: a lower rate would
// fail the whole job when the encoder opens.
uint32_t surroundSampleRate(uint32_t sourceRate)
{
    const uint32_t rate = companionSampleRate(sourceRate);
    // Takes the first supported rate that is not below the halved one, so 22050 gives 32000 and
    // 88200, halved to 44100, stays there. The list must stay in ascending order for this.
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
    // The code as stored is tried first, then its two-letter form: "eng" with the list "fr", "en"
    // is not found directly, but as "en" it gets position 1.
    int position = int(preferred.indexOf(language));
    if (position < 0) {
        const QString twoLetter = VLLanguageCodes::convert(language, VLLanguageCodes::ISO639_1);
        if (!twoLetter.isEmpty())
            position = int(preferred.indexOf(twoLetter));
    }
    // INT_MAX puts languages the user did not list after those listed, where they tie with each
    // other.
    return position < 0 ? INT_MAX : position;
}

// The order of the plan as one key per track, so that the sort is a strict
// weak ordering: media type, audio service type, preferred-language position
// and codec id with AC-3 and DTS swapped (AAC < DTS < AC-3 < E-AC-3).
std::tuple<int, int, int, int> orderKey(const VLTrack &track, const QStringList &preferred)
{
    const int mediaType = int(avcodec_get_type(AVCodecID(track.codec_id())));
    const auto *audio = qobject_cast<const VLAudioTrack *>(&track);
    // Tracks that are neither audio nor subtitle get 0 here, so the user's languages do not
    // reorder video.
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

} // namespace

bool VLJobPlanner::isUpdatePreset(const VLPreset &preset)
{
    return preset.identifier() == QLatin1String(VLPresetUpdate)
        || preset.identifier() == QLatin1String(VLPresetUpdateRename);
}

QList<std::shared_ptr<VLTrack>> VLJobPlanner::ordered(const QList<std::shared_ptr<VLTrack>> &candidates,
                                                      const QStringList &preferred)
{
    // Each key is worked out once per track, not at each comparison of the sort.
    std::vector<std::pair<std::tuple<int, int, int, int>, std::shared_ptr<VLTrack>>> keyed;
    for (const auto &track : candidates)
        keyed.emplace_back(orderKey(*track, preferred), track);
    // Only the keys are compared, never the track pointers, and the sort is stable: tracks with
    // equal keys stay in the order the caller gave them.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<std::shared_ptr<VLTrack>> result;
    for (const auto &entry : keyed)
        result.append(entry.second);
    return result;
}

void VLJobPlanner::plan(const QList<std::shared_ptr<VLTrack>> &candidates)
{
    // Without a movie the list is empty, so no candidate is kept, even with an update preset.
    const QList<std::shared_ptr<VLTrack>> movieTracks = m_movie ? m_movie->tracks() : QList<std::shared_ptr<VLTrack>>();
    for (const auto &track : candidates) {
        if (track->codec_id() == 0) {
            VLMEDIA_LOG_WARN("Ignoring unknown track %@", track->description());
            continue;
        }
        // Being in the movie counts, not just the preset: with an update preset, a track that came
        // from another file is still passed through or encoded.
        if (isUpdatePreset(m_preset) && movieTracks.contains(track))
            keep(track);
        else if (passesThrough(*track))
            passThrough(track);
        else
            encode(track);
    }
    // This must come after the last candidate, since a reference may name a track that is planned
    // later than the one holding it.
    finish();
}

void VLJobPlanner::keep(const std::shared_ptr<VLTrack> &track)
{
    if (auto video = qobject_cast<VLVideoTrack *>(track.get()); video && video->isChapterImageTrack())
        return;
    // Only an enabled AAC track claims the enabled place here. If the kept audio is AC-3 alone,
    // the place stays open for a later track or for finish().
    if (track->codec_id() == AV_CODEC_ID_AAC && track->enabled() && qobject_cast<VLAudioTrack *>(track.get()))
        m_hasEnabledAudio = true;
    const std::shared_ptr<VLTrack> destination = track->copy();
    // A kept video becomes the reference only when there is none yet, so the first one stays,
    // whereas passThrough() and encode() replace it.
    if (auto video = std::dynamic_pointer_cast<VLVideoTrack>(destination); video && !m_referenceVideo)
        m_referenceVideo = video;
    if (auto audio = std::dynamic_pointer_cast<VLAudioTrack>(destination); audio && audio->fallback_track()) {
        // The fallback is found only if it was planned earlier, which ordered() helps with by
        // sorting AAC before AC-3. If it is not found, the copy's reference stays as it was, as
        // finish() skips kept tracks.
        if (auto fallback = std::dynamic_pointer_cast<VLAudioTrack>(destinationOf(audio->fallback_track())))
            audio->setFallback_track(fallback);
    }
    // A kept track goes on under the ID it has in the movie.
    destination->setTrackID(track->trackID());
    append(track, destination, VLTrackJobTypeKeep);
}

bool VLJobPlanner::passesThrough(const VLTrack &track) const
{
    if (!track.isMuxable())
        return false;
    if (auto video = qobject_cast<const VLVideoTrack *>(&track))
        return m_preset.allowPassthroughForVideoTrack(*video);
    // Above two channels only the preset's surround setting decides and the bit rate is not looked
    // at. Mono and stereo pass up to and including the preset's bit rate; anything higher goes to
    // encode().
    if (auto audio = qobject_cast<const VLAudioTrack *>(&track)) {
        if (audio->channels() > 2)
            return m_preset.allowSurroundAudio();
        return audio->bitrate() <= m_preset.audioBitrate();
    }
    // Subtitles end up here too: they go through encode(), which gives them a subtitle job.
    return false;
}

void VLJobPlanner::passThrough(const std::shared_ptr<VLTrack> &track)
{
    const std::shared_ptr<VLTrack> destination = track->copy();
    if (track->codec_id() == AV_CODEC_ID_H264) {
        if (auto video = std::dynamic_pointer_cast<VLVideoTrack>(destination)) {
            // A profile or level above the preset's is lowered to it on the destination; a lower
            // one stays.
            video->setProfile(std::min(video->profile(), m_preset.profile()));
            video->setLevel(std::min(video->level(), m_preset.level()));
        }
    }
    auto audio = std::dynamic_pointer_cast<VLAudioTrack>(destination);
    const auto *sourceAudio = qobject_cast<const VLAudioTrack *>(track.get());
    if (audio && sourceAudio && (track->codec_id() == AV_CODEC_ID_AC3 || track->codec_id() == AV_CODEC_ID_EAC3)) {
        audio->setName(VLTrack::localizedString("Surround Audio"));
        if (const auto fallback = sourceAudio->fallback_track()) {
            // A fallback that is not planned yet is no loss here: finish() looks it up again once
            // all the jobs exist.
            if (auto planned = std::dynamic_pointer_cast<VLAudioTrack>(destinationOf(fallback)))
                audio->setFallback_track(planned);
        } else if (sourceAudio->isEncodable()) {
            audio->setEnabled(false);
            // The companion is made and appended before the surround copy for two reasons:
            // stereoCompanion() claims the enabled place first, and destinationOf() returns the
            // first job of a source, so references to this track lead to the stereo one.
            const auto stereo = stereoCompanion(*sourceAudio);
            append(track, stereo, VLTrackJobTypeEncode);
            audio->setFallback_track(stereo);
        }
    }
    // For an enabled AC-3 track that just got a companion, the stereo track holds the enabled
    // place by now, so the surround copy is switched off. An AC-3 track whose fallback was planned
    // but is not enabled can still claim it.
    if (audio)
        applyEnabledRule(*audio, track->enabled());
    if (auto video = std::dynamic_pointer_cast<VLVideoTrack>(destination))
        m_referenceVideo = video;
    append(track, destination, VLTrackJobTypePassthrough);
}

void VLJobPlanner::encode(const std::shared_ptr<VLTrack> &track)
{
    if (auto video = std::dynamic_pointer_cast<VLVideoTrack>(track)) {
        // Chapter images get no job and no warning, and they must not become the reference video.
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
        // A 7.1 source gets a stereo and a 5.1 track, a stereo source only the first. The stereo
        // job goes in first because the surround track names it as its fallback.
        if (audio->channels() >= 3 && m_preset.allowSurroundAudio())
            append(track, surroundCompanion(*audio, stereo), VLTrackJobTypeEncode);
        return;
    }
    const auto *subtitle = qobject_cast<const VLSubtitleTrack *>(track.get());
    const auto *bitmapSubtitle = qobject_cast<const VLBitmapSubtitleTrack *>(track.get());
    if ((subtitle && subtitle->isEncodable()) || (bitmapSubtitle && bitmapSubtitle->isEncodable())) {
        // The subtitle job is built against the video it is shown over, so a subtitle that comes
        // before any video is dropped.
        if (!m_referenceVideo) {
            VLMEDIA_LOG_WARN("Can not add subtitle track %@ as video track is not available!", track->description());
            return;
        }
        m_plan.append(VLJob::subtitleTrackJob(track, m_referenceVideo));
        return;
    }
    VLMEDIA_LOG_WARN("Can not encode track: %@", track->description());
}

void VLJobPlanner::applyEnabledRule(VLTrack &destination, bool sourceEnabled)
{
    // At most one destination that goes through this rule is enabled: sources that are off, on and
    // on give off, on and off. When the source is off the flag stays false, so a later track can
    // still take the place.
    if (m_hasEnabledAudio) {
        destination.setEnabled(false);
    } else {
        destination.setEnabled(sourceEnabled);
        m_hasEnabledAudio = sourceEnabled;
    }
}

std::shared_ptr<VLAudioTrack> VLJobPlanner::stereoCompanion(const VLAudioTrack &source)
{
    auto stereo = std::make_shared<VLAudioTrack>();
    stereo->setName(VLTrack::localizedString("Stereo Audio"));
    // This may claim the enabled place, so the call changes the planner's state as well as making
    // a track; call it before the rule is applied to the surround track beside it.
    applyEnabledRule(*stereo, source.enabled());
    stereo->setAudio_service_type(source.audio_service_type());
    stereo->setNaturalTimeScale(source.naturalTimeScale());
    stereo->setOffset(source.offset());
    stereo->setLanguage(source.language());
    // Mono sources get two channels as well.
    stereo->setChannels(2);
    stereo->setCodec_id(AV_CODEC_ID_AAC);
    stereo->setBitrate(m_preset.audioBitrate());
    stereo->setSample_rate(companionSampleRate(source.sample_rate()));
    return stereo;
}

std::shared_ptr<VLAudioTrack> VLJobPlanner::surroundCompanion(const VLAudioTrack &source,
                                                         const std::shared_ptr<VLAudioTrack> &stereo) const
{
    auto surround = std::make_shared<VLAudioTrack>();
    surround->setName(VLTrack::localizedString("Surround Audio"));
    // It stays off without asking applyEnabledRule(), as the stereo track made just before from
    // the same source has had its turn.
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

std::shared_ptr<VLVideoTrack> VLJobPlanner::encodedVideo(const VLVideoTrack &source) const
{
    auto video = std::make_shared<VLVideoTrack>();
    const uint32_t codec = m_preset.videoCodec();
    // Automatic counts as HEVC; any other codec value gives H.264.
    video->setCodec_id(codec == VLPreset::CodecHEVC || codec == VLPreset::CodecAutomatic ? AV_CODEC_ID_HEVC
                                                                                         : AV_CODEC_ID_H264);
    video->setLanguage(source.language());
    // Caps the time scale at 90000: 24000 stays, 1000000 becomes 90000.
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
    // The colour description is taken from the source, while size, pixel shape, profile and
    // encoder settings come from the preset.
    video->setPrimariesIndex(source.primariesIndex());
    video->setTransferFunctionIndex(source.transferFunctionIndex());
    video->setMatrixIndex(source.matrixIndex());
    video->setColorRange(source.colorRange());
    video->setEncoderPreset(m_preset.encoderPreset());
    video->setEncoderOptions(m_preset.encoderOptions());
    video->setEncoderCRF(m_preset.encoderCRF());
    return video;
}

std::shared_ptr<VLTrack> VLJobPlanner::destinationOf(const std::shared_ptr<VLTrack> &source) const
{
    // Returns the first match, which for a source with companions is the stereo track, and null
    // for a source with no job so far.
    for (const auto &job : m_plan) {
        if (job->source() == source)
            return job->destination();
    }
    return nullptr;
}

bool VLJobPlanner::isDestination(const std::shared_ptr<VLTrack> &track) const
{
    return std::any_of(m_plan.cbegin(), m_plan.cend(), [&](const auto &job) { return job->destination() == track; });
}

void VLJobPlanner::append(const std::shared_ptr<VLTrack> &source, const std::shared_ptr<VLTrack> &destination,
                     VLTrackJobType type)
{
    m_plan.append(VLTrackJob::initWithSource(source, destination, type));
}

void VLJobPlanner::finish()
{
    // The video that subtitles were planned against is switched on, whatever its source's flag
    // was.
    if (m_referenceVideo)
        m_referenceVideo->setEnabled(true);
    // If no audio track claimed the place, for instance because all of them are off in the source,
    // the first audio track of the plan is switched on.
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
            // isDestination() spares references that are already right, such as the stereo
            // fallback set while planning: looked up as a source it would not be found, and the
            // reference would be cleared. A source without a job gives null.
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
    // This runs after the references above are settled, so one that was cleared there can be
    // filled again. With a normal and a forced "eng" subtitle, the normal one and an "eng" audio
    // track without a subtitle both get the forced one. Kept tracks are included, and references
    // already set are left alone.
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
