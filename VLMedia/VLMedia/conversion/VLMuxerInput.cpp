#include "VLMuxerInput.h"

#include "VLMuxerInputWriter.h"
#include "VLTrackReaderOutput.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/platform/VLDispatchQueue.h>
#include <VLMedia/platform/VLPauseGate.h>

#include <cmath>

VLMuxerInput::VLMuxerInput(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination,
                           MediaType destinationMediaType)
    : m_source(std::move(source))
    , m_destination(std::move(destination))
    , m_destinationMediaType(destinationMediaType)
    , m_description(QStringLiteral("<VLMuxerInput %1>").arg(QString::number(reinterpret_cast<quintptr>(this), 16)))
    , m_processQueue(VLDispatchQueue::createSerial(vlFormat(QStringLiteral("%@ process queue"), m_description)))
{
}

VLMuxerInput::~VLMuxerInput() = default;

void VLMuxerInput::requestMediaDataWhenReadyOnQueue(const std::shared_ptr<VLDispatchQueue> &queue, PullCallback callback)
{
    m_inputQueue = queue;
    m_samplesSource = std::move(callback);
}

bool VLMuxerInput::appendSampleBuffer(const VLSampleBufferRef &sample)
{
    if (sample && processesInline()) {
        if (passesPauseGate(sample))
            processSample(sample);
    } else if (sample) {
        m_inputSemaphore.wait();
        m_processQueue->async(m_inputGroup, [self = shared_from_this(), sample] {
            if (self->passesPauseGate(sample))
                self->processSample(sample);
            self->m_inputSemaphore.signal();
        });
    }
    const std::shared_ptr<VLMuxerInputWriter> muxer = m_muxer.lock();
    return !muxer || muxer->acceptsSamples();
}

bool VLMuxerInput::passesPauseGate(const VLSampleBufferRef &sample) const
{
    return !m_pauseGate || m_pauseGate->pass() || !sample;
}

bool VLMuxerInput::isRunCancelled() const
{
    return m_pauseGate && m_pauseGate->isCancelled();
}

void VLMuxerInput::markAsFinished()
{
    const int64_t status = m_status.load();
    if (m_muxerQueue && status > VLMuxerInputStatusNew)
        m_processQueue->async(m_inputGroup, [self = shared_from_this()] {
            // Finishing what an encoder holds is work too: not while paused.
            self->passesPauseGate(nullptr);
            self->processSample(nullptr);
        });
    if (status == VLMuxerInputStatusProcessing)
        m_inputGroup.leave();
}

void VLMuxerInput::startProcessingOnGroup(const VLDispatchGroup &muxerGroup, const std::shared_ptr<VLMuxerInputWriter> &muxer)
{
    m_muxer = muxer;
    m_muxerQueue = muxer->serializationQueue();
    m_inputGroup.enter();
    m_status = VLMuxerInputStatusProcessing;
    requestMediaData();
    muxerGroup.enter();
    m_inputGroup.notify(m_processQueue, [self = shared_from_this(), muxerGroup] {
        self->m_status = VLMuxerInputStatusFinished;
        muxerGroup.leave();
    });
}

void VLMuxerInput::processSample(const VLSampleBufferRef &sample)
{
    if (m_destinationMediaType != MediaType::Video) {
        if (sample)
            finishedProcessingSample(sample);
        return;
    }
    handOnVideoSample(sample);
}

void VLMuxerInput::handOnVideoSample(const VLSampleBufferRef &sample)
{
    if (!sample) {
        if (!m_delayedSample)
            return;
        VLSampleBufferRef last = std::move(m_delayedSample);
        m_delayedSample = nullptr;
        // Encoders give no durations; an invalid one would be written as the
        // MP4 "invalid duration", an stts delta of hours on a variable-rate
        // track, and none would leave the frame unseen. The last frame lasts
        // as long as the one before it; a frame with none before it (a movie
        // of one frame) as long as its source's frames last.
        const auto lasts = [](const VLTime &duration) { return duration.isNumeric() && duration > VLTime::zero(); };
        if (!lasts(last->duration())) {
            const VLTime duration = lasts(m_lastHandedDuration) ? m_lastHandedDuration : nominalSampleDuration();
            const int32_t scale = last->decodeTimeStamp().isNumeric() ? last->decodeTimeStamp().timescale
                                  : last->presentationTimeStamp().isNumeric() ? last->presentationTimeStamp().timescale
                                                                              : duration.timescale;
            if (lasts(duration))
                last = last->copyWithNewTiming(
                    {duration.convertScale(scale), last->presentationTimeStamp(), last->decodeTimeStamp()});
        }
        finishedProcessingSample(last);
        return;
    }
    if (!m_delayedSample) {
        m_delayedSample = sample;
        return;
    }
    VLSampleBufferRef handed = m_delayedSample;
    if (handed->decodeTimeStamp().isValid() && sample->decodeTimeStamp().isValid()) {
        const VLTime duration = sample->decodeTimeStamp() - handed->decodeTimeStamp();
        if (duration < VLTime::zero()) {
            VLMEDIA_LOG_WARN("Invalid new duration: %@, ignoring sample!", duration);
            return;
        }
        const VLSampleTimingInfo timing{duration, handed->presentationTimeStamp(), handed->decodeTimeStamp()};
        // Let go of the held reference, so that the sample is re-timed in place.
        m_delayedSample = nullptr;
        handed = VLSampleBuffer::retimed(std::move(handed), timing);
    }
    m_lastHandedDuration = handed->duration();
    m_delayedSample = sample;
    finishedProcessingSample(handed);
}

