#pragma once

#include <VLMedia/conversion/VLTimelineBound.h>
#include <VLMedia/platform/VLSampleBuffer.h>
#include <VLMedia/platform/VLTime.h>

#include <atomic>
#include <functional>
#include <map>
#include <unordered_map>
#include <memory>
#include <mutex>

class VLMuxerInput;
class VLTrackReaderOutput;

// The synchroniser of one job: repairs what would make the tracks drift
// apart on their way to the muxer inputs, on the one output timeline the
// movie readers put every track on (zero is the movie's earliest start), so
// that each track keeps its own start: a video that starts later is written
// later (its input gives it an empty edit) and an audio track that starts
// later is preceded by silence.
//
// Ownership: held by std::shared_ptr by the job and each of its channels. The
// per-track state lives in the reader outputs (next_start, first_drop,
// drop_count, cur); the synchroniser keeps the queue of subtitles waiting for
// the video to reach them.
//
// Threads: every channel calls processSample from its own serial queue. Each
// output's state is touched only by the channel that pulls from it.
//
// Video: one sample is held until the next one shows that the time advances;
// samples whose time does not are dropped.
//
// Audio: laid end to end from zero; a sample more than 15 ms early is
// dropped (samples before the timeline's zero, which the source hides; past
// zero, samples that overlap the ones before, which are counted in
// silenceCorrections() for the job to tell), a
// gap of 70 ms or more (a late start among them) is filled with silence, or
// with copies of the sample when its output cannot make silence. The gaps
// come bounded: the movie reader joins a track's timing across a jump its
// movie does not justify (VLTimelineBound). Whatever reaches here, the
// silence filled into one track over the whole conversion is held to
// VLTimelineBound::longestGap(): a gap that would take it past is not filled
// but joined (the track's later samples move back by it), and kept in
// silenceCorrections() for the job to tell.
//
// Subtitles: queued by time and written when a video sample passes them.
// When the last video output ends, everything still queued is written; after
// that, and in a job without video, each subtitle channel writes its own cues
// at once, and at the end of its stream whatever remains, so no cue is lost.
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
    // knows whether a video output is still to pass its cues. The channel
    // does this when it is made.
    void addOutput(const VLTrackReaderOutput &output);

    bool processSample(const VLSampleBufferRef &sample, VLTrackReaderOutput &output, VLMuxerInput &input);
    bool processVideoSample(const VLSampleBufferRef &sample, VLTrackReaderOutput &output, VLMuxerInput &input);
    bool processAudioSample(const VLSampleBufferRef &sample, VLTrackReaderOutput &output, VLMuxerInput &input);
    bool processSubtitleSample(const VLSampleBufferRef &sample, VLTrackReaderOutput &output, VLMuxerInput &input);
    bool outputAudioSample(const VLSampleBufferRef &sample, VLTrackReaderOutput &output, VLMuxerInput &input);

    bool first_frame() const { return m_firstFrame.load(); }
    // Number of subtitle samples waiting for the video.
    size_t subtitleQueueCount() const;

    // The audio tracks joined across gaps past the silence a conversion
    // fills, or with samples left out, in the order they first were. Read
    // once the channels have ended.
    QList<VLTimelineBound::Correction> silenceCorrections() const;

private:
    void videoOutputEnded();
    void releaseSubtitles(const VLTime &videoTime);
    // Called when the last video output has ended: writes every queued cue
    // and leaves later ones to their own channels.
    void handOverSubtitles();
    // Writes the queued cues bound for this input, in time order.
    void writeQueuedSubtitles(const VLMuxerInput &input);
    using SubtitleQueue = std::multimap<VLTime, VLSampleBufferRef>;
    // Writes queued cues one at a time while `pick`, called under the queue's
    // lock, names one (the queue's end: none); the writing happens unlocked.
    void writeSubtitlesWhile(const std::function<SubtitleQueue::iterator()> &pick);
    void appendSubtitle(const VLSampleBufferRef &subtitle, const VLTime &start);

    // What one audio output was filled with and joined across; touched by
    // its own channel only, the map under m_silenceMutex.
    struct SilenceState {
        VLTime filled = VLTime::zero();
        VLTime joined = VLTime::zero();
        int correction = -1; // index in m_silenceCorrections
    };
    SilenceState &silenceStateOf(const VLTrackReaderOutput &output);
    // True when the gap is joined rather than filled; counts it either way.
    bool joinsGap(const VLTrackReaderOutput &output, SilenceState &state, const VLTime &gap);
    // The output's entry in m_silenceCorrections, made on first use; under
    // m_silenceMutex.
    VLTimelineBound::Correction &correctionOf(const VLTrackReaderOutput &output, SilenceState &state);

    std::atomic<bool> m_firstFrame{true};

    mutable std::mutex m_silenceMutex;
    std::unordered_map<const VLTrackReaderOutput *, SilenceState> m_silence;
    QList<VLTimelineBound::Correction> m_silenceCorrections;

    mutable std::mutex m_subtitleMutex;
    int m_openVideoOutputs = 0;
    // Keyed by output presentation time; equal keys keep arrival order.
    SubtitleQueue m_subtitleQueue;
    // True while a video output is left to release the queue. Cleared only
    // once the last video output has written what it took from the queue, so
    // that the cues of one track never reach their input out of order.
    bool m_videoReleasesSubtitles = false;
};
