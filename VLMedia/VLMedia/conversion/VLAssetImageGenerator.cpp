#include "VLAssetImageGenerator.h"

#include "VLDecoderOpener.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/platform/VLDispatchQueue.h>
#include <VLMedia/mp4/CostScope.h>
#include <VLMedia/reading/VLFormatInput.h>
#include <VLMedia/reading/VLOpenedFile.h>

#include <QFileInfo>
#include <QRegularExpression>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <limits>

namespace {

// How far before a picture a seek lands in a stream with B-frames whose
// container seeks by decode time.
constexpr int64_t ReorderBackOffMicroseconds = 130434;
// How far ahead of the last picture a stream without an index of key frames
// is decoded on rather than sought.
constexpr int64_t DecodeOnMicroseconds = 2000000;
constexpr AVRational Microseconds{1, 1000000};

void freePicture(void *data) { av_free(data); }

} // namespace

VLAssetImageGenerator::VLAssetImageGenerator(std::shared_ptr<VLMovie> asset)
    : m_asset(std::move(asset))
    , m_queue(VLDispatchQueue::createSerial(QStringLiteral("VLAssetImageGenerator")))
{
}

VLAssetImageGenerator::~VLAssetImageGenerator()
{
    av_frame_free(&m_frame);
    avcodec_free_context(&m_decoder);
}

QStringList VLAssetImageGenerator::titlePaths(const QStringList &inputPaths)
{
    static const QRegularExpression menu(QStringLiteral("^(VTS_[0-9]{2}_)0\\.VOB$"),
                                         QRegularExpression::CaseInsensitiveOption);
    if (inputPaths.size() < 2)
        return inputPaths;
    const QRegularExpressionMatch match = menu.match(QFileInfo(inputPaths.first()).fileName());
    if (!match.hasMatch())
        return inputPaths;
    for (qsizetype i = 1; i < inputPaths.size(); ++i) {
        if (!QFileInfo(inputPaths.at(i)).fileName().startsWith(match.captured(1), Qt::CaseInsensitive))
            return inputPaths;
    }
    return inputPaths.mid(1);
}

VLError VLAssetImageGenerator::fileError(int code) const
{
    QVariantMap info;
    if (m_asset)
        info.insert(QString::fromLatin1(VLURLErrorKey), m_asset->fileURL());
    return VLMedia::errorWithCode(code, info);
}

QImage VLAssetImageGenerator::copyCGImageAtTime(const VLTime &requestedTime, VLTime *actualTime, VLError *error,
                                                QSize size)
{
    m_semaphore.wait();
    QImage image;
    if ((m_formatCtx || prepareReading(error)) && !m_budget->isSpent())
        vl::mp4::CostScope::run(m_budget, [&] { image = copyImage(requestedTime, actualTime, error, size); });
    if (m_budget && m_budget->isSpent()) {
        // Whatever was cut short by it, no picture comes out.
        image = QImage();
        QVariantMap info{{QString::fromLatin1(VLLocalizedDescriptionKey),
                          QStringLiteral("The pictures of \u201c%1\u201d cannot be made: %2.")
                              .arg(m_asset->fileURL().toLocalFile(), m_budget->refusal())}};
        info.insert(QString::fromLatin1(VLURLErrorKey), m_asset->fileURL());
        vlSetError(error, VLMedia::errorWithCode(VLMediaErrorCorruptedFile, info));
    }
    m_semaphore.signal();
    return image;
}

bool VLAssetImageGenerator::prepareReading(VLError *)
{
    if (m_budget)
        return true;
    // A budget of the pictures' own: what decoding them costs (more than
    // the file for a small file of large pictures) never takes the budget
    // of the movie's conversion, which reads the same files meanwhile.
    int64_t bytes = 0;
    for (const QString &path : m_asset ? titlePaths(m_asset->inputPaths()) : QStringList())
        bytes += std::max<int64_t>(QFileInfo(path).size(), 0);
    m_budget = vl::mp4::CostBudget::forFile(bytes);
    return true;
}

bool VLAssetImageGenerator::openInput(VLError *error)
{
    const QStringList inputPaths = m_asset ? m_asset->inputPaths() : QStringList();
    const QStringList paths = titlePaths(inputPaths);
    // The files the movie's opening checked, in the state it read them.
    VLError changed;
    QList<std::shared_ptr<VLOpenedFile>> reopened = m_asset ? m_asset->reopenedFiles(&changed) : QList<std::shared_ptr<VLOpenedFile>>();
    if (!changed.isNull()) {
        vlSetError(error, changed);
        return false;
    }
    // A title set's menu part is left out, with its file.
    if (reopened.size() == inputPaths.size())
        reopened = reopened.mid(inputPaths.size() - paths.size());
    auto input = std::make_unique<VLFormatInput>();
    const int result = input->open(paths, nullptr, m_asset ? m_asset->readableLength() : -1, reopened);
    if (result < 0) {
        vlSetError(error, fileError(result));
        return false;
    }
    m_input = std::move(input);
    m_formatCtx = m_input->context();
    ++m_openCount;
    VLFormatInput::allowWhatStreamsDeclare(m_formatCtx);
    if (const int info = avformat_find_stream_info(m_formatCtx, nullptr); info < 0)
        vlSetError(error, fileError(info));
    return true;
}

