/*
 * Fills a video track's shape, colour, frame rate and codec details from an FFmpeg stream or
 * another track, writes them into an MP4 track and turns them into display text and colour
 * constants. For H.264 the profile, level and parameter sets come from the extradata, which is
 * parsed as an avcC record or as Annex B start-code units; for HEVC the profile and level come
 * from FFmpeg's codec parameters. The base class runs first in each init and in the file writer,
 * because the steps here use the size or track id it deals with. Stored colour values are FFmpeg
 * enum numbers, and they are mapped to constants only when asked for.
 */
#include "VLVideoTrack.h"

#include "VLMedia.h"
#include "platform/VLSmpteTime.h"
#include "bitstream/VLNALUnits.h"
#include "mp4/File.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
#include <libavutil/stereo3d.h>
}

#include <cstring>

namespace {

// Reads a 16-bit length with the high byte first, so 00 19 gives 25. Both bytes must exist; the
// avcC parser checks that before it calls.
uint16_t videoBigEndian16(const uint8_t *p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

} // namespace

VLVideoTrack::VLVideoTrack()
{
    setName(localizedString("Video Track"));
}

// The base class's copy() relies on this to get an object of the right class, which initWithTrack
// then fills.
std::shared_ptr<VLTrack> VLVideoTrack::createEmpty() const
{
    return std::make_shared<VLVideoTrack>();
}

void VLVideoTrack::initWithTrack(const VLTrack &track)
{
    VLVisualTrack::initWithTrack(track);
    const auto *video = qobject_cast<const VLVideoTrack *>(&track);
    // A source that is not a video track still passes on what the base class copies; the video
    // fields then keep their present values and no signal is sent from here.
    if (!video)
        return;
    // Fields are assigned directly and the signals sent once at the end, so a listener never sees
    // a half-copied set. The Microsoft flag, the format flags and the encoder settings are not
    // copied here.
    m_hSpacing = video->m_hSpacing;
    m_vSpacing = video->m_vSpacing;
    m_displayWidth = video->m_displayWidth;
    m_displayHeight = video->m_displayHeight;
    m_frameRate = video->m_frameRate;
    m_primariesIndex = video->m_primariesIndex;
    m_transferFunctionIndex = video->m_transferFunctionIndex;
    m_matrixIndex = video->m_matrixIndex;
    m_colorRange = video->m_colorRange;
    m_profile = video->m_profile;
    m_profileCompat = video->m_profileCompat;
    m_level = video->m_level;
    m_sps = video->m_sps;
    m_pps = video->m_pps;
    emit videoPropertiesChanged();
    emit profileChanged();
    emit levelChanged();
    emit parameterSetsChanged();
}

bool VLVideoTrack::initWithFormatContext(AVFormatContext *context, int streamIndex, VLError *error)
{
    if (!VLVisualTrack::initWithFormatContext(context, streamIndex, error))
        return false;
    AVStream *stream = context->streams[streamIndex];
    const AVCodecParameters *parameters = stream->codecpar;

    // The display size starts as the coded size; the width is corrected below once the pixel
    // aspect ratio is known.
    m_displayWidth = float(width());
    m_displayHeight = float(height());

    AVRational aspect = av_guess_sample_aspect_ratio(context, stream, nullptr);
    // A zero numerator is FFmpeg's way of saying the ratio is unknown. Square pixels are assumed,
    // which also keeps both spacings nonzero for the file writer.
    if (aspect.num == 0) {
        aspect = AVRational{1, 1};
    } else {
        size_t size = 0;
        const uint8_t *data = av_stream_get_side_data(stream, AV_PKT_DATA_STEREO3D, &size);
        if (data && size > 0) {
            // The first field of FFmpeg's stereo side data is the packing type. It is copied out
            // rather than read through a cast pointer, and data too short to hold it leaves type
            // 0, which changes nothing.
            int32_t type = 0;
            if (size >= sizeof type)
                std::memcpy(&type, data, sizeof type);
            // Doubling is done in 64 bits so that a large ratio can't overflow before it is
            // reduced.
            int64_t num = aspect.num;
            int64_t den = aspect.den;
            switch (type) {
            // Two views side by side make the frame twice as wide as one view, so the pixels count
            // as half as wide: 3840x1080 with 1:1 pixels becomes 1:2 and a display width of 1920.
            case AV_STEREO3D_SIDEBYSIDE:
            case AV_STEREO3D_COLUMNS: den *= 2; break;
            // Views stacked or interleaved by line double the height instead, so the pixels count
            // as twice as wide: 1920x2160 at 1:1 becomes 2:1, shown as 3840x2160.
            case AV_STEREO3D_TOPBOTTOM:
            case AV_STEREO3D_LINES: num *= 2; break;
            default: break;
            }
            // Brings the ratio back to lowest terms, with both parts limited to 65536 so that they
            // fit the int fields again.
            av_reduce(&aspect.num, &aspect.den, num, den, 65536);
        }
    }
    m_hSpacing = uint32_t(aspect.num);
    m_vSpacing = uint32_t(aspect.den);
    // Only the width is stretched; the height stays as coded. For example, 720 pixels at 16:15
    // give a display width of 768.
    if (m_hSpacing != 1 || m_vSpacing != 1)
        m_displayWidth = float(width()) * float(m_hSpacing) / float(m_vSpacing);
    m_displayHeight = float(height());

    m_primariesIndex = parameters->color_primaries;
    m_transferFunctionIndex = parameters->color_trc;
    m_matrixIndex = parameters->color_space;
    m_colorRange = parameters->color_range;

    const AVRational rate = av_guess_frame_rate(context, stream, nullptr);
    m_frameRate = Rational{rate.num, rate.den};

    // FFmpeg 5.1's Matroska demuxer reports no "codec_id" metadata; a
    // V_MS/VFW/FOURCC track is the one that carries a BITMAPINFOHEADER codec
    // tag, which native Matroska H.264 (V_MPEG4/ISO/AVC) never has.
    if (const AVDictionaryEntry *entry = av_dict_get(stream->metadata, "codec_id", nullptr, 0)) {
        if (qstrcmp(entry->value, "V_MS/VFW/FOURCC") == 0)
            m_brokenByMS = true;
    } else if (context->iformat && std::strstr(context->iformat->name, "matroska")
               && parameters->codec_id == AV_CODEC_ID_H264 && parameters->codec_tag != 0) {
        m_brokenByMS = true;
    }

    // Kept because isMuxable needs the container's flags after the context is no longer at hand.
    m_formatFlags = context->iformat ? context->iformat->flags : 0;

    if (parameters->codec_id == AV_CODEC_ID_HEVC) {
        m_profile = uint8_t(parameters->profile);
        m_level = uint8_t(parameters->level);
    } else if (parameters->codec_id == AV_CODEC_ID_H264) {
        parseH264Extradata(parameters->extradata, parameters->extradata_size);
    }
    emit videoPropertiesChanged();
    emit profileChanged();
    emit levelChanged();
    return true;
}

// Replaces the parameter sets with those found in the extradata and picks the parser from the
// first bytes. The old lists are cleared first, so missing or short data leaves them empty, while
// profile and level keep their earlier values. The signals are sent in every case.
void VLVideoTrack::parseH264Extradata(const uint8_t *data, int32_t size)
{
    m_sps.clear();
    m_pps.clear();
    if (!data)
        size = 0;
    if (size >= 7) {
        // An avcC record starts with version byte 1, so a leading 00 00 01 or 00 00 00 01 can only
        // mean Annex B.
        if (std::memcmp(data, "\0\0\0\1", 4) == 0 || std::memcmp(data, "\0\0\1", 3) == 0)
            parseAnnexB(data, size);
        else
            parseAvcConfigurationRecord(data, size);
    } else if (size == 6) {
        // Six bytes are just the fixed avcC header up to the SPS count, enough for profile and
        // level but for no parameter set.
        parseAvcConfigurationRecord(data, size);
    } else {
        VLMEDIA_LOG_WARN("Extradata too short: %d", size);
        if (size > 0)
            VLMEDIA_LOG_INFO("%@", QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(data), size).toHex(' ')));
    }
    emit parameterSetsChanged();
    emit profileChanged();
    emit levelChanged();
}

