#include "VLTrackReaderVideoOutput.h"

#include "VLDecoderOpener.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/platform/VLFormatDescription.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>

namespace {

constexpr const char *Operation = "VLTrackReaderVideoOutput::processSample";
constexpr int ImageAlignment = 16;

void freeImage(void *, uint8_t *data) { av_free(data); }

// The packet time of a sample time: invalid and indefinite times have none.
int64_t packetTime(const VLTime &time, int32_t timeScale)
{
    if (!time.isNumeric() || timeScale <= 0)
        return AV_NOPTS_VALUE;
    return time.convertScale(timeScale).value;
}

// Decoding keeps pace with the encoder only on several threads; a fixed
// number of them, so that what decoding holds (a picture or more for each
// frame thread) is the same on every machine, whatever its cores.
constexpr int DecodingThreads = 4;

// The decoder with the settings of the reading, decoding on `threads` threads.
AVCodecContext *openDecoder(const VLTrack *track, const char *operation, VLError *error, int threads)
{
    return VLDecoderOpener::open(
        track, operation, QStringLiteral("Could not find necessary decoder!"), error,
        [threads](AVCodecContext *context, const AVCodec *) {
            context->workaround_bugs = FF_BUG_AUTODETECT;
            context->err_recognition = AV_EF_CRCCHECK;
            context->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
            context->thread_count = threads;
            return 0;
        });
}

} // namespace

VLTrackReaderVideoOutput::VLTrackReaderVideoOutput(Source source, const std::shared_ptr<VLTrack> &destination)
    : VLTrackReaderOutput(source, ReadyPictures)
    , m_naturalTimeScale(destination ? destination->naturalTimeScale() : 0)
{
    // Opened here on one thread only to learn whether the track decodes: a
    // listed video whose job has not run keeps no decoder, and none of the
    // decoding threads that come with it.
    AVCodecContext *probe = openDecoder(source.track.get(), "VLTrackReaderVideoOutput::initWithSource", &m_decoderError, 1);
    m_decodable = probe != nullptr;
    avcodec_free_context(&probe);
    if (const auto *visual = qobject_cast<const VLVisualTrack *>(destination.get())) {
        m_swsWidth = int32_t(visual->width());
        m_swsHeight = int32_t(visual->height());
    }
    float rate = 0;
    if (const auto *video = qobject_cast<const VLVideoTrack *>(source.track.get())) {
        if (video->colorPrimaries())
            m_colorPrimaries = video->primariesIndex();
        if (video->transferFunction())
            m_transferFunction = video->transferFunctionIndex();
        if (video->YCbCrMatrix())
            m_ycbcrMatrix = video->matrixIndex();
        rate = video->nominalFrameRate();
    }
    if (m_naturalTimeScale > 0)
        m_nominalFrameDuration = VLTime::makeWithSeconds(rate > 0 && std::isfinite(rate) ? 1.0 / rate : 1.0 / 25,
                                                         m_naturalTimeScale);
}

VLTrackReaderVideoOutput::~VLTrackReaderVideoOutput()
{
    sws_freeContext(m_scaleContext);
    avcodec_free_context(&m_codecContext);
}

void VLTrackReaderVideoOutput::processSample(const VLSampleBufferRef &sample)
{
    if (!m_codecContext && sample && m_decodable && !m_openTried) {
        m_openTried = true;
        m_codecContext = openDecoder(track().get(), Operation, &m_decoderError, DecodingThreads);
    }
    if (!m_codecContext) {
        // No decoder: the samples are drained so that the reading goes on.
        if (!sample)
            VLTrackReaderOutput::processSample(nullptr);
        return;
    }
    if (!sample) {
        avcodec_send_packet(m_codecContext, nullptr);
        receivePictures(true);
        if (m_previousSample) {
            VLTime average = m_nominalFrameDuration;
            if (m_duration.isValid() && m_sampleId > 1)
                average = m_duration.multiplyByFloat64(1.0 / double(m_sampleId - 1)).convertScale(m_naturalTimeScale);
            VLMEDIA_LOG_INFO("Average duration used for last sample duration %@ pts %@", average,
                      m_previousSample->presentationTimeStamp());
            emitHeld(average);
        }
        VLTrackReaderOutput::processSample(nullptr);
        return;
    }

    AVPacket *packet = av_packet_alloc();
    const QByteArray &data = sample->data();
    if (packet && av_new_packet(packet, int(data.size())) == 0) {
        if (!data.isEmpty())
            std::memcpy(packet->data, data.constData(), size_t(data.size()));
        packet->dts = packetTime(sample->decodeTimeStamp(), m_naturalTimeScale);
        // A presentation time the container does not store (AVI, raw
        // streams) stays unknown: the decoder then times each picture by the
        // decode time of the packet that lets it out, after the reordering
        // of B-frames. Taken from the decode time instead, the pictures
        // would come out timed in decode order.
        packet->pts = packetTime(sample->presentationTimeStamp(), m_naturalTimeScale);
        if (sample->isKeyFrame())
            packet->flags |= AV_PKT_FLAG_KEY;
        // A frame an edit list hides is decoded for the frames after it; the
        // decoder does not return it.
        if (sample->isHidden())
            packet->flags |= AV_PKT_FLAG_DISCARD;
        const int result = VLDecoderOpener::sendPacket(m_codecContext, packet);
        if (result < 0)
            VLMEDIA_LOG_WARN("%s Error decoding video: %s", Operation, VLDecoderOpener::errorText(result));
    }
    av_packet_free(&packet);
    receivePictures(false);
}

