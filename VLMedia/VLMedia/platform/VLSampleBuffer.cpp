/*
 * Builds and re-times the samples that pass through the pipeline, sharing their payload instead of
 * duplicating it. The factories fill a new buffer before handing it out; a stage that needs other
 * timing then gets a copy, or the same buffer if it held the sole reference. Attachments are the
 * part guarded for use from several threads: a mutex protects the map, and an atomic flag lets
 * readers skip the mutex while nothing has been attached. Timing has no lock, so it may change
 * only while one thread can see the buffer.
 */
#include "VLSampleBuffer.h"
#include "VLSanitizerBuild.h"

#include <atomic>

extern "C" {
#include <libavutil/frame.h>
}

namespace {
// Makes a new AVFrame that refers to the same reference-counted data, so the caller keeps and
// still frees its own frame. A null frame or a failed clone gives an empty pointer.
std::shared_ptr<AVFrame> referenceFrame(AVFrame *frame)
{
    if (!frame)
        return {};
    AVFrame *copy = av_frame_clone(frame);
    if (!copy)
        return {};
    return std::shared_ptr<AVFrame>(copy, [](AVFrame *f) { av_frame_free(&f); });
}
} // namespace

VLSampleBufferRef VLSampleBuffer::create(QByteArray data, const VLSampleTimingInfo &timing, VLFormatDescriptionRef format,
                                         int64_t sampleCount)
{
    VLSampleBufferRef buffer = std::make_shared<VLSampleBuffer>(Construct{});
    buffer->m_data = std::move(data);
    buffer->m_timing = timing;
    buffer->m_format = std::move(format);
    buffer->m_sampleCount = sampleCount;
    return buffer;
}

VLSampleBufferRef VLSampleBuffer::createWithFrame(AVFrame *frame, const VLSampleTimingInfo &timing,
                                                  VLFormatDescriptionRef format, int64_t sampleCount)
{
    VLSampleBufferRef buffer = create(QByteArray(), timing, std::move(format), sampleCount);
    // If the clone fails the buffer is still returned, with a null frame(), so callers must check
    // for that.
    buffer->m_frame = referenceFrame(frame);
    return buffer;
}

VLSampleBufferRef VLSampleBuffer::copyWithNewTiming(const VLSampleTimingInfo &timing) const
{
    // The output presentation time is left out on purpose of the copied fields: in the copy it
    // falls back to the new presentation time.
    VLSampleBufferRef buffer = std::make_shared<VLSampleBuffer>(Construct{});
    buffer->m_data = m_data;
    buffer->m_dataToken = m_dataToken;
    buffer->m_frame = m_frame;
    buffer->m_format = m_format;
    buffer->m_sampleCount = m_sampleCount;
    buffer->m_timing = timing;
    if (m_hasAttachments.load(std::memory_order_acquire)) {
        buffer->m_attachments = attachments();
        // Relaxed is enough, as no other thread can see the new buffer yet.
        buffer->m_hasAttachments.store(true, std::memory_order_relaxed);
    }
    return buffer;
}

VLSampleBufferRef VLSampleBuffer::retimed(VLSampleBufferRef sample, const VLSampleTimingInfo &timing)
{
    // The caller must move its reference in: keeping one makes the count 2 and forces a copy. The
    // sample must not be null.
    if (sample.use_count() != 1)
        return sample->copyWithNewTiming(timing);
#if defined(VL_THREAD_SANITIZER)
    // ThreadSanitizer does not model fences: it would take the change below
    // for a race with the thread that let go of the last other reference.
    return sample->copyWithNewTiming(timing);
#else
    // The count is read relaxed: what the thread that let go of the last
    // other reference did with the buffer must be over before it changes.
    std::atomic_thread_fence(std::memory_order_acquire);
    sample->setTiming(timing);
    return sample;
#endif
}

void VLSampleBuffer::setTiming(const VLSampleTimingInfo &timing)
{
    m_timing = timing;
    // An output time set for the old timing would otherwise hide the new presentation time.
    m_outputPresentationTimeStamp = VLTime::invalid();
}

VLTime VLSampleBuffer::outputPresentationTimeStamp() const
{
    return m_outputPresentationTimeStamp.isValid() ? m_outputPresentationTimeStamp : m_timing.presentationTimeStamp;
}

void VLSampleBuffer::setOutputPresentationTimeStamp(const VLTime &time)
{
    m_outputPresentationTimeStamp = time;
}

void VLSampleBuffer::setAttachment(const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_attachmentsMutex);
    m_attachments.insert(key, value);
    // Stored after the insertion; the release pairs with the acquire load in the readers.
    m_hasAttachments.store(true, std::memory_order_release);
}

void VLSampleBuffer::setAttachments(const QVariantMap &attachments)
{
    std::lock_guard lock(m_attachmentsMutex);
    m_attachments = attachments;
    // An empty map clears the flag, so readers go back to skipping the lock.
    m_hasAttachments.store(!attachments.isEmpty(), std::memory_order_release);
}

QString VLSampleBuffer::description() const
{
    return QStringLiteral("<sample pts %1 duration %2 size %3>")
        .arg(presentationTimeStamp().description(), duration().description())
        .arg(dataSize());
}

QVariant VLSampleBuffer::attachment(const QString &key) const
{
    if (!m_hasAttachments.load(std::memory_order_acquire))
        return {};
    std::lock_guard lock(m_attachmentsMutex);
    return m_attachments.value(key);
}

void VLSampleBuffer::removeAttachment(const QString &key)
{
    if (!m_hasAttachments.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(m_attachmentsMutex);
    // The flag stays set even if this was the last entry; readers then merely lock and find
    // nothing.
    m_attachments.remove(key);
}

QVariantMap VLSampleBuffer::attachments() const
{
    if (!m_hasAttachments.load(std::memory_order_acquire))
        return {};
    std::lock_guard lock(m_attachmentsMutex);
    return m_attachments;
}

bool VLSampleBuffer::isKeyFrame() const
{
    // A missing attachment reads as false, so an unmarked sample counts as a key frame.
    return !attachment(vlAttachmentKey<VLSampleAttachmentKeyNotSync>()).toBool();
}

bool VLSampleBuffer::isHidden() const
{
    return attachment(vlAttachmentKey<VLSampleAttachmentKeyDoNotDisplay>()).toBool();
}
