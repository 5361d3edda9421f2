/*
 * Moves one track's samples from a reader output to a muxer input, pulling whenever the input
 * reports that it can take more. Starting stores the completion handler and registers a weakly
 * held callback; each callback runs the pull loop, which hands samples over through the
 * synchroniser or directly. The end of the loop and a cancel both lead to one completion step on
 * the serial queue, so the finished flag and the handler need no lock.
 */
#include "VLSampleBufferChannel.h"

#include "VLMuxerInput.h"
#include "VLSync.h"
#include "VLTrackReaderOutput.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/platform/VLDispatchQueue.h>

std::shared_ptr<VLSampleBufferChannel> VLSampleBufferChannel::create(std::shared_ptr<VLTrackReaderOutput> readerOutput,
                                                                     std::shared_ptr<VLMuxerInput> muxerInput,
                                                                     std::shared_ptr<VLSync> sync)
{
    // std::make_shared cannot reach the private constructor, hence the explicit new.
    return std::shared_ptr<VLSampleBufferChannel>(
        new VLSampleBufferChannel(std::move(readerOutput), std::move(muxerInput), std::move(sync)));
}

// The class declares m_description before the queue and must keep that order: the queue's name is
// formatted from it during initialisation.
VLSampleBufferChannel::VLSampleBufferChannel(std::shared_ptr<VLTrackReaderOutput> readerOutput,
                                             std::shared_ptr<VLMuxerInput> muxerInput, std::shared_ptr<VLSync> sync)
    : m_description(QStringLiteral("<VLSampleBufferChannel %1>").arg(QString::number(reinterpret_cast<quintptr>(this), 16)))
    , m_serializationQueue(VLDispatchQueue::createSerial(vlFormat(QStringLiteral("%@ serialization queue"), m_description)))
    , m_readerOutput(std::move(readerOutput))
    , m_muxerInput(std::move(muxerInput))
    , m_sync(std::move(sync))
{
    // The member is used here because the parameter has already been moved from.
    if (m_sync)
        m_sync->addOutput(*m_readerOutput);
}

VLSampleBufferChannel::~VLSampleBufferChannel() = default;

void VLSampleBufferChannel::startWithDelegate(QObject *, CompletionHandler completionHandler)
{
    // Stored before the input can call back, so that even a pull that ends at once finds its
    // handler.
    m_serializationQueue->sync([&] { m_completionHandler = std::move(completionHandler); });
    // The input keeps the callback until it is destroyed; a weak reference
    // keeps the channel and the input from holding each other for ever.
    std::weak_ptr<VLSampleBufferChannel> weakSelf = weak_from_this();
    m_muxerInput->requestMediaDataWhenReadyOnQueue(m_serializationQueue, [weakSelf] {
        if (const std::shared_ptr<VLSampleBufferChannel> self = weakSelf.lock())
            self->pull();
    });
}

void VLSampleBufferChannel::cancel()
{
    // Done on the caller's thread: a pull waiting in copyNextSample occupies the serial queue, so
    // the block queued below could not run before that pull returns.
    m_readerOutput->cancel();
    m_serializationQueue->async([self = shared_from_this()] { self->callCompletionHandlerIfNecessary(); });
}

void VLSampleBufferChannel::pull()
{
    // The registered callback outlives completion, so a late one has to stop here.
    if (m_finished || !m_muxerInput->isReadyForMoreMediaData())
        return;

    bool stopped = false;
    do {
        const VLSampleBufferRef sample = m_readerOutput->copyNextSample();
        bool goOn;
        if (m_sync) {
            // The null sample is passed on too, since the synchroniser holds back a video sample
            // that the end of the stream has to release.
            goOn = m_sync->processSample(sample, *m_readerOutput, *m_muxerInput);
        } else {
            // The end of the stream reaches the input through markAsFinished.
            if (sample)
                m_muxerInput->processSample(sample);
            goOn = m_muxerInput->appendSampleBuffer(nullptr);
        }
        // The synchroniser answers true at the end of a stream as well, so the null sample has to
        // be tested separately.
        stopped = !sample || !goOn;
    } while (!stopped && m_muxerInput->isReadyForMoreMediaData());

    if (stopped)
        callCompletionHandlerIfNecessary();
}

void VLSampleBufferChannel::callCompletionHandlerIfNecessary()
{
    if (m_finished)
        return;
    // Set before the calls below, so that a pull or completion they might cause returns at once.
    m_finished = true;
    m_muxerInput->markAsFinished();
    m_readerOutput->cancel();
    // Moved into a local, so that what the handler captured is released when this method returns
    // and not with the channel.
    CompletionHandler handler = std::move(m_completionHandler);
    m_completionHandler = nullptr;
    if (handler)
        handler();
}
