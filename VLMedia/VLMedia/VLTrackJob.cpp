#include "VLTrackJob.h"

#include <VLMedia/VLTrack.h>
#include <VLMedia/conversion/VLTrackReaderOutput.h>
#include <VLMedia/conversion/VLTrackReaderOutputFactory.h>

std::shared_ptr<VLTrackJob> VLTrackJob::initWithSource(const std::shared_ptr<VLTrack> &source,
                                                       const std::shared_ptr<VLTrack> &destination, VLTrackJobType type)
{
    auto job = std::make_shared<VLTrackJob>();
    job->m_type = type;
    job->m_source = source;
    job->m_destination = destination;
    if (source)
        job->m_movie = source->source();
    if (type != VLTrackJobTypeKeep && source && destination) {
        job->m_readerOutput = VLTrackReaderOutputFactory::create(source, destination, type == VLTrackJobTypeEncode);
        // The muxer input is chosen from the reader output once muxer
        // inputs for destination tracks exist; until then the job has none.
    }
    return job;
}
