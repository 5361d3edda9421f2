// libFuzzer target for subtitle files and samples on their way to timed
// text: the first byte picks SubRip, WebVTT, ASS/SSA or a tx3g sample. Files
// are read the way an attached subtitle file is (encoding detection, FFmpeg's
// reader and decoder, the cue-time check against the movie), each decoded
// event becomes a timed-text sample; a tx3g sample (after a sample
// description of the length the second byte gives) goes through FFmpeg's
// mov_text decoder into the same builder.
#include "../FuzzInput.h"

#include <VLMedia/bitstream/VLASSScript.h>
#include <VLMedia/conversion/VLTimedTextSampleBuilder.h>
#include <VLMedia/metadata/VLSubtitleTextDetector.h>
#include <VLMedia/reading/VLSubtitleCueCheck.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Turns a count of `timeBase` ticks into a time: the denominator becomes the timescale and the
// numerator is multiplied in afterwards. With a time base of 1001/30000, a value of 30 is first
// 30/30000 s, then times 1001 gives 1.001 s. A missing timestamp or a time base that is not
// positive gives an invalid time, which callers must expect.
VLTime subtitleTime(int64_t value, AVRational timeBase)
{
    if (value == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0)
        return VLTime::invalid();
    return VLTime::make(value, timeBase.den).multiplyByFloat64(double(timeBase.num));
}

// One decoded subtitle as the conversion makes it a sample; the sample stays
// within the builder's bounds.
void buildSample(const AVSubtitle &subtitle)
{
    VLTimedTextSampleBuilder::Geometry geometry;
    geometry.obeyFormatting = true;
    geometry.destinationWidth = 1920;
    geometry.destinationHeight = 1080;
    VLTimedTextSampleBuilder builder(geometry);
    for (unsigned i = 0; i < subtitle.num_rects; ++i) {
        // Rectangles of other types carry no ASS text and are passed over; a subtitle without an
        // ASS one still has its sample built and measured.
        if (subtitle.rects[i]->type == SUBTITLE_ASS)
            builder.addASSEvent(subtitle.rects[i]->ass);
    }
    // The bound follows the tx3g layout: a two-byte text length, the text, then a style box of 10
    // bytes ahead of its 12-byte records.
    if (builder.sample().size() > 2 + 2047 + 10 + 12 * VLTimedTextSampleBuilder::MaxStyleRecords + 16)
        std::abort();
}

void decodePacket(AVCodecContext *decoder, AVPacket *packet)
{
    AVSubtitle subtitle{};
    int got = 0;
    // A call can succeed without yielding a subtitle, so `got` is tested too. The subtitle is
    // freed only after the builder has read the texts its rectangles own.
    if (avcodec_decode_subtitle2(decoder, &subtitle, &got, packet) >= 0 && got) {
        buildSample(subtitle);
        avsubtitle_free(&subtitle);
    }
}

// Answers an opened decoder, which the caller frees with avcodec_free_context, or null when there
// is no such codec or it does not open.
AVCodecContext *openDecoder(AVCodecID id, const uint8_t *extradata, int extradataSize)
{
    const AVCodec *codec = avcodec_find_decoder(id);
    AVCodecContext *decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!decoder)
        return nullptr;
    if (extradataSize > 0) {
        // The context frees its extradata itself, so it needs its own av_malloc'ed copy; the
        // zeroed padding is there because FFmpeg's readers may read past the end.
        decoder->extradata = static_cast<uint8_t *>(av_mallocz(size_t(extradataSize) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (decoder->extradata) {
            std::memcpy(decoder->extradata, extradata, size_t(extradataSize));
            decoder->extradata_size = extradataSize;
        }
    }
    // Freeing also sets `decoder` to null, so the return below answers null on failure.
    if (avcodec_open2(decoder, codec, nullptr) < 0)
        avcodec_free_context(&decoder);
    return decoder;
}

void readTextFile(const uint8_t *data, size_t size, const char *format)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)VLSubtitleTextDetector::detect(bytes);
    FuzzInputFile input(data, size);
    if (!input.isOpen())
        return;
    AVFormatContext *context = nullptr;
    const QByteArray path = input.path().toUtf8();
    // The demuxer is named rather than probed for. A failed open frees the context itself, so
    // returning here leaves nothing behind.
    if (avformat_open_input(&context, path.constData(), av_find_input_format(format), nullptr) < 0 || !context)
        return;
    AVCodecContext *decoder = nullptr;
    if (avformat_find_stream_info(context, nullptr) >= 0 && context->nb_streams > 0) {
        const AVCodecParameters *parameters = context->streams[0]->codecpar;
        decoder = openDecoder(parameters->codec_id, parameters->extradata, parameters->extradata_size);
    }
    if (decoder) {
        if (decoder->subtitle_header && decoder->subtitle_header_size > 0)
            (void)VLASSScript::parse(QByteArray(reinterpret_cast<const char *>(decoder->subtitle_header),
                                                decoder->subtitle_header_size));
        VLSubtitleCueCheck check(input.path(), QStringLiteral("fuzz"), VLTime::make(7200, 1),
                                 std::strcmp(format, "webvtt") == 0);
        AVPacket *packet = av_packet_alloc();
        while (packet && av_read_frame(context, packet) >= 0) {
            const AVRational timeBase = context->streams[packet->stream_index]->time_base;
            // A duration of zero or less is passed as missing, and so becomes an invalid time
            // rather than an empty one.
            VLSampleTimingInfo timing{subtitleTime(packet->duration > 0 ? packet->duration : AV_NOPTS_VALUE, timeBase),
                                      subtitleTime(packet->pts, timeBase), subtitleTime(packet->dts, timeBase)};
            if (check.check(timing, packet->pos)) {
                // What is kept lies within the movie.
                if (timing.presentationTimeStamp.isNumeric()
                    && (VLTime::compare(timing.presentationTimeStamp, VLTime::zero()) < 0
                        || VLTime::compare(timing.presentationTimeStamp, VLTime::make(7200, 1)) > 0))
                    std::abort();
                decodePacket(decoder, packet);
            }
            // Each packet read holds its own reference, released whether the cue was kept or not,
            // before the next read reuses the packet.
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
    }
    avformat_close_input(&context);
}

void readTimedTextSample(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    // The length byte is capped at what follows it. With 20 bytes and a first byte of 4, the
    // description is bytes 1 to 4 and the sample the remaining 15; a first byte of 200 takes all
    // 19 and leaves an empty sample.
    const size_t descriptionSize = std::min<size_t>(data[0], size - 1);
    AVCodecContext *decoder = openDecoder(AV_CODEC_ID_MOV_TEXT, data + 1, int(descriptionSize));
    if (!decoder)
        return;
    AVPacket *packet = av_packet_alloc();
    const size_t sampleSize = size - 1 - descriptionSize;
    if (packet && av_new_packet(packet, int(sampleSize)) >= 0) {
        std::memcpy(packet->data, data + 1 + descriptionSize, sampleSize);
        packet->pts = 0;
        decodePacket(decoder, packet);
    }
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    if (size == 0)
        return 0;
    // A first byte of 7 gives 3, a tx3g sample. The names are FFmpeg's demuxer names, and
    // readTextFile also compares against "webvtt" for its cue check.
    switch (data[0] % 4) {
    case 0: readTextFile(data + 1, size - 1, "srt"); break;
    case 1: readTextFile(data + 1, size - 1, "webvtt"); break;
    case 2: readTextFile(data + 1, size - 1, "ass"); break;
    default: readTimedTextSample(data + 1, size - 1); break;
    }
    return 0;
}