void VLTrackReaderVideoOutput::receivePictures(bool draining)
{
    AVFrame *frame = av_frame_alloc();
    while (frame) {
        const int result = avcodec_receive_frame(m_codecContext, frame);
        if (result == 0) {
            processFrame(frame);
            av_frame_unref(frame);
            continue;
        }
        if (result == AVERROR_EOF || (result == AVERROR(EAGAIN) && !draining))
            break;
        if (result != AVERROR(EAGAIN)) {
            VLMEDIA_LOG_WARN("%s Error decoding video: %s", Operation, VLDecoderOpener::errorText(result));
            break;
        }
    }
    av_frame_free(&frame);
}

void VLTrackReaderVideoOutput::processFrame(const AVFrame *frame)
{
    static const char *const operation = "VLTrackReaderVideoOutput::processFrame";
    uint8_t *planes[4] = {};
    int strides[4] = {};
    const int size = av_image_alloc(planes, strides, m_swsWidth, m_swsHeight, AV_PIX_FMT_YUV420P, ImageAlignment);
    if (size < 0) {
        VLMEDIA_LOG_WARN("%s Error allocating image: %s", operation, VLDecoderOpener::errorText(size));
        return;
    }
    if (frame->width == m_swsWidth && frame->height == m_swsHeight && frame->format == AV_PIX_FMT_YUV420P) {
        av_image_copy(planes, strides, const_cast<const uint8_t **>(frame->data), frame->linesize, AV_PIX_FMT_YUV420P,
                      m_swsWidth, m_swsHeight);
    } else {
        m_scaleContext = sws_getCachedContext(m_scaleContext, frame->width, frame->height, AVPixelFormat(frame->format),
                                              m_swsWidth, m_swsHeight, AV_PIX_FMT_YUV420P, ScaleFlags, nullptr, nullptr,
                                              nullptr);
        if (!m_scaleContext) {
            VLMEDIA_LOG_WARN("%s Error allocating image: %s", operation, VLDecoderOpener::errorText(AVERROR(EINVAL)));
            av_freep(&planes[0]);
            return;
        }
        sws_scale(m_scaleContext, frame->data, frame->linesize, 0, frame->height, planes, strides);
    }

    // The picture owns the image memory; the encoder reads it in place.
    AVFrame *picture = av_frame_alloc();
    AVBufferRef *buffer = picture ? av_buffer_create(planes[0], size_t(size), freeImage, nullptr, 0) : nullptr;
    if (!buffer) {
        VLMEDIA_LOG_ERROR("Failed to create pixel buffer: %d", AVERROR(ENOMEM));
        av_freep(&planes[0]);
        av_frame_free(&picture);
        return;
    }
    picture->buf[0] = buffer;
    for (int i = 0; i < 3; ++i) {
        picture->data[i] = planes[i];
        picture->linesize[i] = strides[i];
    }
    picture->width = m_swsWidth;
    picture->height = m_swsHeight;
    picture->format = AV_PIX_FMT_YUV420P;
    const bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
    picture->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    picture->color_primaries = AVColorPrimaries(m_colorPrimaries);
    picture->color_trc = AVColorTransferCharacteristic(m_transferFunction);
    picture->colorspace = AVColorSpace(m_ycbcrMatrix);

    VLFormatDescription description;
    description.mediaType = VLFormatDescription::MediaType::Video;
    description.codecType = fullRange ? vlFourCC("f420") : vlFourCC("y420");
    description.width = m_swsWidth;
    description.height = m_swsHeight;
    VLTime pts = frame->best_effort_timestamp == AV_NOPTS_VALUE
                     ? VLTime::invalid()
                     : VLTime::make(frame->best_effort_timestamp, m_naturalTimeScale);
    // The pictures the decoder still holds at the end of a stream without
    // presentation times come out without a time: each follows the one
    // before by a frame.
    if (!pts.isValid() && m_previousSample && m_previousSample->presentationTimeStamp().isNumeric()
        && m_nominalFrameDuration.isNumeric()) {
        const VLTime step = m_duration.isValid() && m_sampleId > 1
                                ? m_duration.multiplyByFloat64(1.0 / double(m_sampleId - 1)).convertScale(m_naturalTimeScale)
                                : m_nominalFrameDuration;
        pts = m_previousSample->presentationTimeStamp() + step;
    }
    VLSampleBufferRef sample = VLSampleBuffer::createWithFrame(picture, {VLTime::invalid(), pts, VLTime::invalid()},
                                                               VLFormatDescription::make(description));
    av_frame_free(&picture);

    ++m_sampleId;
    if (m_previousSample) {
        const VLTime duration = pts.isNumeric() && m_previousSample->presentationTimeStamp().isNumeric()
                                    ? pts - m_previousSample->presentationTimeStamp()
                                    : VLTime::invalid();
        if (duration.isValid())
            m_duration = m_duration.isValid() ? m_duration + duration : duration;
        emitHeld(duration);
    }
    m_previousSample = std::move(sample);
}

void VLTrackReaderVideoOutput::emitHeld(const VLTime &duration)
{
    const VLSampleBufferRef held = std::move(m_previousSample);
    m_previousSample = nullptr;
    VLTrackReaderOutput::processSample(
        held->copyWithNewTiming({duration, held->presentationTimeStamp(), VLTime::invalid()}));
}
