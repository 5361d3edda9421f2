#include "VLTrackReaderH264Output.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLTrack.h>

VLTrackReaderH264Output::VLTrackReaderH264Output(Source source, const std::shared_ptr<VLTrack> &)
    : VLTrackReaderOutput(source, ReadyPermits + ProcessPermits)
    , m_converter(source.track.get())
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
    }
    emitSamples(!sample);
    if (!sample)
        VLTrackReaderOutput::processSample(nullptr);
}

void VLTrackReaderH264Output::emitSamples(bool endOfStream)
{
    for (;;) {
        if (m_queue.size() != size_t(LookAhead)) {
            if (!endOfStream || m_queue.empty())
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
    int index = 0;
    for (int i = 0; i < RingSize; ++i) {
        const VLTime &t = m_timestamps[size_t(i)];
        if (p == t && !(t.isValid() && t.isIndefinite())) {
            best = VLTime::zero();
            index = i;
            break;
        }
        const VLTime distance = (p - t).absoluteValue();
        if (!best.isValid() || distance < best) {
            best = distance;
            index = i;
        }
    }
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
