/*
 * Holds the table of conversion presets and the arithmetic that turns a preset and a source track
 * into an output picture. A preset built from an identifier starts with fallback values and is
 * then overwritten from its table row; copies and archived custom presets are filled field by
 * field instead. Size questions about a track are first reduced to a plain VideoSource, from which
 * width is derived, then height, then the pixel aspect ratio, then the display size. Changes
 * through the setters emit presetChanged. Archiving stores only the identifier for menu presets
 * and every setting for the others, so encode, decode and the menu part of the table must agree.
 */
#include "VLPreset.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLVideoTrack.h>

#include <QCborMap>
#include <QCoreApplication>
#include <QHash>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <mutex>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/rational.h>
}

// These strings are written into archives and looked up again by decode, so changing one would cut
// existing archives off from their table row.
const char *const VLPresetUpdate = "VLPresetUpdate";
const char *const VLPresetUpdateRename = "VLPresetUpdateRename";
const char *const VLPresetPassthrough = "VLPresetPassthrough";
const char *const VLPresetApple2160p = "VLPresetApple2160p";
const char *const VLPresetApple1080p = "VLPresetApple1080p";
const char *const VLPresetApple720p = "VLPresetApple720p";
const char *const VLPresetApple480p = "VLPresetApple480p";
const char *const VLPresetApple2160pHEVC = "VLPresetApple2160pHEVC";
const char *const VLPresetApple1080pHEVC = "VLPresetApple1080pHEVC";
const char *const VLPresetApple720pHEVC = "VLPresetApple720pHEVC";
const char *const VLPresetUniversal = "VLPresetUniversal";
const char *const VLPresetiPod = "VLPresetiPod";
const char *const VLPresetiPhone = "VLPresetiPhone";
const char *const VLPresetiPad = "VLPresetiPad";
const char *const VLPresetAppleTV = "VLPresetAppleTV";
const char *const VLPresetHLS1 = "VLPresetHLS1";
// The table has no row for the identifiers from here to VLPresetHLS12; a preset built from one
// keeps the constructor's fallback values and the name "Unknown".
const char *const VLPresetHLS2 = "VLPresetHLS2";
const char *const VLPresetHLS3 = "VLPresetHLS3";
const char *const VLPresetHLS4 = "VLPresetHLS4";
const char *const VLPresetHLS5 = "VLPresetHLS5";
const char *const VLPresetHLS6 = "VLPresetHLS6";
const char *const VLPresetHLS7 = "VLPresetHLS7";
const char *const VLPresetHLS8 = "VLPresetHLS8";
const char *const VLPresetHLS9 = "VLPresetHLS9";
const char *const VLPresetHLS10 = "VLPresetHLS10";
const char *const VLPresetHLS11 = "VLPresetHLS11";
const char *const VLPresetHLS12 = "VLPresetHLS12";

