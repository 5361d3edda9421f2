/*
 * Starts an AC-3 encode: the encoder is opened first, then the rate in its codec context and the
 * requested bit rate are turned into table codes, and the codes go into the new MP4 track. Both
 * lookups share one shift, so the bit rate is searched only at the shift the sample rate was found
 * with. Feeding samples and stamping packets is left to the base class.
 */
#include "VLMuxerAC3Input.h"

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/platform/VLFormatDescription.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

// ATSC A/52 tables, by fscod and by frmsizecod / 2.
constexpr int32_t SampleRates[] = {48000, 44100, 32000};
constexpr uint32_t BitRates[] = {32000,  40000,  48000,  56000,  64000,  80000,  96000,  112000, 128000, 160000,
                                 192000, 224000, 256000, 320000, 384000, 448000, 512000, 576000, 640000};

} // namespace

VLMuxerAC3Input::VLMuxerAC3Input(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination)
    : VLMuxerAudioEncoderInput(std::move(source), std::move(destination), "VLMuxerAC3Input::encode")
{
}

VLMuxerAC3Input::~VLMuxerAC3Input() = default;

std::optional<VLMuxerAC3Input::SampleRateCode> VLMuxerAC3Input::sampleRateCode(int32_t sampleRate)
{
    // The unshifted rates are tried first, so 44100 gives fscod 1 and shift 0; 24000 matches none
    // of them and is found as 48000 >> 1, fscod 0 and shift 1.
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
    // The index is the code: 448000 at shift 0 gives 15, and so does 224000 at shift 1.
    for (uint8_t code = 0; code < std::size(BitRates); ++code) {
        if ((BitRates[code] >> shift) == bitRate)
            return code;
    }
    return std::nullopt;
}

bool VLMuxerAC3Input::initWritingToFileHandle(vl::mp4::File *file, VLError *error)
{
    auto *audio = qobject_cast<VLAudioTrack *>(destination().get());
    if (!openEncoder("ac3", vlFourCC("ac-3"), AV_CH_LAYOUT_5POINT1, bitRate(), error))
        return false;

    const std::optional<SampleRateCode> rateCode = sampleRateCode(encoder().context()->sample_rate);
    if (!rateCode)
        VLMEDIA_LOG_WARN("Unknown AC3 samplerate");
    const SampleRateCode rate = rateCode.value_or(SampleRateCode{});
    const std::optional<uint8_t> bitRateIndex = bitRateCode(bitRate(), rate.shift);
    if (!bitRateIndex)
        VLMEDIA_LOG_WARN("Unknown AC3 bitrate");

    // A null file or a non-audio destination gives track ID 0, which adoptCreatedTrack turns into
    // an error, so audio is not null when writeToFile is called on it.
    const uint32_t trackID = file && audio ? file->addAC3AudioTrack(sampleRate(), rate.fscod, uint8_t(8 + rate.shift), 0,
                                                                    7, 1, bitRateIndex.value_or(0))
                                           : 0;
    if (!adoptCreatedTrack(trackID, error))
        return false;
    return audio->writeToFile(file, error);
}
