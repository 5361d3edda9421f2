/*
 * Turns the packets of one audio track into planar float samples in the destination's channel
 * layout and rate. The constructor fixes that target and tests whether the source decodes; packets
 * then go through the decoder, whose frames come back by a handler, pass a converter when their
 * format calls for one, and are copied into one buffer for the base class. The converter depends
 * on the format remembered from earlier frames, so the format check comes before each frame is
 * emitted. At the end mark the decoder is emptied first, then the converter, and only then is the
 * mark passed on.
 */
#include "VLTrackReaderAudioOutput.h"

#include "VLDecoderOpener.h"

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLMedia.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

namespace {

const char *const InitOperation = "VLTrackReaderAudioOutput::initWithSource";
const char *const AudioProcessOperation = "VLTrackReaderAudioOutput::processSample";

// Any count but 1 and 6 falls to stereo, so an 8-channel destination gets two channels, not 5.1.
uint64_t targetLayoutForChannels(int32_t channels)
{
    if (channels == 1)
        return AV_CH_LAYOUT_MONO;
    if (channels == 6)
        return AV_CH_LAYOUT_5POINT1;
    return AV_CH_LAYOUT_STEREO;
}

// The codecs whose FFmpeg decoders take a private "downmix" option; openDecoder sets it for no
// others.
bool decodesToRequestedLayout(int32_t codecId)
{
    return codecId == AV_CODEC_ID_AC3 || codecId == AV_CODEC_ID_DTS || codecId == AV_CODEC_ID_EAC3
        || codecId == AV_CODEC_ID_TRUEHD;
}

const char *sampleFormatName(int format)
{
    // FFmpeg gives null for a format it doesn't know, and a null must not reach the %s of the log
    // lines.
    const char *name = av_get_sample_fmt_name(AVSampleFormat(format));
    return name ? name : "none";
}

} // namespace

// An exact match ends the search, while a twin is only remembered, since the wanted format may
// come later in the list. With FLTP wanted, a codec listing S16 and FLT gets FLT, and one listing
// only S16P gets S16P.
void vl_ff_set_sample_fmt(AVCodecContext *context, const AVCodec *codec, AVSampleFormat wanted)
{
    if (!context || !codec || codec->type != AVMEDIA_TYPE_AUDIO || !codec->sample_fmts)
        return;
    const AVSampleFormat twin = av_sample_fmt_is_planar(wanted) ? av_get_packed_sample_fmt(wanted)
                                                                : av_get_planar_sample_fmt(wanted);
    AVSampleFormat found = AV_SAMPLE_FMT_NONE;
    context->request_sample_fmt = AV_SAMPLE_FMT_NONE;
    for (const AVSampleFormat *format = codec->sample_fmts; *format != AV_SAMPLE_FMT_NONE; ++format) {
        if (*format == wanted) {
            found = wanted;
            break;
        }
        if (*format == twin)
            found = twin;
    }
    if (found == AV_SAMPLE_FMT_NONE)
        found = codec->sample_fmts[0];
    context->request_sample_fmt = found;
    context->sample_fmt = found;
}

// A destination that is missing or not an audio track leaves the rate at 0, which makes the
// decoder's preparation fail, so the output is not decodable. The last input format starts equal
// to the target: frames that already arrive in that form match it and never cause a converter to
// be built.
VLTrackReaderAudioOutput::VLTrackReaderAudioOutput(Source source, const std::shared_ptr<VLTrack> &destination)
    : VLTrackReaderOutput(source)
    , m_decoder(AudioProcessOperation)
{
    const auto *audioDestination = qobject_cast<const VLAudioTrack *>(destination.get());
    m_channelLayout = targetLayoutForChannels(audioDestination ? audioDestination->channels() : 2);
    av_channel_layout_from_mask(&m_targetLayout, m_channelLayout);
    av_channel_layout_from_mask(&m_lastChannelLayout, m_channelLayout);
    m_naturalTimeScale = destination ? destination->naturalTimeScale() : 0;
    m_sampleRate = audioDestination ? int32_t(audioDestination->sample_rate()) : 0;
    m_lastSampleRate = m_sampleRate;
    m_lastSampleFormat = AV_SAMPLE_FMT_FLTP;
    // Opened here only to learn whether the track decodes: a listed video
    // whose job has not run keeps no decoder (FFmpeg's take half a megabyte
    // and more); the first sample opens it again.
    openDecoder(source.track.get());
    // Must be read before the close, after which isOpen() can no longer tell whether the opening
    // worked.
    m_decodable = m_decoder.isOpen();
    m_decoder.close();
}

