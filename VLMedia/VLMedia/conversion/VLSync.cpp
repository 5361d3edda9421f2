/*
 * Puts the samples of a job's tracks onto one timeline on their way to the muxer inputs, with a
 * different repair for each media type. Video runs one sample behind, since a held sample is
 * judged against its successor; audio is re-timed to start where the previous sample ended;
 * subtitles wait in a shared queue for the video to pass them. Progress within a track is kept in
 * its reader output, while the subtitle queue and the silence corrections are shared between
 * channels, each under its own mutex. Video outputs must be added before samples flow, because
 * their count decides who writes the cues.
 */
#include "VLSync.h"

#include "VLMuxerInput.h"
#include "VLTrackReaderAudioOutputProtocol.h"
#include "VLTrackReaderOutput.h"

#include <VLMedia/VLMedia.h>

#include <algorithm>

namespace {

// Both limits are in seconds. An offset between them, from 15 ms early to just under 70 ms late,
// is absorbed by writing the sample where the track stands.
constexpr double EarlyAudioTolerance = 0.015;
constexpr double AudioGapToFill = 0.07;
constexpr int LoggedSilenceJoins = 10;

using MediaType = VLFormatDescription::MediaType;

} // namespace

VLSync::VLSync() = default;

VLSync::~VLSync() = default;

void VLSync::addOutput(const VLTrackReaderOutput &output)
{
    if (output.mediaType() != MediaType::Video)
        return;
    std::lock_guard lock(m_subtitleMutex);
    ++m_openVideoOutputs;
    m_videoReleasesSubtitles = true;
}

size_t VLSync::subtitleQueueCount() const
{
    std::lock_guard lock(m_subtitleMutex);
    return m_subtitleQueue.size();
}

bool VLSync::processSample(const VLSampleBufferRef &sample, VLTrackReaderOutput &output, VLMuxerInput &input)
{
    switch (output.mediaType()) {
    case MediaType::Video:
        return processVideoSample(sample, output, input);
    case MediaType::Audio:
        return processAudioSample(sample, output, input);
    case MediaType::Subtitle:
        return processSubtitleSample(sample, output, input);
    default:
        // The end of the stream is not forwarded; the channel stops on a null sample by itself and
        // marks the input finished.
        if (!sample)
            return true;
        return input.appendSampleBuffer(sample);
    }
}

void VLSync::videoOutputEnded()
{
    bool lastVideo = false;
    {
        std::lock_guard lock(m_subtitleMutex);
        // The guard keeps the count from going negative when an output that was never added ends.
        if (m_openVideoOutputs > 0)
            --m_openVideoOutputs;
        lastVideo = m_openVideoOutputs == 0;
    }
    // Called after the lock is released, since the handover takes the same non-recursive mutex.
    if (lastVideo)
        handOverSubtitles();
}

void VLSync::handOverSubtitles()
{
    writeSubtitlesWhile([this] {
        if (m_subtitleQueue.empty()) {
            // Cleared under the lock that found the queue empty. A cue queued while an earlier one
            // is being written is still picked up by this loop, and a later one finds the flag
            // cleared and is written by its own channel.
            m_videoReleasesSubtitles = false;
            return m_subtitleQueue.end();
        }
        return m_subtitleQueue.begin();
    });
}

void VLSync::appendSubtitle(const VLSampleBufferRef &subtitle, const VLTime &start)
{
    const QString &key = vlAttachmentKey<VLSampleAttachmentKeyMuxer>();
    // Cues of all subtitle tracks share one queue, so each carries its destination as an
    // attachment, set in processSubtitleSample. A cue without one has nowhere to go and is
    // skipped.
    const VLMuxerInputRef input = subtitle->attachment(key).value<VLMuxerInputRef>();
    if (!input)
        return;
    // The attachment only served the queue and is removed before copying, so that it cannot travel
    // on to the muxer input.
    subtitle->removeAttachment(key);
    input->appendSampleBuffer(subtitle->copyWithNewTiming({subtitle->duration(), start, start}));
}

