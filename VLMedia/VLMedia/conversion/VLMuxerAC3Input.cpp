#include "VLMuxerAC3Input.h"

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

const char *const EncodeOperation = "VLMuxerAC3Input::encode";

// ATSC A/52 tables, by fscod and by frmsizecod / 2.
constexpr int32_t SampleRates[] = {48000, 44100, 32000};
constexpr uint32_t BitRates[] = {32000,  40000,  48000,  56000,  64000,  80000,  96000,  112000, 128000, 160000,
                                 192000, 224000, 256000, 320000, 384000, 448000, 512000, 576000, 640000};

} // namespace

VLMuxerAC3Input::VLMuxerAC3Input(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination)
    : VLMuxerInput(std::move(source), std::move(destination), MediaType::Audio)
    , m_pts(VLTime::zero())
{
    if (const auto *audio = qobject_cast<const VLAudioTrack *>(this->destination().get())) {
        m_bitRate = audio->bitrate();
        m_sampleRate = audio->sample_rate();
    }
    if (m_sampleRate > 0)
        m_pts = VLTime::make(0, int32_t(m_sampleRate));
}

VLMuxerAC3Input::~VLMuxerAC3Input() = default;

std::optional<VLMuxerAC3Input::SampleRateCode> VLMuxerAC3Input::sampleRateCode(int32_t sampleRate)
{
    for (uint8_t shift = 0; shift < 3; ++shift) {
        for (uint8_t fscod = 0; fscod < 3; ++fscod) {
            if ((SampleRates[fscod] >> shift) == sampleRate)
                return SampleRateCode{fscod, shift};
        }
    }
    return std::nullopt;
}

std::optional<uint8_t> VLMuxerAC3Input::bitRateCode(uint32_t bitRate, uint8_t shift)
{
    for (uint8_t code = 0; code < std::size(BitRates); ++code) {
        if ((BitRates[code] >> shift) == bitRate)
            return code;
    }
    return std::nullopt;
}

bool VLMuxerAC3Input::initWritingToFileHandle(vl::mp4::File *file, VLError *error)
{
    auto *audio = qobject_cast<VLAudioTrack *>(destination().get());
    if (!m_encoder.open("ac3", vlFourCC("ac-3"), AV_CH_LAYOUT_5POINT1, int32_t(m_sampleRate), m_bitRate, error))
        return false;

    const std::optional<SampleRateCode> rateCode = sampleRateCode(m_encoder.context()->sample_rate);
    if (!rateCode)
        VLLogWarn("Unknown AC3 samplerate");
    const SampleRateCode rate = rateCode.value_or(SampleRateCode{});
    const std::optional<uint8_t> bitRate = bitRateCode(m_bitRate, rate.shift);
    if (!bitRate)
        VLLogWarn("Unknown AC3 bitrate");

    uint32_t trackID = 0;
    if (file && audio)
        trackID = file->addAC3AudioTrack(m_sampleRate, rate.fscod, uint8_t(8 + rate.shift), 0, 7, 1, bitRate.value_or(0));
    if (audio)
        audio->setTrackID(int32_t(trackID));
    setDestinationTrackID(trackID);
    if (!trackID) {
        vlSetError(error, VLMedia::errorWithCode(VLMediaErrorInvalidPersistentTrackID,
                                                 {{QString::fromLatin1(VLPersistentTrackIDKey), 0}}));
        return false;
    }
    tuneTrackDurationPerChunk();
    return audio->writeToFile(file, error);
}

void VLMuxerAC3Input::processSample(const VLSampleBufferRef &sample)
{
    if (!m_encoder.isOpen())
        return;
    if (!sample) {
        if (m_encoder.bufferedFrames() > 0)
            encode();
        m_encoder.flush([this](const AVPacket *packet) { handOn(packet); }, EncodeOperation);
        VLMuxerInput::processSample(nullptr);
        return;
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

void VLMuxerAC3Input::encode()
{
    m_encoder.encodeFrame([this](const AVPacket *packet) { handOn(packet); }, EncodeOperation);
}

void VLMuxerAC3Input::handOn(const AVPacket *packet)
{
    const VLTime duration = packet->duration != 0 ? VLTime::make(m_encoder.frameSize(), int32_t(m_sampleRate))
                                                  : VLTime::invalid();
    VLSampleBufferRef sample = VLSampleBuffer::create(QByteArray(reinterpret_cast<const char *>(packet->data), packet->size),
                                                      {duration, m_pts, VLTime::invalid()}, nullptr);
    if (duration.isValid())
        m_pts = m_pts + duration;
    VLMuxerInput::processSample(sample);
}