VLTrackReaderAudioOutput::~VLTrackReaderAudioOutput()
{
    swr_free(&m_swr);
    av_channel_layout_uninit(&m_targetLayout);
    av_channel_layout_uninit(&m_lastChannelLayout);
}

void VLTrackReaderAudioOutput::openDecoder(const VLTrack *source)
{
    // A source already in the target layout needs no downmix request. A null source fails the cast
    // and requests nothing.
    const auto *audioSource = qobject_cast<const VLAudioTrack *>(source);
    const bool requestLayout = source && decodesToRequestedLayout(source->codec_id()) && audioSource
                            && audioSource->channel_layout() != m_channelLayout;
    const auto prepare = [this, requestLayout](AVCodecContext *context, const AVCodec *codec) {
        // Without a target rate there is nothing the encoder inputs could take.
        if (m_sampleRate <= 0)
            return AVERROR(EINVAL);
        vl_ff_set_sample_fmt(context, codec, AV_SAMPLE_FMT_FLTP);
        if (requestLayout && context->priv_data) {
            // A stereo target is decoded at 5.1 so that the converter, not the
            // decoder, makes the downmix, with Dolby Pro Logic II encoding.
            AVChannelLayout requested{};
            av_channel_layout_from_mask(&requested, m_channelLayout == AV_CH_LAYOUT_STEREO ? AV_CH_LAYOUT_5POINT1
                                                                                          : m_channelLayout);
            // The option keeps its own copy of the layout, so the local one is released straight
            // after.
            av_opt_set_chlayout(context->priv_data, "downmix", &requested, 0);
            av_channel_layout_uninit(&requested);
        }
        return 0;
    };
    m_decoder.open(source, InitOperation, &m_decoderError, prepare);
}

// The decoder opens on the first real sample, and only one reopening is tried: after a failure
// later samples are dropped without another attempt. An end mark never opens it, as there would be
// nothing to flush.
void VLTrackReaderAudioOutput::processSample(const VLSampleBufferRef &sample)
{
    if (!m_decoder.isOpen() && sample && m_decodable && !m_reopenTried) {
        m_reopenTried = true;
        openDecoder(track().get());
    }
    if (!m_decoder.isOpen()) {
        if (!sample)
            VLTrackReaderOutput::processSample(nullptr);
        return;
    }
    const auto handler = [this](AVFrame *frame) { handleFrame(frame); };
    if (!sample) {
        // The order matters: the flush can still deliver frames, which go through the converter,
        // so draining the converter earlier would leave their tail behind.
        m_decoder.flush(handler);
        drainConverter();
        VLTrackReaderOutput::processSample(nullptr);
        return;
    }
    const VLTime pts = sample->presentationTimeStamp();
    // Frames carry bare tick counts, so the scale is kept here for emitFrame to turn them back
    // into times. A sample without a usable time leaves the previous scale in place.
    if (pts.isValid() && pts.timescale > 0)
        m_packetTimeScale = pts.timescale;
    m_decoder.decode(sample, true, handler);
}

void VLTrackReaderAudioOutput::handleFrame(AVFrame *frame)
{
    // A decoder may know only the number of channels. The default layout for that count (stereo
    // for 2) gives the converter named channels to mix from.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && frame->ch_layout.nb_channels > 0) {
        const int count = frame->ch_layout.nb_channels;
        av_channel_layout_uninit(&frame->ch_layout);
        av_channel_layout_default(&frame->ch_layout, count);
    }
    if (!converterMatches(frame))
        rebuildConverter(frame);
    emitFrame(frame);
}

