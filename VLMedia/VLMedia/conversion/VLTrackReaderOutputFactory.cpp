#include "VLTrackReaderOutputFactory.h"

#include "VLTrackReaderOutput.h"

#include <VLMedia/VLTrack.h>

std::shared_ptr<VLTrackReaderOutput> VLTrackReaderOutputFactory::create(const std::shared_ptr<VLTrack> &source,
                                                                        const std::shared_ptr<VLTrack> &, bool)
{
    if (!source)
        return nullptr;
    // A track that is neither video, audio nor subtitle passes unchanged
    // through the base output. The outputs that read video, audio and
    // subtitles do not exist yet, so those track jobs are left unread.
    if (source->mediaType() == VLTrack::MediaType::None)
        return std::make_shared<VLTrackReaderOutput>(VLTrackReaderOutput::sourceOfTrack(source));
    return nullptr;
}
