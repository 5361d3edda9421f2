/*
 * Copies E-AC-3 into a track created from the destination's sample rate and dec3 payload, and
 * forwards every sample to the base class after the offset is settled.
 */
#include "VLMuxerRawEAC3Input.h"

#include <VLMedia/VLEAC3AudioTrack.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/mp4/File.h>

VLMuxerRawEAC3Input::VLMuxerRawEAC3Input(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination)
    : VLMuxerInput(std::move(source), std::move(destination), MediaType::Audio)
{
}

VLMuxerRawEAC3Input::~VLMuxerRawEAC3Input() = default;

bool VLMuxerRawEAC3Input::initWritingToFileHandle(vl::mp4::File *file, VLError *error)
{
    auto *audio = qobject_cast<VLEAC3AudioTrack *>(destination().get());
    const uint32_t trackID = file && audio ? file->addEAC3AudioTrack(audio->sample_rate(), audio->dec3Atom()) : 0;
    if (!adoptCreatedTrack(trackID, error))
        return false;
    return audio->writeToFile(file, error);
}

void VLMuxerRawEAC3Input::processSample(const VLSampleBufferRef &sample)
{
    // The null sample that ends the stream has no time to read, yet must still reach the base
    // class, which finishes the stream with it.
    if (sample && !offset().isValid())
        setOffset(sample->presentationTimeStamp());
    VLMuxerInput::processSample(sample);
}
