/*
 * Fills the settings of a timed-text track from another track, from an FFmpeg stream or from
 * setters, and writes them into the tx3g sample entry of an MP4 file. initWithTrack() and
 * parseExtradata() assign the members directly and emit afterwards, so listeners see the finished
 * state. The forced and formatting switches are bits of one display-flags word, which also decides
 * in adjustForVideoTrack() whether the track covers the picture or only a band at its bottom.
 */
#include "VLSubtitleTrack.h"

#include "VLMedia.h"
#include "VLVideoTrack.h"
#include "mp4/File.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// Puts the high byte first whatever the host's byte order: 0x01 0x2C gives 300. Two bytes must be
// readable at p.
uint16_t bigEndian16(const uint8_t *p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

} // namespace

VLSubtitleTrack::VLSubtitleTrack()
{
    // New tracks start disabled and in alternate group 2; tracks sharing a nonzero group are
    // alternatives of one another in MP4.
    setName(localizedString("Subtitle Track"));
    setCodec_id(AV_CODEC_ID_MOV_TEXT);
    setEnabled(false);
    setAlternate_group(2);
}

// Returns a track with the constructor's defaults. Nothing is taken from this one; copying
// settings is the part of initWithTrack().
std::shared_ptr<VLTrack> VLSubtitleTrack::createEmpty() const
{
    return std::make_shared<VLSubtitleTrack>();
}

void VLSubtitleTrack::initWithTrack(const VLTrack &track)
{
    VLVisualTrack::initWithTrack(track);
    const auto *subtitle = qobject_cast<const VLSubtitleTrack *>(&track);
    // A source of another track type has no text settings, so the present ones stay and no text
    // signal is emitted.
    if (!subtitle)
        return;
    m_encoding = subtitle->m_encoding;
    m_displayFlags = subtitle->m_displayFlags;
    m_horizontalJustification = subtitle->m_horizontalJustification;
    m_verticalJustification = subtitle->m_verticalJustification;
    m_defTextBoxTop = subtitle->m_defTextBoxTop;
    m_defTextBoxLeft = subtitle->m_defTextBoxLeft;
    m_defTextBoxBottom = subtitle->m_defTextBoxBottom;
    m_defTextBoxRight = subtitle->m_defTextBoxRight;
    std::copy(std::begin(subtitle->m_bgColor), std::end(subtitle->m_bgColor), std::begin(m_bgColor));
    m_fontId = subtitle->m_fontId;
    m_fontSize = subtitle->m_fontSize;
    std::copy(std::begin(subtitle->m_fontColor), std::end(subtitle->m_fontColor), std::begin(m_fontColor));
    // Copies the pointer, not the track: both tracks then refer to the same forced track.
    m_forcedTrack = subtitle->m_forcedTrack;
    emit encodingChanged();
    emit displayFlagsChanged();
    emit textSettingsChanged();
}

bool VLSubtitleTrack::initWithFormatContext(AVFormatContext *context, int streamIndex, VLError *error)
{
    if (!VLVisualTrack::initWithFormatContext(context, streamIndex, error))
        return false;
    const AVStream *stream = context->streams[streamIndex];
    if (stream->disposition & AV_DISPOSITION_FORCED)
        setForcedFlag(AllSamplesForced);
    // The name has to be tested here, because setName() below replaces it with the localized
    // default.
    if (name().contains(QLatin1String("forced"), Qt::CaseInsensitive))
        setForcedFlag(AllSamplesForced);
    setName(localizedString("Subtitle Track"));
    setOffset(0);
    if (codec_id() == AV_CODEC_ID_MOV_TEXT && !extradata().isEmpty())
        parseExtradata(stream->codecpar->extradata, stream->codecpar->extradata_size);
    return true;
}