namespace {

// Built in but kept out of the public header.
const char *const VLPresetApple2160pHQ = "VLPresetApple2160pHQ";
// The HQ presets have rows inside the menu part of the table, so presetIdentifiers still lists
// them.
const char *const VLPresetApple1080pHQ = "VLPresetApple1080pHQ";
const char *const VLPresetApple720pHQ = "VLPresetApple720pHQ";
const char *const VLPresetApple2160pHQHEVC = "VLPresetApple2160pHQHEVC";
const char *const VLPresetApple1080pHQHEVC = "VLPresetApple1080pHQHEVC";
const char *const VLPresetApple720pHQHEVC = "VLPresetApple720pHQHEVC";

// Short aliases that keep the table rows readable.
constexpr uint32_t H264 = VLPreset::CodecH264;
constexpr uint32_t HEVC = VLPreset::CodecHEVC;
constexpr uint32_t Automatic = VLPreset::CodecAutomatic;
// Stands for "Automatic, or H.264 without a hardware HEVC encoder".
constexpr uint32_t PassthroughCodec = 0;

constexpr const char *DefaultIcon = "applelogo";

// Rows are filled by position, so the field order here must match every row; swapping two
// neighbouring numbers would still compile. The 480p row, for example, reads as encode required,
// no large file, no surround audio, 128000 audio bit rate, H264, 640x480, profile 66, level 30,
// CRF 20, encoder preset 4, PAR mode 2.
struct PresetRow {
    const char *identifier;
    // Name and tool tip are source texts only marked for translation; the VLPreset constructor
    // translates them when a preset is made, so the language is the one active at that moment.
    const char *name;
    const char *toolTip;
    // Base name of a PNG in the resources, see presetIcon.
    const char *icon;
    bool requireEncode;
    bool largeFile;
    bool allowSurroundAudio;
    uint32_t audioBitrate;
    // PassthroughCodec (0) is a marker, not a codec; the constructor turns it into
    // m_videoCodecFromHardware.
    uint32_t videoCodec;
    // Width and height form the box the picture is fitted into, and also the largest coded size
    // that may pass through unencoded.
    uint64_t videoWidth;
    uint64_t videoHeight;
    uint8_t profile;
    uint8_t level;
    double encoderCRF;
    uint8_t encoderPreset;
    // 2 keeps the source's own pixel shape and signals it through the sar functions; other values
    // scale to square pixels. The iPod row is the only one here with another value, 0.
    int64_t picturePAR;
};

// Menu order, then the presets that are built in without a menu entry.
const PresetRow kPresetRows[] = {
    {VLPresetUpdate, QT_TRANSLATE_NOOP("VLPreset", "Update Metadata"),
     QT_TRANSLATE_NOOP("VLPreset", "Update Metadata only"),
     DefaultIcon, false, true, true, 160000, Automatic, 3840, 2160, 100, 42, 20, 5, 2},
    {VLPresetUpdateRename, QT_TRANSLATE_NOOP("VLPreset", "Update Metadata and Rename"),
     QT_TRANSLATE_NOOP("VLPreset", "Update Metadata and Rename the Video File"),
     DefaultIcon, false, true, true, 160000, Automatic, 3840, 2160, 100, 42, 20, 5, 2},
    {VLPresetPassthrough, QT_TRANSLATE_NOOP("VLPreset", "Apple compatible"),
     QT_TRANSLATE_NOOP("VLPreset", "Save video as m4v Movie (Fast)"),
     DefaultIcon, false, true, true, 160000, PassthroughCodec, 3840, 2160, 100, 42, 20, 4, 2},
    {VLPresetApple2160p, QT_TRANSLATE_NOOP("VLPreset", "2160p"),
     QT_TRANSLATE_NOOP("VLPreset", "Create 2160p (4k) Video compatible with the latest generation of Apple devices"),
     "4k.tv.fill", true, true, true, 160000, H264, 3840, 2160, 100, 51, 24, 5, 2},
    {VLPresetApple1080p, QT_TRANSLATE_NOOP("VLPreset", "1080p"),
     QT_TRANSLATE_NOOP("VLPreset", "Create 1080p Video compatible with the latest generation of Apple devices"),
     "tv.fill", true, true, true, 160000, H264, 1920, 1080, 100, 42, 22, 5, 2},
    {VLPresetApple720p, QT_TRANSLATE_NOOP("VLPreset", "720p"),
     QT_TRANSLATE_NOOP("VLPreset", "Create 720p Video"),
     "tv.fill", true, true, true, 160000, H264, 1280, 720, 100, 42, 21, 5, 2},
    {VLPresetApple480p, QT_TRANSLATE_NOOP("VLPreset", "480p"),
     QT_TRANSLATE_NOOP("VLPreset", "Convert Video to be playable on all Apple Devices"),
     "tv.fill", true, false, false, 128000, H264, 640, 480, 66, 30, 20, 4, 2},
    {VLPresetApple2160pHQ, QT_TRANSLATE_NOOP("VLPreset", "2160p HQ"),
     QT_TRANSLATE_NOOP("VLPreset", "Create High Quality 2160p (4k) Video compatible with the latest generation of Apple devices"),
     "4k.tv.fill", true, true, true, 160000, H264, 3840, 2160, 100, 51, 19, 5, 2},
    {VLPresetApple1080pHQ, QT_TRANSLATE_NOOP("VLPreset", "1080p HQ"),
     QT_TRANSLATE_NOOP("VLPreset", "Create High Quality 1080p Video compatible with the latest generation of Apple devices"),
     "tv.fill", true, true, true, 160000, H264, 1920, 1080, 100, 42, 18, 5, 2},
    {VLPresetApple720pHQ, QT_TRANSLATE_NOOP("VLPreset", "720p HQ"),
     QT_TRANSLATE_NOOP("VLPreset", "Create High Quality 720p Video"),
     "tv.fill", true, true, true, 160000, H264, 1280, 720, 100, 42, 17, 5, 2},
    {VLPresetApple2160pHEVC, QT_TRANSLATE_NOOP("VLPreset", "2160p (HEVC)"),
     QT_TRANSLATE_NOOP("VLPreset", "Create 2160p (4k) HEVC Video compatible with the latest generation of Apple devices"),
     "4k.tv.fill", true, true, true, 160000, HEVC, 3840, 2160, 100, 42, 24, 6, 2},
    {VLPresetApple1080pHEVC, QT_TRANSLATE_NOOP("VLPreset", "1080p (HEVC)"),
     QT_TRANSLATE_NOOP("VLPreset", "Create 1080p HEVC Video compatible with the latest generation of Apple devices"),
     "tv.fill", true, true, true, 160000, HEVC, 1920, 1080, 100, 42, 22, 6, 2},
    {VLPresetApple720pHEVC, QT_TRANSLATE_NOOP("VLPreset", "720p (HEVC)"),
     QT_TRANSLATE_NOOP("VLPreset", "Create 720p HEVC Video"),
     "tv.fill", true, true, true, 160000, HEVC, 1280, 720, 100, 42, 21, 6, 2},
    {VLPresetApple2160pHQHEVC, QT_TRANSLATE_NOOP("VLPreset", "2160p HQ (HEVC)"),
     QT_TRANSLATE_NOOP("VLPreset", "Create High Quality 2160p (4k) HEVC Video compatible with the latest generation of Apple devices"),
     "4k.tv.fill", true, true, true, 160000, HEVC, 3840, 2160, 100, 42, 19, 6, 2},
    {VLPresetApple1080pHQHEVC, QT_TRANSLATE_NOOP("VLPreset", "1080p HQ (HEVC)"),
     // The two blanks are the stored text, and the translation key.
     QT_TRANSLATE_NOOP("VLPreset", "Create High Quality 1080p  HEVC Video compatible with the latest generation of Apple devices"),
     "tv.fill", true, true, true, 160000, HEVC, 1920, 1080, 100, 42, 18, 6, 2},
    {VLPresetApple720pHQHEVC, QT_TRANSLATE_NOOP("VLPreset", "720p HQ (HEVC)"),
     QT_TRANSLATE_NOOP("VLPreset", "Create High Quality 720p HEVC Video"),
     "tv.fill", true, true, true, 160000, HEVC, 1280, 720, 100, 42, 17, 6, 2},
    {VLPresetUniversal, QT_TRANSLATE_NOOP("VLPreset", "Universal (Legacy)"),
     QT_TRANSLATE_NOOP("VLPreset", "Convert Video to be playable on all Apple Devices"),
     DefaultIcon, true, false, true, 128000, H264, 720, 576, 77, 30, 20, 4, 2},
    {VLPresetiPod, QT_TRANSLATE_NOOP("VLPreset", "iPod (Legacy)"),
     QT_TRANSLATE_NOOP("VLPreset", "Optimize Video for iPod"),
     "ipod", true, false, false, 128000, H264, 320, 240, 77, 13, 22, 5, 0},
    {VLPresetiPhone, QT_TRANSLATE_NOOP("VLPreset", "iPhone (Legacy)"),
     QT_TRANSLATE_NOOP("VLPreset", "Optimize Video for iPhone and iPod Touch (up to 3GS)"),
     "iphone.homebutton", true, true, false, 128000, H264, 480, 320, 77, 31, 22, 5, 2},
    {VLPresetiPad, QT_TRANSLATE_NOOP("VLPreset", "iPad (Legacy)"),
     QT_TRANSLATE_NOOP("VLPreset", "Optimize Video for iPad & iPad 2"),
     "ipad.homebutton", true, true, false, 128000, H264, 1280, 720, 77, 31, 20, 5, 2},
    {VLPresetAppleTV, QT_TRANSLATE_NOOP("VLPreset", "Apple TV (Legacy)"),
     QT_TRANSLATE_NOOP("VLPreset", "Optimize Video for original Apple TV"),
     "appletv", true, true, true, 160000, H264, 960, 720, 77, 31, 20, 5, 2},
    {VLPresetHLS1, QT_TRANSLATE_NOOP("VLPreset", "HLS Profile Level 1"),
     QT_TRANSLATE_NOOP("VLPreset", "Create HLS Profile Level 1 Video"),
     DefaultIcon, true, true, true, 160000, HEVC, 640, 360, 100, 42, 21, 6, 2},
};

// The first 21 rows, up to VLPresetAppleTV, are the menu; VLPresetHLS1 is row 22 and stays
// outside. A new menu row must go before it and raise this count. The count also decides what
// isBuiltin, encode and decode treat as built in.
constexpr size_t kMenuPresetCount = 21;

// Extra encoder settings that only VLPresetAppleTV receives; other rows leave the options
// untouched.
QVariantMap appleTVEncoderOptions()
{
    return {{QStringLiteral("qpmin"), 4},
            {QStringLiteral("cabac"), 0},
            {QStringLiteral("ref"), 2},
            {QStringLiteral("b-pyramid"), QStringLiteral("none")},
            {QStringLiteral("weightb"), 0},
            {QStringLiteral("weightp"), 0},
            {QStringLiteral("vbv-maxrate"), 9500},
            {QStringLiteral("vbv-bufsize"), 9500}};
}

// Icons are looked up in the application's resources; a missing one leaves
// the preset without icon. Each is decoded once: every video makes its own
// preset, and the resources never change while the program runs.
QImage presetIcon(const char *name)
{
    static std::mutex mutex;
    static QHash<QByteArray, QImage> decoded;
    const QByteArray key(name);
    // Held during decoding too, so two threads asking for the same new icon decode it once and the
    // hash is never changed while another thread reads it.
    std::lock_guard lock(mutex);
    const auto found = decoded.constFind(key);
    if (found != decoded.cend())
        return *found;
    const QImage icon(QStringLiteral(":/VLPresetIcons/%1.png").arg(QLatin1String(name)));
    // A null image is stored as well, so a missing icon is looked for only once.
    decoded.insert(key, icon);
    return icon;
}

// Searches all rows, including those outside the menu, and is case sensitive. Gives nullptr for
// identifiers without a row, such as those of custom presets.
const PresetRow *rowForIdentifier(const QString &identifier)
{
    for (const PresetRow &row : kPresetRows) {
        if (identifier == QLatin1String(row.identifier))
            return &row;
    }
    return nullptr;
}

} // namespace

