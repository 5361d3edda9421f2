/*
 * Fills in a picture-based subtitle track from fixed defaults, from another track, or from a
 * stream of an opened FFmpeg container. Both initialisers let the base class do its part first and
 * then add what this class holds.
 */
#include "VLBitmapSubtitleTrack.h"

#include "VLSubtitleTrack.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

VLBitmapSubtitleTrack::VLBitmapSubtitleTrack()
{
    setName(localizedString("Subtitle Track"));
    setCodec_id(AV_CODEC_ID_MOV_TEXT);
    setEnabled(false);
    setAlternate_group(2);
}

std::shared_ptr<VLTrack> VLBitmapSubtitleTrack::createEmpty() const
{
    return std::make_shared<VLBitmapSubtitleTrack>();
}

void VLBitmapSubtitleTrack::initWithTrack(const VLTrack &track)
{
    VLVisualTrack::initWithTrack(track);
    // Other kinds of track fail the cast and leave the reference alone. The forced track is shared
    // with the source, not cloned.
    if (const auto *bitmap = qobject_cast<const VLBitmapSubtitleTrack *>(&track))
        setForced_track(bitmap->m_forcedTrack);
}

bool VLBitmapSubtitleTrack::initWithFormatContext(AVFormatContext *context, int streamIndex, VLError *error)
{
    if (!VLVisualTrack::initWithFormatContext(context, streamIndex, error))
        return false;
    const AVStream *stream = context->streams[streamIndex];
    // Has to run before the setName below, which overwrites the name that is searched here.
    if ((stream->disposition & AV_DISPOSITION_FORCED) || name().contains(QLatin1String("forced"), Qt::CaseInsensitive))
        setForcedFlag(VLSubtitleTrack::AllSamplesForced);
    setName(localizedString("Subtitle Track"));
    setOffset(0);
    return true;
}

void VLBitmapSubtitleTrack::setForcedFlag(uint64_t flag)
{
    if (m_forcedFlag == flag)
        return;
    m_forcedFlag = flag;
    emit forcedFlagChanged();
}

void VLBitmapSubtitleTrack::setForced_track(const std::shared_ptr<VLSubtitleTrack> &track)
{
    m_forcedTrack = track;
    emit forced_trackChanged();
}
