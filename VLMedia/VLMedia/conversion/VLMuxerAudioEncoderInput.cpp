/*
 * Carries PCM through the encoder and its packets on to the muxer base. processSample gives each
 * sample to the encoder, which returns packets through a callback to handOn; there sampleForPacket
 * wraps the bytes with a time and the base's processSample queues the result for writing. A
 * subclass has to call openEncoder first, and m_pts is the running clock that sampleForPacket
 * reads and advances.
 */
#include "VLMuxerAudioEncoderInput.h"

#include <VLMedia/VLAudioTrack.h>

extern "C" {
#include <libavcodec/packet.h>
}

VLMuxerAudioEncoderInput::VLMuxerAudioEncoderInput(std::shared_ptr<VLTrackReaderOutput> source,
                                                   std::shared_ptr<VLTrack> destination, const char *encodeOperation)
    : VLMuxerInput(std::move(source), std::move(destination), MediaType::Audio)
    , m_encodeOperation(encodeOperation)
    , m_pts(VLTime::zero())
{
    // The parameter has been moved from and hides the accessor, so the destination is read through
    // this->.
    if (const auto *audio = qobject_cast<const VLAudioTrack *>(this->destination().get())) {
        m_bitRate = audio->bitrate();
        m_sampleRate = audio->sample_rate();
    }
    if (m_sampleRate > 0)
        m_pts = VLTime::make(0, int32_t(m_sampleRate));
}

VLMuxerAudioEncoderInput::~VLMuxerAudioEncoderInput() = default;

bool VLMuxerAudioEncoderInput::openEncoder(const char *encoderName, uint32_t mediaSubType, uint64_t channelLayout,
                                           int64_t bitRate, VLError *error)
{
    VLError openError;
    if (m_encoder.open(encoderName, mediaSubType, channelLayout, int32_t(m_sampleRate), bitRate, &openError))
        return true;
    m_encoderError = openError;
    vlSetError(error, openError);
    return false;
}

void VLMuxerAudioEncoderInput::processSample(const VLSampleBufferRef &sample)
{
    if (!m_encoder.isOpen())
        return;
    const auto handler = [this](const AVPacket *packet) { handOn(packet); };
    // A null sample marks the end: the encoder gives up its last packets before the base sees the
    // end.
    if (!sample) {
        m_encoder.finish(handler, m_encodeOperation);
        VLMuxerInput::processSample(nullptr);
        return;
    }
    sampleArrived(sample);
    if (m_encoder.addSamples(sample->data(), m_encodeOperation))
        m_encoder.encodeWholeFrames(handler, m_encodeOperation);
}

void VLMuxerAudioEncoderInput::sampleArrived(const VLSampleBufferRef &) {}

VLSampleBufferRef VLMuxerAudioEncoderInput::sampleForPacket(const AVPacket *packet)
{
    const VLTime duration = packet->duration != 0 ? VLTime::make(m_encoder.frameSize(), int32_t(m_sampleRate))
                                                  : VLTime::invalid();
    // The bytes are copied into the QByteArray, so the sample does not depend on the packet
    // afterwards.
    VLSampleBufferRef sample = VLSampleBuffer::create(QByteArray(reinterpret_cast<const char *>(packet->data), packet->size),
                                                      {duration, m_pts, VLTime::invalid()}, nullptr);
    // The sample took the old m_pts, so the clock moves only now: packets of 1536 frames at 48000
    // Hz are stamped 0, 1536, 3072.
    if (duration.isValid())
        m_pts = m_pts + duration;
    return sample;
}

void VLMuxerAudioEncoderInput::handOn(const AVPacket *packet)
{
    if (const VLSampleBufferRef sample = sampleForPacket(packet))
        VLMuxerInput::processSample(sample);
}