bool VLAssetImageGenerator::openDecoder(VLError *error)
{
    const AVCodec *decoder = nullptr;
    const int streamIndex = av_find_best_stream(m_formatCtx, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (streamIndex < 0) {
        VLMEDIA_LOG_WARN("Failed to find video stream: %d", streamIndex);
        vlSetError(error, fileError(streamIndex));
        return false;
    }
    AVCodecContext *context = avcodec_alloc_context3(decoder);
    m_frame = m_frame ? m_frame : av_frame_alloc();
    if (!context || !m_frame) {
        VLMEDIA_LOG_WARN("Could not alloc context!");
        avcodec_free_context(&context);
        return false;
    }
    int result = avcodec_parameters_to_context(context, m_formatCtx->streams[streamIndex]->codecpar);
    if (result < 0)
        VLMEDIA_LOG_WARN("Failed to copy codec parameter: %d", result);
    {
        std::lock_guard<std::recursive_mutex> lock(VLMedia::codecOpenLock());
        result = avcodec_open2(context, decoder, nullptr);
    }
    if (result < 0) {
        // Nothing can be decoded without the decoder.
        VLMEDIA_LOG_WARN("Failed to find codec: %d", result);
        avcodec_free_context(&context);
        vlSetError(error, fileError(result));
        return false;
    }
    m_decoder = context;
    m_streamIndex = streamIndex;
    return true;
}

QImage VLAssetImageGenerator::copyImage(const VLTime &requestedTime, VLTime *actualTime, VLError *error, QSize size)
{
    if (!m_formatCtx && !openInput(error))
        return {};

    // Requested times are movie times; the file's own clock starts at start_time.
    const int64_t startTime = m_formatCtx->start_time == AV_NOPTS_VALUE ? 0 : m_formatCtx->start_time;
    const VLTime requested = requestedTime.isNumeric() ? requestedTime : VLTime::zero();
    const int64_t target = requested.convertScale(1000000).value + startTime;
    if (!m_decoder && !openDecoder(error))
        return {};
    const AVStream *stream = m_formatCtx->streams[m_streamIndex];
    const int64_t t = av_rescale_q(target, Microseconds, stream->time_base);

    AVPacket *packet = av_packet_alloc();
    if (!packet)
        return {};
    bool found = false;
    if (m_hasFrame && t >= m_lastTarget && t <= m_lastFrameTime) {
        // No picture lies between the last one asked for and the one it gave.
        found = true;
    } else if (m_hasFrame && m_atEnd && t > m_lastFrameTime) {
        // Beyond the end, where the last picture stands.
        found = true;
    } else if (m_hasFrame && decodesOn(t)) {
        found = decodeUntil(t, packet, false);
    } else {
        if (avformat_seek_file(m_formatCtx, -1, INT64_MIN, target, target, 0) < 0)
            VLMEDIA_LOG_WARN("Could not seek to position %0.3f", requested.seconds());
        avcodec_flush_buffers(m_decoder);
        m_hasFrame = false;
        m_atEnd = false;
        int64_t seekTarget = t;
        if (!(m_formatCtx->iformat->flags & AVFMT_SEEK_TO_PTS) && m_decoder->has_b_frames)
            seekTarget = t - av_rescale_q(ReorderBackOffMicroseconds, Microseconds, stream->time_base);
        const int seek = seekToKeyFrame(m_streamIndex, seekTarget, t, packet);
        if (seek < 0)
            VLMEDIA_LOG_WARN("Could not seek to position %0.3f", requested.seconds());
        found = decodeUntil(t, packet, seek > 0);
    }
    av_packet_free(&packet);
    m_lastTarget = t;
    if (!found)
        return {};

    QImage image = convertFrame(size, error);
    if (!image.isNull() && actualTime) {
        const int64_t pts = m_frame->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : m_frame->best_effort_timestamp;
        *actualTime = VLTime::make(pts * stream->time_base.num, stream->time_base.den) - VLTime::make(startTime, 1000000);
    }
    return image;
}

bool VLAssetImageGenerator::decodesOn(int64_t t) const
{
    if (m_atEnd || t <= m_lastFrameTime)
        return false;
    // Decoding on pays while no key frame lies between the last picture and
    // the time: seeking would decode from that same key frame.
    AVStream *stream = m_formatCtx->streams[m_streamIndex];
    const int entry = av_index_search_timestamp(stream, t, AVSEEK_FLAG_BACKWARD);
    if (entry >= 0) {
        const AVIndexEntry *keyFrame = avformat_index_get_entry(stream, entry);
        return keyFrame && keyFrame->timestamp <= m_lastFrameTime;
    }
    // Without an index of key frames: a short stretch ahead.
    return t - m_lastFrameTime <= av_rescale_q(DecodeOnMicroseconds, Microseconds, stream->time_base);
}

bool VLAssetImageGenerator::decodeUntil(int64_t t, AVPacket *packet, bool pending)
{
    // At the end of the file the decoder gives up the pictures it still
    // holds, so a time beyond the end yields the last picture.
    AVFrame *next = av_frame_alloc();
    bool draining = false;
    while (next) {
        int received = 0;
        while ((received = avcodec_receive_frame(m_decoder, next)) == 0) {
            av_frame_unref(m_frame);
            av_frame_move_ref(m_frame, next);
            m_hasFrame = true;
            const int64_t time = m_frame->best_effort_timestamp;
            m_lastFrameTime = time == AV_NOPTS_VALUE ? INT64_MIN : time;
            if (time != AV_NOPTS_VALUE && time >= t) {
                av_frame_free(&next);
                return true;
            }
        }
        if (received == AVERROR_EOF || (draining && received == AVERROR(EAGAIN))) {
            m_atEnd = true;
            break;
        }
        if (!pending && av_read_frame(m_formatCtx, packet) < 0) {
            draining = true;
            avcodec_send_packet(m_decoder, nullptr);
            continue;
        }
        pending = false;
        if (packet->stream_index == m_streamIndex)
            VLDecoderOpener::sendPacket(m_decoder, packet);
        av_packet_unref(packet);
    }
    av_frame_free(&next);
    return m_hasFrame;
}

QImage VLAssetImageGenerator::convertFrame(QSize size, VLError *error)
{
    const AVFrame *frame = m_frame;
    if (!size.isValid() || size.isEmpty())
        size = QSize(frame->width, frame->height);
    uint8_t *planes[4] = {};
    int strides[4] = {};
    const int result = av_image_alloc(planes, strides, size.width(), size.height(), AV_PIX_FMT_RGB24, 1);
    if (result <= 0) {
        vlSetError(error, fileError(result < 0 ? result : AVERROR(ENOMEM)));
        return {};
    }
    SwsContext *scale = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), size.width(),
                                       size.height(), AV_PIX_FMT_RGB24, 0, nullptr, nullptr, nullptr);
    if (!scale) {
        // Without a converter the picture memory holds nothing.
        const char *format = av_get_pix_fmt_name(AVPixelFormat(frame->format));
        VLMEDIA_LOG_WARN("Could not convert pictures of format %s", format ? format : "unknown");
        av_freep(&planes[0]);
        vlSetError(error, fileError(AVERROR(EINVAL)));
        return {};
    }
    sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(scale);
    return QImage(planes[0], size.width(), size.height(), strides[0], QImage::Format_RGB888, freePicture, planes[0]);
}

