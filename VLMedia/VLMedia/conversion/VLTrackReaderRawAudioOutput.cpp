#include "VLTrackReaderRawAudioOutput.h"

#include "VLDecoderOpener.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLTrack.h>

#include <QByteArray>

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/samplefmt.h>
}


namespace {
const char *const RawAudioProcessOperation = "VLTrackReaderRawAudioOutput::processSample";
const char *const SilenceOperation = "VLTrackReaderRawAudioOutput::silentSample";
// Regular packets in a row after which an AAC stream is timed by its packets.
constexpr int RegularPacketsBeforeTimingByPackets = 32;

// AAC is soon timed by its packets alone, so its output processes inline.
bool rawAudioMayTimeByPackets(const VLTrackReaderOutput::Source &source)
{
    return source.track && source.track->codec_id() == AV_CODEC_ID_AAC;
}

// What an opened decoder says of its stream's format.
struct OpenedFormat {
    int32_t sampleRate = 0;
    AVChannelLayout channelLayout{};
    int32_t sampleFormat = -1;
    int64_t bitRate = 0;
    int32_t profile = FF_PROFILE_UNKNOWN;
};

// Everything of the codec parameters that opening a decoder reads; empty when
// the parameters cannot be told by their bytes (a custom channel order).
QByteArray openingKey(const AVCodecParameters *parameters)
{
    if (!parameters || parameters->ch_layout.order == AV_CHANNEL_ORDER_CUSTOM)
        return {};
    QByteArray key;
    const auto add = [&key](const auto &value) { key.append(reinterpret_cast<const char *>(&value), sizeof value); };
    add(parameters->codec_type);
    add(parameters->codec_id);
    add(parameters->codec_tag);
    add(parameters->format);
    add(parameters->bit_rate);
    add(parameters->bits_per_coded_sample);
    add(parameters->bits_per_raw_sample);
    add(parameters->profile);
    add(parameters->level);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    add(parameters->channel_layout);
    add(parameters->channels);
#pragma GCC diagnostic pop
    add(parameters->sample_rate);
    add(parameters->block_align);
    add(parameters->frame_size);
    add(parameters->initial_padding);
    add(parameters->trailing_padding);
    add(parameters->seek_preroll);
    add(parameters->ch_layout.order);
    add(parameters->ch_layout.nb_channels);
    add(parameters->ch_layout.u.mask);
    add(parameters->extradata_size);
    if (parameters->extradata && parameters->extradata_size > 0)
        key.append(reinterpret_cast<const char *>(parameters->extradata), parameters->extradata_size);
    return key;
}

// The formats decoders opened with the same parameters said, the latest few:
// every listed video plans its copied audio, and opening FFmpeg's AAC decoder
// for it (tables of half a megabyte, cleared) cost as much as a third of
// opening the movie. A folder's videos mostly share their audio's parameters.
class OpenedFormats {
public:
    static OpenedFormats &shared()
    {
        static OpenedFormats formats;
        return formats;
    }

    bool find(const QByteArray &key, OpenedFormat *format)
    {
        std::lock_guard lock(m_mutex);
        const auto found = std::find_if(m_formats.begin(), m_formats.end(), [&](const auto &entry) { return entry.first == key; });
        if (found == m_formats.end())
            return false;
        *format = found->second;
        return true;
    }

    void add(const QByteArray &key, const OpenedFormat &format)
    {
        std::lock_guard lock(m_mutex);
        if (m_formats.size() >= Capacity)
            m_formats.pop_front();
        m_formats.emplace_back(key, format);
    }

private:
    static constexpr size_t Capacity = 32;
    std::mutex m_mutex;
    // Channel layouts of native or unspecified order only: copies need no
    // freeing.
    std::deque<std::pair<QByteArray, OpenedFormat>> m_formats;
};
} // namespace

