#include "VLMuxerAACInput.h"

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/platform/VLFormatDescription.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

const char *const EncodeOperation = "VLMuxerAACInput::encode";

// The steps of FFmpeg's AAC-LC bit rates the input offers, in bit/s.
constexpr uint32_t BitRateSteps[] = {32000,  40000,  48000,  56000,  64000,  80000,  96000,  112000,
                                     128000, 160000, 192000, 224000, 256000, 288000, 320000};

} // namespace

VLMuxerAACInput::VLMuxerAACInput(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination)
    : VLMuxerInput(std::move(source), std::move(destination), MediaType::Audio)
{
    if (const auto *audio = qobject_cast<const VLAudioTrack *>(this->destination().get())) {
        m_bitRate = audio->bitrate();
        m_sampleRate = audio->sample_rate();
    }
}

VLMuxerAACInput::~VLMuxerAACInput() = default;

std::vector<VLMuxerAACInput::BitRateRange> VLMuxerAACInput::applicableBitRates(uint32_t sampleRate)
{
    // Stereo AAC-LC needs fewer bits per second at low rates and gains
    // nothing above these ceilings; the floors keep it from collapsing.
    uint32_t lowest = 64000;
    uint32_t highest = 320000;
    if (sampleRate <= 24000) {
        lowest = 32000;
        highest = 160000;
    } else if (sampleRate <= 32000) {
        lowest = 48000;
        highest = 256000;
    }
    std::vector<BitRateRange> ranges;
    for (uint32_t step : BitRateSteps) {
        if (step >= lowest && step <= highest)
            ranges.push_back({double(step), double(step)});
    }
    return ranges;
}

uint32_t VLMuxerAACInput::sanitizedBitRate(uint32_t requested, const std::vector<BitRateRange> &ranges)
{
    if (ranges.empty())
        return requested;
    uint32_t result = requested;
    if (ranges.front().minimum > double(result))
        result = uint32_t(ranges.front().minimum);
    if (double(result) > ranges.back().minimum)
        result = uint32_t(ranges.back().minimum);
    return result;
}

uint8_t VLMuxerAACInput::audioProfileLevel(uint32_t channels, uint32_t sampleRate)
{
    if (channels <= 2)
        return sampleRate <= 24000 ? 0x28 : 0x29;
    return sampleRate <= 48000 ? 0x2A : 0x2B;
}

bool VLMuxerAACInput::initWritingToFileHandle(vl::mp4::File *file, VLError *error)
{
    auto *audio = qobject_cast<VLAudioTrack *>(destination().get());
    const uint32_t bitRate = sanitizedBitRate(m_bitRate, applicableBitRates(m_sampleRate));
    if (bitRate != m_bitRate)
        VLLogInfo("Sanitizing AAC audio bitrate %d to %d", int(m_bitRate), int(bitRate));
    if (!m_encoder.open("aac", vlFourCC("aac "), AV_CH_LAYOUT_STEREO, int32_t(m_sampleRate), bitRate, error))
        return false;
    m_encodedBitRate = bitRate;

    uint32_t trackID = 0;
    if (file && audio)
        trackID = file->addAudioTrack(m_sampleRate, FramesPerPacket, vl::mp4::mpeg4AudioType);
    if (audio)
        audio->setTrackID(int32_t(trackID));
    setDestinationTrackID(trackID);
    if (!trackID) {
        vlSetError(error, VLMedia::errorWithCode(VLMediaErrorInvalidPersistentTrackID,
                                                 {{QString::fromLatin1(VLPersistentTrackIDKey), 0}}));
        return false;
    }
    tuneTrackDurationPerChunk();
    const AVCodecContext *context = m_encoder.context();
    file->setAudioProfileLevel(audioProfileLevel(uint32_t(context->ch_layout.nb_channels), uint32_t(context->sample_rate)));
    // FFmpeg's extradata is the AudioSpecificConfig itself.
    if (context->extradata && context->extradata_size > 0)
        file->setTrackESConfiguration(trackID, QByteArray(reinterpret_cast<const char *>(context->extradata),
                                                          context->extradata_size));
    return audio->writeToFile(file, error);
}

void VLMuxerAACInput::processSample(const VLSampleBufferRef &sample)
{
    if (!m_encoder.isOpen())
        return;
    if (!sample) {
        while (m_encoder.bufferedFrames() > 0) {
            const int64_t before = m_encoder.bufferedFrames();
            encode();
            if (m_encoder.bufferedFrames() >= before)
                break;
        }
        m_encoder.flush([this](const AVPacket *packet) { handOn(packet); }, EncodeOperation);
        VLMuxerInput::processSample(nullptr);
        return;
    }
    if (!m_pts.isValid() && sample->presentationTimeStamp().isNumeric()) {
        m_pts = sample->presentationTimeStamp().convertScale(int32_t(m_sampleRate));
        // The encoder's priming samples come first; the edit skips them.
        const int64_t priming = m_encoder.context()->initial_padding;
        setOffset(m_pts - VLTime::make(priming, int32_t(m_sampleRate)));
    }
    if (!m_encoder.addSamples(sample->data(), EncodeOperation))
        return;
    while (m_encoder.bufferedFrames() >= m_encoder.frameSize()) {
        const int64_t before = m_encoder.bufferedFrames();
        encode();
        // A frame that could not be taken would loop here for ever.
        if (m_encoder.bufferedFrames() >= before)
            break;
    }
}

void VLMuxerAACInput::encode()
{
    m_encoder.encodeFrame([this](const AVPacket *packet) { handOn(packet); }, EncodeOperation);
}

void VLMuxerAACInput::handOn(const AVPacket *packet)
{
    if (packet->size <= 0) {
        VLLogWarn("CoreAudio: 0 packets returned!");
        return;
    }
    if (!m_pts.isValid())
        m_pts = VLTime::make(0, int32_t(m_sampleRate));
    const VLTime duration = VLTime::make(FramesPerPacket, int32_t(m_sampleRate));
    VLSampleBufferRef sample = VLSampleBuffer::create(QByteArray(reinterpret_cast<const char *>(packet->data), packet->size),
                                                      {duration, m_pts, VLTime::invalid()}, nullptr);
    m_pts = m_pts + duration;
    VLMuxerInput::processSample(sample);
}