VLTime VLMuxerInput::nominalSampleDuration() const
{
    const std::shared_ptr<VLTrack> track = m_source ? m_source->track() : nullptr;
    if (!track)
        return VLTime::invalid();
    if (const auto *video = qobject_cast<const VLVideoTrack *>(track.get())) {
        const VLVideoTrack::Rational rate = video->frameRate();
        if (rate.num > 0 && rate.den > 0)
            return VLTime::make(rate.den, rate.num);
    }
    if (track->duration().isNumeric() && track->duration() > VLTime::zero())
        return track->duration();
    const std::shared_ptr<VLMovie> movie = track->source();
    const VLTime declared = movie ? movie->declaredDuration() : VLTime::invalid();
    return declared.isNumeric() && declared > VLTime::zero() ? declared : VLTime::invalid();
}

void VLMuxerInput::finishedProcessingSample(const VLSampleBufferRef &sample)
{
    // Only an input the muxer has started has somewhere to write; a sample
    // reaching it before that has no file to go to.
    if (!m_muxerQueue)
        return;
    m_outputSemaphore.wait();
    queueOutput([this, sample] {
        if (const std::shared_ptr<VLMuxerInputWriter> muxer = m_muxer.lock())
            muxer->writeSample(sample, destinationTrackID());
        const VLTime decodeTime = sample->decodeTimeStamp();
        if (!m_firstPresentationTime.isValid())
            m_firstPresentationTime = sample->presentationTimeStamp().isNumeric() ? sample->presentationTimeStamp() : decodeTime;
        m_lastTimestamp = decodeTime.isValid() ? decodeTime : sample->presentationTimeStamp();
        if (m_status.load() < VLMuxerInputStatusFinished)
            requestMediaData();
    });
}

void VLMuxerInput::performOutputBlock(std::function<void()> block)
{
    if (!m_muxerQueue)
        return;
    m_outputSemaphore.wait();
    queueOutput(std::move(block));
}

void VLMuxerInput::queueOutput(std::function<void()> output)
{
    {
        std::unique_lock lock(m_outputsMutex);
        m_outputs.push_back(std::move(output));
        if (m_outputsScheduled) {
            // The feeder holds the muxer queue's wake-up back until it runs
            // out of samples; with half the permits used it wakes it now, so
            // that the muxer writes meanwhile and the feeder does not block.
            const bool halfUsed = m_outputs.size() == size_t(OutputPermits / 2);
            lock.unlock();
            if (halfUsed)
                VLDispatchQueue::wakeDeferred();
            return;
        }
        m_outputsScheduled = true;
    }
    m_muxerQueue->async(m_inputGroup, [self = shared_from_this()] { self->runOutputs(); });
}

void VLMuxerInput::runOutputs()
{
    {
        std::lock_guard lock(m_outputsMutex);
        m_runningOutputs.swap(m_outputs);
    }
    // Permits go back in groups: one lock and at most one wake-up per group
    // instead of one per sample.
    int64_t done = 0;
    for (std::function<void()> &output : m_runningOutputs) {
        output();
        output = nullptr;
        if (++done == ResumePermits) {
            m_outputSemaphore.signal(done);
            done = 0;
        }
    }
    if (done)
        m_outputSemaphore.signal(done);
    m_runningOutputs.clear();
    // What came meanwhile runs in a block of its own, behind the other
    // inputs' blocks that are already waiting on the muxer queue.
    std::lock_guard lock(m_outputsMutex);
    if (m_outputs.empty())
        m_outputsScheduled = false;
    else
        m_muxerQueue->async(m_inputGroup, [self = shared_from_this()] { self->runOutputs(); });
}