// Needs at least six bytes, which the caller guarantees. A truncated record ends the parse with a
// warning but keeps the profile, the level and the sets read so far. Example: 01 64 00 28 FF E1 00
// 19 gives profile 100, compatibility 0, level 40 and one SPS of 25 bytes that starts at offset 8;
// the PPS count follows at offset 33.
void VLVideoTrack::parseAvcConfigurationRecord(const uint8_t *data, int32_t size)
{
    m_profile = data[1];
    m_profileCompat = data[2];
    m_level = data[3];

    // Every length is checked against the bytes left: the record comes from
    // the file and its counts may run past its end.
    int32_t offset = 5;
    // The count sits in the low five bits and the upper three are reserved, so E1 means one SPS.
    const int spsCount = data[offset++] & 0x1F;
    for (int i = 0; i < spsCount; ++i) {
        if (size - offset < 2) {
            VLMEDIA_LOG_WARN("Truncated avcC: SPS %d of %d missing", i + 1, spsCount);
            return;
        }
        const int length = videoBigEndian16(data + offset);
        offset += 2;
        if (size - offset < length) {
            VLMEDIA_LOG_WARN("Truncated avcC: SPS of %d bytes, %d left", length, size - offset);
            return;
        }
        m_sps.append(QByteArray(reinterpret_cast<const char *>(data + offset), length));
        offset += length;
    }
    // A record may end right after its last SPS; reading the PPS count would then run past the
    // buffer.
    if (offset >= size)
        return;
    // The PPS count uses the whole byte, unlike the SPS count. Bytes left after the last PPS are
    // ignored.
    const int ppsCount = data[offset++];
    for (int i = 0; i < ppsCount; ++i) {
        if (size - offset < 2) {
            VLMEDIA_LOG_WARN("Truncated avcC: PPS %d of %d missing", i + 1, ppsCount);
            return;
        }
        const int length = videoBigEndian16(data + offset);
        offset += 2;
        if (size - offset < length) {
            VLMEDIA_LOG_WARN("Truncated avcC: PPS of %d bytes, %d left", length, size - offset);
            return;
        }
        m_pps.append(QByteArray(reinterpret_cast<const char *>(data + offset), length));
        offset += length;
    }
}

