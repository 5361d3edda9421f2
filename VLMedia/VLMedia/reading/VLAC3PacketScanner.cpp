#include "VLAC3PacketScanner.h"

#include <VLMedia/VLMedia.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <memory>
#include <mutex>

namespace {

QString scannerFFmpegErrorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

struct CodecContextDeleter {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct PacketDeleter {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};

} // namespace

bool VLAC3PacketScanner::scan(AVFormatContext *context, int streamIndex, const char *codecName, const Handler &handler)
{
    const AVStream *stream = context->streams[streamIndex];
    const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) {
        VLMEDIA_LOG_WARN("Could not find necessary decoder!");
        return false;
    }
    std::unique_ptr<AVCodecContext, CodecContextDeleter> codecContext(avcodec_alloc_context3(decoder));
    if (!codecContext) {
        VLMEDIA_LOG_WARN("Could not alloc context!");
        return false;
    }
    if (avcodec_parameters_to_context(codecContext.get(), stream->codecpar) < 0) {
        VLMEDIA_LOG_WARN("Failed to copy codec parameter!");
        return false;
    }
    {
        std::lock_guard lock(VLMedia::codecOpenLock());
        if (avcodec_open2(codecContext.get(), decoder, nullptr) < 0) {
            VLMEDIA_LOG_WARN("Could not open decoder!");
            return false;
        }
    }

    av_seek_frame(context, streamIndex, 0, AVSEEK_FLAG_ANY);

    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!packet || !frame)
        return true;
    for (int packetsRead = 0; packetsRead < maximumPacketsRead; ++packetsRead) {
        if (av_read_frame(context, packet.get()) < 0)
            break;
        if (packet->stream_index != streamIndex) {
            av_packet_unref(packet.get());
            continue;
        }
        bool decoded = true;
        int result = avcodec_send_packet(codecContext.get(), packet.get());
        if (result >= 0)
            result = avcodec_receive_frame(codecContext.get(), frame.get());
        if (result < 0) {
            VLMEDIA_LOG_WARN("%s Error decoding packet: %s", __func__, scannerFFmpegErrorText(result));
            decoded = false;
        } else if (packet->size < 7) {
            VLMEDIA_LOG_WARN("WARNING: found %s packet with invalid size", codecName);
            decoded = false;
        }
        const Verdict verdict = handler(packet->data, size_t(std::max(0, packet->size)), decoded);
        av_packet_unref(packet.get());
        av_frame_unref(frame.get());
        if (verdict == Verdict::Stop)
            break;
    }
    return true;
}