QStringList VLPreset::presetIdentifiers()
{
    QStringList identifiers;
    for (size_t i = 0; i < kMenuPresetCount; ++i)
        identifiers.append(QString::fromLatin1(kPresetRows[i].identifier));
    return identifiers;
}

// A blank start for copy and decode, which then fill in the fields themselves.
VLPreset::VLPreset() : m_name(QStringLiteral("Unknown")) {}

// The initialisers are the fallback for an identifier without a row: it is kept as given, with
// encoding to H.264 at up to 1920 wide. The picture modulus has no table column, so it stays 2 for
// presets from the table too.
VLPreset::VLPreset(const QString &identifier)
    : m_identifier(identifier), m_name(QStringLiteral("Unknown")), m_icon(presetIcon(DefaultIcon)),
      m_requireEncode(true), m_largeFile(true), m_allowSurroundAudio(true), m_audioBitrate(160000),
      m_videoCodec(CodecH264), m_videoWidth(1920), m_videoHeight(0), m_profile(100), m_level(42),
      m_pictureModulus(2), m_picturePAR(2), m_encoderPreset(5), m_encoderCRF(20.0)
{
    const PresetRow *row = rowForIdentifier(identifier);
    if (!row)
        return;
    m_identifier = QString::fromLatin1(row->identifier);
    m_name = QCoreApplication::translate("VLPreset", row->name);
    m_toolTip = QCoreApplication::translate("VLPreset", row->toolTip);
    // The default icon was already set by the initialiser, so only a different one is fetched.
    if (qstrcmp(row->icon, DefaultIcon) != 0)
        m_icon = presetIcon(row->icon);
    m_requireEncode = row->requireEncode;
    m_largeFile = row->largeFile;
    m_allowSurroundAudio = row->allowSurroundAudio;
    m_audioBitrate = row->audioBitrate;
    m_videoCodec = row->videoCodec;
    // Remembers that the codec depends on the machine, so that videoCodec resolves it when asked
    // and not when the preset is made.
    m_videoCodecFromHardware = m_videoCodec == PassthroughCodec;
    m_videoWidth = row->videoWidth;
    m_videoHeight = row->videoHeight;
    m_profile = row->profile;
    m_level = row->level;
    m_encoderCRF = row->encoderCRF;
    m_encoderPreset = row->encoderPreset;
    m_picturePAR = row->picturePAR;
    if (identifier == QLatin1String(VLPresetAppleTV))
        m_encoderOptions = appleTVEncoderOptions();
}