// Splits the data at its start codes and keeps the SPS and PPS units without those codes. Profile
// and level come from the first SPS only, and stay as they were if none is found or it is shorter
// than four bytes.
void VLVideoTrack::parseAnnexB(const uint8_t *data, int32_t size)
{
    const uint8_t *end = data + size;
    const uint8_t *p = VLNALUnits::findStartCode(data, end);
    while (p < end) {
        // Skipping all zeros handles both the three-byte and the four-byte start code, and stops
        // on the 01 that ends either.
        while (p < end && *p == 0)
            ++p;
        if (p == end)
            break;
        ++p; // the 01 of the start code
        // The unit runs from its header byte to the next start code, or to the end of the data for
        // the last one.
        const uint8_t *next = VLNALUnits::findStartCode(p, end);
        if (next > p) {
            const QByteArray unit(reinterpret_cast<const char *>(p), next - p);
            // The low five bits of the header byte are the unit type: 67 hex gives 7, an SPS, and
            // 68 hex gives 8, a PPS.
            switch (p[0] & 0x1F) {
            case 7: m_sps.append(unit); break;
            case 8: m_pps.append(unit); break;
            default: break;
            }
        }
        p = next;
    }
    if (!m_sps.isEmpty() && m_sps.first().size() >= 4) {
        const QByteArray &sps = m_sps.first();
        // Byte 0 is the unit header, so profile, compatibility and level follow at 1 to 3, the
        // same order as in an avcC record.
        m_profile = uint8_t(sps[1]);
        m_profileCompat = uint8_t(sps[2]);
        m_level = uint8_t(sps[3]);
    }
}

