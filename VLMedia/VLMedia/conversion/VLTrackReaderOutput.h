#pragma once

#include <VLMedia/reading/VLSampleConsumer.h>
#include <VLMedia/platform/VLBufferQueue.h>
#include <VLMedia/platform/VLError.h>
#include <VLMedia/platform/VLFormatDescription.h>
#include <VLMedia/platform/VLSampleBuffer.h>
#include <VLMedia/platform/VLSemaphore.h>
#include <VLMedia/platform/VLTime.h>

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class VLDispatchQueue;
class VLPauseGate;
class VLTrack;

// The consumer of one source track's samples for one track job.
//
// Ownership: held by std::shared_ptr; the track's fan-out, the sample channel
// and the muxer input share it. It keeps its source track alive.
//
// Queues: outputSample runs on the track's output queue (or the movie's
// sample hand-on, see VLTrack) and hands the sample to this output's serial
// process queue ("%@ process queue"), where processSample runs one sample at
// a time in arrival order. An output whose processing only re-times copied
// samples (processesInline) runs processSample on the caller instead, still
// one sample at a time in arrival order: the hop would cost a wake-up per
// burst of samples. Processed samples wait in `samples` until the one channel
// that pulls from this output takes them with copyNextSample, on the
// channel's serialization queue.
//
// Bounds: at most 256 samples wait for processing (outputSample blocks the
// track's output queue beyond that) and at most 256 processed samples wait in
// `samples` (processSample blocks the process queue beyond that), fewer for
// outputs whose samples are large (decoded pictures). An output that processes
// inline lets 512 wait in `samples`, so that its feeder blocks at the same
// depth.
//
// End of stream: a null sample. Subclasses pass it to the base processSample
// exactly once, after their last sample; from then on copyNextSample answers
// null at once when nothing is left.
//
// Pause: with a pause gate, each sample waits at it before it is processed;
// once the run was cancelled the samples are dropped unprocessed and only the
// end of the stream goes on.
//
// Failure and cancellation: a sample that cannot be stored is logged and lost,
// and the next pull ends the stream early. After cancel() the output discards
// what reaches it and what it holds, so no wait of any stage feeding it or
// pulling from it is left blocked; copyNextSample then answers null.
//
// next_start, first_drop, drop_count and cur belong to the synchroniser and
// are touched only from the channel that pulls from this output.
class VLTrackReaderOutput : public VLSampleConsumer, public std::enable_shared_from_this<VLTrackReaderOutput> {
public:
    using MediaType = VLFormatDescription::MediaType;

    static constexpr int64_t ProcessPermits = 256;
    static constexpr int64_t ReadyPermits = 256;
    // A stage blocked on a full queue goes on once this many places are free.
    static constexpr int64_t ResumePermits = 64;

    // What the output needs to know about its source track.
    struct Source {
        std::shared_ptr<VLTrack> track;
        MediaType mediaType = MediaType::Unknown;
        int32_t trackID = 0;
        // The track's description, for queue labels and logs.
        QString description;
        // The track reader's filtered average sample duration; may be empty.
        std::function<VLTime()> averageSampleDuration;
    };

    // The source as a track tells it. The average duration is the filtered
    // average of the track reader of the track's movie, unknown for a track
    // without a movie.
    static Source sourceOfTrack(const std::shared_ptr<VLTrack> &track);

    explicit VLTrackReaderOutput(Source source, int64_t readyPermits = ReadyPermits);
    ~VLTrackReaderOutput() override;

    VLTrackReaderOutput(const VLTrackReaderOutput &) = delete;
    VLTrackReaderOutput &operator=(const VLTrackReaderOutput &) = delete;

    const std::shared_ptr<VLTrack> &track() const { return m_source.track; }
    MediaType mediaType() const { return m_source.mediaType; }
    int32_t trackID() const { return m_source.trackID; }
    // The source track reader's average sample duration; invalid when unknown.
    VLTime averageSampleDuration() const;
    QString description() const { return m_description; }

