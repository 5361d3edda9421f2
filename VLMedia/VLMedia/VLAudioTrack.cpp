/*
 * Reads an audio stream's properties from libavformat, describes them as text and writes the
 * volume and track references to an MP4 file. Setup runs the base class first, then copies the
 * codec parameters, then settles the service type: a guess from the name, overridden by the
 * stream's side data. The type detection is virtual, so a subclass's rule runs within this setup
 * as well.
 */
#include "VLAudioTrack.h"

#include "VLMedia.h"
#include "platform/VLSmpteTime.h"
#include "VLSubtitleTrack.h"
#include "mp4/File.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cstdlib>
#include <cstring>

VLAudioTrack::VLAudioTrack()
{
    setName(localizedString("Audio Track"));
    // In MP4, tracks that share a non-zero alternate group are alternatives to one another, of
    // which a player picks one.
    setAlternate_group(1);
}

std::shared_ptr<VLTrack> VLAudioTrack::createEmpty() const
{
    return std::make_shared<VLAudioTrack>();
}

void VLAudioTrack::initWithTrack(const VLTrack &track)
{
    VLTrack::initWithTrack(track);
    // A source that is not an audio track gives only the base's fields; the audio fields keep
    // their values.
    const auto *audio = qobject_cast<const VLAudioTrack *>(&track);
    if (!audio)
        return;
    m_channels = audio->m_channels;
    m_channelLayout = audio->m_channelLayout;
    m_volume = audio->m_volume;
    m_sampleRate = audio->m_sampleRate;
    m_samplesPerFrame = audio->m_samplesPerFrame;
    m_profile = audio->m_profile;
    m_audioServiceType = audio->m_audioServiceType;
    m_fallbackTrack = audio->m_fallbackTrack;
    m_subtitleTrack = audio->m_subtitleTrack;
    emit audioPropertiesChanged();
    emit volumeChanged();
    emit profileChanged();
    emit audio_service_typeChanged();
}

void VLAudioTrack::detectAudioServiceType()
{
    const QString trackName = name();
    if (trackName.isEmpty())
        return;
    if (trackName.contains(QLatin1String("comment"), Qt::CaseInsensitive))
        setAudio_service_type(5);
    else if (trackName.contains(QLatin1String("karaoke"), Qt::CaseInsensitive))
        setAudio_service_type(8);
}

bool VLAudioTrack::initWithFormatContext(AVFormatContext *context, int streamIndex, VLError *error)
{
    if (!VLTrack::initWithFormatContext(context, streamIndex, error))
        return false;
    const AVStream *stream = context->streams[streamIndex];
    const AVCodecParameters *parameters = stream->codecpar;

    m_channels = parameters->ch_layout.nb_channels;
    // The mask in the union is valid only for the native channel order. For other orders 0 stands
    // for no mask, and displayDescription then shows the channel count.
    m_channelLayout = parameters->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? parameters->ch_layout.u.mask : 0;

    if (const AVDictionaryEntry *entry = av_dict_get(stream->metadata, "volume", nullptr, 0)) {
        // The factor is 1/256, so "256" gives 1.0 and "128" gives 0.5. atoi returns 0 for text
        // without a number, and a 0 leaves the volume as it was.
        if (const int value = std::atoi(entry->value))
            m_volume = float(value) * 0.00390625f;
    }

    // A negative rate becomes 0 before the unsigned conversion, which would turn it into a huge
    // number; isEncodable then reports false.
    m_sampleRate = uint32_t(std::max(0, parameters->sample_rate));
    // UINT64_MAX marks a frame size that libavformat did not give.
    m_samplesPerFrame = parameters->frame_size > 0 ? uint64_t(parameters->frame_size) : UINT64_MAX;
    m_profile = parameters->profile;
    emit audioPropertiesChanged();
    emit volumeChanged();
    emit profileChanged();

    detectAudioServiceType();
    readSideData(stream);
    return true;
}

void VLAudioTrack::readSideData(const AVStream *stream)
{
    for (int i = 0; i < stream->nb_side_data; ++i) {
        const AVPacketSideData &sideData = stream->side_data[i];
        if (sideData.type == AV_PKT_DATA_AUDIO_SERVICE_TYPE) {
            if (sideData.size >= 4) {
                // The payload is a plain byte buffer, so the value is copied out rather than read
                // through a cast pointer. If several entries carry a type, the last one stays.
                int32_t type = 0;
                std::memcpy(&type, sideData.data, sizeof type);
                setAudio_service_type(type);
            } else {
                VLMEDIA_LOG_WARN("Invalid data!");
            }
        } else {
            VLMEDIA_LOG_INFO("Unknwon side data type: %d", int(sideData.type));
        }
    }
}