bool VLTrackReaderAudioOutput::converterMatches(const AVFrame *frame) const
{
    // The comparison gives 0 only for equal layouts; a difference or an error both count as a
    // mismatch.
    return av_channel_layout_compare(&frame->ch_layout, &m_lastChannelLayout) == 0
        && frame->sample_rate == m_lastSampleRate && frame->format == m_lastSampleFormat;
}

void VLTrackReaderAudioOutput::rebuildConverter(const AVFrame *frame)
{
    // Freeing also sets the pointer to null, so the allocation below starts from a fresh context
    // instead of altering the old one.
    swr_free(&m_swr);
    AVChannelLayout inputLayout{};
    int result = av_channel_layout_copy(&inputLayout, &frame->ch_layout);
    if (result >= 0)
        result = swr_alloc_set_opts2(&m_swr, &m_targetLayout, AV_SAMPLE_FMT_FLTP, m_sampleRate, &inputLayout,
                                     AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inputLayout);
    // Has to be set before swr_init, which works out the mixing matrix from the options.
    if (result >= 0 && m_targetLayout.nb_channels == 2)
        av_opt_set_int(m_swr, "matrix_encoding", AV_MATRIX_ENCODING_DPLII, 0);
    if (result >= 0)
        result = swr_init(m_swr);
    if (result < 0) {
        VLMEDIA_LOG_WARN("Cannot create sample rate converter for conversion of %d Hz %s %d channels to %d Hz %s %d channels!",
                  frame->sample_rate, sampleFormatName(frame->format), frame->ch_layout.nb_channels, m_sampleRate,
                  sampleFormatName(AV_SAMPLE_FMT_FLTP), m_targetLayout.nb_channels);
        // The last format stays, so the next frame tries again.
        swr_free(&m_swr);
        return;
    }
    VLMEDIA_LOG_INFO("Created sample rate converter for conversion of %d Hz %s %d channels to %d Hz %s %d channels!",
              frame->sample_rate, sampleFormatName(frame->format), frame->ch_layout.nb_channels, m_sampleRate,
              sampleFormatName(AV_SAMPLE_FMT_FLTP), m_targetLayout.nb_channels);
    // The input format is remembered only once the converter works; from here on, frames of the
    // same format reuse it.
    av_channel_layout_uninit(&m_lastChannelLayout);
    av_channel_layout_copy(&m_lastChannelLayout, &frame->ch_layout);
    m_lastSampleRate = frame->sample_rate;
    m_lastSampleFormat = frame->format;
}

void VLTrackReaderAudioOutput::emitFrame(AVFrame *frame)
{
    VLSampleTimingInfo timing;
    // Counted at the input rate, before conversion: 1024 samples at 44100 Hz last 1024/44100 s,
    // however many samples come out at the target rate.
    timing.duration = frame->sample_rate > 0 ? VLTime::make(frame->nb_samples, frame->sample_rate) : VLTime::invalid();
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE && m_packetTimeScale > 0) {
        // With packets in 1/1000 s and a natural scale of 48000, a timestamp of 500 becomes
        // 24000/48000.
        timing.presentationTimeStamp = VLTime::make(frame->best_effort_timestamp, m_packetTimeScale);
        if (m_naturalTimeScale > 0)
            timing.presentationTimeStamp = timing.presentationTimeStamp.convertScale(m_naturalTimeScale);
    }
    // Continuing that example, 1024 samples at 48000 Hz put the next time at 25024/48000. A frame
    // without a time leaves the earlier value standing.
    if (timing.presentationTimeStamp.isValid() && timing.duration.isValid()) {
        m_nextPresentationTime = timing.presentationTimeStamp + timing.duration;
        if (m_naturalTimeScale > 0)
            m_nextPresentationTime = m_nextPresentationTime.convertScale(m_naturalTimeScale);
    }

    if (!m_swr) {
        // Without a converter only frames already in the target format may
        // pass: anything else would reach the encoder as noise.
        const bool targetFormat = av_channel_layout_compare(&frame->ch_layout, &m_targetLayout) == 0
                               && frame->sample_rate == m_sampleRate && frame->format == AV_SAMPLE_FMT_FLTP;
        if (!targetFormat) {
            VLMEDIA_LOG_WARN("swr_convert() failed!");
            return;
        }
        emitPlanes(frame->extended_data, frame->nb_samples, timing);
        return;
    }

    // Upsampling gives more samples than went in; the converter says how many
    // it can give now, so nothing stays behind in it between frames.
    const int capacity = swr_get_out_samples(m_swr, frame->nb_samples);
    uint8_t **planes = nullptr;
    // At least one sample is allocated because FFmpeg refuses a count of zero, which the converter
    // may well report while it is still filling.
    if (capacity < 0
        || av_samples_alloc_array_and_samples(&planes, nullptr, m_targetLayout.nb_channels, std::max(capacity, 1),
                                              AV_SAMPLE_FMT_FLTP, 0) < 0) {
        VLMEDIA_LOG_WARN("swr_convert() failed!");
        return;
    }
    const int converted = swr_convert(m_swr, planes, capacity, const_cast<const uint8_t **>(frame->extended_data),
                                      frame->nb_samples);
    if (converted < 0)
        VLMEDIA_LOG_WARN("swr_convert() failed!");
    else
        emitPlanes(planes, converted, timing);
    // All planes share one allocation that starts at planes[0]; the array of pointers is a second
    // one and has to go last.
    av_freep(&planes[0]);
    av_freep(&planes);
}

