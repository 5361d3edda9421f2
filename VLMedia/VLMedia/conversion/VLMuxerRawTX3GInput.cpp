#include "VLMuxerRawTX3GInput.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/mp4/File.h>

VLMuxerRawTX3GInput::VLMuxerRawTX3GInput(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination)
    : VLMuxerInput(std::move(source), std::move(destination), MediaType::Subtitle)
{
}

VLMuxerRawTX3GInput::~VLMuxerRawTX3GInput() = default;

bool VLMuxerRawTX3GInput::tuneTrackDurationPerChunk(vl::mp4::File *file, uint32_t trackID)
{
    // A text track lays its chunks over the same span of time as track 1's.
    if (trackID == 1)
        return false;
    const uint32_t scale = file->trackTimeScale(trackID);
    const uint32_t firstScale = file->trackTimeScale(1);
    uint64_t firstChunk = 0;
    if (!firstScale || !file->getTrackDurationPerChunk(1, &firstChunk) || !scale)
        return false;
    const uint64_t chunk = (firstChunk * scale + firstScale - 1) / firstScale;
    return file->setTrackDurationPerChunk(trackID, chunk);
}

bool VLMuxerRawTX3GInput::initWritingToFileHandle(vl::mp4::File *file, VLError *error)
{
    auto *subtitle = qobject_cast<VLSubtitleTrack *>(destination().get());
    uint32_t trackID = 0;
    if (file && subtitle)
        trackID = file->addSubtitleTrack(uint32_t(subtitle->naturalTimeScale()), uint16_t(subtitle->width()),
                                         uint16_t(subtitle->height()));
    if (subtitle)
        subtitle->setTrackID(int32_t(trackID));
    setDestinationTrackID(trackID);
    if (!trackID) {
        vlSetError(error, VLMedia::errorWithCode(VLMediaErrorInvalidPersistentTrackID,
                                                 {{QString::fromLatin1(VLPersistentTrackIDKey), 0}}));
        return false;
    }
    tuneTrackDurationPerChunk(file, trackID);
    return subtitle->writeToFile(file, error);
}

void VLMuxerRawTX3GInput::processSample(const VLSampleBufferRef &sample)
{
    if (sample && !offset().isValid())
        setOffset(sample->decodeTimeStamp());
    VLMuxerInput::processSample(sample);
}
