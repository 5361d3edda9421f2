#pragma once

#include <VLMedia/platform/VLError.h>

#include <QString>

#include <functional>

struct AVCodec;
struct AVCodecContext;
struct AVPacket;
class VLTrack;

// Opens the FFmpeg decoder of a source track for the reader outputs that
// decode: finds it by the track's codec id, copies the track's codec
// parameters into a new context and opens it while holding the process-wide
// codec-opening lock. Each step's failure is logged with the outputs'
// messages; `operation` names the caller in them.
class VLDecoderOpener {
public:
    // Adjusts a context before it is opened (sample format, downmix...); a
    // negative FFmpeg error code fails the opening with that code.
    using Preparation = std::function<int(AVCodecContext *context, const AVCodec *codec)>;

    // The opened context, owned by the caller (avcodec_free_context), or null;
    // `error` then receives an error in the OS-status domain carrying
    // FFmpeg's code and text. `notFoundMessage` is logged when FFmpeg has no
    // decoder for the codec; `prepare`, when given, runs on the context once
    // the track's parameters are in it.
    static AVCodecContext *open(const VLTrack *source, const char *operation, const QString &notFoundMessage,
                                VLError *error, const Preparation &prepare = {});

    // Hands a packet to an opened decoder, as avcodec_send_packet. A JPEG
    // picture (Motion JPEG) whose scans fail the picture check is refused
    // with AVERROR_INVALIDDATA before FFmpeg sees it: its decoder goes over
    // the whole frame for each scan without allocating, so nothing else
    // would stop thousands of nearly empty scans taking minutes.
    static int sendPacket(AVCodecContext *context, const AVPacket *packet);

    // FFmpeg's text for an error code.
    static QString errorText(int code);
    // An error in the OS-status domain with FFmpeg's code and text.
    static VLError error(int code);
};