void VLSubtitleTrack::parseExtradata(const uint8_t *data, int32_t size)
{
    // The last byte read is data[29], hence the minimum of 30. Null or short input keeps the
    // earlier settings and emits nothing.
    if (!data || size < 30) {
        VLMEDIA_LOG_WARN("Extradata too short. Expecting >= 30, but got %d", data ? size : 0);
        return;
    }
    // The bytes 20 00 00 00 give 0x20000000, the keep-formatting bit. The cast comes before the
    // shift because a high half of 0x8000 or more, shifted by 16, does not fit a signed int.
    m_displayFlags = uint32_t(bigEndian16(data)) << 16 | bigEndian16(data + 2);
    m_horizontalJustification = data[4];
    m_verticalJustification = data[5];
    VLMEDIA_LOG_VERBOSE("Display Flags: %d, HJ: %d, VJ: %d", m_displayFlags, int(m_horizontalJustification),
                 int(m_verticalJustification));
    for (int i = 0; i < 4; ++i)
        m_bgColor[i] = data[6 + i];
    VLMEDIA_LOG_VERBOSE("BG Color: %d %d %d %d", int(m_bgColor[0]), int(m_bgColor[1]), int(m_bgColor[2]), int(m_bgColor[3]));
    m_defTextBoxTop = bigEndian16(data + 10);
    m_defTextBoxLeft = bigEndian16(data + 12);
    m_defTextBoxBottom = bigEndian16(data + 14);
    m_defTextBoxRight = bigEndian16(data + 16);
    VLMEDIA_LOG_VERBOSE("Defaut Text Box: %d %d %d %d", int(m_defTextBoxTop), int(m_defTextBoxLeft), int(m_defTextBoxBottom),
                 int(m_defTextBoxRight));
    // The bytes at 18 to 21 and at 24 are read for the log line only; no member holds them.
    m_fontId = bigEndian16(data + 22);
    m_fontSize = data[25];
    VLMEDIA_LOG_VERBOSE("Font: %d %d %d %d %d", int(bigEndian16(data + 18)), int(bigEndian16(data + 20)), int(m_fontId),
                 int(data[24]), int(m_fontSize));
    for (int i = 0; i < 4; ++i)
        m_fontColor[i] = data[26 + i];
    VLMEDIA_LOG_VERBOSE("Font Color: %d %d %d %d", int(m_fontColor[0]), int(m_fontColor[1]), int(m_fontColor[2]),
                 int(m_fontColor[3]));
    emit displayFlagsChanged();
    emit textSettingsChanged();
}

bool VLSubtitleTrack::writeToFile(vl::mp4::File *file, VLError *error)
{
    if (!VLVisualTrack::writeToFile(file, error))
        return false;
    const auto id = vl::mp4::TrackId(trackID());
    // Each value is widened to int64_t so that one loop can write fields of 8, 16 and 32 bits.
    // Display flags of 0x80000000 stay positive this way. The strings are the last part of the
    // property path and have to match the names the MP4 library uses.
    const std::pair<const char *, int64_t> fields[] = {
        {"displayFlags", m_displayFlags},
        {"horizontalJustification", m_horizontalJustification},
        {"verticalJustification", m_verticalJustification},
        {"defTextBoxTop", m_defTextBoxTop},
        {"defTextBoxLeft", m_defTextBoxLeft},
        {"defTextBoxBottom", m_defTextBoxBottom},
        {"defTextBoxRight", m_defTextBoxRight},
        {"bgColorRed", m_bgColor[0]},
        {"bgColorGreen", m_bgColor[1]},
        {"bgColorBlue", m_bgColor[2]},
        {"bgColorAlpha", m_bgColor[3]},
        {"fontID", m_fontId},
        {"fontSize", m_fontSize},
        {"fontColorRed", m_fontColor[0]},
        {"fontColorGreen", m_fontColor[1]},
        {"fontColorBlue", m_fontColor[2]},
        {"fontColorAlpha", m_fontColor[3]},
    };
    for (const auto &[field, value] : fields)
        file->setTrackIntegerProperty(id, QStringLiteral("mdia.minf.stbl.stsd.tx3g.") + QLatin1String(field), value);
    return true;
}

bool VLSubtitleTrack::writeTrackAssociationsToFile(vl::mp4::File *file, VLError *error)
{
    return writeTrackAssociation(QStringLiteral("forc"), m_forcedTrack.get(), file, error);
}

void VLSubtitleTrack::adjustForVideoTrack(const VLVideoTrack *videoTrack)
{
    const uint64_t videoWidth = videoTrack ? videoTrack->width() : 0;
    const uint64_t videoHeight = videoTrack ? videoTrack->height() : 0;
    if (obeySubtitleFormatting()) {
        setWidth(uint16_t(videoWidth));
        setHeight(uint16_t(videoHeight));
        m_defTextBoxTop = uint16_t(uint64_t(double(videoHeight) * 0.85));
        m_defTextBoxLeft = 0;
        m_defTextBoxBottom = uint16_t(videoHeight);
        m_defTextBoxRight = uint16_t(videoWidth);
        setMatrixWords(identityMatrixWords());
    } else {
        setWidth(videoWidth);
        const auto bandHeight = uint64_t(double(videoHeight) * 0.15);
        setHeight(bandHeight);
        m_defTextBoxTop = m_defTextBoxLeft = m_defTextBoxBottom = m_defTextBoxRight = 0;
        // The band keeps the video's placement, moved to the picture's
        // bottom edge. Without a video the identity stands in for it: an
        // all-zero matrix would hide the track.
        MatrixWords words = videoTrack ? videoTrack->matrixWords() : identityMatrixWords();
        setMatrixWords(words);
        // Reads back the matrix just set, so scale and rotation of the video stay and only the
        // translation is replaced. With 1080 lines the band is 162 high and ty becomes 1080 - 162
        // = 918.
        VLAffineTransform placement = transform();
        placement.tx = 0;
        placement.ty = double(uint32_t(videoHeight) - uint32_t(bandHeight));
        setTransform(placement);
    }
    emit textSettingsChanged();
}