void VLMuxerInput::requestMediaData()
{
    if (!m_inputQueue || !m_samplesSource)
        return;
    // The pull loop runs until it has nothing more to do, so one pending
    // request covers every write made while it waits; queuing one per write
    // would pile up a block per sample on the channel's queue.
    if (m_pullPending.exchange(true))
        return;
    m_inputQueue->async(m_inputGroup, [self = shared_from_this()] {
        self->m_pullPending = false;
        self->m_samplesSource();
    });
}

bool VLMuxerInput::initWritingToFileHandleWithQueue(vl::mp4::File *file, const std::shared_ptr<VLDispatchQueue> &muxerQueue,
                                                    VLError *error)
{
    m_file = file;
    m_muxerQueue = muxerQueue;
    return initWritingToFileHandle(file, error);
}

bool VLMuxerInput::initWritingToFileHandle(vl::mp4::File *, VLError *)
{
    VLMEDIA_LOG_ERROR("NotImplementedException: %@", QStringLiteral("Method has to be implemented in subclass!"));
    return false;
}

bool VLMuxerInput::tuneTrackDurationPerChunk()
{
    const uint32_t trackID = destinationTrackID();
    if (!m_file || !trackID)
        return false;
    const uint32_t scale = m_file->trackTimeScale(trackID);
    uint64_t chunkDuration = 0;
    if (trackID == 1) {
        const auto *video = qobject_cast<const VLVideoTrack *>(m_destination.get());
        if (!video || !video->frameRate().num || !video->frameRate().den)
            return false;
        chunkDuration = uint64_t(std::ceil(double(scale) * video->frameRate().den / video->frameRate().num * 4.5));
    } else {
        const uint32_t firstScale = m_file->trackTimeScale(1);
        uint64_t firstChunk = 0;
        if (!firstScale || !m_file->getTrackDurationPerChunk(1, &firstChunk))
            return false;
        chunkDuration = (firstChunk * scale + firstScale - 1) / firstScale;
    }
    if (!scale)
        return false;
    return m_file->setTrackDurationPerChunk(trackID, chunkDuration);
}

bool VLMuxerInput::adoptCreatedTrack(uint32_t trackID, VLError *error)
{
    if (m_destination)
        m_destination->setTrackID(int32_t(trackID));
    setDestinationTrackID(trackID);
    if (!trackID) {
        vlSetError(error, VLMedia::errorWithCode(VLMediaErrorInvalidPersistentTrackID,
                                                 {{QString::fromLatin1(VLPersistentTrackIDKey), 0}}));
        return false;
    }
    tuneTrackDurationPerChunk();
    return true;
}

void VLMuxerInput::writeInitDelay()
{
    const uint32_t trackID = destinationTrackID();
    if (!m_file || !trackID || !m_offset.isNumeric())
        return;
    const uint32_t movieScale = m_file->timeScale();
    const uint32_t trackScale = m_file->trackTimeScale(trackID);
    if (!movieScale || !trackScale)
        return;
    // Media time 0 is the first sample's decode time (`offset`). The track is
    // shown from its first sample's presentation time, or from the common
    // start when that lies before it (what the source's edit list hid, early
    // audio): an empty edit up to there, then the media from the composition
    // time shown there. Readers that start a track's media at its first frame
    // need that media time exact, not the decode time of the first sample:
    // with B-frames the two differ by the reorder delay.
    const VLTime zero = VLTime::zero();
    const VLTime firstShown = m_firstPresentationTime.isNumeric() ? m_firstPresentationTime : m_offset;
    const VLTime start = std::max(firstShown, zero);
    const int64_t mediaStart = std::max<int64_t>((start - m_offset).convertScale(int32_t(trackScale)).value, 0);
    const int64_t delay = start.convertScale(int32_t(movieScale)).value;
    if (mediaStart == 0 && delay == 0)
        return;
    const int64_t mediaDuration = int64_t(m_file->convertFromTrackDuration(trackID, m_file->trackDuration(trackID), movieScale));
    const int64_t hidden = (start - firstShown).convertScale(int32_t(movieScale)).value;
    if (delay > 0)
        m_file->addTrackEdit(trackID, vl::mp4::invalidEditId, -1, uint64_t(delay));
    m_file->addTrackEdit(trackID, vl::mp4::invalidEditId, mediaStart,
                         uint64_t(std::max<int64_t>(mediaDuration - hidden, 0)));
}
