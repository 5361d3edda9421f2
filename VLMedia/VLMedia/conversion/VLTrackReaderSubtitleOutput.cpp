/*
 * Turns subtitle packets into timed-text samples: FFmpeg decodes each packet, ASS events become
 * text directly, and pictures go to a recognizer whose answers arrive later as futures. Decoded
 * subtitles queue in m_pending and leave it strictly in order, each once its texts are known. They
 * then pass through a buffer of one sample, because the end of a subtitle may depend on the start
 * of the next one. Gaps are filled with empty samples, so the output runs on without holes. The
 * end mark must empty the queue, then the buffer, before it is passed on.
 */
#include "VLTrackReaderSubtitleOutput.h"

#include "VLDecoderOpener.h"
#include "VLSubtitlePicture.h"
#include "VLTextRecognizerPool.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/metadata/VLSubtitleTextDetector.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/platform/VLDispatchQueue.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <cstring>

namespace {
const char *const SubtitleProcessOperation = "VLTrackReaderSubtitleOutput::processSample";

// The largest end a DVD stop command can hold (a 16-bit date in units of
// 1024/90000 s): writers put it there for "until the next subtitle".
constexpr uint32_t DVDLargestEnd = (0xFFFFu << 10) / 90;

// The time a picture subtitle says it ends, relative to its packet; invalid
// when it gives none.
VLTime pictureEnd(const AVSubtitle &subtitle, AVCodecID codec)
{
    const uint32_t end = subtitle.end_display_time;
    // UINT32_MAX means no end was given, and an end not after the start would leave nothing to
    // show.
    if (end == UINT32_MAX || end <= subtitle.start_display_time)
        return VLTime::invalid();
    // The limit works out to 65535 * 1024 / 90 = 745642 ms, a little over twelve minutes, so a DVD
    // end at or above it counts as no end at all.
    if (codec == AV_CODEC_ID_DVD_SUBTITLE && end >= DVDLargestEnd)
        return VLTime::invalid();
    // FFmpeg gives display times in milliseconds, so 3500 becomes 3.5 s after the packet's time.
    return VLTime::make(end, 1000);
}
} // namespace

VLTrackReaderSubtitleOutput::VLTrackReaderSubtitleOutput(Source source, const std::shared_ptr<VLSubtitleTrack> &destination)
    : VLTrackReaderOutput(source)
    , m_destination(destination)
{
    const VLTrack *track = source.track.get();
    if (const auto *subtitle = qobject_cast<const VLSubtitleTrack *>(track))
        m_geometry.obeyFormatting = subtitle->obeySubtitleFormatting();
    // The text is laid out for the destination's size, so the builder needs both sizes; those of a
    // missing track or destination keep their defaults.
    if (const auto *visual = qobject_cast<const VLVisualTrack *>(track)) {
        m_geometry.sourceWidth = visual->width();
        m_geometry.sourceHeight = visual->height();
    }
    if (destination) {
        m_geometry.destinationWidth = destination->width();
        m_geometry.destinationHeight = destination->height();
    }

    if (!track) {
        VLMEDIA_LOG_WARN("Could not find decoder for %@", QStringLiteral("(null)"));
        m_decoderError = VLDecoderOpener::error(AVERROR_DECODER_NOT_FOUND);
        return;
    }
    m_language = track->language();
    m_avctx = VLDecoderOpener::open(track, "VLTrackReaderSubtitleOutput::initWithSource",
                                    vlFormat(QStringLiteral("Could not find decoder for %@"), track->description()),
                                    &m_decoderError);
    // With no decoder open, processSample drops every sample but still passes the end mark; the
    // reason stays in m_decoderError.
    if (!m_avctx)
        return;
    const AVCodecDescriptor *descriptor = avcodec_descriptor_get(m_avctx->codec_id);
    // A mov_text sample is binary (length, text, boxes), not text to re-encode.
    m_textCodec = descriptor && (descriptor->props & AV_CODEC_PROP_TEXT_SUB) && m_avctx->codec_id != AV_CODEC_ID_MOV_TEXT;
    if (m_avctx->subtitle_header && m_avctx->subtitle_header_size > 0)
        m_assScript = VLASSScript::parse(
            QByteArray(reinterpret_cast<const char *>(m_avctx->subtitle_header), m_avctx->subtitle_header_size));
    // A header that cannot be parsed is only logged: the decoder stays open and samples are still
    // converted.
    if (!m_assScript)
        VLMEDIA_LOG_WARN("%s failed to open ass context: %s", "VLTrackReaderSubtitleOutput::initWithSource",
                  VLDecoderOpener::errorText(AVERROR_INVALIDDATA));
}

