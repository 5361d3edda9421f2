#pragma once

#include <VLMedia/bitstream/VLASSScript.h>
#include <VLMedia/conversion/VLTimedTextSampleBuilder.h>
#include <VLMedia/conversion/VLTrackReaderOutput.h>
#include <VLMedia/platform/VLError.h>

#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <vector>

struct AVCodecContext;
struct AVSubtitleRect;
class VLSubtitleTrack;
class VLTextRecognizerPool;

// The reader output that converts a subtitle stream into 3GPP timed-text
// samples for a tx3g track. Each demuxed sample is decoded with FFmpeg and
// becomes one sample:
// - text subtitles (SubRip, ASS/SSA, WebVTT, mov_text and the other text
//   codecs FFmpeg decodes into ASS events): the event's text, a `styl` box
//   and, when the destination keeps the source formatting, a `tbox`, from
//   the text and its inline override codes;
// - bitmap subtitles (DVD, Blu-ray, DVB): the text read from the pictures by
//   OCR (Tesseract, with the trained data of the track's language when
//   installed), one recognition per picture, the pictures' texts joined by
//   "\n", plain, and ending with a `frcd` box when a picture is forced. A
//   subtitle whose pictures give no text becomes the empty sample.
//
// It also makes the track continuous: one finished sample is held back until
// the next arrives, a sample that overlaps its successor is shortened, and
// every gap (also the one before the first subtitle) gets an empty sample.
// At the end of the stream the held sample is handed on, followed by an empty
// sample of one tick at its end, then the end mark. A held sample without a
// valid duration at the end takes the duration of the sample before it.
//
// Open-ended durations (0xFFFFFFFF ms, "until the next subtitle", as FFmpeg
// writes VobSub) are not taken as they stand: such a subtitle lasts until its
// picture's own end time when it has one, else until the next subtitle, and
// the last one until the track's end when the track tells a sane one, else
// for the duration of the sample before it.
//
// Produced samples have one timing entry (duration, presentation time, no
// decode time) and no format description. All work runs on the process queue.
//
// Failure: samples that cannot be decoded, yield nothing or arrive late are
// dropped with a warning. When the decoder cannot be opened every sample is
// dropped, the end mark still passed on, and the error kept in decoderError()
// for the job.
//
// Recognition runs on a few threads of the output's own, each with its own
// engine, and a picture seen before is not read again; subtitles whose
// pictures are still being read wait in order (a bounded queue), so the
// samples come out as one recogniser would give them. The threads start at
// the first picture.
class VLTrackReaderSubtitleOutput : public VLTrackReaderOutput {
public:
    VLTrackReaderSubtitleOutput(Source source, const std::shared_ptr<VLSubtitleTrack> &destination);
    ~VLTrackReaderSubtitleOutput() override;

    VLError decoderError() const { return m_decoderError; }
    bool obeySubtitleFormatting() const { return m_geometry.obeyFormatting; }
    uint64_t sourceWidth() const { return m_geometry.sourceWidth; }
    uint64_t sourceHeight() const { return m_geometry.sourceHeight; }
    uint64_t destinationWidth() const { return m_geometry.destinationWidth; }
    uint64_t destinationHeight() const { return m_geometry.destinationHeight; }
    const std::shared_ptr<VLSubtitleTrack> &destination() const { return m_destination; }

    // An empty timed-text sample (00 00) with that timing; no decode time.
    static VLSampleBufferRef emptySample(const VLTime &time, const VLTime &duration);

    // The text of one bitmap rectangle; none for an empty picture or when
    // nothing is recognised. Runs on the process queue.
    std::optional<QString> extractSubtitleText(const AVSubtitleRect &rect);
    // A plain timed-text sample of the text, ending with the 8-byte `frcd`
    // box when forced.
    static QByteArray subtitleFromString(const QString &text, bool forced);
    // Whether a sample duration means "until the next subtitle".
    static bool isOpenEnded(const VLTime &duration);

protected:
    void processSample(const VLSampleBufferRef &sample) override;

private:
    // A part of a sample's payload: bytes, or the texts of a subtitle's
    // pictures still being recognised.
    struct PayloadPart {
        QByteArray bytes;
        bool pictures = false;
        bool forced = false;
        std::vector<std::shared_future<QString>> texts;
    };
    struct PendingSubtitle {
        VLSampleBufferRef sample;
        VLTime end;
        std::vector<PayloadPart> parts;
    };
    // Subtitles waiting for their pictures' texts, beyond which the process
    // queue waits for the oldest.
    static constexpr size_t MaximumPendingSubtitles = 64;

    // The timed-text payload of one demuxed sample, in parts; none when it
    // yields none. The end a picture subtitle gives itself, relative to the
    // sample, goes to end (left alone when it gives none).
    std::vector<PayloadPart> decode(const VLSampleBufferRef &sample, VLTime *end);
    // The text of one bitmap rectangle, being recognised; none for an empty
    // picture.
    std::optional<std::shared_future<QString>> recognizePicture(const AVSubtitleRect &rect);
    static QByteArray payload(const std::vector<PayloadPart> &parts);
    // Hands on the pending subtitles whose texts are known, in order; with
    // `all` it waits for every one.
    void handOnRecognized(bool all);
    QByteArray textPacketData(const VLSampleBufferRef &sample, const QByteArray &bytes) const;
    void hold(const VLSampleBufferRef &sample, bool openEnded);
    void finish();
    void handOn(const VLSampleBufferRef &sample);
    void addEmptySampleAtTimestamp(const VLTime &time, const VLTime &duration);

    VLTimedTextSampleBuilder::Geometry m_geometry;
    std::shared_ptr<VLSubtitleTrack> m_destination;
    AVCodecContext *m_avctx = nullptr;
    VLError m_decoderError;
    bool m_textCodec = false;
    std::optional<VLASSScript> m_assScript;
    QString m_language;
    std::unique_ptr<VLTextRecognizerPool> m_recognizers;
    std::deque<PendingSubtitle> m_pending;
    VLSampleBufferRef m_bufferedSubtitle;
    bool m_bufferedOpenEnded = false;
    VLTime m_lastHandedDuration;
};