void VLSync::writeQueuedSubtitles(const VLMuxerInput &input)
{
    const QString &key = vlAttachmentKey<VLSampleAttachmentKeyMuxer>();
    writeSubtitlesWhile([this, &key, &input] {
        // The queue is sorted by start time, so the first match is this input's earliest cue; cues
        // for other inputs stay where they are.
        return std::find_if(m_subtitleQueue.begin(), m_subtitleQueue.end(), [&](const auto &entry) {
            return entry.second->attachment(key).template value<VLMuxerInputRef>().get() == &input;
        });
    });
}

void VLSync::writeSubtitlesWhile(const std::function<SubtitleQueue::iterator()> &pick)
{
    // The queue is searched anew in each round: other channels may insert or erase while a cue is
    // written unlocked, so no iterator is kept beyond the lock. `pick` may also change state
    // guarded by the mutex, as the handover does.
    for (;;) {
        VLSampleBufferRef subtitle;
        VLTime start;
        {
            std::lock_guard lock(m_subtitleMutex);
            const auto chosen = pick();
            if (chosen == m_subtitleQueue.end())
                return;
            start = chosen->first;
            subtitle = chosen->second;
            m_subtitleQueue.erase(chosen);
        }
        appendSubtitle(subtitle, start);
    }
}

bool VLSync::processVideoSample(const VLSampleBufferRef &sample, VLTrackReaderOutput &output, VLMuxerInput &input)
{
    VLSampleBufferRef cur = output.cur();
    if (!cur) {
        // The first sample is only held, as it takes a second one to show that the time advances.
        if (sample) {
            output.setCur(sample);
            return true;
        }
        input.appendSampleBuffer(nullptr);
        videoOutputEnded();
        return true;
    }

    if (!sample) {
        const VLTime curT = cur->outputPresentationTimeStamp();
        const VLTime p = cur->presentationTimeStamp();
        VLTime d = cur->duration();
        // No successor will come to show how long the last sample lasts, so an unusable duration
        // is replaced by the track's average, in the sample's own timescale.
        if (!(d > VLTime::zero())) {
            VLMEDIA_LOG_WARN("sync: invalid video duration for last sample %@, start %@", d, curT);
            d = output.averageSampleDuration().convertScale(p.timescale);
        }
        input.appendSampleBuffer(cur->copyWithNewTiming({d, p, cur->decodeTimeStamp()}));
        output.setCur(nullptr);
        // Cues later than the last released frame are still queued at this point, because only
        // samples with a successor call releaseSubtitles.
        videoOutputEnded();
        return true;
    }

    VLTime curT = cur->outputPresentationTimeStamp();
    const VLTime nextT = sample->outputPresentationTimeStamp();
    // exchange() lets one sample per synchroniser through, whichever video channel comes first,
    // and uses up the flag even when the time is not positive. The zeroed time serves the
    // comparison and the logs; the sample is still written at its own presentation time.
    if (m_firstFrame.exchange(false) && curT > VLTime::zero()) {
        VLMEDIA_LOG_INFO("sync: first pts is %@", cur->presentationTimeStamp());
        curT = VLTime::zero();
    }

    // The incoming sample is dropped and the held one stays. With times 0, 40, 40 and 80, the
    // second 40 is dropped while the first is held, and 80 then releases the first.
    if (curT >= nextT) {
        if (!output.first_drop().isValid())
            output.setFirst_drop(nextT);
        output.setDrop_count(output.drop_count() + 1);
        return true;
    }
    // A run of drops is logged once, when the time advances again, and the counters are reset for
    // the next run.
    if (output.first_drop().isValid()) {
        VLMEDIA_LOG_INFO("sync: video time didn't advance - dropped %lu frames (delta %@, current %@, next %@, dur %@)",
                  output.drop_count(), curT - output.first_drop(), curT, nextT, nextT - curT);
        output.setFirst_drop(VLTime::invalid());
        output.setDrop_count(0);
    }

    const VLTime p = cur->presentationTimeStamp();
    // Cues that start at or before this frame are written ahead of it.
    releaseSubtitles(p);

    const VLTime d = cur->duration();
    if (!(d > VLTime::zero()))
        VLMEDIA_LOG_WARN("sync: invalid video duration %@, start %@, next %@", d, curT, nextT);
    // The times are read out beforehand because the call below moves `cur`, and the order in which
    // arguments are evaluated is not fixed.
    const VLTime decodeTime = cur->decodeTimeStamp();
    // The output lets go of the sample first, so that it is re-timed in place.
    output.setCur(sample);
    return input.appendSampleBuffer(VLSampleBuffer::retimed(std::move(cur), {d, p, decodeTime}));
}

