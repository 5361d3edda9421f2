/*
 * Creates decoder contexts for tracks and guards what is sent to them. open goes from codec lookup
 * through allocation, parameters and the caller's preparation to avcodec_open2, and a failure
 * after allocation frees the context before returning null. sendPacket puts a scan check in front
 * of FFmpeg for the JPEG family, and the error helpers turn FFmpeg codes into text and VLError
 * values.
 */
#include "VLDecoderOpener.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/platform/VLJPEGPictureCheck.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

int VLDecoderOpener::sendPacket(AVCodecContext *context, const AVPacket *packet)
{
    // The decoders that read JPEG's markers find scans in any packet, signed
    // as a picture or not.
    const AVCodecID codec = context->codec_id;
    const bool readsMarkers = codec == AV_CODEC_ID_MJPEG || codec == AV_CODEC_ID_JPEGLS || codec == AV_CODEC_ID_THP ||
                              codec == AV_CODEC_ID_SMVJPEG;
    // A null packet, which tells the decoder to drain, skips the check and goes straight to
    // FFmpeg.
    if (packet && packet->data && readsMarkers) {
        const VLJPEGPictureCheck check(QByteArrayView(packet->data, packet->size),
                                       VLJPEGPictureCheck::Reading::DecoderPacket);
        if (check.exceedsScanBound()) {
            VLMEDIA_LOG_WARN("A picture is not decoded: %s", check.problem());
            return AVERROR_INVALIDDATA;
        }
    }
    return avcodec_send_packet(context, packet);
}

QString VLDecoderOpener::errorText(int code)
{
    char text[64] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

VLError VLDecoderOpener::error(int code)
{
    return VLMedia::errorWithDomain(QString::fromLatin1(VLOSStatusErrorDomain), code,
                                    {{QString::fromLatin1(VLLocalizedDescriptionKey), errorText(code)}});
}

AVCodecContext *VLDecoderOpener::open(const VLTrack *source, const char *operation, const QString &notFoundMessage,
                                      VLError *outError, const Preparation &prepare)
{
    // A null source takes the same path as an unknown codec and reports AVERROR_DECODER_NOT_FOUND.
    const AVCodec *codec = source ? avcodec_find_decoder(AVCodecID(source->codec_id())) : nullptr;
    if (!codec) {
        VLMEDIA_LOG_WARN("%@", notFoundMessage);
        vlSetError(outError, error(AVERROR_DECODER_NOT_FOUND));
        return nullptr;
    }
    AVCodecContext *context = avcodec_alloc_context3(codec);
    if (!context) {
        vlSetError(outError, error(AVERROR(ENOMEM)));
        return nullptr;
    }
    if (source->codecParameters()) {
        // Failing to copy the parameters, or having none, is only logged; the codec may still
        // open, and avcodec_open2 decides.
        const int result = avcodec_parameters_to_context(context, source->codecParameters());
        if (result < 0)
            VLMEDIA_LOG_WARN("%s Failed to copy codec parameters: %s", operation, errorText(result));
    } else {
        VLMEDIA_LOG_WARN("%@ does not have a codec context!", source->description());
    }
    // Runs after the parameters are copied, so its settings are not overwritten, and before
    // opening, when they take effect. A negative result skips avcodec_open2 and joins its failure
    // path below.
    int result = prepare ? prepare(context, codec) : 0;
    if (result >= 0) {
        // Held for avcodec_open2 alone; the preparation runs before the lock is taken.
        std::lock_guard<std::recursive_mutex> lock(VLMedia::codecOpenLock());
        result = avcodec_open2(context, codec, nullptr);
    }
    if (result < 0) {
        VLMEDIA_LOG_WARN("%s failed to open decoder: %s", operation, errorText(result));
        avcodec_free_context(&context);
        vlSetError(outError, error(result));
        return nullptr;
    }
    return context;
}
