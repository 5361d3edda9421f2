#pragma once

#include <VLMedia/platform/VLSampleBuffer.h>
#include <VLMedia/platform/VLTime.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class VLMuxerInput;
class VLTrackReaderOutput;

// The synchroniser of one job: puts every track on one output timeline that
// starts at zero and appends the re-timed samples to the muxer inputs.
//
// Ownership: held by std::shared_ptr by the job and each of its channels. The
// per-track state lives in the reader outputs (next_start, first_drop,
// drop_count, cur); the synchroniser keeps the common offset and the queue of
// subtitles waiting for the video to reach them.
//
// Threads: every channel calls processSample from its own serial queue; the
// offset is agreed under one mutex with a condition variable, and is read
// without a lock once set. Each output's state is touched only by the channel
// that pulls from it.
//
// Offset: the output presentation time of the first video sample. An audio
// channel that has waited 0.2 s without one takes the smallest time seen so
// far. A subtitle waits for the offset without a time limit while a video
// output may still deliver one. A video output that ends before delivering
// anything wakes the others and sets nothing.
//
// Subtitles: queued by time and written when a video sample passes them.
// When the last video output ends, everything still queued is written; after
// that, and in a job without video, each subtitle channel writes its own cues
// once the offset exists, and at the end of its stream whatever remains, so
// no cue is lost.
//
// Answers: true lets the channel go on; false (a refused append: the muxer
// failed or was cancelled) stops it. A null sample is the end of that
// output's stream: the held video sample is written, nothing else is added.
class VLSync {
public:
    VLSync();
    ~VLSync();

    VLSync(const VLSync &) = delete;
    VLSync &operator=(const VLSync &) = delete;

    // Makes the output known before samples flow, so that a subtitle channel
    // knows whether a video output can still set the offset. The channel does
    // this when it is made.
    void addOutput(const VLTrackReaderOutput &output);

    bool processSample(const VLSampleBufferRef &sample, VLTrackReaderOutput &output, VLMuxerInput &input);
    bool processVideoSample(const VLSampleBufferRef &sample, VLTrackReaderOutput &output, VLMuxerInput &input);
    bool processAudioSample(const VLSampleBufferRef &sample, VLTrackReaderOutput &output, VLMuxerInput &input);
    bool processSubtitleSample(const VLSampleBufferRef &sample, VLTrackReaderOutput &output, VLMuxerInput &input);
    bool outputAudioSample(const VLSampleBufferRef &sample, VLTrackReaderOutput &output, VLMuxerInput &input);

    VLTime ptsOffset() const;
    VLTime minPts() const;
    bool first_frame() const { return m_firstFrame.load(); }
    // Number of subtitle samples waiting for the video.
    size_t subtitleQueueCount() const;

private:
    void settleOffset(const VLSampleBufferRef &sample, VLTrackReaderOutput &output);
    void videoOutputEnded();
    VLTime rebased(const VLTime &time) const;
    void releaseSubtitles(const VLTime &videoTime);
    // Called when the last video output has ended: writes every queued cue
    // (when the offset exists) and leaves later ones to their own channels.
    void handOverSubtitles();
    // Writes the queued cues bound for this input, in time order.
    void writeQueuedSubtitles(const VLMuxerInput &input);
    using SubtitleQueue = std::multimap<VLTime, VLSampleBufferRef>;
    // Writes queued cues one at a time while `pick`, called under the queue's
    // lock, names one (the queue's end: none); the writing happens unlocked.
    void writeSubtitlesWhile(const std::function<SubtitleQueue::iterator()> &pick);
    void appendSubtitle(const VLSampleBufferRef &subtitle, const VLTime &start);

    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    VLTime m_ptsOffset;
    std::atomic<bool> m_offsetSettled{false};
    VLTime m_minPts = VLTime::positiveInfinity();
    int m_openVideoOutputs = 0;
    std::atomic<bool> m_firstFrame{true};

    mutable std::mutex m_subtitleMutex;
    // Keyed by output presentation time; equal keys keep arrival order.
    SubtitleQueue m_subtitleQueue;
    // True while a video output is left to release the queue. Cleared only
    // once the last video output has written what it took from the queue, so
    // that the cues of one track never reach their input out of order.
    bool m_videoReleasesSubtitles = false;
};
