/*
 * Turns compressed samples into frames through one FFmpeg context, which open creates and close,
 * the destructor or a further open frees. Each decode sends one packet, then receives until the
 * decoder wants more, so the next send finds it ready for input. flush sends the end of the stream
 * and drains the same way.
 */
#include "VLAudioDecoder.h"

#include <VLMedia/VLMedia.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>

VLAudioDecoder::~VLAudioDecoder()
{
    avcodec_free_context(&m_context);
}

void VLAudioDecoder::close()
{
    avcodec_free_context(&m_context);
}

bool VLAudioDecoder::open(const VLTrack *source, const char *initOperation, VLError *error,
                          const VLDecoderOpener::Preparation &prepare)
{
    // The old context goes first, so a failed open leaves none and isOpen turns false.
    avcodec_free_context(&m_context);
    m_context = VLDecoderOpener::open(source, initOperation, QStringLiteral("Could not find necessary decoder!"), error,
                                      prepare);
    return m_context != nullptr;
}

void VLAudioDecoder::decode(const VLSampleBufferRef &sample, bool withDecodeTime, const FrameHandler &handler)
{
    if (!m_context || !sample)
        return;
    AVPacket *packet = av_packet_alloc();
    const QByteArray &data = sample->data();
    if (!packet || av_new_packet(packet, int(data.size())) < 0) {
        VLMEDIA_LOG_WARN("Failed to copy data from %@", QStringLiteral("%1 bytes").arg(data.size()));
        av_packet_free(&packet);
        return;
    }
    if (!data.isEmpty())
        std::memcpy(packet->data, data.constData(), size_t(data.size()));
    const VLTime pts = sample->presentationTimeStamp();
    const VLTime dts = sample->decodeTimeStamp();
    packet->pts = pts.isValid() ? pts.value : AV_NOPTS_VALUE;
    // A decode time in another scale is dropped, not converted: 21 at 1000 beside 1024 at 48000
    // would be read as 21/48000 s. Without a valid presentation time there is no scale to clash
    // with.
    packet->dts = withDecodeTime && dts.isValid() && (!pts.isValid() || dts.timescale == pts.timescale) ? dts.value
                                                                                                       : AV_NOPTS_VALUE;
    const int result = avcodec_send_packet(m_context, packet);
    av_packet_free(&packet);
    if (result < 0) {
        VLMEDIA_LOG_WARN("%s Failed to decode audio sample: %s", m_processOperation, VLDecoderOpener::errorText(result));
        return;
    }
    receiveFrames(handler);
}

void VLAudioDecoder::flush(const FrameHandler &handler)
{
    if (!m_context)
        return;
    // A null packet starts draining; after it the decoder takes no more samples until it is opened
    // again.
    const int result = avcodec_send_packet(m_context, nullptr);
    if (result < 0) {
        VLMEDIA_LOG_WARN("%s Failed to decode audio sample: %s", m_processOperation, VLDecoderOpener::errorText(result));
        return;
    }
    receiveFrames(handler);
}

void VLAudioDecoder::receiveFrames(const FrameHandler &handler)
{
    AVFrame *frame = av_frame_alloc();
    // A failed allocation skips the loop and is logged below as ENOMEM.
    int result = frame ? 0 : AVERROR(ENOMEM);
    while (frame && (result = avcodec_receive_frame(m_context, frame)) == 0) {
        handler(frame);
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    if (result != AVERROR(EAGAIN) && result != AVERROR_EOF)
        VLMEDIA_LOG_WARN("%s Failed to decode audio sample: %s", m_processOperation, VLDecoderOpener::errorText(result));
}