VLTrackReaderSubtitleOutput::~VLTrackReaderSubtitleOutput()
{
    // Does nothing for a null context, which is what a failed open leaves behind.
    avcodec_free_context(&m_avctx);
}

VLSampleBufferRef VLTrackReaderSubtitleOutput::emptySample(const VLTime &time, const VLTime &duration)
{
    // The timing is given as duration, presentation time, decode time; the last stays invalid.
    return VLSampleBuffer::create(VLTimedTextSampleBuilder::emptySample(), {duration, time, VLTime::invalid()}, nullptr);
}

void VLTrackReaderSubtitleOutput::processSample(const VLSampleBufferRef &sample)
{
    if (!sample) {
        // Waits for every outstanding recognition. It has to run before finish(), because it moves
        // the last subtitles into the buffer that finish() empties.
        handOnRecognized(true);
        // Every picture is read: the engines go now, before the end of the
        // stream can end the job. A program that exits right after its job
        // would otherwise tear down Tesseract's shared data under them.
        m_recognizers.reset();
        finish();
        VLTrackReaderOutput::processSample(nullptr);
        return;
    }
    if (!m_avctx)
        return;
    // Stays invalid unless the packet holds a picture that states its own end.
    VLTime end = VLTime::invalid();
    std::vector<PayloadPart> parts = decode(sample, &end);
    if (parts.empty())
        return;
    m_pending.push_back({sample, end, std::move(parts)});
    handOnRecognized(false);
}

