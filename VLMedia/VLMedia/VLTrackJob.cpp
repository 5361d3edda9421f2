/*
 * Builds one track job from a source and a destination track and, unless the type is Keep, asks
 * the reader factory for an output and then passes that output to the muxer factory.
 */
#include "VLTrackJob.h"

#include <VLMedia/VLTrack.h>
#include <VLMedia/conversion/VLMuxerInput.h>
#include <VLMedia/conversion/VLMuxerInputFactory.h>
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
        const bool encode = type == VLTrackJobTypeEncode;
        job->m_readerOutput = VLTrackReaderOutputFactory::create(source, destination, encode);
        // The muxer input is created from the reader output, so without one both stay null.
        if (job->m_readerOutput)
            job->m_muxerInput = VLMuxerInputFactory::create(job->m_readerOutput, destination, encode);
    }
    return job;
}