// Adds the display size, pixel aspect ratio, colour description and H.264 profile and level to
// what the base class writes. It fails only when the base class does: the results of the property
// edits made here are not passed on.
bool VLVideoTrack::writeToFile(vl::mp4::File *file, VLError *error)
{
    if (!VLVisualTrack::writeToFile(file, error))
        return false;
    const auto id = vl::mp4::TrackId(trackID());
    file->setTrackFloatProperty(id, QStringLiteral("tkhd.width"), m_displayWidth);
    file->setTrackFloatProperty(id, QStringLiteral("tkhd.height"), m_displayHeight);

    if (m_hSpacing != 0 && m_vSpacing != 0) {
        // An existing pasp atom is updated in place so that the sample entry doesn't get a second
        // one. A new one is added only when the track has a media data name.
        if (file->haveTrackAtom(id, QStringLiteral("mdia.minf.stbl.stsd.*.pasp"))) {
            file->setTrackIntegerProperty(id, QStringLiteral("mdia.minf.stbl.stsd.*.pasp.hSpacing"), m_hSpacing);
            file->setTrackIntegerProperty(id, QStringLiteral("mdia.minf.stbl.stsd.*.pasp.vSpacing"), m_vSpacing);
        } else if (!file->trackMediaDataName(id).isEmpty()) {
            file->addPixelAspectRatio(id, m_hSpacing, m_vSpacing);
        }
    }

    if (!file->haveTrackAtom(id, QStringLiteral("mdia.minf.stbl.stsd.*.colr"))) {
        file->addColr(id, uint16_t(m_primariesIndex), uint16_t(m_transferFunctionIndex), uint16_t(m_matrixIndex),
                      m_colorRange == AVCOL_RANGE_JPEG);
    } else {
        QByteArray type;
        if (!file->getTrackStringProperty(id, QStringLiteral("mdia.minf.stbl.stsd.*.colr.colorParameterType"), &type)) {
            VLMEDIA_LOG_WARN("Invalid Color Parameter Type: %s", "(unreadable)");
        } else if (type == "nclc" || type == "nclx") {
            file->setTrackIntegerProperty(id, QStringLiteral("mdia.minf.stbl.stsd.*.colr.primariesIndex"),
                                          m_primariesIndex);
            file->setTrackIntegerProperty(id, QStringLiteral("mdia.minf.stbl.stsd.*.colr.transferFunctionIndex"),
                                          m_transferFunctionIndex);
            file->setTrackIntegerProperty(id, QStringLiteral("mdia.minf.stbl.stsd.*.colr.matrixIndex"), m_matrixIndex);
            if (type == "nclx")
                file->setTrackIntegerProperty(id, QStringLiteral("mdia.minf.stbl.stsd.*.colr.full_range_flag"),
                                              m_colorRange == AVCOL_RANGE_JPEG ? 1 : 0);
        }
    }

    // A profile or level chosen in the track editor reaches a copied stream
    // this way.
    if (codec_id() == AV_CODEC_ID_H264) {
        file->setTrackIntegerProperty(id, QStringLiteral("mdia.minf.stbl.stsd.*[0].avcC.AVCProfileIndication"),
                                      m_profile);
        file->setTrackIntegerProperty(id, QStringLiteral("mdia.minf.stbl.stsd.*[0].avcC.AVCLevelIndication"), m_level);
    }
    return true;
}