// Moves subtitles from the front of m_pending to hold(), stopping at the first whose texts are not
// all known, so a later one that is ready still waits its turn. With `all` set it stops for
// nothing and waits for each text instead.
void VLTrackReaderSubtitleOutput::handOnRecognized(bool all)
{
    const auto known = [](const PendingSubtitle &pending) {
        for (const PayloadPart &part : pending.parts) {
            // A zero wait only asks whether the text is there. A part without pictures has no
            // futures, so plain text counts as known at once.
            for (const std::shared_future<QString> &text : part.texts) {
                if (text.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                    return false;
            }
        }
        return true;
    };
    while (!m_pending.empty()) {
        const PendingSubtitle &front = m_pending.front();
        // Beyond MaximumPendingSubtitles the front is taken even when unknown, and payload() then
        // blocks on it. This bounds the queue when recognition is slower than reading.
        if (!all && m_pending.size() <= MaximumPendingSubtitles && !known(front))
            return;
        const VLSampleBufferRef &sample = front.sample;
        VLTime duration = sample->duration();
        // The container's duration wins when it is a real one; the picture's own end stands in
        // only for an open one. If that is invalid too, hold() cuts the subtitle at the next
        // start, or finish() finds an end.
        const bool openEnded = isOpenEnded(duration);
        if (openEnded)
            duration = front.end;
        hold(VLSampleBuffer::create(payload(front.parts), {duration, sample->presentationTimeStamp(), VLTime::invalid()},
                                    nullptr),
             openEnded);
        // Removed only now, since `front` and `sample` refer into this element.
        m_pending.pop_front();
    }
}

// Blocks until the texts of all picture parts are there; called from handOnRecognized, which
// normally checks first that they are.
QByteArray VLTrackReaderSubtitleOutput::payload(const std::vector<PayloadPart> &parts)
{
    QByteArray payload;
    for (const PayloadPart &part : parts) {
        if (!part.pictures) {
            payload.append(part.bytes);
            continue;
        }
        QStringList texts;
        for (const std::shared_future<QString> &text : part.texts) {
            // A shared_future may be read repeatedly, so calling get() twice is allowed.
            if (!text.get().isEmpty())
                texts << text.get();
        }
        // Pictures in which no text was found still yield an empty sample, which keeps their place
        // in time.
        payload.append(texts.isEmpty() ? VLTimedTextSampleBuilder::emptySample()
                                       : subtitleFromString(texts.join(QLatin1Char('\n')), part.forced));
    }
    return payload;
}

bool VLTrackReaderSubtitleOutput::isOpenEnded(const VLTime &duration)
{
    // Some containers store an unknown duration as the largest 32-bit count of milliseconds;
    // 4294967295 ms is 4294967.295 s, nearly 50 days, and anything from there on counts as open.
    return duration.isNumeric() && duration.seconds() >= double(UINT32_MAX) / 1000;
}

// Re-encodes the text as UTF-8 for the decoder, trying the destination's chosen encoding first.
// The appended NUL makes even an empty text one byte long, so an empty result can only mean that
// no charset fitted.
QByteArray VLTrackReaderSubtitleOutput::textPacketData(const VLSampleBufferRef &sample, const QByteArray &bytes) const
{
    QStringList charsets;
    if (m_destination) {
        const QString charset = VLSubtitleTextDetector::charsetForEncoding(m_destination->encoding());
        if (!charset.isEmpty())
            charsets << charset;
    }
    charsets << QStringLiteral("UTF-8") << QStringLiteral("US-ASCII");
    for (const QString &charset : charsets) {
        if (const std::optional<QString> text = VLSubtitleTextDetector::decode(bytes, charset)) {
            QByteArray data = text->toUtf8();
            data.append('\0');
            return data;
        }
    }
    VLMEDIA_LOG_WARN("Could not decode subtitle sample %@", sample->description());
    return {};
}

// Decodes a sample that may hold several subtitles, one per pass: if the decoder takes 60 of 100
// bytes, the next pass starts at byte 60. Any failure returns nothing, giving up the parts already
// decoded from the same sample, and processSample then skips it.
std::vector<VLTrackReaderSubtitleOutput::PayloadPart> VLTrackReaderSubtitleOutput::decode(const VLSampleBufferRef &sample,
                                                                                           VLTime *end)
{
    const QByteArray &data = sample->data();
    const int64_t length = data.size();
    int64_t consumed = 0;
    const VLTime pts = sample->presentationTimeStamp();
    const VLTime dts = sample->decodeTimeStamp();
    std::vector<PayloadPart> payload;

    while (consumed < length) {
        QByteArray bytes = data.mid(consumed);
        if (m_textCodec) {
            bytes = textPacketData(sample, bytes);
            if (bytes.isEmpty())
                return {};
        }
        AVPacket *packet = av_packet_alloc();
        // av_new_packet also allocates the zeroed padding that FFmpeg's decoders may read past the
        // end, which the QByteArray does not promise.
        if (!packet || av_new_packet(packet, int(bytes.size())) < 0) {
            VLMEDIA_LOG_WARN("Failed to copy data from %@", QStringLiteral("%1 bytes").arg(data.size()));
            av_packet_free(&packet);
            return {};
        }
        std::memcpy(packet->data, bytes.constData(), size_t(bytes.size()));
        packet->pts = pts.isValid() ? pts.value : AV_NOPTS_VALUE;
        packet->dts = dts.isValid() ? dts.value : AV_NOPTS_VALUE;

        AVSubtitle subtitle{};
        int gotSubtitle = 0;
        const int result = avcodec_decode_subtitle2(m_avctx, &subtitle, &gotSubtitle, packet);
        av_packet_free(&packet);
        if (result < 0) {
            VLMEDIA_LOG_WARN("%s Error decoding subtitle sample: %s", SubtitleProcessOperation, VLDecoderOpener::errorText(result));
            return {};
        }
        if (!gotSubtitle) {
            VLMEDIA_LOG_WARN("No subtitle for %@", sample->description());
            return {};
        }

        // A subtitle without rectangles clears the screen, as PGS does. As an empty sample it also
        // ends the previous subtitle, which hold() cuts at its start.
        if (subtitle.num_rects == 0) {
            payload.push_back({VLTimedTextSampleBuilder::emptySample()});
        } else {
            // The ASS rectangles of one subtitle make one sample, one line
            // each: payloads appended back to back would not form a sample.
            VLTimedTextSampleBuilder builder(m_geometry);
            // The pictures of one subtitle (separately placed lines) make
            // one sample too: their texts joined in picture order, forced
            // when any picture is.
            PayloadPart pictures;
            for (unsigned i = 0; i < subtitle.num_rects; ++i) {
                const AVSubtitleRect *rect = subtitle.rects[i];
                if (rect->type == SUBTITLE_BITMAP) {
                    // Set even when recognizePicture finds nothing to read, so that the part is
                    // still made and keeps its time.
                    pictures.pictures = true;
                    pictures.forced = pictures.forced || (rect->flags & AV_SUBTITLE_FLAG_FORCED);
                    if (std::optional<std::shared_future<QString>> text = recognizePicture(*rect))
                        pictures.texts.push_back(std::move(*text));
                } else if (rect->type == SUBTITLE_TEXT) {
                    if (rect->text && *rect->text)
                        VLMEDIA_LOG_WARN("Ignoring plain text subtitle sample %@", sample->description());
                } else if (rect->type == SUBTITLE_ASS) {
                    builder.addASSEvent(rect->ass);
                } else {
                    VLMEDIA_LOG_WARN("Unhandeled subtitle type %d", int(rect->type));
                }
            }
            // Event text takes precedence over pictures in the same subtitle. When there is
            // neither, nothing is added, and a sample left without parts is ignored.
            if (builder.hasEventText()) {
                payload.push_back({builder.sample()});
            } else if (pictures.pictures) {
                payload.push_back(std::move(pictures));
                *end = pictureEnd(subtitle, m_avctx->codec_id);
            }
        }
        // Frees the rectangles and their pixels, so nothing kept in `payload` may point into them.
        avsubtitle_free(&subtitle);

        // A decoder that reports a subtitle without consuming anything would
        // keep this loop running for ever.
        if (result == 0)
            break;
        // A re-encoded text packet held the rest of the sample; what the
        // decoder consumed counts bytes of the re-encoded text, not of the
        // sample.
        consumed += m_textCodec ? length - consumed : result;
    }
    if (payload.empty())
        VLMEDIA_LOG_WARN("Ignore emtpy subtitle for %@", sample->description());
    return payload;
}

// Waits for the recognition on the calling thread; an unusable picture and an empty text both give
// nullopt.
std::optional<QString> VLTrackReaderSubtitleOutput::extractSubtitleText(const AVSubtitleRect &rect)
{
    const std::optional<std::shared_future<QString>> text = recognizePicture(rect);
    if (!text || text->get().isEmpty())
        return std::nullopt;
    return text->get();
}

std::optional<std::shared_future<QString>> VLTrackReaderSubtitleOutput::recognizePicture(const AVSubtitleRect &rect)
{
    const VLSubtitlePicture picture = VLSubtitlePicture::fromRect(rect);
    if (picture.isNull())
        return std::nullopt;
    // Made for the first picture, so a track of pure text starts no engines; processSample drops
    // them at the end mark.
    if (!m_recognizers)
        m_recognizers = std::make_unique<VLTextRecognizerPool>(m_language);
    // A recognised picture may let waiting subtitles go on even when no
    // further sample comes to this output. The output may be gone by then.
    const std::weak_ptr<VLTrackReaderOutput> weak = weak_from_this();
    // The callback only posts to the process queue, because m_pending and the buffered sample have
    // no lock. One that arrives after the end mark finds m_pending empty and does nothing.
    return m_recognizers->recognize(picture.prepared(), [weak, queue = processQueue()] {
        queue->async([weak] {
            if (const std::shared_ptr<VLTrackReaderOutput> self = weak.lock())
                static_cast<VLTrackReaderSubtitleOutput *>(self.get())->handOnRecognized(false);
        });
    });
}

QByteArray VLTrackReaderSubtitleOutput::subtitleFromString(const QString &text, bool forced)
{
    QByteArray sample = VLTimedTextSampleBuilder::plainSample(text.toUtf8());
    // Appends a box that is only a header: the big-endian length 8 and the type. The length is
    // passed explicitly because the literal contains NULs, and the literal is split because
    // "\x08f" would read as one longer hex escape.
    if (forced)
        sample.append("\x00\x00\x00\x08" "frcd", 8);
    return sample;
}

void VLTrackReaderSubtitleOutput::handOn(const VLSampleBufferRef &sample)
{
    // Kept for finish(), which may have to borrow a duration for the last subtitle. Empty fillers
    // count here too.
    if (sample->duration().isValid())
        m_lastHandedDuration = sample->duration();
    VLTrackReaderOutput::processSample(sample);
}

void VLTrackReaderSubtitleOutput::addEmptySampleAtTimestamp(const VLTime &time, const VLTime &duration)
{
    handOn(emptySample(time, duration));
}

// Keeps back one sample until the next start is known. With 1000 to 3000 held, a sample at 2500
// shortens it to 1500, while one at 4000 lets it go out whole, followed by an empty sample from
// 3000 to 4000.
void VLTrackReaderSubtitleOutput::hold(const VLSampleBufferRef &sample, bool openEnded)
{
    const VLTime np = sample->presentationTimeStamp();
    if (!m_bufferedSubtitle) {
        // The track has to begin at zero, so a first subtitle at 2000 is preceded by an empty
        // sample lasting 2000.
        if (np > VLTime::zero())
            addEmptySampleAtTimestamp(VLTime::zero(), np);
        m_bufferedSubtitle = sample;
        m_bufferedOpenEnded = openEnded;
        return;
    }
    const VLSampleBufferRef &held = m_bufferedSubtitle;
    const VLTime bp = held->presentationTimeStamp();
    const VLTime bd = held->duration();
    const VLTime be = bp + bd;
    if (np < bp) {
        VLMEDIA_LOG_WARN("Ignoring late subtitle sample: %@", sample->description());
        return;
    }
    if (be < np) {
        // In time order: the gap after the held sample follows it.
        handOn(held);
        addEmptySampleAtTimestamp(be, np - be);
    } else if (be > np || !bd.isValid()) {
        // Also takes a held sample without a duration, which thus lasts until the next one starts.
        handOn(held->copyWithNewTiming({np - bp, bp, VLTime::invalid()}));
    } else {
        handOn(held);
    }
    // Replaced only after handing on, as `held` is a reference to this very member.
    m_bufferedSubtitle = sample;
    m_bufferedOpenEnded = openEnded;
}

// Hands on the buffered sample with the best end available: its own duration, else the track's end
// if it was open-ended, else the last duration handed on. A track without subtitles gets nothing.
void VLTrackReaderSubtitleOutput::finish()
{
    if (!m_bufferedSubtitle)
        return;
    VLSampleBufferRef held = std::move(m_bufferedSubtitle);
    const VLTime start = held->presentationTimeStamp();
    // The last open-ended subtitle lasts until the track ends. A container
    // whose duration counts that open end (Matroska) tells no end.
    const VLTime trackEnd = track() ? track()->duration() : VLTime::invalid();
    // For example, a start at 90 s in a track of 100 s gives 10 s. A track end that is itself open
    // would keep the text up for weeks, so it is refused.
    if (!held->duration().isValid() && m_bufferedOpenEnded && trackEnd.isNumeric() && start.isNumeric()
        && trackEnd > start && !isOpenEnded(trackEnd))
        held = held->copyWithNewTiming({trackEnd - start, start, VLTime::invalid()});
    if (!held->duration().isValid() && m_lastHandedDuration.isValid())
        held = held->copyWithNewTiming({m_lastHandedDuration, held->presentationTimeStamp(), VLTime::invalid()});
    handOn(held);
    const VLTime end = held->presentationTimeStamp() + held->duration();
    // One tick of emptiness, 1 ms at a scale of 1000, closes the track after the last text. If no
    // duration was found the end is invalid and this is left out.
    if (end.isValid())
        addEmptySampleAtTimestamp(end, VLTime::make(1, end.timescale));
}
