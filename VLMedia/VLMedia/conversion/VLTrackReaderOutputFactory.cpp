/*
 * Picks the reader output for one track by media type, then by `encode`, and for copied video also
 * by codec and container. The source track is first turned into a VLTrackReaderOutput::Source,
 * which is handed to whichever output is made. Copied video has two ways out:
 * VLTrackReaderH264DecoderOutput where the presentation order has to come from decoding, and
 * VLTrackReaderH264Output for the rest.
 */
#include "VLTrackReaderOutputFactory.h"

#include "VLTrackReaderOutput.h"

#include "VLTrackReaderAudioOutput.h"
#include "VLTrackReaderH264DecoderOutput.h"
#include "VLTrackReaderH264Output.h"
#include "VLTrackReaderRawAudioOutput.h"
#include "VLTrackReaderRawSubtitleOutput.h"
#include "VLTrackReaderSubtitleOutput.h"
#include "VLTrackReaderVideoOutput.h"

#include <VLMedia/VLMovie.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/VLVideoTrack.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

std::shared_ptr<VLTrackReaderOutput> VLTrackReaderOutputFactory::create(const std::shared_ptr<VLTrack> &source,
                                                                        const std::shared_ptr<VLTrack> &destination,
                                                                        bool encode)
{
    if (!source)
        return nullptr;
    const VLTrackReaderOutput::Source readerSource = VLTrackReaderOutput::sourceOfTrack(source);
    switch (source->mediaType()) {
    case VLTrack::MediaType::Audio:
        if (encode)
            return std::make_shared<VLTrackReaderAudioOutput>(readerSource, destination);
        return std::make_shared<VLTrackReaderRawAudioOutput>(readerSource, destination);
    case VLTrack::MediaType::Subtitle: {
        // A destination that is missing or of another class becomes null here, and the output is
        // made all the same.
        const auto subtitleDestination = std::dynamic_pointer_cast<VLSubtitleTrack>(destination);
        if (encode)
            return std::make_shared<VLTrackReaderSubtitleOutput>(readerSource, subtitleDestination);
        return std::make_shared<VLTrackReaderRawSubtitleOutput>(readerSource, subtitleDestination);
    }
    case VLTrack::MediaType::Video: {
        if (encode)
            return std::make_shared<VLTrackReaderVideoOutput>(readerSource, destination);
        const auto *video = qobject_cast<const VLVideoTrack *>(source.get());
        // Without a movie the format stays a null string, so none of the container tests below
        // match.
        const std::shared_ptr<VLMovie> movie = source->source();
        const QString format = movie ? movie->format() : QString();
        // Raw elementary streams carry no times at all: like AVI, their
        // presentation order comes from decoding.
        const bool rawStream = format == QLatin1String("h264") || format == QLatin1String("hevc");
        // Must come before the next test, which takes every codec but H.264: HEVC from a raw
        // stream goes to the decoder output, other HEVC falls through to VLTrackReaderH264Output.
        if (source->codec_id() == AV_CODEC_ID_HEVC && rawStream)
            return std::make_shared<VLTrackReaderH264DecoderOutput>(readerSource, destination);
        if (source->codec_id() != AV_CODEC_ID_H264)
            return std::make_shared<VLTrackReaderH264Output>(readerSource, destination);
        // Only H.264 gets this far.
        if ((video && video->brokenByMS()) || format == QLatin1String("avi") || rawStream)
            return std::make_shared<VLTrackReaderH264DecoderOutput>(readerSource, destination);
        return std::make_shared<VLTrackReaderH264Output>(readerSource, destination);
    }
    case VLTrack::MediaType::None:
        // A track that is neither video, audio nor subtitle passes unchanged
        // through the base output.
        return std::make_shared<VLTrackReaderOutput>(readerSource);
    }
    // Reached only by a media type value that no case above lists.
    return nullptr;
}