    // Hand-over from the track's output queue: once per sample, then once with
    // null. Blocks while 256 samples wait for processing (inline: while the
    // processed samples fill `samples`).
    void outputSample(const VLSampleBufferRef &sample) override;
    bool queuesSamples() const override { return true; }
    // True when processSample is cheap enough to run on the caller of
    // outputSample instead of the process queue. Fixed for the output's life.
    virtual bool processesInline() const { return false; }

    // The next processed sample, or null once the stream has ended (or the
    // output was cancelled). Blocks while nothing is ready.
    VLSampleBufferRef copyNextSample();

    // Discards everything held and everything that arrives from now on, and
    // wakes a pull that waits. Safe from any thread, more than once.
    void cancel();
    // The gate of the run this output works for; set before the run starts.
    void setPauseGate(std::shared_ptr<VLPauseGate> gate) { m_pauseGate = std::move(gate); }
    bool isCancelled() const { return m_cancelled.load(); }

    // Why this output cannot produce its samples (a decoder that could not be
    // opened), or null. Decoding outputs then drop their samples and still
    // pass the end mark; the job fails with this error. Set when the output
    // is made and not changed afterwards.
    virtual VLError decoderError() const { return {}; }

    bool finished() const { return m_finished.load(); }
    const VLBufferQueue &samples() const { return m_samples; }
    const std::shared_ptr<VLDispatchQueue> &processQueue() const { return m_processQueue; }
    VLSemaphore &processSemaphore() { return m_processSemaphore; }
    VLSemaphore &samplesSemaphore() { return m_samplesSemaphore; }
    VLSemaphore &samplesCountSemaphore() { return m_samplesCountSemaphore; }

    // The synchroniser's per-track state.
    VLTime next_start() const { return m_nextStart; }
    void setNext_start(const VLTime &time) { m_nextStart = time; }
    VLTime first_drop() const { return m_firstDrop; }
    void setFirst_drop(const VLTime &time) { m_firstDrop = time; }
    uint64_t drop_count() const { return m_dropCount; }
    void setDrop_count(uint64_t count) { m_dropCount = count; }
    const VLSampleBufferRef &cur() const { return m_cur; }
    void setCur(VLSampleBufferRef sample) { m_cur = std::move(sample); }

protected:
    // Runs on the process queue. Subclasses override it and pass each finished
    // sample, and the end of stream once, to this implementation, which stores it.
    virtual void processSample(const VLSampleBufferRef &sample);

private:
    void store(const VLSampleBufferRef &sample);
    void wakePull();
    // Waits while the run is paused; false for a sample of a cancelled run,
    // which is dropped (the end of the stream always goes on).
    bool passesPauseGate(const VLSampleBufferRef &sample) const;
    // Processes the samples handed over, in order, until none is left.
    void processHandedOver();

    Source m_source;
    QString m_description;
    std::shared_ptr<VLPauseGate> m_pauseGate;

    VLTime m_nextStart = VLTime::zero();
    VLTime m_firstDrop;
    uint64_t m_dropCount = 0;
    VLSampleBufferRef m_cur;

    VLBufferQueue m_samples;
    std::shared_ptr<VLDispatchQueue> m_processQueue;
    VLSemaphore m_processSemaphore{ProcessPermits, ResumePermits};
    // Samples handed over and not processed yet; one block on the process
    // queue works through them, so a sample costs no block of its own.
    std::mutex m_handedOverMutex;
    std::vector<VLSampleBufferRef> m_handedOver;
    bool m_processingScheduled = false;
    VLSemaphore m_samplesSemaphore{0};
    VLSemaphore m_samplesCountSemaphore{ReadyPermits, ResumePermits};
    // A wake-up of the pull is held back on the process queue's thread.
    std::atomic<bool> m_pullWakePending{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_cancelled{false};
};
