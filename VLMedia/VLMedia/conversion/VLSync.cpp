#include "VLSync.h"

#include "VLMuxerInput.h"
#include "VLTrackReaderAudioOutputProtocol.h"
#include "VLTrackReaderOutput.h"

#include <VLMedia/VLMedia.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr auto OffsetWait = std::chrono::milliseconds(200);
constexpr double EarlyAudioTolerance = 0.015;
constexpr double AudioGapToFill = 0.07;

using MediaType = VLFormatDescription::MediaType;

} // namespace

VLSync::VLSync() = default;

VLSync::~VLSync() = default;

void VLSync::addOutput(const VLTrackReaderOutput &output)
{
    if (output.mediaType() != MediaType::Video)
        return;
    {
        std::lock_guard lock(m_mutex);
        ++m_openVideoOutputs;
    }
    std::lock_guard lock(m_subtitleMutex);
    m_videoReleasesSubtitles = true;
}

VLTime VLSync::ptsOffset() const
{
    std::lock_guard lock(m_mutex);
    return m_ptsOffset;
}

VLTime VLSync::minPts() const
{
    std::lock_guard lock(m_mutex);
    return m_minPts;
}

size_t VLSync::subtitleQueueCount() const
{
    std::lock_guard lock(m_subtitleMutex);
    return m_subtitleQueue.size();
}

VLTime VLSync::rebased(const VLTime &time) const
{
    if (!time.isValid())
        return VLTime::invalid();
    if (!m_offsetSettled.load())
        return time;
    return time - m_ptsOffset;
}

bool VLSync::processSample(const VLSampleBufferRef &sample, VLTrackReaderOutput &output, VLMuxerInput &input)
{
    // The end of a stream carries no time: it neither sets nor waits for the
    // offset. An audio track that is empty would otherwise set the offset to
    // "no time seen" (+infinity) and a video track that is empty would spin.
    if (sample && !m_offsetSettled.load())
        settleOffset(sample, output);

    switch (output.mediaType()) {
    case MediaType::Video:
        return processVideoSample(sample, output, input);
    case MediaType::Audio:
        return processAudioSample(sample, output, input);
    case MediaType::Subtitle:
        return processSubtitleSample(sample, output, input);
    default:
        if (!sample)
            return true;
        return input.appendSampleBuffer(sample);
    }
}

void VLSync::settleOffset(const VLSampleBufferRef &sample, VLTrackReaderOutput &output)
{
    std::unique_lock lock(m_mutex);
    const VLTime time = sample->outputPresentationTimeStamp();
    if (time < m_minPts)
        m_minPts = time;

    while (!m_ptsOffset.isValid()) {
        if (output.mediaType() == MediaType::Video) {
            // A video sample without a time cannot set the offset; waiting for
            // another one here would hold the mutex for ever.
            if (!time.isValid())
                return;
            m_ptsOffset = time;
            m_offsetSettled = true;
            m_condition.notify_all();
            return;
        }
        const bool timedOut = m_condition.wait_for(lock, OffsetWait) == std::cv_status::timeout;
        if (!timedOut || m_ptsOffset.isValid())
            continue;
        if (output.mediaType() == MediaType::Audio) {
            m_ptsOffset = m_minPts;
            m_offsetSettled = true;
            VLMEDIA_LOG_INFO("sync: using pts offset from audio: %@", m_ptsOffset);
            m_condition.notify_all();
        } else if (m_openVideoOutputs == 0) {
            // With no video left to set the offset, the cue is queued and its
            // channel writes it once audio has set one, or at its end.
            return;
        }
    }
}

void VLSync::videoOutputEnded()
{
    bool lastVideo = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_openVideoOutputs > 0)
            --m_openVideoOutputs;
        lastVideo = m_openVideoOutputs == 0;
        m_condition.notify_all();
    }
    if (lastVideo)
        handOverSubtitles();
}

void VLSync::handOverSubtitles()
{
    writeSubtitlesWhile([this] {
        // Without an offset the queued cues cannot be placed yet; their own
        // channels write them once it exists.
        if (m_subtitleQueue.empty() || !m_offsetSettled.load()) {
            m_videoReleasesSubtitles = false;
            return m_subtitleQueue.end();
        }
        return m_subtitleQueue.begin();
    });
}

void VLSync::appendSubtitle(const VLSampleBufferRef &subtitle, const VLTime &start)
{
    const QString &key = vlAttachmentKey<VLSampleAttachmentKeyMuxer>();
    const VLMuxerInputRef input = subtitle->attachment(key).value<VLMuxerInputRef>();
    if (!input)
        return;
    subtitle->removeAttachment(key);
    input->appendSampleBuffer(subtitle->copyWithNewTiming({subtitle->duration(), start, start}));
}

void VLSync::writeQueuedSubtitles(const VLMuxerInput &input)
{
    const QString &key = vlAttachmentKey<VLSampleAttachmentKeyMuxer>();
    writeSubtitlesWhile([this, &key, &input] {
        return std::find_if(m_subtitleQueue.begin(), m_subtitleQueue.end(), [&](const auto &entry) {
            return entry.second->attachment(key).template value<VLMuxerInputRef>().get() == &input;
        });
    });
}

void VLSync::writeSubtitlesWhile(const std::function<SubtitleQueue::iterator()> &pick)
{
    for (;;) {
        VLSampleBufferRef subtitle;
        VLTime start;
        {
            std::lock_guard lock(m_subtitleMutex);
            const auto chosen = pick();
            if (chosen == m_subtitleQueue.end())
                return;
            start = rebased(chosen->first);
            subtitle = chosen->second;
            m_subtitleQueue.erase(chosen);
        }
        appendSubtitle(subtitle, start);
    }
}