// Each setter names the signal of its property group, so one signal can stand for several
// properties: profileChanged also covers the compatibility byte, and parameterSetsChanged covers
// both SPS and PPS.
void VLVideoTrack::setBrokenByMS(bool value) { assign(m_brokenByMS, value, &VLVideoTrack::videoPropertiesChanged); }
void VLVideoTrack::setHSpacing(uint32_t value) { assign(m_hSpacing, value, &VLVideoTrack::videoPropertiesChanged); }
void VLVideoTrack::setVSpacing(uint32_t value) { assign(m_vSpacing, value, &VLVideoTrack::videoPropertiesChanged); }
void VLVideoTrack::setDisplay_width(float value) { assign(m_displayWidth, value, &VLVideoTrack::videoPropertiesChanged); }
void VLVideoTrack::setDisplay_height(float value) { assign(m_displayHeight, value, &VLVideoTrack::videoPropertiesChanged); }
void VLVideoTrack::setFrameRate(const Rational &value) { assign(m_frameRate, value, &VLVideoTrack::videoPropertiesChanged); }
void VLVideoTrack::setPrimariesIndex(int32_t value) { assign(m_primariesIndex, value, &VLVideoTrack::videoPropertiesChanged); }
void VLVideoTrack::setTransferFunctionIndex(int32_t value) { assign(m_transferFunctionIndex, value, &VLVideoTrack::videoPropertiesChanged); }
void VLVideoTrack::setMatrixIndex(int32_t value) { assign(m_matrixIndex, value, &VLVideoTrack::videoPropertiesChanged); }
void VLVideoTrack::setColorRange(int32_t value) { assign(m_colorRange, value, &VLVideoTrack::videoPropertiesChanged); }
void VLVideoTrack::setProfile(uint8_t value) { assign(m_profile, value, &VLVideoTrack::profileChanged); }
void VLVideoTrack::setProfile_compat(uint8_t value) { assign(m_profileCompat, value, &VLVideoTrack::profileChanged); }
void VLVideoTrack::setLevel(uint8_t value) { assign(m_level, value, &VLVideoTrack::levelChanged); }
void VLVideoTrack::setSps(const QList<QByteArray> &value) { assign(m_sps, value, &VLVideoTrack::parameterSetsChanged); }
void VLVideoTrack::setPps(const QList<QByteArray> &value) { assign(m_pps, value, &VLVideoTrack::parameterSetsChanged); }
void VLVideoTrack::setEncoderPreset(uint8_t value) { assign(m_encoderPreset, value, &VLVideoTrack::encoderSettingsChanged); }
void VLVideoTrack::setEncoderOptions(const QVariantMap &value) { assign(m_encoderOptions, value, &VLVideoTrack::encoderSettingsChanged); }
void VLVideoTrack::setEncoderCRF(double value) { assign(m_encoderCRF, value, &VLVideoTrack::encoderSettingsChanged); }
void VLVideoTrack::setFormatFlags(int32_t value) { assign(m_formatFlags, value, &VLVideoTrack::videoPropertiesChanged); }

// Turns an H.264 level number, ten times the level, into text: 41 gives "4.1" and 40 gives "4".
// Numbers outside the list are shown in hexadecimal, so 15 gives "unknown level f".
QString VLVideoTrack::levelText(uint8_t level)
{
    switch (level) {
    case 11: case 12: case 13: case 21: case 22: case 31: case 32: case 41: case 42: case 51: case 52: case 61:
    case 62:
        return vlFormat("%u.%d", unsigned(level / 10), int(level % 10));
    case 10: case 20: case 30: case 40: case 50: case 60:
        return vlFormat("%u", unsigned(level / 10));
    default:
        return vlFormat("unknown level %x", unsigned(level));
    }
}

QString VLVideoTrack::displayDescription() const
{
    QString text = format();
    if (codec_id() == AV_CODEC_ID_H264 && m_profile != 0 && m_level != 0) {
        text += QStringLiteral(" (");
        if (const char *profileName = avcodec_profile_name(AV_CODEC_ID_H264, m_profile))
            text += QString::fromUtf8(profileName);
        text += QLatin1Char('@') + levelText(m_level) + QLatin1Char(')');
    } else if (codec_id() == AV_CODEC_ID_HEVC && m_profile != 0) {
        if (const char *profileName = avcodec_profile_name(AV_CODEC_ID_HEVC, m_profile))
            text += vlFormat(" (%@)", profileName);
    }
    if (duration().isValid())
        text += vlFormat(", %@", CMTimeCopySmpteDescription(duration()));
    // Whole kilobits only, rounded down: 1999 gives 1kbps, and anything below 1000 is left out.
    if (bitrate() >= 1000)
        text += vlFormat(", %ldkbps", long(bitrate() / 1000));
    if (width() != 0 && height() != 0) {
        text += vlFormat(", %lldx%lld", (long long)width(), (long long)height());
        if (duration().isValid() && nominalFrameRate() > 0)
            text += vlFormat("@%.3ffps", double(nominalFrameRate()));
    }
    return text;
}

// Refuses any source whose container format allows timestamp jumps, whatever the codec. Otherwise
// HEVC passes, and H.264 passes up to profile 100 (High), so High 10 with 110 does not.
bool VLVideoTrack::isMuxable() const
{
    if (m_formatFlags & AVFMT_TS_DISCONT)
        return false;
    if (codec_id() == AV_CODEC_ID_H264)
        return m_profile < 101;
    return codec_id() == AV_CODEC_ID_HEVC;
}

// All four conditions must hold: a Motion JPEG track on layer 1 that is in the movie but disabled.
bool VLVideoTrack::isChapterImageTrack() const
{
    return layer() == 1 && !enabled() && in_movie() && codec_id() == AV_CODEC_ID_MJPEG;
}