// The copy gets a fresh identifier, so isBuiltin is false for it and encode writes out all its
// settings. Each new member has to be added here by hand, as well as to encode and decode.
std::shared_ptr<VLPreset> VLPreset::copy() const
{
    auto preset = std::make_shared<VLPreset>();
    preset->m_identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    preset->m_name = m_name;
    preset->m_toolTip = m_toolTip;
    preset->m_icon = m_icon;
    preset->m_requireEncode = m_requireEncode;
    preset->m_largeFile = m_largeFile;
    preset->m_allowSurroundAudio = m_allowSurroundAudio;
    preset->m_audioBitrate = m_audioBitrate;
    preset->m_videoCodec = m_videoCodec;
    // Copied with the raw codec, so a copy of the passthrough preset still follows the hardware
    // until setVideoCodec is called.
    preset->m_videoCodecFromHardware = m_videoCodecFromHardware;
    preset->m_videoWidth = m_videoWidth;
    preset->m_videoHeight = m_videoHeight;
    preset->m_profile = m_profile;
    preset->m_level = m_level;
    preset->m_pictureModulus = m_pictureModulus;
    preset->m_picturePAR = m_picturePAR;
    preset->m_encoderPreset = m_encoderPreset;
    preset->m_encoderOptions = m_encoderOptions;
    preset->m_encoderCRF = m_encoderCRF;
    return preset;
}