bool VLSubtitleTrack::obeySubtitleFormatting() const
{
    return m_displayFlags & KeepFormatting;
}

// Changes one bit and leaves the forced bits alone. The track's size and placement are not
// recomputed here; that takes a call of adjustForVideoTrack().
void VLSubtitleTrack::setObeySubtitleFormatting(bool obey)
{
    setDisplayFlags(obey ? (m_displayFlags | KeepFormatting) : (m_displayFlags & ~KeepFormatting));
}

uint64_t VLSubtitleTrack::forcedFlag() const
{
    // Tested first because setForcedFlag() sets both bits for "all": flags of 0xE0000000 have to
    // answer 0x80000000, not 0x40000000.
    if (m_displayFlags & AllSamplesForced)
        return AllSamplesForced;
    return m_displayFlags & SomeSamplesForced;
}

// Starting from 0x20000000, "all" gives 0xE0000000, "some" gives 0x60000000, and a value that is
// neither constant clears both bits and gives 0x20000000 again. The formatting bit survives in
// each case.
void VLSubtitleTrack::setForcedFlag(uint64_t flag)
{
    uint32_t flags = m_displayFlags;
    if (flag == AllSamplesForced)
        flags |= AllSamplesForced | SomeSamplesForced;
    else if (flag == SomeSamplesForced)
        flags = (flags & ~AllSamplesForced) | SomeSamplesForced;
    else
        flags &= ~(AllSamplesForced | SomeSamplesForced);
    setDisplayFlags(flags);
}

bool VLSubtitleTrack::isEncodable() const
{
    const AVCodecDescriptor *descriptor = avcodec_descriptor_get(AVCodecID(codec_id()));
    // A codec id unknown to FFmpeg has no descriptor and counts as not encodable.
    if (!descriptor)
        return false;
    if (descriptor->props & AV_CODEC_PROP_TEXT_SUB)
        return true;
    // A codec marked neither as text nor as bitmap passes; only bitmap subtitles are refused here.
    return !(descriptor->props & AV_CODEC_PROP_BITMAP_SUB);
}

bool VLSubtitleTrack::isMuxable() const
{
    return codec_id() == AV_CODEC_ID_MOV_TEXT;
}

void VLSubtitleTrack::setEncoding(uint64_t value)
{
    if (m_encoding == value)
        return;
    m_encoding = value;
    emit encodingChanged();
}

// setForcedFlag() and setObeySubtitleFormatting() end here too, so a change emits one signal for
// the three properties that read this word, and an unchanged word emits none.
void VLSubtitleTrack::setDisplayFlags(uint32_t value)
{
    if (m_displayFlags == value)
        return;
    m_displayFlags = value;
    emit displayFlagsChanged();
}

// Generates the setters that share textSettingsChanged. Unlike setEncoding() they emit even when
// the value is unchanged. For an array element decltype yields a reference, so it is stripped to
// make the parameter a plain value matching the declaration in the header.
#define VL_TEXT_SETTER(setter, member)                                                                                 \
    void VLSubtitleTrack::setter(std::remove_reference_t<decltype(member)> value)                                                              \
    {                                                                                                                  \
        member = value;                                                                                                \
        emit textSettingsChanged();                                                                                    \
    }

VL_TEXT_SETTER(setHorizontal_justification, m_horizontalJustification)
VL_TEXT_SETTER(setVertical_justification, m_verticalJustification)
VL_TEXT_SETTER(setDefTextBoxTop, m_defTextBoxTop)
VL_TEXT_SETTER(setDefTextBoxLeft, m_defTextBoxLeft)
VL_TEXT_SETTER(setDefTextBoxBottom, m_defTextBoxBottom)
VL_TEXT_SETTER(setDefTextBoxRight, m_defTextBoxRight)
VL_TEXT_SETTER(setBg_color_red, m_bgColor[0])
VL_TEXT_SETTER(setBg_color_green, m_bgColor[1])
VL_TEXT_SETTER(setBg_color_blue, m_bgColor[2])
VL_TEXT_SETTER(setBg_color_alpha, m_bgColor[3])
VL_TEXT_SETTER(setFont_id, m_fontId)
VL_TEXT_SETTER(setFont_size, m_fontSize)
VL_TEXT_SETTER(setFont_color_red, m_fontColor[0])
VL_TEXT_SETTER(setFont_color_green, m_fontColor[1])
VL_TEXT_SETTER(setFont_color_blue, m_fontColor[2])
VL_TEXT_SETTER(setFont_color_alpha, m_fontColor[3])

#undef VL_TEXT_SETTER

void VLSubtitleTrack::setForced_track(const std::shared_ptr<VLSubtitleTrack> &track)
{
    // Shares ownership, so the forced track lives at least as long as this reference. Null clears
    // it, and writeTrackAssociationsToFile() then passes a null track on.
    m_forcedTrack = track;
    emit forced_trackChanged();
}
