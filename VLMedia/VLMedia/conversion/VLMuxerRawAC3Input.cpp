/*
 * Copies AC-3 into a track created from the header fields of the destination, then lets the
 * samples through to the base class, taking the track's offset from the first one.
 */
#include "VLMuxerRawAC3Input.h"

#include <VLMedia/VLAC3AudioTrack.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/mp4/File.h>

VLMuxerRawAC3Input::VLMuxerRawAC3Input(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination)
    : VLMuxerInput(std::move(source), std::move(destination), MediaType::Audio)
{
}

VLMuxerRawAC3Input::~VLMuxerRawAC3Input() = default;

bool VLMuxerRawAC3Input::initWritingToFileHandle(vl::mp4::File *file, VLError *error)
{
    auto *audio = qobject_cast<VLAC3AudioTrack *>(destination().get());
    const uint32_t trackID = file && audio ? file->addAC3AudioTrack(audio->sample_rate(), audio->fscod(), audio->bsid(),
                                                                    audio->bsmod(), audio->acmod(), audio->lfeon(),
                                                                    audio->bit_rate_code())
                                           : 0;
    // Number 0 also stands for a null file or a destination of another track class. On success the
    // destination has its number before writeToFile runs.
    if (!adoptCreatedTrack(trackID, error))
        return false;
    return audio->writeToFile(file, error);
}

void VLMuxerRawAC3Input::processSample(const VLSampleBufferRef &sample)
{
    // Once valid, the offset stays: samples at 0.5 s and 0.532 s leave it at 0.5 s.
    if (sample && !offset().isValid())
        setOffset(sample->presentationTimeStamp());
    VLMuxerInput::processSample(sample);
}