// Means "listed in the menu part of the table": VLPresetHLS1 has a row but gives false, and is
// therefore archived with all its settings.
bool VLPreset::isBuiltin() const { return presetIdentifiers().contains(m_identifier); }

// Only the two metadata update presets refuse. A copy has an identifier of its own and can be
// copied again.
bool VLPreset::isCopyable() const
{
    return m_identifier != QLatin1String(VLPresetUpdate) && m_identifier != QLatin1String(VLPresetUpdateRename);
}

// Generates a setter that does nothing for an equal value, so writing back an unchanged value
// causes no signal. The member is stored before the signal, so a directly connected slot already
// reads the new value.
#define VL_PRESET_SETTER(Type, setter, member)                                                                        \
    void VLPreset::setter(Type value)                                                                                 \
    {                                                                                                                 \
        if (member == value)                                                                                          \
            return;                                                                                                   \
        member = value;                                                                                               \
        emit presetChanged();                                                                                         \
    }

uint32_t VLPreset::videoCodec() const
{
    // Asked on each call, and the marker 0 is never handed out while the flag is set.
    if (m_videoCodecFromHardware)
        return VLMedia::hasHardwareHEVCEncoder() ? CodecAutomatic : CodecH264;
    return m_videoCodec;
}

// Written by hand because the flag must be cleared along with the store. From here on the codec is
// fixed, even if the value equals what the hardware check gave.
void VLPreset::setVideoCodec(uint32_t value)
{
    // Compares against the resolved codec, and must do so before the members change. Setting H.264
    // on a passthrough preset without a hardware HEVC encoder pins the codec but emits nothing, as
    // the visible value stays the same.
    const bool changed = videoCodec() != value;
    m_videoCodec = value;
    m_videoCodecFromHardware = false;
    if (changed)
        emit presetChanged();
}

// setVideoCodec has no line here, as it needs more than a compare and store.
VL_PRESET_SETTER(const QString &, setIdentifier, m_identifier)
VL_PRESET_SETTER(const QString &, setName, m_name)
VL_PRESET_SETTER(const QString &, setToolTip, m_toolTip)
VL_PRESET_SETTER(const QImage &, setIcon, m_icon)
VL_PRESET_SETTER(bool, setRequireEncode, m_requireEncode)
VL_PRESET_SETTER(bool, setLargeFile, m_largeFile)
VL_PRESET_SETTER(bool, setAllowSurroundAudio, m_allowSurroundAudio)
VL_PRESET_SETTER(uint32_t, setAudioBitrate, m_audioBitrate)
VL_PRESET_SETTER(uint64_t, setVideoWidth, m_videoWidth)
VL_PRESET_SETTER(uint64_t, setVideoHeight, m_videoHeight)
VL_PRESET_SETTER(uint8_t, setProfile, m_profile)
VL_PRESET_SETTER(uint8_t, setLevel, m_level)
VL_PRESET_SETTER(int32_t, setPictureModulus, m_pictureModulus)
VL_PRESET_SETTER(int64_t, setPicturePAR, m_picturePAR)
VL_PRESET_SETTER(uint8_t, setEncoderPreset, m_encoderPreset)
VL_PRESET_SETTER(const QVariantMap &, setEncoderOptions, m_encoderOptions)
VL_PRESET_SETTER(double, setEncoderCRF, m_encoderCRF)

#undef VL_PRESET_SETTER

double VLPreset::encoderQuality() const { return (51.0 - m_encoderCRF) * 100.0 / 51.0; }

// Inverts encoderQuality: quality 100 gives CRF 0, 50 gives 25.5 and 0 gives 51. The value goes
// through setEncoderCRF, so the change signal comes from there.
void VLPreset::setEncoderQuality(double quality)
{
    // Outside 0-100 the CRF would leave the encoder's range and the derived
    // bit rate would turn negative.
    if (std::isnan(quality))
        return;
    // Clamping would let NaN through, which is why it is turned away first.
    quality = std::clamp(quality, 0.0, 100.0);
    setEncoderCRF(51.0 - quality * 51.0 / 100.0);
}

