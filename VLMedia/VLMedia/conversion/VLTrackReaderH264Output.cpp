#include "VLTrackReaderH264Output.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLTrack.h>

VLTrackReaderH264Output::VLTrackReaderH264Output(Source source, const std::shared_ptr<VLTrack> &, bool fullLookAhead)
    : VLTrackReaderOutput(source, ReadyPermits + ProcessPermits)
    , m_converter(source.track.get())
    , m_fullLookAhead(fullLookAhead)
{
}

VLTrackReaderH264Output::~VLTrackReaderH264Output() = default;

void VLTrackReaderH264Output::processSample(const VLSampleBufferRef &sample)
{
    if (sample) {
        m_queue.push_back(sample);
        m_tsQueue.insert(sample->outputPresentationTimeStamp());

        // The packet loop marks a decode time it copied from the presentation
        // time as indefinite: the leading samples of a stream whose container
        // stores no decode times.
        const VLTime d = sample->decodeTimeStamp();
        if (m_startup && d.isValid() && d.isIndefinite())
            ++m_startupSamples;
        else
            m_startup = false;

        m_timestamps[size_t(m_readSampleId % RingSize)] = d.isValid() ? d : VLTime::invalid();
        ++m_readSampleId;
        noteOrder(sample->presentationTimeStamp(), d);
    }
    emitSamples(!sample);
    if (!sample)
        VLTrackReaderOutput::processSample(nullptr);
}

void VLTrackReaderH264Output::noteOrder(const VLTime &p, const VLTime &d)
{
    if (!m_inOrder || m_startup)
        return;
    // Past the leading samples: every decode time real and later than the
    // one before, and no picture shown before it is decoded.
    if (!d.isNumeric() || !p.isNumeric() || (m_lastDecodeTime.isValid() && d <= m_lastDecodeTime) || p < d) {
        m_inOrder = false;
        return;
    }
    m_lastDecodeTime = d;
}

bool VLTrackReaderH264Output::timingDecided() const
{
    // What the first sample's timing is made of, once it has been read, is
    // what the full look-ahead would give it, as long as the samples come in
    // order (noteOrder): every later sample is decoded after the last one
    // read and shown no earlier than it is decoded.
    if (m_fullLookAhead || !m_inOrder || m_startup || !m_lastDecodeTime.isValid())
        return false;
    if (m_sampleId < m_startupSamples && 2 * m_startupSamples - m_sampleId >= m_readSampleId)
        return false;
    // No later sample can be shown before the smallest presentation time waiting.
    if (m_tsQueue.empty() || !m_tsQueue.begin()->isNumeric() || *m_tsQueue.begin() > m_lastDecodeTime)
        return false;
    // No later sample's decode time can be nearer its presentation time.
    const VLTime p = m_queue.front()->presentationTimeStamp();
    if (!p.isNumeric() || p > m_lastDecodeTime)
        return false;
    if (m_sampleId + 1 < LookAhead) {
        // The ring holds every sample read, as it will when the look-ahead
        // is full, and no other: the nearest decode time is the one it will
        // be, and so is the one after it, once read.
        VLTime best = VLTime::invalid();
        const int index = nearestDecodeTime(p, &best);
        const VLTime snapped = best == VLTime::zero() ? p : m_timestamps[size_t(index)];
        const VLTime &next = m_timestamps[size_t(index + 1)];
        return index + 1 < m_readSampleId && next.isNumeric() && snapped.isNumeric() && next > snapped;
    }
    // Further on the ring also holds samples the full look-ahead would have
    // overwritten, none of whose decode times is the presentation time (they
    // are earlier than this sample's): the time is taken only where it is a
    // decode time read, of this sample or a later one, with the one after it.
    for (int64_t j = std::max(m_sampleId, m_readSampleId - RingSize); j + 1 < m_readSampleId; ++j) {
        const VLTime &t = m_timestamps[size_t(j % RingSize)];
        if (t.isNumeric() && t == p)
            return true;
    }
    return false;
}

int VLTrackReaderH264Output::nearestDecodeTime(const VLTime &p, VLTime *best) const
{
    int index = 0;
    for (int i = 0; i < RingSize; ++i) {
        const VLTime &t = m_timestamps[size_t(i)];
        if (p == t && !(t.isValid() && t.isIndefinite())) {
            *best = VLTime::zero();
            return i;
        }
        const VLTime distance = (p - t).absoluteValue();
        if (!best->isValid() || distance < *best) {
            *best = distance;
            index = i;
        }
    }
    return index;
}

void VLTrackReaderH264Output::emitSamples(bool endOfStream)
{
    for (;;) {
        if (m_queue.size() != size_t(LookAhead) && !(endOfStream && !m_queue.empty())) {
            if (m_queue.empty() || !timingDecided())
                return;
        }
        emitOne();
    }
}

void VLTrackReaderH264Output::emitOne()
{
    VLSampleBufferRef h = std::move(m_queue.front());
    m_queue.pop_front();
    VLTime p = h->presentationTimeStamp();
    VLTime d = h->decodeTimeStamp();

    // Leading samples without a decode time take the real decode times that
    // follow, mirrored around the first of them, so that they end just
    // before it with the stream's own spacing, wherever it starts.
    if (m_sampleId < m_startupSamples) {
        const int64_t back = m_startupSamples - m_sampleId;
        const VLTime &first = m_timestamps[size_t(m_startupSamples % RingSize)];
        const VLTime &mirrored = m_timestamps[size_t((m_startupSamples + back) % RingSize)];
        if (m_startupSamples + back < m_readSampleId && first.isNumeric() && mirrored.isNumeric() && mirrored > first) {
            d = first - (mirrored - first);
            VLMEDIA_LOG_INFO("Use first dts: %@", d);
        }
    }

    // Snap the presentation time to the nearest decode time.
    VLTime best = VLTime::invalid();
    const int index = nearestDecodeTime(p, &best);
    // A presentation time later than every decode time in the ring (the last
    // pictures of a stream with B-frames, whose decode times lag behind) has
    // no neighbour to snap to; snapping would give it an earlier picture's
    // time. Less than half a frame beyond the last one is still snapped. A
    // time found in the ring (most of them) stays as it is.
    if (best != VLTime::zero()) {
        bool laterThanRing = p.isNumeric();
        for (const VLTime &t : m_timestamps) {
            if (t.isNumeric() && t >= p)
                laterThanRing = false;
        }
        if (laterThanRing) {
            const VLTime average = averageSampleDuration();
            if (average.isNumeric() && best.multiply(2) < average)
                laterThanRing = false;
        }
        if (!laterThanRing)
            p = m_timestamps[size_t(index)];
    }

    const VLTime &next = m_timestamps[size_t((index + 1) % RingSize)];
    VLTime duration;
    if (next.isValid() && next > p) {
        duration = next - p;
    } else {
        duration = averageSampleDuration().convertScale(p.timescale);
        VLMEDIA_LOG_INFO("Using average duration %@", duration);
    }

    VLSampleBufferRef copy = VLSampleBuffer::retimed(std::move(h), {duration, p, d});
    if (!m_tsQueue.empty()) {
        copy->setOutputPresentationTimeStamp(*m_tsQueue.begin());
        m_tsQueue.erase(m_tsQueue.begin());
    }
    VLTrackReaderOutput::processSample(m_converter.convert(copy));
    ++m_sampleId;
}