VLTrackReaderRawAudioOutput::VLTrackReaderRawAudioOutput(Source source, const std::shared_ptr<VLTrack> &destination)
    : VLTrackReaderOutput(source, rawAudioMayTimeByPackets(source) ? ReadyPermits + ProcessPermits : ReadyPermits)
    , m_decoder(RawAudioProcessOperation)
    , m_streamProfile(FF_PROFILE_UNKNOWN)
    , m_mayTimeByPackets(rawAudioMayTimeByPackets(source))
{
    const VLTrack *track = source.track.get();
    const AVCodecParameters *parameters = track ? track->codecParameters() : nullptr;
    // Opening a decoder is a function of the parameters alone: one that
    // opened with the same ones says what this one would. A decoder that
    // did not open is tried again, and says why.
    // The decoder is the one of the track's codec, which its parameters may
    // not name: the key holds both.
    QByteArray key = openingKey(parameters);
    if (!key.isEmpty())
        key.prepend(QByteArray::number(track->codec_id()) + ':');
    OpenedFormat format;
    if (key.isEmpty() || !OpenedFormats::shared().find(key, &format)) {
        if (!m_decoder.open(track, "VLTrackReaderRawAudioOutput::initWithSource", &m_decoderError))
            return;
        const AVCodecContext *context = m_decoder.context();
        format.sampleRate = context->sample_rate;
        format.channelLayout = context->ch_layout.order == AV_CHANNEL_ORDER_CUSTOM ? AVChannelLayout{} : context->ch_layout;
        format.sampleFormat = context->sample_fmt;
        format.bitRate = context->bit_rate;
        format.profile = context->profile;
        if (!key.isEmpty() && context->ch_layout.order != AV_CHANNEL_ORDER_CUSTOM)
            OpenedFormats::shared().add(key, format);
        av_channel_layout_copy(&m_currentChannelLayout, &context->ch_layout);
        // An open audio decoder (FFmpeg's AAC one) takes over half a megabyte.
        m_decoder.close();
    } else {
        av_channel_layout_copy(&m_currentChannelLayout, &format.channelLayout);
    }
    m_naturalTimeScale = destination ? destination->naturalTimeScale() : 0;
    // The container's declaration knows about implicitly signalled SBR,
    // which the decoder only finds while decoding.
    m_streamProfile = parameters && parameters->profile != FF_PROFILE_UNKNOWN ? parameters->profile : format.profile;
    m_currentSampleRate = format.sampleRate;
    m_currentSampleFormat = format.sampleFormat;
    m_currentBitRate = format.bitRate;
    m_decodable = true;
}

VLTrackReaderRawAudioOutput::~VLTrackReaderRawAudioOutput()
{
    av_channel_layout_uninit(&m_currentChannelLayout);
}

int32_t VLTrackReaderRawAudioOutput::currentSampleRate() const
{
    std::lock_guard<std::mutex> lock(m_formatMutex);
    return m_currentSampleRate;
}

int64_t VLTrackReaderRawAudioOutput::currentBitRate() const
{
    std::lock_guard<std::mutex> lock(m_formatMutex);
    return m_currentBitRate;
}

bool VLTrackReaderRawAudioOutput::openDecoderForProcessing()
{
    if (m_decoder.isOpen())
        return true;
    if (!m_decodable || m_reopenTried)
        return false;
    m_reopenTried = true;
    return m_decoder.open(track().get(), RawAudioProcessOperation, &m_decoderError);
}

