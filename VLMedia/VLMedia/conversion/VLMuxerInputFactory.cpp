/*
 * Picks the muxer input for one track job by codec id and builds it around the given source and
 * destination. The id comes from the destination when encoding and from the reader's source track
 * when copying. Timed text is settled first, then one switch per mode chooses the class; a codec
 * that neither names ends in a warning and null.
 */
#include "VLMuxerInputFactory.h"

#include "VLMuxerAACInput.h"
#include "VLMuxerAC3Input.h"
#include "VLMuxerEAC3Input.h"
#include "VLMuxerRawAACInput.h"
#include "VLMuxerRawAC3Input.h"
#include "VLMuxerRawEAC3Input.h"
#include "VLMuxerRawH264Input.h"
#include "VLMuxerRawTX3GInput.h"
#include "VLMuxerVideoToolboxInput.h"
#include "VLTrackReaderOutput.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLTrack.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

std::shared_ptr<VLMuxerInput> VLMuxerInputFactory::create(const std::shared_ptr<VLTrackReaderOutput> &source,
                                                          const std::shared_ptr<VLTrack> &destination, bool encode)
{
    const std::shared_ptr<VLTrack> sourceTrack = source ? source->track() : nullptr;
    // Without a source or its track the id is 0, AV_CODEC_ID_NONE: copying then falls to the
    // default branch and answers null, while encoding can still pick a class because it looks only
    // at the destination.
    const int32_t sourceCodec = sourceTrack ? sourceTrack->codec_id() : 0;
    if (!destination) {
        VLMEDIA_LOG_WARN(encode ? "No idea how to encode %d" : "No idea how to mux %d", sourceCodec);
        return nullptr;
    }
    const int32_t codec = encode ? destination->codec_id() : sourceCodec;
    if (codec == AV_CODEC_ID_MOV_TEXT)
        return std::make_shared<VLMuxerRawTX3GInput>(source, destination);
    if (!encode) {
        switch (codec) {
        case AV_CODEC_ID_H264:
        case AV_CODEC_ID_HEVC:
            return std::make_shared<VLMuxerRawH264Input>(source, destination);
        case AV_CODEC_ID_AAC:
            return std::make_shared<VLMuxerRawAACInput>(source, destination);
        case AV_CODEC_ID_AC3:
            return std::make_shared<VLMuxerRawAC3Input>(source, destination);
        case AV_CODEC_ID_EAC3:
            return std::make_shared<VLMuxerRawEAC3Input>(source, destination);
        default:
            VLMEDIA_LOG_WARN("No idea how to mux %d", sourceCodec);
            return nullptr;
        }
    }
    switch (codec) {
    case AV_CODEC_ID_AAC:
        return std::make_shared<VLMuxerAACInput>(source, destination);
    case AV_CODEC_ID_AC3:
        return std::make_shared<VLMuxerAC3Input>(source, destination);
    case AV_CODEC_ID_EAC3:
        return std::make_shared<VLMuxerEAC3Input>(source, destination);
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
        return std::make_shared<VLMuxerVideoToolboxInput>(source, destination);
    default:
        break;
    }
    // The destination's codec decided, but the source's is logged: AC-3 to be encoded into an
    // unlisted codec reports the id of AC-3.
    VLMEDIA_LOG_WARN("No idea how to encode %d", sourceCodec);
    return nullptr;
}
