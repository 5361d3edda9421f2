#include "VLTrackReaderOutputFactory.h"

#include "VLTrackReaderOutput.h"

std::shared_ptr<VLTrackReaderOutput> VLTrackReaderOutputFactory::create(const std::shared_ptr<VLTrack> &,
                                                                        const std::shared_ptr<VLTrack> &, bool)
{
    // No concrete reader output exists yet; every track job is left unread.
    return nullptr;
}