void VLTrackReaderRawAudioOutput::processSample(const VLSampleBufferRef &sample)
{
    if (!openDecoderForProcessing()) {
        if (!sample)
            VLTrackReaderOutput::processSample(nullptr);
        return;
    }
    if (!sample) {
        // After the flush there is no compressed sample left to carry the
        // timing of a late frame; such frames only update the format.
        m_decoder.flush([this](AVFrame *frame) { updateFormat(frame); });
        VLTrackReaderOutput::processSample(nullptr);
        return;
    }
    const VLTime pts = sample->presentationTimeStamp();
    if (m_timedByPackets && pts.isValid() && pts.timescale > 0) {
        emitWithTiming(sample, m_frameSamples, m_frameRate, pts.value);
        return;
    }
    if (!m_mayTimeByPackets || m_timedByPackets) {
        m_decoder.decode(sample, false, [this, &sample](AVFrame *frame) { emitFrame(frame, sample); });
        return;
    }

    // Regular: one frame, at the packet's time, of the length and in the
    // format of the frames before it.
    int frames = 0;
    bool regular = pts.isValid() && pts.timescale > 0;
    int64_t frameSamples = 0;
    int32_t rate = 0;
    m_decoder.decode(sample, false, [&](AVFrame *frame) {
        AVChannelLayout layoutBefore{};
        int64_t bitRateBefore = 0;
        int32_t formatBefore = 0;
        {
            std::lock_guard<std::mutex> lock(m_formatMutex);
            av_channel_layout_copy(&layoutBefore, &m_currentChannelLayout);
            bitRateBefore = m_currentBitRate;
            formatBefore = m_currentSampleFormat;
        }
        emitFrame(frame, sample);
        ++frames;
        frameSamples = frame->nb_samples;
        rate = currentSampleRate();
        regular = regular && frame->best_effort_timestamp == pts.value && frameSamples > 0 && rate > 0;
        if (m_regularPackets > 0) {
            std::lock_guard<std::mutex> lock(m_formatMutex);
            regular = regular && m_currentBitRate == bitRateBefore && m_currentSampleFormat == formatBefore
                      && av_channel_layout_compare(&m_currentChannelLayout, &layoutBefore) == 0;
        }
        av_channel_layout_uninit(&layoutBefore);
    });
    learnTiming(regular && frames == 1, frameSamples, rate);
}

void VLTrackReaderRawAudioOutput::learnTiming(bool regular, int64_t frameSamples, int32_t rate)
{
    if (!regular || (m_regularPackets > 0 && (frameSamples != m_frameSamples || rate != m_frameRate))) {
        m_regularPackets = 0;
        return;
    }
    m_frameSamples = frameSamples;
    m_frameRate = rate;
    if (++m_regularPackets >= RegularPacketsBeforeTimingByPackets)
        m_timedByPackets = true;
}

void VLTrackReaderRawAudioOutput::updateFormat(const AVFrame *frame)
{
    std::lock_guard<std::mutex> lock(m_formatMutex);
    m_currentBitRate = m_decoder.context()->bit_rate;
    av_channel_layout_uninit(&m_currentChannelLayout);
    av_channel_layout_copy(&m_currentChannelLayout,
                           frame->ch_layout.nb_channels > 0 ? &frame->ch_layout : &m_decoder.context()->ch_layout);
    // Sample format 0 (unsigned 8-bit) counts as unset, as the frame's rate 0 does.
    m_currentSampleFormat = frame->format > 0 ? frame->format : m_decoder.context()->sample_fmt;
    m_currentSampleRate = frame->sample_rate > 0 ? frame->sample_rate : m_decoder.context()->sample_rate;
}

void VLTrackReaderRawAudioOutput::emitFrame(const AVFrame *frame, const VLSampleBufferRef &sample)
{
    updateFormat(frame);
    emitWithTiming(sample, frame->nb_samples, currentSampleRate(), frame->best_effort_timestamp);
}

void VLTrackReaderRawAudioOutput::emitWithTiming(const VLSampleBufferRef &sample, int64_t frameSamples, int32_t rate,
                                       int64_t presentationValue)
{
    const VLTime duration = rate > 0 ? VLTime::make(frameSamples, rate) : VLTime::invalid();
    // The decoder's times are in the units of the packets it was given.
    const int32_t packetScale = sample->presentationTimeStamp().timescale;
    VLTime presentation;
    if (presentationValue != AV_NOPTS_VALUE && packetScale > 0)
        presentation = VLTime::make(presentationValue, packetScale).convertScale(m_naturalTimeScale);
    VLTrackReaderOutput::processSample(sample->copyWithNewTiming({duration, presentation, VLTime::invalid()}));
}

