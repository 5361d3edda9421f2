/*
 * Writes an audio track as stereo AAC into an MP4 file. initWritingToFileHandle() limits the bit
 * rate, opens the encoder and describes the new track from the opened context. While samples
 * arrive, sampleArrived() fixes the start time once, from the first numeric time, and
 * sampleForPacket() then times packets by counting them, not by looking at later input times. The
 * next presentation time links the two: as long as it is invalid, no start has been chosen.
 */
#include "VLMuxerAACInput.h"

#include "VLMuxerRawAACInput.h"

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/platform/VLFormatDescription.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

// The steps of FFmpeg's AAC-LC bit rates the input offers, in bit/s.
constexpr uint32_t BitRateSteps[] = {32000,  40000,  48000,  56000,  64000,  80000,  96000,  112000,
                                     128000, 160000, 192000, 224000, 256000, 288000, 320000};

} // namespace

VLMuxerAACInput::VLMuxerAACInput(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination)
    : VLMuxerAudioEncoderInput(std::move(source), std::move(destination), "VLMuxerAACInput::encode")
{
    // Packets are counted from the first input sample's time.
    setNextPresentationTime(VLTime::invalid());
}

VLMuxerAACInput::~VLMuxerAACInput() = default;

// Each range is a single step, with equal ends, in ascending order. At 24000 Hz the list runs from
// 32000 to 160000, at 32000 Hz from 48000 to 256000, and at 48000 Hz from 64000 to 320000.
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

// Limits the request to the first and last step without rounding between them. At 48000 Hz, 16000
// becomes 64000 and 500000 becomes 320000, but 100000 stays. It relies on the ranges being in
// ascending order.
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

bool VLMuxerAACInput::initWritingToFileHandle(vl::mp4::File *file, VLError *error)
{
    auto *audio = qobject_cast<VLAudioTrack *>(destination().get());
    const uint32_t bitRate = sanitizedBitRate(this->bitRate(), applicableBitRates(sampleRate()));
    if (bitRate != this->bitRate())
        VLMEDIA_LOG_INFO("Sanitizing AAC audio bitrate %d to %d", int(this->bitRate()), int(bitRate));
    // The encoder has to be open before the track is described, since the profile level and the
    // decoder configuration are read from its context.
    if (!openEncoder("aac", vlFourCC("aac "), AV_CH_LAYOUT_STEREO, bitRate, error))
        return false;
    m_encodedBitRate = bitRate;

    const uint32_t trackID =
        file && audio ? file->addAudioTrack(sampleRate(), FramesPerPacket, vl::mp4::mpeg4AudioType) : 0;
    // A zero ID stands for a missing file or audio track. Both are used without a check further
    // down, so adoptCreatedTrack() has to refuse zero.
    if (!adoptCreatedTrack(trackID, error))
        return false;
    const AVCodecContext *context = encoder().context();
    file->setAudioProfileLevel(
        VLMuxerRawAACInput::audioProfileLevel(context->ch_layout.nb_channels, uint32_t(context->sample_rate)));
    // FFmpeg's extradata is the AudioSpecificConfig itself.
    if (context->extradata && context->extradata_size > 0)
        file->setTrackESConfiguration(trackID, QByteArray(reinterpret_cast<const char *>(context->extradata),
                                                          context->extradata_size));
    return audio->writeToFile(file, error);
}

void VLMuxerAACInput::sampleArrived(const VLSampleBufferRef &sample)
{
    if (nextPresentationTime().isValid() || !sample->presentationTimeStamp().isNumeric())
        return;
    // The encoder's priming samples come first, before the first input
    // sample's time; the edit skips them.
    const int64_t priming = encoder().context()->initial_padding;
    // With a first sample at 1 s, a rate of 48000 and 1024 priming samples, the first packet
    // starts at 48000 - 1024 = 46976 ticks. A first sample at 0 gives a negative start.
    const VLTime first = sample->presentationTimeStamp().convertScale(int32_t(sampleRate()))
                         - VLTime::make(priming, int32_t(sampleRate()));
    setNextPresentationTime(first);
    setOffset(first);
}

VLSampleBufferRef VLMuxerAACInput::sampleForPacket(const AVPacket *packet)
{
    // An empty packet yields no sample and does not advance the time.
    if (packet->size <= 0) {
        VLMEDIA_LOG_WARN("CoreAudio: 0 packets returned!");
        return nullptr;
    }
    const int32_t rate = int32_t(sampleRate());
    // Counting starts from zero if no input sample had a numeric time. Once the next time is
    // stored, sampleArrived() no longer changes it.
    const VLTime pts = nextPresentationTime().isValid() ? nextPresentationTime() : VLTime::make(0, rate);
    const VLTime duration = VLTime::make(FramesPerPacket, rate);
    setNextPresentationTime(pts + duration);
    // QByteArray copies the bytes, which is needed because the encoder releases the packet after
    // the handler returns.
    return VLSampleBuffer::create(QByteArray(reinterpret_cast<const char *>(packet->data), packet->size),
                                  {duration, pts, VLTime::invalid()}, nullptr);
}
