/*
 * Turns float PCM blocks of varying size into encoder frames of one fixed size and passes the
 * resulting packets to a callback. open() has to succeed first; it sets m_context last, and the
 * encoding methods do nothing without it. After that addSamples() fills the FIFO, encodeFrame()
 * moves one frame from the FIFO through the staging frame into the encoder, and receivePackets()
 * drains whatever comes out. finish() pads and encodes the remainder and then flushes, after which
 * the encoder takes no more frames.
 */
#include "VLFFmpegAudioEncoder.h"

#include "VLDecoderOpener.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaErrors.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <climits>
#include <vector>

namespace {

// Size of one sample in one channel plane; it has to match AV_SAMPLE_FMT_FLTP, the format of the
// encoder, the FIFO and the staging frame.
constexpr int BytesPerSample = int(sizeof(float));

VLError ffmpegError(int code)
{
    return VLMedia::errorWithCode(code, {{QString::fromLatin1(VLLocalizedDescriptionKey), VLDecoderOpener::errorText(code)}});
}

} // namespace

// open() can fail after it has allocated some of these members, so each is released on its own
// whether or not m_context was set.
VLFFmpegAudioEncoder::~VLFFmpegAudioEncoder()
{
    av_packet_free(&m_packet);
    av_frame_free(&m_staging);
    if (m_fifo)
        av_audio_fifo_free(m_fifo);
    avcodec_free_context(&m_context);
}

bool VLFFmpegAudioEncoder::open(const char *encoderName, uint32_t mediaSubType, uint64_t channelLayout,
                                int32_t sampleRate, int64_t bitRate, VLError *error)
{
    const AVCodec *codec = avcodec_find_encoder_by_name(encoderName);
    if (!codec) {
        vlSetError(error, VLMedia::errorWithCode(VLMediaErrorEncoderNotFound,
                                                 {{QString::fromLatin1(VLMediaSubTypeKey), qint64(mediaSubType)}}));
        return false;
    }
    AVCodecContext *context = avcodec_alloc_context3(codec);
    if (!context) {
        vlSetError(error, ffmpegError(AVERROR(ENOMEM)));
        return false;
    }
    // The mask also determines nb_channels, which sizes the FIFO and tells addSamples() how many
    // planes to expect.
    av_channel_layout_from_mask(&context->ch_layout, channelLayout);
    context->bit_rate = bitRate;
    context->sample_rate = sampleRate;
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    // One tick is one sample, so frame times are plain sample counts. The max() keeps the
    // denominator from becoming zero.
    context->time_base = AVRational{1, std::max(sampleRate, 1)};
    // The decoder configuration goes into the track's sample description.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = 0;
    {
        // Held for avcodec_open2() alone; the allocations below need no process-wide lock.
        std::lock_guard<std::recursive_mutex> lock(VLMedia::codecOpenLock());
        result = avcodec_open2(context, codec, nullptr);
    }
    // Every frame is sent at the encoder's fixed frame size; an encoder
    // without one could not be fed from the staging frame.
    if (result >= 0 && context->frame_size <= 0)
        result = AVERROR(EINVAL);
    if (result >= 0) {
        // One frame is just the starting capacity; av_audio_fifo_write() enlarges the FIFO when a
        // block needs more room.
        m_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, context->ch_layout.nb_channels, context->frame_size);
        m_staging = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (!m_fifo || !m_staging || !m_packet)
            result = AVERROR(ENOMEM);
    }
    if (result >= 0) {
        // av_frame_get_buffer() computes the plane sizes from the sample count, format and channel
        // layout, so these have to be set before it is called.
        m_staging->nb_samples = context->frame_size;
        m_staging->format = AV_SAMPLE_FMT_FLTP;
        m_staging->sample_rate = context->sample_rate;
        result = av_channel_layout_copy(&m_staging->ch_layout, &context->ch_layout);
        if (result >= 0)
            result = av_frame_get_buffer(m_staging, 0);
    }
    // The context is still local here and is freed at once. The FIFO, staging frame and packet are
    // already members and are left to the destructor.
    if (result < 0) {
        vlSetError(error, ffmpegError(result));
        avcodec_free_context(&context);
        return false;
    }
    // Set as the last step, so isOpen() reports true just when everything encodeFrame() needs
    // exists.
    m_context = context;
    return true;
}

int32_t VLFFmpegAudioEncoder::frameSize() const
{
    return m_context ? m_context->frame_size : 0;
}

int32_t VLFFmpegAudioEncoder::channels() const
{
    return m_context ? m_context->ch_layout.nb_channels : 0;
}

// Counts samples per channel, not bytes or samples summed over the channels.
int64_t VLFFmpegAudioEncoder::bufferedFrames() const
{
    return m_fifo ? av_audio_fifo_size(m_fifo) : 0;
}