void VLSync::releaseSubtitles(const VLTime &videoTime)
{
    writeSubtitlesWhile([this, &videoTime] {
        const auto first = m_subtitleQueue.begin();
        // In a queue sorted by start time, a first cue that is not yet due means that none is.
        if (first == m_subtitleQueue.end() || !(first->first <= videoTime))
            return m_subtitleQueue.end();
        return first;
    });
}

bool VLSync::processAudioSample(const VLSampleBufferRef &sample, VLTrackReaderOutput &output, VLMuxerInput &input)
{
    if (!sample)
        return true;

    // Earlier joins shift everything that follows: after 20 s have been joined, a sample stamped
    // 95 s is treated as one at 75 s.
    SilenceState &filled = silenceStateOf(output);
    VLTime t = sample->presentationTimeStamp();
    if (t.isNumeric() && VLTime::compare(filled.joined, VLTime::zero()) > 0)
        t = t - filled.joined.convertScale(t.timescale);
    const VLTime next = output.next_start();
    // A sample without a usable time can only be laid where the track stands.
    if (!t.isNumeric() || !next.isNumeric())
        return outputAudioSample(sample, output, input);

    // With the track standing at 2.000 s, a sample at 1.980 s is dropped, while one at 1.990 s is
    // within the tolerance and is written at 2.000 s.
    if (next - t > VLTime::makeWithSeconds(EarlyAudioTolerance, t.timescale)) {
        if (!output.first_drop().isValid())
            output.setFirst_drop(t);
        output.setDrop_count(output.drop_count() + 1);
        // Before zero the source hides it; past zero it is sound lost.
        if (VLTime::compare(t, VLTime::zero()) >= 0) {
            // The list of corrections is shared by all audio channels, unlike the drop counters
            // kept in the output.
            std::lock_guard lock(m_silenceMutex);
            ++correctionOf(output, filled).dropped;
        }
        return true;
    }
    if (output.first_drop().isValid()) {
        VLMEDIA_LOG_INFO("sync: audio 0x%x time went backwards %@, dropped %lu frames (start %@, next %@)", output.trackID(),
                  next - output.first_drop(), output.drop_count(), output.first_drop(), next);
        output.setFirst_drop(VLTime::invalid());
        output.setDrop_count(0);
    }

    VLTime gap = t - next;
    // joinsGap records the gap as a side effect, so it must come second and see only gaps that are
    // long enough. A slightly early sample gives a negative gap and fails the first test.
    if (gap >= VLTime::makeWithSeconds(AudioGapToFill, t.timescale) && !joinsGap(output, filled, gap)) {
        auto *silenceMaker = dynamic_cast<VLTrackReaderAudioOutputProtocol *>(&output);
        const VLSampleBufferRef silence = silenceMaker ? silenceMaker->silentSample() : nullptr;
        if (silence)
            VLMEDIA_LOG_INFO("sync: adding %@ silence to audio 0x%x start %@, next %@", gap, output.trackID(), t, next);
        else
            VLMEDIA_LOG_INFO("sync: duplicating %@ audio samples of audio 0x%x start %@, next %@", gap, output.trackID(), t, next);
        const VLSampleBufferRef fill = silence ? silence : sample;
        // A fill without a positive duration would never close the gap. The
        // gap left over is at most half a fill: measured against the incoming
        // sample, a long one (FLAC's 4608 frames) would leave most of the gap
        // open and the track would play early.
        if (fill->duration() > VLTime::zero() && fill->duration().isNumeric()) {
            const VLTime half = fill->duration().multiplyByFloat64(0.5);
            // A gap of 100 ms with fills of 30 ms shrinks to 70, 40 and 10 ms; 10 is below half a
            // fill, so three are written. Each fill also moves next_start forward, and the last
            // may overshoot by less than half its length.
            while (gap > half) {
                outputAudioSample(fill, output, input);
                gap = gap - fill->duration();
            }
        }
    }
    // The sample goes to next_start and not to its own time, so whatever is left of the gap shows
    // up again in the next sample's comparison and is not lost.
    return outputAudioSample(sample, output, input);
}