// Decides whether a video track can be copied without encoding. The presets that require encoding
// are out at once, whatever the track is.
bool VLPreset::allowPassthroughForVideoTrack(const VideoSource &track) const
{
    if (m_requireEncode || !track.muxable)
        return false;
    // Tests the coded size, not the display size, and one side too large is enough: in a 3840x2160
    // box a 4096x1716 track is refused although its height fits.
    if (track.width > m_videoWidth || track.height > m_videoHeight)
        return false;
    return track.codecId == AV_CODEC_ID_H264 || track.codecId == AV_CODEC_ID_HEVC;
}

// Rounds to the nearest multiple of the modulus, with an exact half going down. Small values can
// become 0: with modulus 16, 8 gives 0.
uint64_t VLPreset::roundToModulus(uint64_t x) const
{
    // A modulus below 1 would divide by zero; it means "no rounding".
    if (m_pictureModulus <= 1)
        return x;
    const uint64_t m = uint64_t(m_pictureModulus);
    // With modulus 2 the added term is 0, so odd sizes drop by one (533 to 532). With modulus 16
    // it is 7: 1080 gives 1087 / 16 = 67, so 1072, while 1081 gives 1088. A multiple of the
    // modulus is left as it is.
    return (x + m / 2 - 1) / m * m;
}

namespace {

// The source's display size, its coded size where it has none.
void displaySize(const VLPreset::VideoSource &track, double *width, double *height)
{
    *width = track.displayWidth > 0 ? double(track.displayWidth) : double(track.width);
    *height = track.displayHeight > 0 ? double(track.displayHeight) : double(track.height);
}

// Whether the width bounds a square-pixel picture in the box: the source is
// relatively at least as wide as the box, or the box has no height.
bool isWidthLimited(double displayWidth, double displayHeight, uint64_t boxWidth, uint64_t boxHeight)
{
    if (boxHeight == 0)
        return true;
    // Compares the two aspect ratios by cross multiplication, so no division is needed. For a
    // 320x240 box, 1280x640 gives 307200 >= 204800 and is limited by width; 640x640 gives 153600 <
    // 204800 and is limited by height.
    return displayWidth * double(boxHeight) >= displayHeight * double(boxWidth);
}

// Converting NaN, an infinity or a negative double to an unsigned integer is undefined in C++, so
// these become 0. Fractions are cut off, which keeps a size from growing past its box.
uint64_t truncatedSize(double value) { return std::isfinite(value) && value > 0 ? uint64_t(value) : 0; }

} // namespace

// Gives the coded output width, or 0 when the source has no usable size.
uint64_t VLPreset::videoWidthForTrack(const VideoSource &track) const
{
    uint64_t w = 0;
    if (m_picturePAR == 2) {
        // In this mode the source is only ever scaled down: a 1280 wide track stays 1280 in a 1920
        // box. The other mode fills the box, so it can also enlarge.
        w = roundToModulus(std::min(m_videoWidth, track.width));
    } else {
        double dw = 0, dh = 0;
        displaySize(track, &dw, &dh);
        // Both sizes are used as divisors here or in videoHeightForTrack, so a source without one
        // has no output size.
        if (dw <= 0 || dh <= 0)
            return 0;
        // In a 320x240 box a 1280x640 source takes the full width of 320, while 640x640 gets 240 /
        // 640 * 640 = 240.
        w = isWidthLimited(dw, dh, m_videoWidth, m_videoHeight) ? m_videoWidth
                                                                 : truncatedSize(double(m_videoHeight) / dh * dw);
    }
    // Also rounds the box sizes taken over directly; a width rounded above does not change again.
    return w != 0 ? roundToModulus(w) : 0;
}

// Must make the same choice of mode and limiting side as videoWidthForTrack, or the two would no
// longer describe one picture.
uint64_t VLPreset::videoHeightForTrack(const VideoSource &track) const
{
    uint64_t h = 0;
    if (m_picturePAR == 2) {
        if (track.width == 0 || track.height == 0)
            return 0;
        // Derived from the width already rounded, by the coded proportions; the box height has no
        // part in this mode. A 1920x800 source in a 1280 wide box gives 1280 / 2.4 = 533.3, cut to
        // 533 and rounded to 532.
        h = roundToModulus(truncatedSize(double(videoWidthForTrack(track)) / (double(track.width) / double(track.height))));
    } else {
        double dw = 0, dh = 0;
        displaySize(track, &dw, &dh);
        if (dw <= 0 || dh <= 0)
            return 0;
        // The counterpart of the width's choice: 1280x640 in a 320x240 box gives 320 / 1280 * 640
        // = 160.
        h = isWidthLimited(dw, dh, m_videoWidth, m_videoHeight) ? truncatedSize(double(m_videoWidth) / dw * dh)
                                                                : m_videoHeight;
    }
    return h != 0 ? roundToModulus(h) : 0;
}