VLSampleBufferRef VLTrackReaderRawAudioOutput::silentSample()
{
    const VLTrack *source = track().get();
    const AVCodec *encoder = source ? avcodec_find_encoder(AVCodecID(source->codec_id())) : nullptr;
    if (!encoder)
        return nullptr;
    AVCodecContext *context = avcodec_alloc_context3(encoder);
    if (!context)
        return nullptr;

    // The decoder context is in use on the process queue; the parameters it
    // was opened with are the track's own, which are read here instead.
    if (m_decodable && source->codecParameters()) {
        const int result = avcodec_parameters_to_context(context, source->codecParameters());
        if (result < 0)
            VLMEDIA_LOG_WARN("%s Failed to copy codec parameters: %s", SilenceOperation, VLDecoderOpener::errorText(result));
        // Encoders write their own configuration; FFmpeg's AAC encoder would
        // replace the copied one without freeing it.
        av_freep(&context->extradata);
        context->extradata_size = 0;
    }
    // The encoder chooses the profile it makes; a copied one is not checked
    // by FFmpeg's AAC encoder, which would label LC frames as HE-AAC.
    context->profile = FF_PROFILE_UNKNOWN;
    if (encoder->capabilities & AV_CODEC_CAP_EXPERIMENTAL)
        context->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    {
        std::lock_guard<std::mutex> lock(m_formatMutex);
        context->bit_rate = m_currentBitRate;
        context->sample_rate = m_currentSampleRate;
        av_channel_layout_uninit(&context->ch_layout);
        av_channel_layout_copy(&context->ch_layout, &m_currentChannelLayout);
        context->sample_fmt = AVSampleFormat(m_currentSampleFormat);
    }
    const int32_t streamProfile = m_streamProfile;

    int result = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(VLMedia::codecOpenLock());
        result = avcodec_open2(context, encoder, nullptr);
    }
    if (result < 0) {
        VLMEDIA_LOG_WARN("%s Error opening audio decoder video: %s", SilenceOperation, VLDecoderOpener::errorText(result));
        avcodec_free_context(&context);
        return nullptr;
    }
    // Frames of another profile (AAC-LC in an HE-AAC stream) would not play
    // in this track; the synchroniser then repeats samples instead.
    if (streamProfile != FF_PROFILE_UNKNOWN && context->profile != streamProfile) {
        VLMEDIA_LOG_INFO("%s encoder profile %d differs from the stream's %d", SilenceOperation, context->profile, streamProfile);
        avcodec_free_context(&context);
        return nullptr;
    }

    AVFrame *frame = av_frame_alloc();
    VLSampleBufferRef silence;
    if (frame) {
        frame->nb_samples = context->frame_size > 0 ? context->frame_size : 1024;
        frame->format = context->sample_fmt;
        frame->sample_rate = context->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
        result = av_frame_get_buffer(frame, 0);
        if (result < 0) {
            VLMedia::errorWithDomain(QString::fromLatin1(VLOSStatusErrorDomain), result);
        } else {
            av_samples_set_silence(frame->extended_data, 0, frame->nb_samples, frame->ch_layout.nb_channels,
                                   AVSampleFormat(frame->format));
            AVPacket *packet = av_packet_alloc();
            for (int attempt = 0; packet && attempt < 10 && !silence; ++attempt) {
                result = avcodec_send_frame(context, frame);
                if (result < 0 && result != AVERROR(EAGAIN))
                    VLMEDIA_LOG_WARN("%s Error encoding audio: %s", SilenceOperation, VLDecoderOpener::errorText(result));
                result = avcodec_receive_packet(context, packet);
                if (result == 0) {
                    const VLTime duration = packet->duration != 0 && context->sample_rate > 0
                                                ? VLTime::make(frame->nb_samples, context->sample_rate)
                                                : VLTime::invalid();
                    silence = VLSampleBuffer::create(
                        QByteArray(reinterpret_cast<const char *>(packet->data), packet->size),
                        {duration, VLTime::invalid(), VLTime::invalid()}, nullptr);
                    av_packet_unref(packet);
                } else if (result != AVERROR(EAGAIN)) {
                    VLMEDIA_LOG_WARN("%s Error encoding audio: %s", SilenceOperation, VLDecoderOpener::errorText(result));
                }
            }
            // Drain so the encoder is freed without frames in flight.
            if (packet && avcodec_send_frame(context, nullptr) >= 0) {
                while ((result = avcodec_receive_packet(context, packet)) == 0)
                    av_packet_unref(packet);
                if (result != AVERROR_EOF)
                    VLMEDIA_LOG_WARN("%s Error encoding audio: %s", SilenceOperation, VLDecoderOpener::errorText(result));
            }
            av_packet_free(&packet);
        }
    }
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return silence;
}
