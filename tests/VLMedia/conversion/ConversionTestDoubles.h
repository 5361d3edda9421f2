#pragma once

#include "TestMilliseconds.h"
#include "TestSupport.h"

#include <VLMedia/conversion/VLMuxerInput.h>
#include <VLMedia/conversion/VLMuxerInputWriter.h>
#include <VLMedia/conversion/VLTrackReaderAudioOutputProtocol.h>
#include <VLMedia/conversion/VLTrackReaderOutput.h>
#include <VLMedia/platform/VLDispatchQueue.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace convtest {

using MediaType = VLFormatDescription::MediaType;

using testtime::ms;

inline VLSampleBufferRef sample(VLTime pts, VLTime duration, VLTime dts = VLTime::invalid())
{
    return VLSampleBuffer::create(QByteArray("x"), {duration, pts, dts}, nullptr);
}

inline VLSampleBufferRef sampleMs(int64_t pts, int64_t duration = 40)
{
    return sample(ms(pts), ms(duration), ms(pts));
}

// Polls `condition` until the test's deadline: a busy machine may hold a
// queue's thread back for seconds.
inline bool eventually(const std::function<bool()> &condition)
{
    const QDeadlineTimer deadline = vltest::testDeadline();
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

inline VLTrackReaderOutput::Source source(MediaType type, int32_t trackID = 1, VLTime average = VLTime::invalid())
{
    VLTrackReaderOutput::Source source;
    source.mediaType = type;
    source.trackID = trackID;
    source.description = QStringLiteral("test track %1").arg(trackID);
    source.averageSampleDuration = [average] { return average; };
    return source;
}

// A reader output that stores what it is handed, unchanged.
class TestReaderOutput : public VLTrackReaderOutput {
public:
    explicit TestReaderOutput(Source source, int64_t readyPermits = ReadyPermits)
        : VLTrackReaderOutput(std::move(source), readyPermits)
    {
    }

    std::atomic<int> endMarks{0};
    // The thread the last sample was processed on.
    std::atomic<std::thread::id> processedOn;

protected:
    void processSample(const VLSampleBufferRef &sample) override
    {
        if (!sample)
            ++endMarks;
        processedOn = std::this_thread::get_id();
        VLTrackReaderOutput::processSample(sample);
    }
};

// A reader output that processes on the thread handing samples over, as the
// outputs of copied streams do.
class InlineTestReaderOutput : public TestReaderOutput {
public:
    explicit InlineTestReaderOutput(Source source) : TestReaderOutput(std::move(source), ReadyPermits + ProcessPermits) {}
    bool processesInline() const override { return true; }
};

// A decoding output whose decoder could not be opened: it drops every sample
// and still passes the end of the stream.
class DecoderlessOutput : public TestReaderOutput {
public:
    using TestReaderOutput::TestReaderOutput;
    VLError decoderError() const override { return VLError(QStringLiteral("VLMediaErrorDomain"), -1094995529); }

protected:
    void processSample(const VLSampleBufferRef &sample) override
    {
        if (!sample)
            TestReaderOutput::processSample(sample);
    }
};

// An audio reader output that can make 20 ms of silence.
class TestSilenceOutput : public TestReaderOutput, public VLTrackReaderAudioOutputProtocol {
public:
    using TestReaderOutput::TestReaderOutput;
    VLSampleBufferRef silentSample() override
    {
        ++silences;
        return VLSampleBuffer::create(QByteArray("silence"), {ms(20), VLTime::invalid(), VLTime::invalid()}, nullptr);
    }
    int silences = 0;
};

// The muxer side: records every write.
class TestWriter : public VLMuxerInputWriter {
public:
    struct Write {
        uint32_t trackID;
        VLSampleBufferRef sample;
    };

    bool acceptsSamples() const override { return accepting.load(); }
    std::shared_ptr<VLDispatchQueue> serializationQueue() const override { return m_queue; }
    void writeSample(const VLSampleBufferRef &sample, uint32_t trackID) override
    {
        std::lock_guard lock(m_mutex);
        m_writes.push_back({trackID, sample});
    }
    std::vector<Write> writes() const
    {
        std::lock_guard lock(m_mutex);
        return m_writes;
    }
    std::vector<VLSampleBufferRef> writesOf(uint32_t trackID) const
    {
        std::vector<VLSampleBufferRef> result;
        for (const Write &write : writes())
            if (write.trackID == trackID)
                result.push_back(write.sample);
        return result;
    }

    std::atomic<bool> accepting{true};

private:
    std::shared_ptr<VLDispatchQueue> m_queue = VLDispatchQueue::createSerial(QStringLiteral("test writer"));
    mutable std::mutex m_mutex;
    std::vector<Write> m_writes;
};

// A muxer input that records what reaches its process step and then lets the
// base handle it. With `passToBase` false it only records.
class TestMuxerInput : public VLMuxerInput {
public:
    TestMuxerInput(std::shared_ptr<VLTrackReaderOutput> source, MediaType type, uint32_t trackID = 1, bool passToBase = true)
        : VLMuxerInput(std::move(source), nullptr, type)
        , m_passToBase(passToBase)
    {
        setDestinationTrackID(trackID);
    }

    void processSample(const VLSampleBufferRef &sample) override
    {
        if (gate)
            gate();
        {
            std::lock_guard lock(m_mutex);
            if (sample)
                m_received.push_back(sample);
            else
                ++m_endMarks;
        }
        if (m_passToBase)
            VLMuxerInput::processSample(sample);
    }

    void markAsFinished() override
    {
        ++finishCalls;
        VLMuxerInput::markAsFinished();
    }

    std::vector<VLSampleBufferRef> received()
    {
        processQueue()->sync([] {});
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    // What has been processed so far, without waiting for the process queue
    // (which a paused run holds).
    size_t receivedSoFar()
    {
        std::lock_guard lock(m_mutex);
        return m_received.size();
    }
    int endMarks()
    {
        std::lock_guard lock(m_mutex);
        return m_endMarks;
    }

    std::function<void()> gate;
    std::atomic<int> finishCalls{0};

private:
    bool m_passToBase;
    std::mutex m_mutex;
    std::vector<VLSampleBufferRef> m_received;
    int m_endMarks = 0;
};

} // namespace convtest