// Computes both terms of the output's pixel aspect ratio at once. Either pointer may be null when
// only the other term is wanted.
void VLPreset::sarWidth(const VideoSource &track, uint32_t *width, uint32_t *height) const
{
    // Square pixels are the answer for each mode other than 2 and whenever no ratio can be formed.
    int num = 1, den = 1;
    if (m_picturePAR == 2) {
        const uint64_t w = videoWidthForTrack(track), h = videoHeightForTrack(track);
        // Output ratio = source spacing * source proportions / output proportions, so what
        // rounding did to the picture's shape is made up for. 1920x800 with 1:1 spacing scaled to
        // 1280x532 gives 1021440 : 1024000, reduced to 399:400. The products of three factors are
        // formed in 128 bits because they may not fit in 64.
        __extension__ const unsigned __int128 n = (unsigned __int128)track.hSpacing * track.width * h;
        __extension__ const unsigned __int128 d = (unsigned __int128)track.vSpacing * track.height * w;
        // An unknown spacing or an empty picture keeps square pixels.
        if (n != 0 && d != 0 && n <= uint64_t(INT64_MAX) && d <= uint64_t(INT64_MAX))
            av_reduce(&num, &den, int64_t(n), int64_t(d), 65536);
    }
    if (width)
        *width = uint32_t(num);
    if (height)
        *height = uint32_t(den);
}

// Starts from 1 and asks only for the numerator; sarHeightForTrack does the same for the
// denominator.
uint32_t VLPreset::sarWidthForTrack(const VideoSource &track) const
{
    uint32_t w = 1;
    sarWidth(track, &w, nullptr);
    return w;
}

uint32_t VLPreset::sarHeightForTrack(const VideoSource &track) const
{
    uint32_t h = 1;
    sarWidth(track, nullptr, &h);
    return h;
}

// Turns non-square pixels into a display size by shrinking one side, never by stretching. Pixels
// narrower than high shrink the width: 1280 at 399:400 shows as 1276.8, and the height stays 532,
// which is the source's 2.4 again.
float VLPreset::videoDisplayWidthForTrack(const VideoSource &track) const
{
    uint32_t n = 1, d = 1;
    sarWidth(track, &n, &d);
    const float w = float(videoWidthForTrack(track));
    return n < d ? w * float(n) / float(d) : w;
}

// The other half of the rule: pixels wider than high shrink the height. 720x576 at 16:15 shows as
// 720x540, which is 4:3. At most one of the two display functions changes its side.
float VLPreset::videoDisplayHeightForTrack(const VideoSource &track) const
{
    uint32_t n = 1, d = 1;
    sarWidth(track, &n, &d);
    const float h = float(videoHeightForTrack(track));
    return n > d ? h * float(d) / float(n) : h;
}

// Gathers what the size and passthrough rules need from a track. The overloads below only convert
// and forward, so the rules exist once and also work on a VideoSource without a track object.
VLPreset::VideoSource VLPreset::videoSourceOf(const VLVideoTrack &track)
{
    VideoSource source;
    source.width = track.width();
    source.height = track.height();
    source.displayWidth = track.display_width();
    source.displayHeight = track.display_height();
    source.hSpacing = track.hSpacing();
    source.vSpacing = track.vSpacing();
    source.codecId = track.codec_id();
    source.muxable = track.isMuxable();
    return source;
}

bool VLPreset::allowPassthroughForVideoTrack(const VLVideoTrack &track) const
{
    return allowPassthroughForVideoTrack(videoSourceOf(track));
}

uint64_t VLPreset::videoWidthForTrack(const VLVideoTrack &track) const { return videoWidthForTrack(videoSourceOf(track)); }

uint64_t VLPreset::videoHeightForTrack(const VLVideoTrack &track) const
{
    return videoHeightForTrack(videoSourceOf(track));
}

uint32_t VLPreset::sarWidthForTrack(const VLVideoTrack &track) const { return sarWidthForTrack(videoSourceOf(track)); }

uint32_t VLPreset::sarHeightForTrack(const VLVideoTrack &track) const { return sarHeightForTrack(videoSourceOf(track)); }

float VLPreset::videoDisplayWidthForTrack(const VLVideoTrack &track) const
{
    return videoDisplayWidthForTrack(videoSourceOf(track));
}

float VLPreset::videoDisplayHeightForTrack(const VLVideoTrack &track) const
{
    return videoDisplayHeightForTrack(videoSourceOf(track));
}