// Fetches the samples that resampling has held back. They follow the last timed frame, so they
// start at m_nextPresentationTime, and their duration is counted at the target rate since they are
// already converted.
void VLTrackReaderAudioOutput::drainConverter()
{
    if (!m_swr)
        return;
    const int capacity = swr_get_out_samples(m_swr, 0);
    if (capacity <= 0)
        return;
    uint8_t **planes = nullptr;
    if (av_samples_alloc_array_and_samples(&planes, nullptr, m_targetLayout.nb_channels, capacity, AV_SAMPLE_FMT_FLTP,
                                           0) < 0)
        return;
    // A null input tells the converter that no more is coming, so it gives up its delayed samples.
    const int converted = swr_convert(m_swr, planes, capacity, nullptr, 0);
    if (converted > 0 && m_sampleRate > 0) {
        VLSampleTimingInfo timing;
        timing.duration = VLTime::make(converted, m_sampleRate);
        timing.presentationTimeStamp = m_nextPresentationTime;
        emitPlanes(planes, converted, timing);
    }
    av_freep(&planes[0]);
    av_freep(&planes);
}

// Packs the planes one after another: 1024 stereo frames make 4096 bytes a plane, with the second
// channel at byte 4096 of 8192. The data is copied, so callers may free their planes or reuse the
// frame on return.
void VLTrackReaderAudioOutput::emitPlanes(const uint8_t *const *planes, int frames, const VLSampleTimingInfo &timing)
{
    const int channels = m_targetLayout.nb_channels;
    const qsizetype planeSize = qsizetype(frames) * qsizetype(sizeof(float));
    QByteArray data(planeSize * channels, Qt::Uninitialized);
    for (int channel = 0; channel < channels && planeSize > 0; ++channel)
        std::memcpy(data.data() + channel * planeSize, planes[channel], size_t(planeSize));
    VLTrackReaderOutput::processSample(
        VLSampleBuffer::create(std::move(data), {timing.duration, timing.presentationTimeStamp, VLTime::invalid()}, nullptr));
}

VLSampleBufferRef VLTrackReaderAudioOutput::silentSample()
{
    // Without a rate no duration can be given.
    if (m_sampleRate <= 0)
        return nullptr;
    // Silence in 32-bit float is all zero bytes.
    const qsizetype size = qsizetype(SilentSampleFrames) * qsizetype(sizeof(float)) * m_targetLayout.nb_channels;
    // Both times stay invalid, as only the caller knows which gap the silence fills. For a stereo
    // target the buffer is 1024 × 4 × 2 = 8192 bytes.
    return VLSampleBuffer::create(QByteArray(size, '\0'),
                                  {VLTime::make(SilentSampleFrames, m_sampleRate), VLTime::invalid(), VLTime::invalid()},
                                  nullptr);
}
