/*
 * Creates a timed-text track from a subtitle destination and passes its samples to the base,
 * taking the track offset from the samples on the way.
 */
#include "VLMuxerRawTX3GInput.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/mp4/File.h>

VLMuxerRawTX3GInput::VLMuxerRawTX3GInput(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination)
    : VLMuxerInput(std::move(source), std::move(destination), MediaType::Subtitle)
{
}

VLMuxerRawTX3GInput::~VLMuxerRawTX3GInput() = default;

bool VLMuxerRawTX3GInput::initWritingToFileHandle(vl::mp4::File *file, VLError *error)
{
    auto *subtitle = qobject_cast<VLSubtitleTrack *>(destination().get());
    uint32_t trackID = 0;
    if (file && subtitle)
        trackID = file->addSubtitleTrack(uint32_t(subtitle->naturalTimeScale()), uint16_t(subtitle->width()),
                                         uint16_t(subtitle->height()));
    // A wrong destination type or a null file leaves the id at 0 and ends here, so subtitle is
    // non-null below.
    if (!adoptCreatedTrack(trackID, error))
        return false;
    return subtitle->writeToFile(file, error);
}

void VLMuxerRawTX3GInput::processSample(const VLSampleBufferRef &sample)
{
    // A sample without a valid decode time leaves the offset open for a later one.
    if (sample && !offset().isValid())
        setOffset(sample->decodeTimeStamp());
    VLMuxerInput::processSample(sample);
}
