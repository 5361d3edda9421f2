/*
 * Runs registered streams' packets through FFmpeg decoders and hands each one, with the decode
 * outcome, to that stream's callback. Streams are registered first; run() then opens the decoders,
 * seeks back and reads packets, routing them through a table indexed by stream number. The count
 * of streams still waiting drives the loop, and a callback lowers it by answering Stop.
 * wasScanned() has a meaningful answer only after run().
 */
#include "VLAC3PacketScanner.h"

#include <VLMedia/VLMedia.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace {

QString scannerFFmpegErrorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

// FFmpeg's free functions take the pointer's address and null it, so each deleter passes its own
// by-value copy.
struct CodecContextDeleter {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct PacketDeleter {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

// The stream's decoder, opened, or null with a warning.
CodecContext openDecoder(const AVStream *stream)
{
    const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) {
        VLMEDIA_LOG_WARN("Could not find necessary decoder!");
        return nullptr;
    }
    CodecContext codecContext(avcodec_alloc_context3(decoder));
    if (!codecContext) {
        VLMEDIA_LOG_WARN("Could not alloc context!");
        return nullptr;
    }
    // The codec parameters must be in the context before avcodec_open2, since decoders read their
    // setup data while opening.
    if (avcodec_parameters_to_context(codecContext.get(), stream->codecpar) < 0) {
        VLMEDIA_LOG_WARN("Failed to copy codec parameter!");
        return nullptr;
    }
    // Declared after codecContext, so on a failed open the lock is released before the context is
    // freed.
    std::lock_guard lock(VLMedia::codecOpenLock());
    if (avcodec_open2(codecContext.get(), decoder, nullptr) < 0) {
        VLMEDIA_LOG_WARN("Could not open decoder!");
        return nullptr;
    }
    return codecContext;
}

} // namespace

// Complete only in this source file, which is why the constructor and destructor are defined below
// it: the vector member needs the full type to destroy its elements.
struct VLAC3PacketScanner::Stream {
    int index = -1;
    // Only the pointer is kept, so the text must outlive the scan; a string literal does.
    const char *codecName = "";
    Handler handler;
    CodecContext decoder;
    // Stays true after the handler stops the stream, so wasScanned() still reports it once the
    // decoder is gone.
    bool scanned = false;
    bool stopped = false;
};

VLAC3PacketScanner::VLAC3PacketScanner() = default;
VLAC3PacketScanner::~VLAC3PacketScanner() = default;

void VLAC3PacketScanner::addStream(int streamIndex, const char *codecName, Handler handler)
{
    Stream stream;
    stream.index = streamIndex;
    stream.codecName = codecName;
    stream.handler = std::move(handler);
    m_streams.push_back(std::move(stream));
}

bool VLAC3PacketScanner::wasScanned(int streamIndex) const
{
    return std::any_of(m_streams.begin(), m_streams.end(),
                       [streamIndex](const Stream &stream) { return stream.index == streamIndex && stream.scanned; });
}

bool VLAC3PacketScanner::scan(AVFormatContext *context, int streamIndex, const char *codecName, const Handler &handler)
{
    VLAC3PacketScanner scanner;
    scanner.addStream(streamIndex, codecName, handler);
    scanner.run(context);
    return scanner.wasScanned(streamIndex);
}

void VLAC3PacketScanner::run(AVFormatContext *context)
{
    int waiting = 0;
    int firstIndex = -1;
    for (Stream &stream : m_streams) {
        if (stream.index < 0 || unsigned(stream.index) >= context->nb_streams)
            continue;
        stream.decoder = openDecoder(context->streams[stream.index]);
        stream.scanned = stream.decoder != nullptr;
        stream.stopped = !stream.scanned;
        if (stream.scanned) {
            ++waiting;
            if (firstIndex < 0)
                firstIndex = stream.index;
        }
    }
    if (waiting == 0)
        return;

    // AVSEEK_FLAG_ANY lets the seek land on a frame that is not a key frame.
    av_seek_frame(context, firstIndex, 0, AVSEEK_FLAG_ANY);

    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!packet || !frame)
        return;
    // Streams by index, for the packets as they come.
    std::vector<Stream *> byIndex(context->nb_streams, nullptr);
    for (Stream &stream : m_streams) {
        if (!stream.stopped)
            byIndex[size_t(stream.index)] = &stream;
    }

    const auto start = std::chrono::steady_clock::now();
    // Taken after the seek, so the byte bound measures this pass alone. Without an I/O context
    // both positions count as 0, and only the packet and time bounds apply.
    const int64_t startPosition = context->pb ? avio_tell(context->pb) : 0;
    int packetsRead = 0;
    while (waiting > 0) {
        const int64_t bytesRead = context->pb ? avio_tell(context->pb) - startPosition : 0;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Tested before each read, so the packet that crosses the byte bound is still handled: at
        // 1999 packets one more is read, at 2000 the pass ends.
        if (packetsRead >= maximumPacketsRead || bytesRead >= maximumBytesRead || seconds >= maximumSeconds) {
            VLMEDIA_LOG_WARN("The AC-3 header scan stopped after %d packets, %lld bytes and %.1f s; %d stream(s) "
                             "keep the header they have",
                             packetsRead, static_cast<long long>(bytesRead), seconds, waiting);
            break;
        }
        if (av_read_frame(context, packet.get()) < 0)
            break;
        // Packets of unrelated streams count too, which bounds the search for a stream that has
        // none.
        ++packetsRead;
        // The cast turns a negative index into a huge one, and a stream that appears during
        // reading lies past the table's end; both give null and are skipped.
        Stream *stream = unsigned(packet->stream_index) < byIndex.size() ? byIndex[size_t(packet->stream_index)]
                                                                         : nullptr;
        if (!stream || stream->stopped) {
            av_packet_unref(packet.get());
            continue;
        }
        bool decoded = true;
        int result = avcodec_send_packet(stream->decoder.get(), packet.get());
        if (result >= 0)
            result = avcodec_receive_frame(stream->decoder.get(), frame.get());
        if (result < 0) {
            VLMEDIA_LOG_WARN("%s Error decoding packet: %s", __func__, scannerFFmpegErrorText(result));
            decoded = false;
        } else if (packet->size < 7) {
            VLMEDIA_LOG_WARN("WARNING: found %s packet with invalid size", stream->codecName);
            decoded = false;
        }
        // The data is released right after this call, so a handler must copy what it keeps. It may
        // get fewer than 7 bytes, with decoded false.
        const Verdict verdict = stream->handler(packet->data, size_t(std::max(0, packet->size)), decoded);
        av_packet_unref(packet.get());
        av_frame_unref(frame.get());
        if (verdict == Verdict::Stop) {
            stream->stopped = true;
            // Its decoder is done with.
            stream->decoder.reset();
            // Stopped streams are filtered out above, so each is counted down once: with two
            // waiting, the first Stop leaves 1 and reading goes on, the second ends the loop.
            --waiting;
        }
    }
}
