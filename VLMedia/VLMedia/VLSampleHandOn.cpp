/*
 * Collects samples into bursts on the reading thread and hands them on from a serial queue. The
 * burst being filled belongs to the reading thread alone; send() moves it into a queued block. A
 * semaphore slot is taken before queuing and given back once the block has run, which bounds the
 * bursts held in memory.
 */
#include "VLSampleHandOn.h"

#include "conversion/VLMovieReader.h"
#include "conversion/VLTrackReader.h"
#include "platform/VLDispatchQueue.h"

VLSampleHandOn::VLSampleHandOn(std::shared_ptr<VLMovieReader> reader, Gate gate, const QString &label)
    : m_reader(std::move(reader)), m_gate(std::move(gate)), m_queue(VLDispatchQueue::createSerial(label))
{
    m_burst.reserve(BurstSamples);
}

VLSampleHandOn::~VLSampleHandOn()
{
    // Queued bursts use this object.
    handOnAll();
}

void VLSampleHandOn::keep(const VLSampleBufferRef &sample, const std::shared_ptr<VLTrack> &track,
                          const std::shared_ptr<VLTrackReader> &trackReader)
{
    m_burst.push_back({sample, track, trackReader});
    m_burstBytes += sample->dataSize();
    if (m_burst.size() >= BurstSamples || m_burstBytes >= BurstBytes)
        send();
}

void VLSampleHandOn::send()
{
    if (m_burst.empty())
        return;
    m_burstsInFlight.wait();
    m_queue->async([this, reads = std::move(m_burst)] {
        handOn(reads);
        m_burstsInFlight.signal();
    });
    // A moved-from vector has unspecified content, so it is cleared before reuse.
    m_burst.clear();
    m_burst.reserve(BurstSamples);
    m_burstBytes = 0;
}

void VLSampleHandOn::handOnAll()
{
    send();
    // The queue is serial, so this empty block runs only after the bursts queued before it.
    m_queue->sync([] {});
}

void VLSampleHandOn::handOn(const std::vector<Read> &reads)
{
    for (const Read &read : reads) {
        if (!m_gate())
            return;
        if (m_reader)
            m_reader->processSample(read.sample, read.track);
        else if (read.trackReader)
            read.trackReader->processSample(read.sample);
    }
}