float VLVideoTrack::nominalFrameRate() const
{
    // Converting before dividing keeps the fraction: 24000/1001 gives about 23.976, where integer
    // division would give 23.
    return float(m_frameRate.num) / float(m_frameRate.den);
}

// An empty result means either that the stream names no matrix, which is silent, or that the
// matrix has no constant here, which is logged. The two other colour lookups below follow the same
// rule.
std::optional<VLVideoTrack::YCbCrMatrixConstant> VLVideoTrack::YCbCrMatrix() const
{
    switch (m_matrixIndex) {
    case AVCOL_SPC_BT709: return YCbCrMatrixConstant::ITU_R_709_2;
    case AVCOL_SPC_UNSPECIFIED: return std::nullopt;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return YCbCrMatrixConstant::ITU_R_601_4;
    case AVCOL_SPC_SMPTE240M: return YCbCrMatrixConstant::SMPTE_240M_1995;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return YCbCrMatrixConstant::ITU_R_2020;
    default:
        VLMEDIA_LOG_WARN("Color space %s is not supported.", av_color_space_name(AVColorSpace(m_matrixIndex)));
        return std::nullopt;
    }
}

std::optional<VLVideoTrack::TransferFunctionConstant> VLVideoTrack::transferFunction() const
{
    switch (m_transferFunctionIndex) {
    // Several FFmpeg curves share one constant, so the result can't be turned back into the exact
    // index; writeToFile uses the stored index instead.
    case AVCOL_TRC_BT709:
    case AVCOL_TRC_SMPTE170M:
    case AVCOL_TRC_GAMMA28: return TransferFunctionConstant::ITU_R_709_2;
    case AVCOL_TRC_UNSPECIFIED: return std::nullopt;
    case AVCOL_TRC_GAMMA22: return TransferFunctionConstant::UseGamma;
    case AVCOL_TRC_SMPTE240M: return TransferFunctionConstant::SMPTE_240M_1995;
    case AVCOL_TRC_LINEAR: return TransferFunctionConstant::Linear;
    case AVCOL_TRC_IEC61966_2_1: return TransferFunctionConstant::sRGB;
    case AVCOL_TRC_BT2020_10:
    case AVCOL_TRC_BT2020_12: return TransferFunctionConstant::ITU_R_2020;
    case AVCOL_TRC_SMPTE2084: return TransferFunctionConstant::SMPTE_ST_2084_PQ;
    case AVCOL_TRC_SMPTE428: return TransferFunctionConstant::SMPTE_ST_428_1;
    case AVCOL_TRC_ARIB_STD_B67: return TransferFunctionConstant::ITU_R_2100_HLG;
    default:
        VLMEDIA_LOG_WARN("Transfer function %s is not supported.\n",
                  av_color_transfer_name(AVColorTransferCharacteristic(m_transferFunctionIndex)));
        return std::nullopt;
    }
}

// The 625-line and 525-line standard-definition primaries stay apart here, as EBU 3213 and SMPTE
// C, although their matrices share one constant in YCbCrMatrix.
std::optional<VLVideoTrack::ColorPrimariesConstant> VLVideoTrack::colorPrimaries() const
{
    switch (m_primariesIndex) {
    case AVCOL_PRI_BT709: return ColorPrimariesConstant::ITU_R_709_2;
    case AVCOL_PRI_UNSPECIFIED: return std::nullopt;
    case AVCOL_PRI_BT470BG: return ColorPrimariesConstant::EBU_3213;
    case AVCOL_PRI_SMPTE170M: return ColorPrimariesConstant::SMPTE_C;
    case AVCOL_PRI_BT2020: return ColorPrimariesConstant::ITU_R_2020;
    case AVCOL_PRI_SMPTE431: return ColorPrimariesConstant::DCI_P3;
    case AVCOL_PRI_SMPTE432: return ColorPrimariesConstant::P3_D65;
    case AVCOL_PRI_JEDEC_P22: return ColorPrimariesConstant::P22;
    default:
        VLMEDIA_LOG_WARN("Color primaries %s is not supported.", av_color_primaries_name(AVColorPrimaries(m_primariesIndex)));
        return std::nullopt;
    }
}
