/*
 * Starts an E-AC-3 encode and describes its stream for the MP4 track. The encoder is opened first
 * because the sample rate and channel layout for the description are read back from its codec
 * context; dec3Payload packs them with the requested bit rate into bytes, and the track is created
 * from those. Samples and packets are handled by the base class.
 */
#include "VLMuxerEAC3Input.h"

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/platform/VLFormatDescription.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <bit>

namespace {

uint8_t fscodOfRate(int32_t sampleRate)
{
    // 48000 shares code 0 with every rate not named here.
    switch (sampleRate) {
    case 44100:
        return 1;
    case 32000:
        return 2;
    default:
        return 0;
    }
}

// The audio coding mode (A/52 acmod) of a layout without its LFE channel:
// the front channels 1/0, 2/0 or 3/0 and 0, 1 or 2 surround channels.
uint8_t acmodOfLayout(uint64_t channelLayout)
{
    // The LFE channel is dropped because it has a flag of its own. For 5.1(side) that leaves left,
    // right, centre and two surrounds, which gives 7; a mask without both left and right, such as
    // mono or 0, gives 1.
    const uint64_t fullRange = channelLayout & ~uint64_t(AV_CH_LOW_FREQUENCY);
    const bool centre = fullRange & AV_CH_FRONT_CENTER;
    const bool leftRight = (fullRange & AV_CH_LAYOUT_STEREO) == AV_CH_LAYOUT_STEREO;
    const int surround = std::popcount(fullRange & ~uint64_t(AV_CH_LAYOUT_SURROUND));
    if (!leftRight)
        return 1;
    if (surround == 0)
        return centre ? 3 : 2;
    if (surround == 1)
        return centre ? 5 : 4;
    // More than two surround channels end here too, with the same codes as two.
    return centre ? 7 : 6;
}

} // namespace

VLMuxerEAC3Input::VLMuxerEAC3Input(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination)
    : VLMuxerAudioEncoderInput(std::move(source), std::move(destination), "VLMuxerEAC3Input::encode")
{
    if (const auto *audio = qobject_cast<const VLAudioTrack *>(this->destination().get()))
        m_channelLayout = audio->channel_layout();
}

VLMuxerEAC3Input::~VLMuxerEAC3Input() = default;

QByteArray VLMuxerEAC3Input::dec3Payload(uint32_t bitRate, int32_t sampleRate, uint64_t channelLayout)
{
    // Starting from zeros lets the fields that stay 0 go unwritten. 200000 bit/s at 48000 Hz in
    // 5.1 gives 06 40 20 0F 00 00: 200 splits into 6 and 8, and 8 << 3 is 40 hex.
    QByteArray payload(6, '\0');
    auto *bytes = reinterpret_cast<uint8_t *>(payload.data());
    // The field holds kbit/s in 13 bits, so larger values are capped at 8191 instead of spilling
    // over.
    const uint32_t dataRate = std::min<uint32_t>(bitRate / 1000, 0x1FFF);
    const uint8_t acmod = acmodOfLayout(channelLayout);
    const uint8_t lfeon = (channelLayout & AV_CH_LOW_FREQUENCY) ? 1 : 0;
    // data_rate(13) num_ind_sub(3) = 0
    bytes[0] = uint8_t(dataRate >> 5);
    bytes[1] = uint8_t((dataRate & 0x1F) << 3);
    // fscod(2) bsid(5) = 16 reserved(1)
    bytes[2] = uint8_t((fscodOfRate(sampleRate) << 6) | (16 << 1));
    // asvc(1) bsmod(3) = 0 acmod(3) lfeon(1)
    bytes[3] = uint8_t((acmod << 1) | lfeon);
    // reserved(3) num_dep_sub(4) = 0 reserved(1), and a sixth zero byte
    return payload;
}

bool VLMuxerEAC3Input::initWritingToFileHandle(vl::mp4::File *file, VLError *error)
{
    auto *audio = qobject_cast<VLAudioTrack *>(destination().get());
    if (!openEncoder("eac3", vlFourCC("ec-3"), m_channelLayout, bitRate(), error))
        return false;

    // The box describes what the encoder makes, not what was asked of it.
    const AVCodecContext *context = encoder().context();
    // The mask member of FFmpeg's channel layout is meaningful here only in native order; for
    // other orders the requested layout is used.
    const uint64_t encodedLayout = context->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? context->ch_layout.u.mask
                                                                                      : m_channelLayout;
    const QByteArray dec3 = dec3Payload(bitRate(), context->sample_rate, encodedLayout);

    // Track ID 0 from a null file or audio makes adoptCreatedTrack fail, so audio is set when the
    // last line uses it.
    const uint32_t trackID = file && audio ? file->addEAC3AudioTrack(sampleRate(), dec3) : 0;
    if (!adoptCreatedTrack(trackID, error))
        return false;
    return audio->writeToFile(file, error);
}