int VLAssetImageGenerator::seekToKeyFrame(int streamIndex, int64_t seekTarget, int64_t target, AVPacket *packet)
{
    // Formats without an index of key frames (MPEG-TS, MPEG-PS) may land
    // between two key frames, where nothing decodes until the next one, which
    // can lie past the target: step back until a key frame at or before the
    // target comes before any later picture, or the seek reaches the start.
    const AVStream *stream = m_formatCtx->streams[streamIndex];
    const int64_t step = av_rescale_q(1000000, Microseconds, stream->time_base);
    // The first picture's decode time lies before the stream's start time
    // (its first presentation time) by the reorder delay: a second covers it.
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? INT64_MIN / 2 : stream->start_time - step;
    for (int64_t backOff = 0;; backOff = backOff ? backOff * 2 : step) {
        const int64_t position = std::max(seekTarget - backOff, start);
        if (avformat_seek_file(m_formatCtx, streamIndex, INT64_MIN, position, position, 0) < 0)
            return -1;
        while (av_read_frame(m_formatCtx, packet) >= 0) {
            if (packet->stream_index != streamIndex) {
                av_packet_unref(packet);
                continue;
            }
            const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if ((packet->flags & AV_PKT_FLAG_KEY) && (time == AV_NOPTS_VALUE || time <= target))
                return 1;
            av_packet_unref(packet);
            if (time != AV_NOPTS_VALUE && time > target)
                break;
        }
        if (position <= start || backOff > std::numeric_limits<int64_t>::max() / 4) {
            // No key frame to start from: decode from the start and let the
            // decoder find its way in.
            avformat_seek_file(m_formatCtx, streamIndex, INT64_MIN, position, position, 0);
            return 0;
        }
    }
}

void VLAssetImageGenerator::generateCGImagesAsynchronouslyForTimes(const QList<VLTime> &times, CompletionHandler handler)
{
    m_cancelled = false;
    for (const VLTime &time : times) {
        m_queue->async([this, time, handler] {
            if (m_cancelled) {
                handler(time, QImage(), VLTime::invalid(), Cancelled, VLError());
                return;
            }
            VLTime actual;
            VLError error;
            const QImage image = copyCGImageAtTime(time, &actual, &error);
            handler(time, image, actual, image.isNull() ? Failed : Succeeded, error);
        });
    }
}