VLSync::SilenceState &VLSync::silenceStateOf(const VLTrackReaderOutput &output)
{
    std::lock_guard lock(m_silenceMutex);
    // Entries are never erased and the map's nodes do not move: the state
    // stays valid for the output's channel after the lock is released.
    return m_silence[&output];
}

bool VLSync::joinsGap(const VLTrackReaderOutput &output, SilenceState &state, const VLTime &gap)
{
    // The limit applies to the track's running total. If it were 10 s with 7 s already filled, a
    // gap of 4 s would be joined, and a later one of 2 s would still be filled.
    if (state.filled + gap <= VLTimelineBound::longestGap()) {
        state.filled = state.filled + gap;
        return false;
    }
    state.joined = state.joined + gap;
    // The state belongs to the calling channel and needs no lock; the list of corrections does.
    std::lock_guard lock(m_silenceMutex);
    VLTimelineBound::Correction &correction = correctionOf(output, state);
    // A file may jump at every sample: the first few are logged.
    if (++correction.joins <= LoggedSilenceJoins)
        VLMEDIA_LOG_WARN("sync: audio 0x%x has gaps past the %@ of silence a conversion fills; joined across %@ at %@",
                         output.trackID(), VLTimelineBound::longestGap(), gap, output.next_start());
    correction.joined = correction.joined + gap;
    correction.longest = VLTime::maximum(correction.longest, gap);
    return true;
}

VLTimelineBound::Correction &VLSync::correctionOf(const VLTrackReaderOutput &output, SilenceState &state)
{
    // The state stores an index because appending can move the list's entries. For the same reason
    // the returned reference must not be used after the lock is released.
    if (state.correction < 0) {
        state.correction = int(m_silenceCorrections.size());
        VLTimelineBound::Correction correction;
        correction.track = output.track();
        correction.joined = VLTime::zero();
        correction.longest = VLTime::zero();
        correction.firstAt = output.next_start();
        m_silenceCorrections.append(correction);
    }
    return m_silenceCorrections[state.correction];
}

QList<VLTimelineBound::Correction> VLSync::silenceCorrections() const
{
    std::lock_guard lock(m_silenceMutex);
    return m_silenceCorrections;
}

bool VLSync::outputAudioSample(const VLSampleBufferRef &sample, VLTrackReaderOutput &output, VLMuxerInput &input)
{
    const VLTime d = sample->duration();
    if (!d.isValid())
        VLMEDIA_LOG_INFO("Missing audio sample duration!");
    const bool goOn = input.appendSampleBuffer(sample->copyWithNewTiming({d, output.next_start(), VLTime::invalid()}));
    // Nothing else in this class moves next_start, so each sample or fill begins exactly where the
    // one before it ended.
    output.setNext_start(output.next_start() + d);
    return goOn;
}

bool VLSync::processSubtitleSample(const VLSampleBufferRef &sample, VLTrackReaderOutput &, VLMuxerInput &input)
{
    {
        std::lock_guard lock(m_subtitleMutex);
        if (sample) {
            sample->setAttachment(vlAttachmentKey<VLSampleAttachmentKeyMuxer>(),
                                  QVariant::fromValue(input.shared_from_this()));
            // Queued under the same lock that guards the flag read below: either the handover
            // still finds this cue, or this channel sees the flag cleared and writes it itself.
            m_subtitleQueue.emplace(sample->outputPresentationTimeStamp(), sample);
        }
        if (m_videoReleasesSubtitles)
            return true;
    }
    // No video is left to pass the cues: they are written in order by their
    // own channel.
    writeQueuedSubtitles(input);
    return true;
}