bool VLFFmpegAudioEncoder::addSamples(const QByteArray &data, const char *operation)
{
    const int count = channels();
    if (!m_fifo || count <= 0)
        return false;
    // The planes lie planeBytes apart. For example, 8192 bytes in 2 channels give planes of 4096
    // bytes, so 1024 frames, with the second plane starting at byte 4096.
    const qsizetype planeBytes = data.size() / count;
    const qsizetype frames = planeBytes / BytesPerSample;
    // An empty buffer, or one too short for a single frame, counts as success and adds nothing.
    if (frames <= 0)
        return true;
    // The FIFO takes an int count, so a larger block is refused before the cast below could cut it
    // off.
    if (frames > INT_MAX) {
        VLMEDIA_LOG_WARN("%s Error audio fifo write: %s", operation, VLDecoderOpener::errorText(AVERROR(EINVAL)));
        return false;
    }
    std::vector<void *> planes(static_cast<size_t>(count));
    for (int channel = 0; channel < count; ++channel)
        planes[size_t(channel)] = const_cast<char *>(data.constData() + channel * planeBytes);
    const int written = av_audio_fifo_write(m_fifo, planes.data(), int(frames));
    if (written < int(frames)) {
        VLMEDIA_LOG_WARN("%s Error audio fifo write: %s", operation,
                  VLDecoderOpener::errorText(written < 0 ? written : AVERROR(ENOMEM)));
        return false;
    }
    return true;
}

bool VLFFmpegAudioEncoder::encodeFrame(const PacketHandler &handler, const char *operation)
{
    if (!m_context)
        return false;
    // The encoder may still hold a reference to the buffer sent last time. This gives the staging
    // frame a new buffer in that case, so refilling it does not change samples the encoder has yet
    // to use.
    int result = av_frame_make_writable(m_staging);
    if (result < 0) {
        VLMEDIA_LOG_WARN("%s Error samples alloc: %s", operation, VLDecoderOpener::errorText(result));
        return false;
    }
    const int frameSize = m_context->frame_size;
    // The staging frame holds exactly one encoder frame; never read more.
    const int wanted = std::min(frameSize, m_staging->nb_samples);
    const int read = av_audio_fifo_read(m_fifo, reinterpret_cast<void **>(m_staging->extended_data), wanted);
    if (read < 0) {
        VLMEDIA_LOG_WARN("%s Error audio fifo read: %s", operation, VLDecoderOpener::errorText(read));
        return false;
    }
    // Silence starts right after the samples read. With a frame size of 1024 and 300 samples read,
    // it covers 724 samples from offset 300.
    if (read < frameSize)
        av_samples_set_silence(m_staging->extended_data, read, frameSize - read, m_staging->ch_layout.nb_channels,
                               AV_SAMPLE_FMT_FLTP);
    // The time advances before the send, so a frame the encoder rejects still uses up its place
    // and later frames keep theirs. With 1024 samples a frame the times run 0, 1024, 2048.
    m_staging->pts = m_nextFramePts;
    m_nextFramePts += frameSize;
    result = avcodec_send_frame(m_context, m_staging);
    if (result < 0) {
        VLMEDIA_LOG_WARN("%s Error encoding audio: %s", operation, VLDecoderOpener::errorText(result));
        // The samples were taken from the FIFO, so the caller's loop moves on.
        return read > 0;
    }
    receivePackets(handler, operation);
    return true;
}

// Keeping frameSize - 1 means the loop runs while at least one full frame waits. With 2500 samples
// and a frame size of 1024 it encodes two frames and leaves 452 for the next call.
void VLFFmpegAudioEncoder::encodeWholeFrames(const PacketHandler &handler, const char *operation)
{
    encodeWhileAbove(frameSize() - 1, handler, operation);
}

// Keeping 0 also encodes a partial last frame: 452 samples left at a frame size of 1024 go out
// with 572 samples of silence. The flush has to follow, since the encoder accepts no frame after
// it.
void VLFFmpegAudioEncoder::finish(const PacketHandler &handler, const char *operation)
{
    encodeWhileAbove(0, handler, operation);
    flush(handler, operation);
}

void VLFFmpegAudioEncoder::encodeWhileAbove(int64_t keep, const PacketHandler &handler, const char *operation)
{
    if (!m_context)
        return;
    while (bufferedFrames() > keep) {
        const int64_t before = bufferedFrames();
        encodeFrame(handler, operation);
        // A frame that could not be taken would loop here for ever.
        if (bufferedFrames() >= before)
            break;
    }
}

void VLFFmpegAudioEncoder::flush(const PacketHandler &handler, const char *operation)
{
    if (!m_context)
        return;
    // A null frame puts the encoder into draining mode, in which it gives out the packets it has
    // delayed.
    const int result = avcodec_send_frame(m_context, nullptr);
    if (result < 0) {
        VLMEDIA_LOG_WARN("%s Error encoding audio: %s", operation, VLDecoderOpener::errorText(result));
        return;
    }
    receivePackets(handler, operation);
}

void VLFFmpegAudioEncoder::receivePackets(const PacketHandler &handler, const char *operation)
{
    int result = 0;
    // One frame may yield no packet or several, so the encoder is asked until it has none left.
    while ((result = avcodec_receive_packet(m_context, m_packet)) == 0) {
        handler(m_packet);
        // The packet's data is released as soon as the handler returns, so a handler has to copy
        // what it wants to keep.
        av_packet_unref(m_packet);
    }
    // EAGAIN after every frame and EOF after the flush are the encoder's
    // ordinary answers, not failures.
    if (result != AVERROR(EAGAIN) && result != AVERROR_EOF)
        VLMEDIA_LOG_WARN("%s Error encoding audio: %s", operation, VLDecoderOpener::errorText(result));
}
