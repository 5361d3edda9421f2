#include "VLTrackReaderOutput.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/conversion/VLTrackReader.h>
#include <VLMedia/platform/VLDispatchQueue.h>
#include <VLMedia/platform/VLPauseGate.h>

#include <algorithm>

VLTrackReaderOutput::Source VLTrackReaderOutput::sourceOfTrack(const std::shared_ptr<VLTrack> &track)
{
    Source source;
    source.track = track;
    if (!track)
        return source;
    switch (track->mediaType()) {
    case VLTrack::MediaType::Video:
        source.mediaType = MediaType::Video;
        break;
    case VLTrack::MediaType::Audio:
        source.mediaType = MediaType::Audio;
        break;
    case VLTrack::MediaType::Subtitle:
        source.mediaType = MediaType::Subtitle;
        break;
    case VLTrack::MediaType::None:
        source.mediaType = MediaType::Unknown;
        break;
    }
    source.trackID = track->trackID();
    source.description = track->description();
    if (const std::shared_ptr<VLMovie> movie = track->source()) {
        // Weak: the movie's reading state owns its track readers.
        const std::weak_ptr<VLTrackReader> weakReader = movie->trackReader(track.get());
        source.averageSampleDuration = [weakReader] {
            const std::shared_ptr<VLTrackReader> reader = weakReader.lock();
            return reader ? reader->filtered_average() : VLTime::invalid();
        };
    }
    return source;
}

VLTrackReaderOutput::VLTrackReaderOutput(Source source, int64_t readyPermits)
    : m_source(std::move(source))
    , m_description(QStringLiteral("<VLTrackReaderOutput %1 %2>")
                        .arg(QString::number(reinterpret_cast<quintptr>(this), 16), m_source.description))
    , m_samples(VLBufferQueue::Order::Arrival)
    , m_processQueue(VLDispatchQueue::createSerial(vlFormat(QStringLiteral("%@ process queue"), m_description)))
    , m_samplesCountSemaphore(std::max<int64_t>(readyPermits, 1),
                              std::clamp<int64_t>(readyPermits / 4, 1, ResumePermits))
{
}

VLTrackReaderOutput::~VLTrackReaderOutput() = default;

VLTime VLTrackReaderOutput::averageSampleDuration() const
{
    return m_source.averageSampleDuration ? m_source.averageSampleDuration() : VLTime::invalid();
}

void VLTrackReaderOutput::outputSample(const VLSampleBufferRef &sample)
{
    if (processesInline()) {
        if (passesPauseGate(sample))
            processSample(sample);
        return;
    }
    m_processSemaphore.wait();
    {
        std::lock_guard lock(m_handedOverMutex);
        m_handedOver.push_back(sample);
        if (m_processingScheduled)
            return;
        m_processingScheduled = true;
    }
    m_processQueue->async([self = shared_from_this()] { self->processHandedOver(); });
}

void VLTrackReaderOutput::processHandedOver()
{
    constexpr int ProcessedPerWake = 16;
    std::vector<VLSampleBufferRef> samples;
    for (;;) {
        {
            std::lock_guard lock(m_handedOverMutex);
            samples.swap(m_handedOver);
            if (samples.empty()) {
                m_processingScheduled = false;
                return;
            }
        }
        int sinceWake = 0;
        for (VLSampleBufferRef &sample : samples) {
            if (passesPauseGate(sample))
                processSample(sample);
            sample = nullptr;
            m_processSemaphore.signal();
            // The stages fed are woken as often as when every sample was a
            // block of its own (the drain wakes them every few blocks).
            if (++sinceWake == ProcessedPerWake) {
                VLDispatchQueue::wakeDeferred();
                sinceWake = 0;
            }
        }
        samples.clear();
    }
}

bool VLTrackReaderOutput::passesPauseGate(const VLSampleBufferRef &sample) const
{
    return !m_pauseGate || m_pauseGate->pass() || !sample;
}

void VLTrackReaderOutput::processSample(const VLSampleBufferRef &sample)
{
    store(sample);
}

void VLTrackReaderOutput::store(const VLSampleBufferRef &sample)
{
    if (sample) {
        if (m_cancelled.load())
            return;
        m_samplesCountSemaphore.wait();
        // cancel() may have drained the queue to wake this wait; what arrives
        // afterwards is discarded like everything else.
        if (m_cancelled.load()) {
            m_samplesCountSemaphore.signal();
            return;
        }
        m_samples.enqueue(sample);
    } else {
        m_finished = true;
    }
    // After `finished` is set, so a pull woken by the end mark sees the flag.
    if (m_samplesSemaphore.signalWithoutWaking())
        wakePull();
}

void VLTrackReaderOutput::wakePull()
{
    // The pull is woken once for the samples a few process blocks store, not
    // for each one: the process queue's thread wakes it when it idles, blocks
    // or has run a few blocks.
    if (m_pullWakePending.exchange(true))
        return;
    const bool deferred = VLDispatchQueue::deferWake([self = shared_from_this()] {
        self->m_pullWakePending = false;
        self->m_samplesSemaphore.wakeWaiters();
    });
    if (!deferred) {
        m_pullWakePending = false;
        m_samplesSemaphore.wakeWaiters();
    }
}

VLSampleBufferRef VLTrackReaderOutput::copyNextSample()
{
    if (m_cancelled.load())
        return nullptr;
    if (m_finished.load() && m_samples.isEmpty())
        return nullptr;
    m_samplesSemaphore.wait();
    // An empty queue after a permit is the end mark, a lost store or a cancel.
    VLSampleBufferRef sample = m_samples.dequeue();
    if (!sample)
        return nullptr;
    m_samplesCountSemaphore.signal();
    if (m_cancelled.load())
        return nullptr;
    return sample;
}

void VLTrackReaderOutput::cancel()
{
    m_cancelled = true;
    while (m_samples.dequeue())
        m_samplesCountSemaphore.signal();
    m_samplesSemaphore.signal();
}