bool VLSync::processVideoSample(const VLSampleBufferRef &sample, VLTrackReaderOutput &output, VLMuxerInput &input)
{
    const VLSampleBufferRef cur = output.cur();
    if (!cur) {
        if (sample) {
            output.setCur(sample);
            return true;
        }
        input.appendSampleBuffer(nullptr);
        videoOutputEnded();
        return true;
    }

    if (!sample) {
        const VLTime curT = rebased(cur->outputPresentationTimeStamp());
        const VLTime p = rebased(cur->presentationTimeStamp());
        VLTime d = cur->duration();
        if (!(d > VLTime::zero())) {
            VLMEDIA_LOG_WARN("sync: invalid video duration for last sample %@, start %@", d, curT);
            d = output.averageSampleDuration().convertScale(p.timescale);
        }
        const VLTime dts = cur->decodeTimeStamp().isValid() ? rebased(cur->decodeTimeStamp()) : VLTime::invalid();
        input.appendSampleBuffer(cur->copyWithNewTiming({d, p, dts}));
        output.setCur(nullptr);
        videoOutputEnded();
        return true;
    }

    VLTime curT = rebased(cur->outputPresentationTimeStamp());
    const VLTime nextT = rebased(sample->outputPresentationTimeStamp());
    if (m_firstFrame.exchange(false) && curT > VLTime::zero()) {
        VLMEDIA_LOG_INFO("sync: first pts is %@", cur->presentationTimeStamp());
        curT = VLTime::zero();
    }

    if (curT >= nextT) {
        if (!output.first_drop().isValid())
            output.setFirst_drop(nextT);
        output.setDrop_count(output.drop_count() + 1);
        return true;
    }
    if (output.first_drop().isValid()) {
        VLMEDIA_LOG_INFO("sync: video time didn't advance - dropped %lu frames (delta %@, current %@, next %@, dur %@)",
                  output.drop_count(), curT - output.first_drop(), curT, nextT, nextT - curT);
        output.setFirst_drop(VLTime::invalid());
        output.setDrop_count(0);
    }

    const VLTime p = rebased(cur->presentationTimeStamp());
    releaseSubtitles(p);

    const VLTime d = cur->duration();
    const VLTime dts = cur->decodeTimeStamp().isValid() ? rebased(cur->decodeTimeStamp()) : VLTime::invalid();
    if (!(d > VLTime::zero()))
        VLMEDIA_LOG_WARN("sync: invalid video duration %@, start %@, next %@", d, curT, nextT);
    const bool goOn = input.appendSampleBuffer(cur->copyWithNewTiming({d, p, dts}));
    output.setCur(sample);
    return goOn;
}

void VLSync::releaseSubtitles(const VLTime &videoTime)
{
    writeSubtitlesWhile([this, &videoTime] {
        const auto first = m_subtitleQueue.begin();
        if (first == m_subtitleQueue.end() || !(rebased(first->first) <= videoTime))
            return m_subtitleQueue.end();
        return first;
    });
}

bool VLSync::processAudioSample(const VLSampleBufferRef &sample, VLTrackReaderOutput &output, VLMuxerInput &input)
{
    if (!sample)
        return true;

    const VLTime t = rebased(sample->presentationTimeStamp());
    const VLTime next = output.next_start();
    // A sample without a usable time can only be laid where the track stands.
    if (!t.isNumeric() || !next.isNumeric())
        return outputAudioSample(sample, output, input);

    if (next - t > VLTime::makeWithSeconds(EarlyAudioTolerance, t.timescale)) {
        if (!output.first_drop().isValid())
            output.setFirst_drop(t);
        output.setDrop_count(output.drop_count() + 1);
        return true;
    }
    if (output.first_drop().isValid()) {
        VLMEDIA_LOG_INFO("sync: audio 0x%x time went backwards %@, dropped %lu frames (start %@, next %@)", output.trackID(),
                  next - output.first_drop(), output.drop_count(), output.first_drop(), next);
        output.setFirst_drop(VLTime::invalid());
        output.setDrop_count(0);
    }

    VLTime gap = t - next;
    if (gap >= VLTime::makeWithSeconds(AudioGapToFill, t.timescale)) {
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
            while (gap > half) {
                outputAudioSample(fill, output, input);
                gap = gap - fill->duration();
            }
        }
    }
    return outputAudioSample(sample, output, input);
}

bool VLSync::outputAudioSample(const VLSampleBufferRef &sample, VLTrackReaderOutput &output, VLMuxerInput &input)
{
    const VLTime d = sample->duration();
    if (!d.isValid())
        VLMEDIA_LOG_INFO("Missing audio sample duration!");
    const bool goOn = input.appendSampleBuffer(sample->copyWithNewTiming({d, output.next_start(), VLTime::invalid()}));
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
            m_subtitleQueue.emplace(sample->outputPresentationTimeStamp(), sample);
        }
        if (m_videoReleasesSubtitles)
            return true;
    }
    // No video is left to pass the cues. They are written in order by their
    // own channel as soon as the offset places them, and at the end of the
    // stream in any case: a cue left in the queue would be lost.
    if (!sample || m_offsetSettled.load())
        writeQueuedSubtitles(input);
    return true;
}
