#pragma once

#include <VLMedia/platform/VLDispatchGroup.h>
#include <VLMedia/platform/VLFormatDescription.h>
#include <VLMedia/platform/VLSampleBuffer.h>
#include <VLMedia/platform/VLSemaphore.h>
#include <VLMedia/platform/VLTime.h>

#include <QMetaType>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vl::mp4 {
class File;
}

class VLDispatchQueue;
class VLError;
class VLMuxerInputWriter;
class VLPauseGate;
class VLTrack;
class VLTrackReaderOutput;

// One destination track being written by the muxer: the base of the muxer
// inputs, with the interface of a writer input for the sample channel and the
// synchroniser.
//
// Ownership: held by std::shared_ptr (the track job, the channel, the muxer);
// keeps its reader output and destination track; holds the muxer weakly.
//
// Queues: appendSampleBuffer runs on the feeder's queue and hands the sample
// to this input's serial process queue ("%@ process queue"), where
// processSample runs; an input whose processing is only bookkeeping
// (processesInline) runs it on the feeder's queue instead, which saves
// copied audio a queue hop per sample. Finished samples go to the muxer's
// serialization queue, in order and in batches (one block writes all that
// wait at that moment). The pull callback runs on the queue given to
// requestMediaDataWhenReadyOnQueue and is requested again after every write
// while the input is processing; requests made while one is still pending
// are merged into it.
//
// Bounds: at most InputPermits appended samples wait for processing
// (appendSampleBuffer blocks the feeder) and at most OutputPermits finished
// samples wait for the muxer queue (finishedProcessingSample blocks whoever
// processes); a blocked side goes on once ResumePermits are back. The
// muxer queue's wake-up, which a feeder holds back while it has samples to
// hand on, is sent at once when half the output permits are used.
//
// Counting: every queued pull, process step and write runs inside
// inputGroup. startProcessingOnGroup enters it once and markAsFinished leaves
// it once; when it drains the status becomes finished and the muxer's group is
// left, once.
//
// End of stream: markAsFinished, once per input, queues processSample(null)
// behind the samples already appended; a held video sample is then written.
//
// Pause: with a pause gate, each appended sample waits at it before it is
// processed; once the run was cancelled the samples are dropped unprocessed
// (isRunCancelled) and only the end of the stream goes on.
//
// Failure: once the muxer has failed or was cancelled, appendSampleBuffer
// still takes the sample but answers false, which tells the feeder to stop.
class VLMuxerInput : public std::enable_shared_from_this<VLMuxerInput> {
public:
    using MediaType = VLFormatDescription::MediaType;
    using PullCallback = std::function<void()>;

    enum Status : int64_t {
        VLMuxerInputStatusNew = 0,
        VLMuxerInputStatusProcessing = 1,
        VLMuxerInputStatusFinished = 2,
    };

    // Samples on their way through the process queue and to the muxer's
    // queue. Deep enough that the sides trade permits in runs, not one by
    // one, and that a burst of samples handed on at once does not block its
    // feeder; the bytes of big samples are bounded by the read-ahead budget.
    static constexpr int64_t InputPermits = 32;
    static constexpr int64_t OutputPermits = 128;
    // A side blocked on used-up permits goes on once this many are back (half
    // the input permits; the muxer returns output permits in groups of this
    // many): each wake-up of a blocked side costs a context switch.
    static constexpr int64_t ResumePermits = 16;

    // `destinationMediaType` is the media type of `destination`; video
    // samples get their durations from the decode time of their successor.
    VLMuxerInput(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination,
                 MediaType destinationMediaType);
    virtual ~VLMuxerInput();

    VLMuxerInput(const VLMuxerInput &) = delete;
    VLMuxerInput &operator=(const VLMuxerInput &) = delete;

    // Writer-input interface (sample channel, synchroniser).
    void requestMediaDataWhenReadyOnQueue(const std::shared_ptr<VLDispatchQueue> &queue, PullCallback callback);
    bool isReadyForMoreMediaData() const { return true; }
    // Null adds nothing and only answers whether the muxer still accepts samples.
    bool appendSampleBuffer(const VLSampleBufferRef &sample);
    virtual void markAsFinished();
    // The gate of the run this input works for; set before the run starts.
    void setPauseGate(std::shared_ptr<VLPauseGate> gate) { m_pauseGate = std::move(gate); }

    // Called by the muxer's start for every input in order, on the starting
    // thread: keeps the file (not owned) and the muxer's serialization queue,
    // then creates the track with initWritingToFileHandle.
    bool initWritingToFileHandleWithQueue(vl::mp4::File *file, const std::shared_ptr<VLDispatchQueue> &muxerQueue,
                                          VLError *error);
    // Creates the MP4 track, stores its number (destinationTrackID and the
    // destination's trackID) and writes the track's properties. Every
    // concrete input overrides it; the base logs an error and answers false.
    virtual bool initWritingToFileHandle(vl::mp4::File *file, VLError *error);
    // Writes the edit list for `offset` (the first sample's decode time on
    // the output timeline) and the first sample's presentation time: an
    // empty edit in front of a track shown after zero, then the media from
    // the composition time shown first; a track that starts before zero is
    // shown from zero on, for the media that remains. Runs on the muxer's
    // serialization queue, after every sample was written.
    void writeInitDelay();

    // Called by the muxer once its inputs have created their tracks; the
    // muxer's serialization queue becomes this input's muxer queue.
    void startProcessingOnGroup(const VLDispatchGroup &muxerGroup, const std::shared_ptr<VLMuxerInputWriter> &muxer);

