#pragma once

#include <VLMedia/conversion/VLMuxerInputWriter.h>
#include <VLMedia/platform/VLBufferQueue.h>
#include <VLMedia/platform/VLError.h>
#include <VLMedia/platform/VLTime.h>

#include <QHash>
#include <QList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace vl::mp4 {
class File;
}

class VLDispatchGroup;
class VLDispatchQueue;
class VLMetaData;
class VLMuxerInput;

// Writes one MP4/M4V file: either a new file at `outputURL` (conversion) or
// a file the in-place update already opened (initWithFileHandle; that file
// stays the caller's to close).
//
// Ownership: held by std::shared_ptr (the job); owns its inputs, the output
// queue and, for a new file, the file itself; inputs hold it weakly.
//
// Queues: startWritingWithCompletionHandler runs on the caller's thread and
// is the only place besides the serialization queue ("%@ serialization
// queue") that touches the file. After it, every file call, the output queue,
// the interleaver and the finishing step run on the serialization queue.
// `status` may be read from any thread.
//
// Interleaving: samples handed in are kept in decode order and written once
// at least 2.5 s of presentation time, or 32 MiB of sample data, is buffered
// behind them (the byte bound keeps big-frame video from holding hundreds of
// megabytes), and while no
// audio or video input that is still running and has delivered a sample may
// yet deliver an earlier one. Inputs that finished or never delivered hold
// nothing back, so memory stays bounded however the tracks end.
//
// Completion: the handler runs exactly once, on the serialization queue after
// the file was finished, or synchronously when the start fails. Timed-text
// inputs are kept counted until every video input has finished, so subtitles
// the synchroniser releases late still land before the file is closed.
//
// Length: with the source's declared duration given, a sample that would
// end half as long again and a minute past it fails the writing with
// VLMediaErrorCorruptedFile: the source's timing is damaged beyond what the
// reading bounds (VLTimelineBound), and the output would run far longer than
// its source.
//
// Failure: a failed sample write sets `error` to -11807 (disk full) and the
// status to failed; later samples are dropped and the feeders told to stop,
// the owned file is still closed. Start failures come back through the
// start's error out-parameter, not `error`.
class VLMuxer : public VLMuxerInputWriter, public std::enable_shared_from_this<VLMuxer> {
public:
    enum Status : int64_t {
        VLMuxerStatusIdle = 0,
        VLMuxerStatusWriting = 1,
        VLMuxerStatusCompleted = 2,
        VLMuxerStatusFailed = 3,
        VLMuxerStatusCancelled = 4,
    };

    // Presentation time kept buffered before the interleaver writes.
    static constexpr int64_t InterleaveWindowMs = 2500;
    // Sample data kept buffered at most, whatever time it spans.
    static constexpr int64_t InterleaveWindowBytes = 8 * 1024 * 1024;
    // A sample this far past the last written decode time runs the interleaver.
    static constexpr int64_t TriggerDistanceMs = 2000;

    static std::shared_ptr<VLMuxer> init();
    static std::shared_ptr<VLMuxer> initWithFileHandle(vl::mp4::File *file);
    // The brands follow the URL's extension: "mp4" gives mp42, anything else M4V.
    static std::shared_ptr<VLMuxer> initWithURL(const QUrl &url);
    ~VLMuxer() override;

    VLMuxer(const VLMuxer &) = delete;
    VLMuxer &operator=(const VLMuxer &) = delete;

    bool canAddInput(const std::shared_ptr<VLMuxerInput> &input) const;
    // Appends the input while idle; does nothing afterwards.
    void addInput(const std::shared_ptr<VLMuxerInput> &input);

    // Creates the file, the inputs' tracks, the references and tags and
    // starts the inputs. False (with `error` where given) after the status
    // became failed and the completion ran.
    bool startWritingWithCompletionHandler(std::function<void()> completion, VLError *error = nullptr);
    // Stops the feeding; the inputs drain and the file is still closed, but
    // nothing more is written and the status stays cancelled.
    bool cancelWriting();
    // Status failed; runs and clears the completion.
    bool cleanupOnError();

    // VLMuxerInputWriter
    bool acceptsSamples() const override { return status() < VLMuxerStatusFailed; }
    std::shared_ptr<VLDispatchQueue> serializationQueue() const override { return m_serializationQueue; }
    void writeSample(const VLSampleBufferRef &sample, uint32_t trackID) override;

    // Writes one sample into the file now, to the track its TrackId
    // attachment names (serialization queue only).
    bool writeSample(const VLSampleBufferRef &sample);

    QUrl outputURL() const { return m_outputURL; }
    void setOutputURL(const QUrl &url) { m_outputURL = url; }
    // The source's declared duration (see Length); set before writing.
    void setDeclaredDuration(const VLTime &declared);
    // The latest a sample may end at; invalid when nothing is declared.
    VLTime longestOutput() const { return m_longestOutput; }
    bool use64BitData() const { return m_use64BitData; }
    void setUse64BitData(bool value) { m_use64BitData = value; }
    Status status() const { return Status(m_status.load()); }
    VLError error() const;
    std::shared_ptr<VLMetaData> metadata() const { return m_metadata; }
    // Keeps a copy of the record.
    void setMetadata(const std::shared_ptr<VLMetaData> &metadata);
    QList<std::shared_ptr<VLMuxerInput>> inputs() const { return m_inputs; }
    vl::mp4::File *handle() const { return m_handle; }
    bool isFileOwner() const { return m_isFileOwner; }
    VLBufferQueue &outputQueue() { return m_outputQueue; }
    VLTime maxPresentationTimeStamp() const { return m_maxPresentationTimeStamp; }
    VLTime previousTimestamp() const { return m_previousTimestamp; }
    QString description() const { return m_description; }

private:
    VLMuxer();

    bool createFile(VLError *error);
    bool fail(const VLError &failure, VLError *error);
    void interleave();
    bool writeSampleToTrack(const VLSampleBufferRef &sample, uint32_t trackID);
    // Fails the writing with `failure`: nothing more is written.
    void failWriting(const VLError &failure);
    void holdTimedTextUntilVideoFinished(const VLDispatchGroup &group);
    void finishWriting();
    void applyFileAttributes();
    void callCompletionHandler();

    QString m_description;
    std::atomic<bool> m_use64BitData{true};
    bool m_isFileOwner = true;
    QUrl m_outputURL;
    std::atomic<int64_t> m_status{VLMuxerStatusIdle};
    mutable std::mutex m_errorMutex;
    VLError m_error;
    std::shared_ptr<VLMetaData> m_metadata;
    QList<std::shared_ptr<VLMuxerInput>> m_inputs;
    std::unique_ptr<vl::mp4::File> m_ownedFile;
    vl::mp4::File *m_handle = nullptr;
    VLBufferQueue m_outputQueue{VLBufferQueue::Order::DecodeTime};
    std::shared_ptr<VLDispatchQueue> m_serializationQueue;
    std::mutex m_completionMutex;
    std::function<void()> m_completionHandler;
    VLTime m_maxPresentationTimeStamp = VLTime::negativeInfinity();
    VLTime m_previousTimestamp = VLTime::negativeInfinity();
    VLTime m_declaredDuration;
    VLTime m_longestOutput;
    // Bytes of sample data in m_outputQueue.
    int64_t m_outputQueueBytes = 0;
    // Whether a track is a video track, by track number (serialization queue).
    QHash<uint32_t, bool> m_videoTracks;
    bool m_interleavePending = false;
};