bool VLAudioTrack::writeToFile(vl::mp4::File *file, VLError *error)
{
    // The volume is set only after the base write has succeeded.
    if (!VLTrack::writeToFile(file, error))
        return false;
    file->setTrackFloatProperty(vl::mp4::TrackId(trackID()), QStringLiteral("tkhd.volume"), m_volume);
    return true;
}

bool VLAudioTrack::writeTrackAssociationsToFile(vl::mp4::File *file, VLError *error)
{
    // A failure with "fall" returns at once, and "folw" is then not tried. For other codecs the
    // fallback track is not written.
    if (codec_id() == AV_CODEC_ID_AC3 || codec_id() == AV_CODEC_ID_EAC3) {
        if (!writeTrackAssociation(QStringLiteral("fall"), m_fallbackTrack.get(), file, error))
            return false;
    }
    return writeTrackAssociation(QStringLiteral("folw"), m_subtitleTrack.get(), file, error);
}

QString VLAudioTrack::displayDescription() const
{
    QString text = format();
    // A new track's profile of -99 equals FF_PROFILE_UNKNOWN, so nothing is added for it.
    // avcodec_profile_name may also return null, which leaves the profile out.
    if (m_profile != FF_PROFILE_UNKNOWN) {
        if (const char *profileName = avcodec_profile_name(AVCodecID(codec_id()), m_profile))
            text += vlFormat(" (%@)", profileName);
    }
    // For AC-3 and E-AC-3 the text gives neither a layout nor a channel count.
    if (codec_id() != AV_CODEC_ID_AC3 && codec_id() != AV_CODEC_ID_EAC3) {
        if (m_channelLayout != 0) {
            AVChannelLayout layout{};
            char buffer[64] = {};
            // Both calls report failure with a negative value, and the text then goes without a
            // layout. The layout starts zeroed, so the uninit below is valid in either case.
            if (av_channel_layout_from_mask(&layout, m_channelLayout) == 0
                && av_channel_layout_describe(&layout, buffer, sizeof buffer) > 0)
                text += vlFormat(", %@", buffer);
            av_channel_layout_uninit(&layout);
        } else {
            text += vlFormat(", %u ch", unsigned(m_channels));
        }
    }
    if (duration().isValid())
        text += vlFormat(", %@", CMTimeCopySmpteDescription(duration()));
    // The division drops the remainder: 127999 shows as 127kbps. Rates below 1000 would show as 0
    // and are left out.
    if (bitrate() >= 1000)
        text += vlFormat(", %ldkbps", long(bitrate() / 1000));
    if (naturalTimeScale() != 0)
        text += vlFormat(", %uHz", m_sampleRate);
    return text;
}

bool VLAudioTrack::isEncodable() const
{
    return m_sampleRate != 0;
}

bool VLAudioTrack::isMuxable() const
{
    // All four conditions must hold: stereo AAC at 48000 Hz with extradata passes, while six
    // channels, 96000 Hz or missing extradata do not.
    return codec_id() == AV_CODEC_ID_AAC && m_channels <= 2 && !extradata().isEmpty() && m_sampleRate <= 48000;
}

void VLAudioTrack::setChannels(int32_t value)
{
    // Only the count changes. The layout mask stays, and displayDescription prefers it to the
    // count while it is not 0.
    m_channels = value;
    emit audioPropertiesChanged();
}

void VLAudioTrack::setChannel_layout(uint64_t value)
{
    m_channelLayout = value;
    emit audioPropertiesChanged();
}

void VLAudioTrack::setVolume(float value)
{
    m_volume = value;
    emit volumeChanged();
}

void VLAudioTrack::setSample_rate(uint32_t value)
{
    m_sampleRate = value;
    emit audioPropertiesChanged();
}

void VLAudioTrack::setSamples_per_frame(uint64_t value)
{
    m_samplesPerFrame = value;
    emit audioPropertiesChanged();
}

void VLAudioTrack::setAudio_service_type(int32_t value)
{
    // Detection and side data may set the same type in turn; the signal goes out only on a real
    // change, unlike in the other setters here.
    if (m_audioServiceType == value)
        return;
    m_audioServiceType = value;
    emit audio_service_typeChanged();
}

void VLAudioTrack::setProfile(int32_t value)
{
    m_profile = value;
    emit profileChanged();
}

void VLAudioTrack::setFallback_track(const std::shared_ptr<VLAudioTrack> &track)
{
    // The reference owns its target, so two tracks that name each other as fallback keep each
    // other alive until one is reset.
    m_fallbackTrack = track;
    emit fallback_trackChanged();
}

void VLAudioTrack::setSubtitle_track(const std::shared_ptr<VLSubtitleTrack> &track)
{
    m_subtitleTrack = track;
    emit subtitle_trackChanged();
}
