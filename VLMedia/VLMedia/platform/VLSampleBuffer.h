#pragma once

#include "VLFormatDescription.h"
#include "VLTime.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

struct AVFrame;

// The framework's own sample attachment keys.
inline constexpr const char *VLSampleAttachmentKeyStreamIndex = "kCMSampleAttachmentKey_StreamIndex";
inline constexpr const char *VLSampleAttachmentKeyTrackId = "kCMSampleAttachmentKey_TrackId";
inline constexpr const char *VLSampleAttachmentKeyMuxer = "kCMSampleAttachmentKey_Muxer";
// The platform's per-sample keys the pipeline reads and sets.
inline constexpr const char *VLSampleAttachmentKeyNotSync = "NotSync";
inline constexpr const char *VLSampleAttachmentKeyDependsOnOthers = "DependsOnOthers";
inline constexpr const char *VLSampleAttachmentKeyIsDependedOnByOthers = "IsDependedOnByOthers";
inline constexpr const char *VLSampleAttachmentKeyDoNotDisplay = "DoNotDisplay";

// A key above as a string, made once: keys are looked up for every sample.
template <const char *const &Key> const QString &vlAttachmentKey()
{
    static const QString key = QString::fromLatin1(Key);
    return key;
}

struct VLSampleTimingInfo {
    VLTime duration;
    VLTime presentationTimeStamp;
    VLTime decodeTimeStamp;
};

class VLSampleBuffer;
using VLSampleBufferRef = std::shared_ptr<VLSampleBuffer>;

// One sample (or a run of audio samples) travelling through the pipeline:
// its bytes, timing, format description and attachments, or a decoded
// picture/audio frame. Shared by reference; the bytes are never changed after
// creation, attachments may be set from any thread.
class VLSampleBuffer {
public:
    static VLSampleBufferRef create(QByteArray data, const VLSampleTimingInfo &timing, VLFormatDescriptionRef format,
                                    int64_t sampleCount = 1);
    // Takes a reference to `frame` (decoded picture or audio); the buffer owns it.
    static VLSampleBufferRef createWithFrame(AVFrame *frame, const VLSampleTimingInfo &timing, VLFormatDescriptionRef format,
                                             int64_t sampleCount = 1);

    // Keeps `token` alive as long as this buffer's bytes are: copies made with
    // copyWithNewTiming share it (the owner of the bytes, a read-ahead
    // budget's hold on them).
    void setDataToken(std::shared_ptr<const void> token) { m_dataToken = std::move(token); }

    // A new buffer sharing the bytes, frame, data token and attachments, with other timing.
    VLSampleBufferRef copyWithNewTiming(const VLSampleTimingInfo &timing) const;
    // `sample` with other timing, as copyWithNewTiming gives it: the buffer
    // itself when the caller handed over the only reference to it (nobody
    // else can see it change), else a copy. Saves a buffer per stage that
    // re-times the samples passing through.
    static VLSampleBufferRef retimed(VLSampleBufferRef sample, const VLSampleTimingInfo &timing);
    // Gives this buffer other timing, as copyWithNewTiming would give a copy
    // (the output presentation time is cleared too). Only for a buffer that
    // no other thread can see.
    void setTiming(const VLSampleTimingInfo &timing);

    // "<sample pts … duration … size …>", for the log.
    QString description() const;

    // Valid while this buffer or a copy of it lives: the bytes of a big
    // packet belong to the data token, not to the array.
    const QByteArray &data() const { return m_data; }
    int64_t dataSize() const { return m_data.size(); }
    AVFrame *frame() const { return m_frame.get(); }
    const VLFormatDescriptionRef &formatDescription() const { return m_format; }
    int64_t sampleCount() const { return m_sampleCount; }

    const VLSampleTimingInfo &timing() const { return m_timing; }
    VLTime presentationTimeStamp() const { return m_timing.presentationTimeStamp; }
    VLTime decodeTimeStamp() const { return m_timing.decodeTimeStamp; }
    VLTime duration() const { return m_timing.duration; }
    // The presentation time after edits; equal to the presentation time unless set.
    VLTime outputPresentationTimeStamp() const;
    void setOutputPresentationTimeStamp(const VLTime &time);

    void setAttachment(const QString &key, const QVariant &value);
    // Replaces every attachment at once: a map shared by many samples is
    // given to each without copying it.
    void setAttachments(const QVariantMap &attachments);
    QVariant attachment(const QString &key) const;
    void removeAttachment(const QString &key);
    QVariantMap attachments() const;

    // Sync sample unless marked NotSync.
    bool isKeyFrame() const;
    // Marked DoNotDisplay: needed for decoding, never shown (an edit list
    // of its source cuts it off).
    bool isHidden() const;

private:
    // Only the factories make buffers; they allocate the buffer and its count
    // in one block (several buffers are made per sample).
    struct Construct {
        explicit Construct() = default;
    };

public:
    explicit VLSampleBuffer(Construct) {}

private:
    QByteArray m_data;
    std::shared_ptr<const void> m_dataToken;
    std::shared_ptr<AVFrame> m_frame;
    VLFormatDescriptionRef m_format;
    int64_t m_sampleCount = 1;
    VLSampleTimingInfo m_timing;
    VLTime m_outputPresentationTimeStamp;
    mutable std::mutex m_attachmentsMutex;
    QVariantMap m_attachments;
    // Set once the first attachment is: most samples never get one, and
    // their readers and copies then skip the lock.
    std::atomic<bool> m_hasAttachments{false};
};