// A menu preset is stored by identifier alone, so decode rebuilds it from the table, with the
// current translations, and not from values changed on this object.
VLArchive VLPreset::encode() const
{
    VLArchive archive(QStringLiteral("VLPreset"), 1);
    archive.setString(QStringLiteral("identifier"), m_identifier);
    if (isBuiltin())
        return archive;
    archive.setString(QStringLiteral("name"), m_name);
    archive.setString(QStringLiteral("toolTip"), m_toolTip);
    // Null is written explicitly, so the key is present even without an icon; the encoder options
    // below do the same.
    if (m_icon.isNull())
        archive.setNull(QStringLiteral("icon"));
    else
        archive.setImage(QStringLiteral("icon"), m_icon);
    archive.setBool(QStringLiteral("requireEncode"), m_requireEncode);
    archive.setBool(QStringLiteral("largeFile"), m_largeFile);
    archive.setBool(QStringLiteral("allowSurroundAudio"), m_allowSurroundAudio);
    archive.setInt(QStringLiteral("audioBitrate"), m_audioBitrate);
    // Stores the resolved codec: for a copy of the passthrough preset that is the one chosen for
    // this machine at this moment, not the marker 0.
    archive.setInt(QStringLiteral("videoCodec"), videoCodec());
    archive.setInt(QStringLiteral("videoWidth"), int64_t(m_videoWidth));
    archive.setInt(QStringLiteral("videoHeight"), int64_t(m_videoHeight));
    archive.setInt(QStringLiteral("profile"), m_profile);
    archive.setInt(QStringLiteral("level"), m_level);
    archive.setInt(QStringLiteral("pictureModulus"), m_pictureModulus);
    archive.setInt(QStringLiteral("picturePAR"), m_picturePAR);
    archive.setInt(QStringLiteral("encoderPreset"), m_encoderPreset);
    if (m_encoderOptions.isEmpty())
        archive.setNull(QStringLiteral("encoderOptions"));
    else
        archive.setValue(QStringLiteral("encoderOptions"), QCborMap::fromVariantMap(m_encoderOptions));
    archive.setDouble(QStringLiteral("encoderCRF"), m_encoderCRF);
    return archive;
}

// Rebuilds what encode wrote. The members are set directly, not through the setters, so no
// presetChanged is emitted while loading.
std::shared_ptr<VLPreset> VLPreset::decode(const VLArchive &archive)
{
    const QString identifier = archive.stringValue(QStringLiteral("identifier"));
    // Uses the same list as isBuiltin, so the short form from encode is always completed from the
    // table. Other fields in the archive are ignored for these identifiers.
    if (presetIdentifiers().contains(identifier))
        return std::make_shared<VLPreset>(identifier);

    auto preset = std::make_shared<VLPreset>();
    preset->m_identifier = identifier;
    preset->m_name = archive.stringValue(QStringLiteral("name"));
    preset->m_toolTip = archive.stringValue(QStringLiteral("toolTip"));
    preset->m_icon = archive.imageValue(QStringLiteral("icon"));
    preset->m_requireEncode = archive.boolValue(QStringLiteral("requireEncode"));
    preset->m_largeFile = archive.boolValue(QStringLiteral("largeFile"));
    preset->m_allowSurroundAudio = archive.boolValue(QStringLiteral("allowSurroundAudio"));
    // The casts undo the widening to 64 bits done by encode, so a member's type and its cast here
    // have to change together.
    preset->m_audioBitrate = uint32_t(archive.intValue(QStringLiteral("audioBitrate")));
    preset->m_videoCodec = uint32_t(archive.intValue(QStringLiteral("videoCodec")));
    preset->m_videoWidth = uint64_t(archive.intValue(QStringLiteral("videoWidth")));
    preset->m_videoHeight = uint64_t(archive.intValue(QStringLiteral("videoHeight")));
    preset->m_profile = uint8_t(archive.intValue(QStringLiteral("profile")));
    preset->m_level = uint8_t(archive.intValue(QStringLiteral("level")));
    preset->m_pictureModulus = int32_t(archive.intValue(QStringLiteral("pictureModulus")));
    preset->m_picturePAR = archive.intValue(QStringLiteral("picturePAR"));
    preset->m_encoderPreset = uint8_t(archive.intValue(QStringLiteral("encoderPreset")));
    const QCborValue options = archive.value(QStringLiteral("encoderOptions"));
    // The null that encode writes for empty options is not a map, so the options are then left as
    // the new preset has them.
    if (options.isMap())
        preset->m_encoderOptions = options.toMap().toVariantMap();
    preset->m_encoderCRF = archive.doubleValue(QStringLiteral("encoderCRF"));
    return preset;
}
