/*
 * Copies AAC into an audio track that the start creates and describes from the destination's
 * properties; samples then go straight to the base class, the first one fixing the track's offset.
 */
#include "VLMuxerRawAACInput.h"

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/mp4/File.h>

VLMuxerRawAACInput::VLMuxerRawAACInput(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination)
    : VLMuxerInput(std::move(source), std::move(destination), MediaType::Audio)
{
}

VLMuxerRawAACInput::~VLMuxerRawAACInput() = default;

// Both rate limits are inclusive: stereo at 24000 Hz gives 0x28, at 44100 Hz 0x29, and six
// channels at 48000 Hz give 0x2A.
uint8_t VLMuxerRawAACInput::audioProfileLevel(int32_t channels, uint32_t sampleRate)
{
    if (channels <= 2)
        return sampleRate <= 24000 ? 0x28 : 0x29;
    return sampleRate <= 48000 ? 0x2A : 0x2B;
}

bool VLMuxerRawAACInput::initWritingToFileHandle(vl::mp4::File *file, VLError *error)
{
    auto *audio = qobject_cast<VLAudioTrack *>(destination().get());
    const uint32_t trackID =
        file && audio ? file->addAudioTrack(audio->sample_rate(), audio->samples_per_frame(), vl::mp4::mpeg4AudioType) : 0;
    // A null file or a destination that is no VLAudioTrack arrives here as 0, so the lines below
    // may dereference both.
    if (!adoptCreatedTrack(trackID, error))
        return false;
    file->setAudioProfileLevel(audioProfileLevel(audio->channels(), audio->sample_rate()));
    if (!audio->extradata().isEmpty())
        file->setTrackESConfiguration(trackID, audio->extradata());
    file->setTrackIntegerProperty(trackID, QStringLiteral("mdia.minf.stbl.stsd.*.channels"), audio->channels());
    return audio->writeToFile(file, error);
}

void VLMuxerRawAACInput::processSample(const VLSampleBufferRef &sample)
{
    if (sample && !offset().isValid())
        setOffset(sample->presentationTimeStamp());
    VLMuxerInput::processSample(sample);
}