    // Subclasses turn incoming samples into MP4-ready samples timed in the
    // track's time scale and end by passing them (and the end of stream) to
    // this implementation, which fixes video durations and hands them on.
    // Without a synchroniser the channel calls it directly on its own queue.
    virtual void processSample(const VLSampleBufferRef &sample);
    // True when processSample is cheap enough to run on the feeder's queue;
    // the end of stream still goes through the process queue.
    virtual bool processesInline() const { return false; }

    QString description() const { return m_description; }
    const std::shared_ptr<VLTrackReaderOutput> &source() const { return m_source; }
    // The muxer's open file; null before initWritingToFileHandleWithQueue.
    vl::mp4::File *file() const { return m_file; }
    const std::shared_ptr<VLTrack> &destination() const { return m_destination; }
    MediaType destinationMediaType() const { return m_destinationMediaType; }
    // The MP4 track number of the destination; set by the subclass when it
    // creates the track.
    uint32_t destinationTrackID() const { return m_destinationTrackID.load(); }
    void setDestinationTrackID(uint32_t trackID) { m_destinationTrackID = trackID; }

    Status status() const { return Status(m_status.load()); }
    VLTime offset() const { return m_offset; }
    void setOffset(const VLTime &offset) { m_offset = offset; }
    // Decode time (presentation time without one) of the last sample handed
    // to the muxer; read on the muxer queue.
    VLTime lastTimestamp() const { return m_lastTimestamp; }
    const VLDispatchGroup &inputGroup() const { return m_inputGroup; }
    std::shared_ptr<VLDispatchQueue> inputQueue() const { return m_inputQueue; }
    std::shared_ptr<VLDispatchQueue> muxerQueue() const { return m_muxerQueue; }
    const std::shared_ptr<VLDispatchQueue> &processQueue() const { return m_processQueue; }
    std::shared_ptr<VLMuxerInputWriter> muxer() const { return m_muxer.lock(); }
    VLSemaphore &inputSemaphore() { return m_inputSemaphore; }
    VLSemaphore &outputSemaphore() { return m_outputSemaphore; }
    VLSampleBufferRef delayedSample() const { return m_delayedSample; }

protected:
    // The run was cancelled: its output is removed, so what an encoder still
    // holds need not be finished at the end of the stream.
    bool isRunCancelled() const;
    // Hands a finished sample to the muxer queue; blocks while OutputPermits
    // wait there.
    void finishedProcessingSample(const VLSampleBufferRef &sample);
    // Runs `block` on the muxer queue in order with the writes; blocks while
    // OutputPermits writes or blocks wait there.
    void performOutputBlock(std::function<void()> block);
    // Queues the pull callback on the input queue.
    void requestMediaData();
    // Sets the chunk duration of this input's track: four and a half frame
    // durations when it is a video track 1, otherwise the span of track 1's
    // chunks. False when nothing was set.
    bool tuneTrackDurationPerChunk();
    // Takes the number of the track just created for the destination (0 when
    // the file could not make it): stores it in the destination and in this
    // input and tunes the track's chunk duration. False with -13011 and the
    // persistent-track-id key for 0.
    bool adoptCreatedTrack(uint32_t trackID, VLError *error);

private:
    // Waits while the run is paused; false for a sample of a cancelled run,
    // which is dropped (the end of the stream always goes on).
    bool passesPauseGate(const VLSampleBufferRef &sample) const;
    void handOnVideoSample(const VLSampleBufferRef &sample);
    // How long one frame of the source lasts by what it declares: its frame
    // rate, else its track's or its movie's duration; invalid when nothing
    // tells.
    VLTime nominalSampleDuration() const;
    // Output blocks reach the muxer queue in batches: one queued block runs
    // every output waiting at that moment, so the muxer queue is not woken
    // and dispatched once per sample.
    void queueOutput(std::function<void()> output);
    void runOutputs();

    std::shared_ptr<VLTrackReaderOutput> m_source;
    std::shared_ptr<VLTrack> m_destination;
    std::shared_ptr<VLPauseGate> m_pauseGate;
    vl::mp4::File *m_file = nullptr;
    MediaType m_destinationMediaType;
    QString m_description;
    std::atomic<uint32_t> m_destinationTrackID{0};
    std::atomic<int64_t> m_status{VLMuxerInputStatusNew};
    VLDispatchGroup m_inputGroup;
    std::shared_ptr<VLDispatchQueue> m_inputQueue;
    PullCallback m_samplesSource;
    std::atomic<bool> m_pullPending{false};
    VLSemaphore m_inputSemaphore{InputPermits, ResumePermits};
    VLSemaphore m_outputSemaphore{OutputPermits, ResumePermits};
    std::mutex m_outputsMutex;
    std::vector<std::function<void()>> m_outputs;
    // The batch being written, on the muxer's queue only; swapped with
    // m_outputs so that both keep their capacity.
    std::vector<std::function<void()>> m_runningOutputs;
    bool m_outputsScheduled = false;
    std::shared_ptr<VLDispatchQueue> m_muxerQueue;
    std::shared_ptr<VLDispatchQueue> m_processQueue;
    std::weak_ptr<VLMuxerInputWriter> m_muxer;
    VLSampleBufferRef m_delayedSample;
    VLTime m_lastHandedDuration;
    VLTime m_offset;
    VLTime m_lastTimestamp = VLTime::negativeInfinity();
    // When the first written sample is shown; set on the muxer queue with
    // that sample.
    VLTime m_firstPresentationTime;
};

using VLMuxerInputRef = std::shared_ptr<VLMuxerInput>;
Q_DECLARE_METATYPE(VLMuxerInputRef)
