#pragma once

#include <QString>

#include <functional>
#include <memory>

class QObject;
class VLDispatchQueue;
class VLMuxerInput;
class VLSync;
class VLTrackReaderOutput;

// Couples one reader output to one muxer input for one track job.
//
// Ownership: held by std::shared_ptr; keeps the output, the input and the
// job's synchroniser. A started channel is also kept alive by the pull
// callback it registers with the muxer input.
//
// Queue: everything (the pull loop, completion) runs on the channel's serial
// queue ("%@ serialization queue"). Each time the muxer input asks for data
// the pull loop takes samples from the reader output (blocking while none is
// ready) and passes them through the synchroniser, which appends them to the
// input; without a synchroniser they go straight to the input's processSample.
//
// End: on the end of the stream, when the input refuses more (the muxer
// failed or was cancelled) or on cancel(), the channel completes once: it
// marks the muxer input finished, makes the reader output discard whatever
// still reaches it (so the reading side never blocks on a channel that no
// longer pulls) and calls the completion handler.
class VLSampleBufferChannel : public std::enable_shared_from_this<VLSampleBufferChannel> {
public:
    using CompletionHandler = std::function<void()>;

    // `sync` may be null: the in-place update writes the samples as they come.
    static std::shared_ptr<VLSampleBufferChannel> create(std::shared_ptr<VLTrackReaderOutput> readerOutput,
                                                         std::shared_ptr<VLMuxerInput> muxerInput,
                                                         std::shared_ptr<VLSync> sync);
    ~VLSampleBufferChannel();

    VLSampleBufferChannel(const VLSampleBufferChannel &) = delete;
    VLSampleBufferChannel &operator=(const VLSampleBufferChannel &) = delete;

    // Registers the pull loop with the muxer input; `completionHandler` runs
    // once, on the channel's queue. The delegate is not used.
    void startWithDelegate(QObject *delegate, CompletionHandler completionHandler);
    // Ends the channel from any thread: the reader output starts discarding at
    // once (waking a pull that waits for it), then the channel completes.
    void cancel();

    QString description() const { return m_description; }
    const std::shared_ptr<VLDispatchQueue> &serializationQueue() const { return m_serializationQueue; }
    const std::shared_ptr<VLTrackReaderOutput> &readerOutput() const { return m_readerOutput; }
    const std::shared_ptr<VLMuxerInput> &muxerInput() const { return m_muxerInput; }
    const std::shared_ptr<VLSync> &sync() const { return m_sync; }

private:
    VLSampleBufferChannel(std::shared_ptr<VLTrackReaderOutput> readerOutput, std::shared_ptr<VLMuxerInput> muxerInput,
                          std::shared_ptr<VLSync> sync);

    void pull();
    void callCompletionHandlerIfNecessary();

    QString m_description;
    std::shared_ptr<VLDispatchQueue> m_serializationQueue;
    std::shared_ptr<VLTrackReaderOutput> m_readerOutput;
    std::shared_ptr<VLMuxerInput> m_muxerInput;
    std::shared_ptr<VLSync> m_sync;
    // Touched only on the serialization queue.
    CompletionHandler m_completionHandler;
    bool m_finished = false;
};
