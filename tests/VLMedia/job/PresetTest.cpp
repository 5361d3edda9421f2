/*
 * Checks the built-in preset catalogue, the sizes and pixel shapes a preset gives a source,
 * pass-through eligibility, and how presets are copied and archived. Expected values sit in one
 * table whose row order is itself under test: the identifier list is compared with it index by
 * index, and the command line tool's JSON must have the same length and is spot-checked at fixed
 * rows. The sizing tests feed hand-filled VideoSource values to a preset, so they need no media
 * file. The tests share nothing but the constant table, the codec constants and one source helper,
 * and can run in any order.
 */
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLPreset.h>

#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// The catalogue as the application's menus and stored settings know it.
struct ExpectedPreset {
    const char *identifier;
    const char *name;
    const char *toolTip;
    // True makes a preset refuse pass-through even for a track that fits its box, as the 2160p
    // check in the pass-through test shows.
    bool requireEncode;
    bool largeFile;
    bool allowSurroundAudio;
    uint32_t audioBitrate;
    uint32_t videoCodec; // 0: the pass-through preset's choice
    // Width and height form the box a picture has to fit, not the size it ends up with: a
    // 1440x1080 source stays 1440 wide under the 1920x1080 row.
    uint64_t width;
    uint64_t height;
    int profile;
    int level;
    // The table holds whole numbers, which a double represents exactly, so the row test can
    // compare them with plain equality.
    double crf;
    int encoderPreset;
    // With 2 an anamorphic source keeps its pixel shape (the 1080p row); with 0 it is scaled to
    // square pixels (the iPod row). The anamorphic test below shows both.
    int64_t picturePAR;
};

// Short names that keep the table rows readable. The table uses a bare 0 for a codec that depends
// on the machine, so 0 has to stay distinct from the codecs a row can name.
constexpr uint32_t avc1 = VLPreset::CodecH264, hvc1 = VLPreset::CodecHEVC, automatic = VLPreset::CodecAutomatic;

// Row order is the order of presetIdentifiers() and of the tool's output. Inserting or moving a
// row also shifts the fixed indexes in the tool test: 4 is 1080p and 20 is Apple TV, the last of
// 21 rows.
const ExpectedPreset kCatalogue[] = {
    {"VLPresetUpdate", "Update Metadata", "Update Metadata only", false, true, true, 160000, automatic, 3840, 2160, 100, 42, 20, 5, 2},
    {"VLPresetUpdateRename", "Update Metadata and Rename", "Update Metadata and Rename the Video File", false, true, true, 160000, automatic, 3840, 2160, 100, 42, 20, 5, 2},
    {"VLPresetPassthrough", "Apple compatible", "Save video as m4v Movie (Fast)", false, true, true, 160000, 0, 3840, 2160, 100, 42, 20, 4, 2},
    {"VLPresetApple2160p", "2160p", "Create 2160p (4k) Video compatible with the latest generation of Apple devices", true, true, true, 160000, avc1, 3840, 2160, 100, 51, 24, 5, 2},
    {"VLPresetApple1080p", "1080p", "Create 1080p Video compatible with the latest generation of Apple devices", true, true, true, 160000, avc1, 1920, 1080, 100, 42, 22, 5, 2},
    {"VLPresetApple720p", "720p", "Create 720p Video", true, true, true, 160000, avc1, 1280, 720, 100, 42, 21, 5, 2},
    {"VLPresetApple480p", "480p", "Convert Video to be playable on all Apple Devices", true, false, false, 128000, avc1, 640, 480, 66, 30, 20, 4, 2},
    {"VLPresetApple2160pHQ", "2160p HQ", "Create High Quality 2160p (4k) Video compatible with the latest generation of Apple devices", true, true, true, 160000, avc1, 3840, 2160, 100, 51, 19, 5, 2},
    {"VLPresetApple1080pHQ", "1080p HQ", "Create High Quality 1080p Video compatible with the latest generation of Apple devices", true, true, true, 160000, avc1, 1920, 1080, 100, 42, 18, 5, 2},
    {"VLPresetApple720pHQ", "720p HQ", "Create High Quality 720p Video", true, true, true, 160000, avc1, 1280, 720, 100, 42, 17, 5, 2},
    {"VLPresetApple2160pHEVC", "2160p (HEVC)", "Create 2160p (4k) HEVC Video compatible with the latest generation of Apple devices", true, true, true, 160000, hvc1, 3840, 2160, 100, 42, 24, 6, 2},
    {"VLPresetApple1080pHEVC", "1080p (HEVC)", "Create 1080p HEVC Video compatible with the latest generation of Apple devices", true, true, true, 160000, hvc1, 1920, 1080, 100, 42, 22, 6, 2},
    {"VLPresetApple720pHEVC", "720p (HEVC)", "Create 720p HEVC Video", true, true, true, 160000, hvc1, 1280, 720, 100, 42, 21, 6, 2},
    {"VLPresetApple2160pHQHEVC", "2160p HQ (HEVC)", "Create High Quality 2160p (4k) HEVC Video compatible with the latest generation of Apple devices", true, true, true, 160000, hvc1, 3840, 2160, 100, 42, 19, 6, 2},
    {"VLPresetApple1080pHQHEVC", "1080p HQ (HEVC)", "Create High Quality 1080p  HEVC Video compatible with the latest generation of Apple devices", true, true, true, 160000, hvc1, 1920, 1080, 100, 42, 18, 6, 2},
    {"VLPresetApple720pHQHEVC", "720p HQ (HEVC)", "Create High Quality 720p HEVC Video", true, true, true, 160000, hvc1, 1280, 720, 100, 42, 17, 6, 2},
    {"VLPresetUniversal", "Universal (Legacy)", "Convert Video to be playable on all Apple Devices", true, false, true, 128000, avc1, 720, 576, 77, 30, 20, 4, 2},
    {"VLPresetiPod", "iPod (Legacy)", "Optimize Video for iPod", true, false, false, 128000, avc1, 320, 240, 77, 13, 22, 5, 0},
    {"VLPresetiPhone", "iPhone (Legacy)", "Optimize Video for iPhone and iPod Touch (up to 3GS)", true, true, false, 128000, avc1, 480, 320, 77, 31, 22, 5, 2},
    {"VLPresetiPad", "iPad (Legacy)", "Optimize Video for iPad & iPad 2", true, true, false, 128000, avc1, 1280, 720, 77, 31, 20, 5, 2},
    {"VLPresetAppleTV", "Apple TV (Legacy)", "Optimize Video for original Apple TV", true, true, true, 160000, avc1, 960, 720, 77, 31, 20, 5, 2},
};

// A 1440x1080 picture with 4:3 pixels, shown as 1440 * 4 / 3 = 1920 by 1080. The stored size, the
// display size and the spacing have to agree, since the expected values below are worked out from
// all of them.
VLPreset::VideoSource anamorphic1080()
{
    VLPreset::VideoSource source;
    source.width = 1440;
    source.height = 1080;
    source.displayWidth = 1920;
    source.displayHeight = 1080;
    source.hSpacing = 4;
    source.vSpacing = 3;
    source.codecId = AV_CODEC_ID_H264;
    source.muxable = true;
    return source;
}

} // namespace

TEST(PresetTest, BuiltInPresetsMatchTheCatalogueRowForRow)
{
    const QStringList identifiers = VLPreset::presetIdentifiers();
    // Fatal on purpose: the loop indexes the identifiers by table row, so a shorter list would be
    // read past its end.
    ASSERT_EQ(identifiers.size(), int(std::size(kCatalogue)));
    // The pass-through preset's codec depends on the machine running the test: automatic with a
    // hardware HEVC encoder, H.264 without one. It replaces the 0 in that row, where a fixed value
    // would fail on one kind of machine.
    const uint32_t passthroughCodec = VLMedia::hasHardwareHEVCEncoder() ? automatic : avc1;
    for (size_t i = 0; i < std::size(kCatalogue); ++i) {
        const ExpectedPreset &e = kCatalogue[i];
        // Names the row in a failure message, which would otherwise show just two differing values
        // from somewhere in the loop.
        SCOPED_TRACE(e.identifier);
        EXPECT_EQ(identifiers[qsizetype(i)], QLatin1String(e.identifier));
        const VLPreset preset(QString::fromLatin1(e.identifier));
        EXPECT_EQ(preset.identifier(), QLatin1String(e.identifier));
        EXPECT_EQ(preset.name(), QLatin1String(e.name));
        EXPECT_EQ(preset.toolTip(), QLatin1String(e.toolTip));
        EXPECT_EQ(preset.requireEncode(), e.requireEncode);
        EXPECT_EQ(preset.largeFile(), e.largeFile);
        EXPECT_EQ(preset.allowSurroundAudio(), e.allowSurroundAudio);
        EXPECT_EQ(preset.audioBitrate(), e.audioBitrate);
        EXPECT_EQ(preset.videoCodec(), e.videoCodec ? e.videoCodec : passthroughCodec);
        EXPECT_EQ(preset.videoWidth(), e.width);
        EXPECT_EQ(preset.videoHeight(), e.height);
        EXPECT_EQ(preset.profile(), e.profile);
        EXPECT_EQ(preset.level(), e.level);
        EXPECT_EQ(preset.encoderCRF(), e.crf);
        EXPECT_EQ(preset.encoderPreset(), e.encoderPreset);
        EXPECT_EQ(preset.picturePAR(), e.picturePAR);
        // The modulus is the same for all rows, so it is checked here instead of having a column.
        EXPECT_EQ(preset.pictureModulus(), 2);
        // Apple TV is the one row with encoder options. The comparison goes through QLatin1String
        // so that it compares the text and not two char pointers.
        EXPECT_EQ(preset.encoderOptions().isEmpty(), e.identifier != QLatin1String("VLPresetAppleTV"));
        EXPECT_TRUE(preset.isBuiltin());
    }
    // The HLS preset can be constructed by its identifier but must not appear in the list.
    EXPECT_FALSE(identifiers.contains(QLatin1String(VLPresetHLS1)));
}

// An identifier outside the list still gives a usable preset: it keeps the identifier it was given
// and takes default settings. HLS level 1 has its own values, yet does not count as built in.
TEST(PresetTest, UnlistedIdentifiersGiveTheDefaults)
{
    const VLPreset hls1{QString::fromLatin1(VLPresetHLS1)};
    EXPECT_EQ(hls1.name(), QStringLiteral("HLS Profile Level 1"));
    EXPECT_EQ(hls1.videoCodec(), hvc1);
    EXPECT_EQ(hls1.videoWidth(), 640u);
    EXPECT_EQ(hls1.videoHeight(), 360u);
    EXPECT_FALSE(hls1.isBuiltin());

    // Names close to known ones fall back just like an arbitrary string, so a lookup by prefix
    // would fail here.
    for (const char *identifier : {VLPresetHLS2, VLPresetHLS12, "VLPresetApple2160pHQHEVC10", "SomethingElse"}) {
        const VLPreset preset{QString::fromLatin1(identifier)};
        SCOPED_TRACE(identifier);
        EXPECT_EQ(preset.identifier(), QLatin1String(identifier));
        EXPECT_EQ(preset.name(), QStringLiteral("Unknown"));
        EXPECT_TRUE(preset.toolTip().isEmpty());
        EXPECT_TRUE(preset.requireEncode());
        EXPECT_EQ(preset.audioBitrate(), 160000u);
        EXPECT_EQ(preset.videoCodec(), avc1);
        EXPECT_EQ(preset.videoWidth(), 1920u);
        // Height 0 means the box sets no height limit when a size is computed, while pass-through
        // finds no room in such a box.
        EXPECT_EQ(preset.videoHeight(), 0u);
        EXPECT_EQ(preset.profile(), 100);
        EXPECT_EQ(preset.level(), 42);
        EXPECT_EQ(preset.encoderCRF(), 20.0);
        EXPECT_EQ(preset.encoderPreset(), 5);
    }

    // A default-constructed preset differs from one with an unknown identifier: the name is the
    // same, but sizes and bitrate are zero and encoding is not required.
    const VLPreset empty;
    EXPECT_EQ(empty.name(), QStringLiteral("Unknown"));
    EXPECT_EQ(empty.videoWidth(), 0u);
    EXPECT_EQ(empty.audioBitrate(), 0u);
    EXPECT_FALSE(empty.requireEncode());
}

TEST(PresetTest, AnamorphicSourceKeepsItsPixelsOrIsScaledToSquarePixels)
{
    const VLPreset::VideoSource source = anamorphic1080();

    // The stored 1440x1080 fits the 1920x1080 box, so the pixels stay as they are and the 4:3
    // shape travels along as the sample aspect ratio.
    const VLPreset hd{QString::fromLatin1(VLPresetApple1080p)};
    EXPECT_EQ(hd.videoWidthForTrack(source), 1440u);
    EXPECT_EQ(hd.videoHeightForTrack(source), 1080u);
    EXPECT_EQ(hd.sarWidthForTrack(source), 4u);
    EXPECT_EQ(hd.sarHeightForTrack(source), 3u);
    // The display size applies the pixel shape by lowering the height, not by widening: 1080 * 3 /
    // 4 = 810, and 1440 / 810 is the same 16:9 as 1920 / 1080.
    EXPECT_FLOAT_EQ(hd.videoDisplayWidthForTrack(source), 1440);
    EXPECT_FLOAT_EQ(hd.videoDisplayHeightForTrack(source), 810);

    // Square pixels are computed from the displayed shape, not the stored one: 320 / 1920 * 1080 =
    // 180. Using the stored 1440 would give 240 and a distorted picture.
    const VLPreset ipod{QString::fromLatin1(VLPresetiPod)};
    EXPECT_EQ(ipod.videoWidthForTrack(source), 320u);
    EXPECT_EQ(ipod.videoHeightForTrack(source), 180u);
    // Both start at 0, so the ones below prove that the call filled in numerator and denominator.
    uint32_t n = 0, d = 0;
    ipod.sarWidth(source, &n, &d);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(d, 1u);
    EXPECT_FLOAT_EQ(ipod.videoDisplayWidthForTrack(source), 320);
    EXPECT_FLOAT_EQ(ipod.videoDisplayHeightForTrack(source), 180);
}

TEST(PresetTest, SquarePixelSizingStaysInTheBox)
{
    // Not const, because the box height is taken away further down.
    VLPreset ipod{QString::fromLatin1(VLPresetiPod)};
    // A portrait source is bounded by the box height.
    VLPreset::VideoSource portrait;
    portrait.width = 1080;
    portrait.height = 1920;
    EXPECT_EQ(ipod.videoWidthForTrack(portrait), 134u); // 240 / 1920 * 1080 = 135, even: 134
    EXPECT_EQ(ipod.videoHeightForTrack(portrait), 240u);

    // Without a box height the width rules.
    ipod.setVideoHeight(0);
    // The height follows from the width: 320 / 1080 * 1920 = 568.9, which the modulus of 2 brings
    // to 568.
    EXPECT_EQ(ipod.videoWidthForTrack(portrait), 320u);
    EXPECT_EQ(ipod.videoHeightForTrack(portrait), 568u);

    // A source without a size gives no size instead of dividing by zero.
    EXPECT_EQ(ipod.videoWidthForTrack(VLPreset::VideoSource{}), 0u);
    EXPECT_EQ(ipod.videoHeightForTrack(VLPreset::VideoSource{}), 0u);
}

// A size goes to the nearest multiple of the modulus, and one exactly halfway goes to the lower
// multiple. Changing the tie rule would alter the output size of existing presets.
TEST(PresetTest, SizesRoundToTheModulusWithHalvesGoingDown)
{
    VLPreset preset{QString::fromLatin1(VLPresetApple1080p)};
    VLPreset::VideoSource source;
    source.width = 1919;
    source.height = 1080;
    // Makes the box wider than the source widths used here, so that rounding alone decides the
    // result.
    preset.setVideoWidth(4096);
    // 1919 / 2 = 959.5 is a tie and goes down to 959, giving 1918.
    EXPECT_EQ(preset.videoWidthForTrack(source), 1918u);
    preset.setPictureModulus(16);
    // 1919 / 16 = 119.94 is nearer to 120, giving 1920. Rounding can therefore end above the
    // source width.
    EXPECT_EQ(preset.videoWidthForTrack(source), 1920u);
    source.width = 1912;
    // 1912 / 16 = 119.5 is a tie again: 119 * 16 = 1904.
    EXPECT_EQ(preset.videoWidthForTrack(source), 1904u);
    preset.setPictureModulus(1);
    EXPECT_EQ(preset.videoWidthForTrack(source), 1912u);
    preset.setPictureModulus(0); // outside the model: no rounding, no division by zero
    EXPECT_EQ(preset.videoWidthForTrack(source), 1912u);
}

// Quality runs from 0 to 100 against a CRF from 51 down to 0, so the best quality is the lowest
// CRF. The preset holds one value, and setting either side changes what the other reads.
TEST(PresetTest, QualityAndCRFConvertBothWaysWithinRange)
{
    VLPreset preset{QString::fromLatin1(VLPresetApple1080p)};
    preset.setEncoderCRF(20);
    // (51 - 20) / 51 * 100 = 60.784.
    EXPECT_NEAR(preset.encoderQuality(), 60.784, 0.001);
    preset.setEncoderQuality(100);
    EXPECT_DOUBLE_EQ(preset.encoderCRF(), 0);
    preset.setEncoderQuality(0);
    EXPECT_DOUBLE_EQ(preset.encoderCRF(), 51);
    // Values outside 0 to 100 are clamped: 150 acts as 100, and -20 as 0. Without that the CRF
    // would leave its range of 0 to 51.
    preset.setEncoderQuality(150);
    EXPECT_DOUBLE_EQ(preset.encoderCRF(), 0);
    preset.setEncoderQuality(-20);
    EXPECT_DOUBLE_EQ(preset.encoderCRF(), 51);
}

TEST(PresetTest, PassthroughNeedsAMuxableH264OrHEVCTrackInTheBox)
{
    const VLPreset passthrough{QString::fromLatin1(VLPresetPassthrough)};
    // Exactly the size of the preset's box, so the checks below also show that the limits are
    // inclusive.
    VLPreset::VideoSource uhd;
    uhd.width = 3840;
    uhd.height = 2160;
    uhd.muxable = true;
    uhd.codecId = AV_CODEC_ID_H264;
    EXPECT_TRUE(passthrough.allowPassthroughForVideoTrack(uhd));
    uhd.codecId = AV_CODEC_ID_HEVC;
    EXPECT_TRUE(passthrough.allowPassthroughForVideoTrack(uhd));

    // The refusals each start from a copy of the accepted track and alter one property, so a
    // refusal can be put down to that property.
    VLPreset::VideoSource wide = uhd;
    wide.width = 4096;
    EXPECT_FALSE(passthrough.allowPassthroughForVideoTrack(wide));
    VLPreset::VideoSource notMuxable = uhd;
    notMuxable.muxable = false;
    EXPECT_FALSE(passthrough.allowPassthroughForVideoTrack(notMuxable));
    VLPreset::VideoSource mpeg2 = uhd;
    mpeg2.codecId = AV_CODEC_ID_MPEG2VIDEO;
    EXPECT_FALSE(passthrough.allowPassthroughForVideoTrack(mpeg2));

    // The track fits this box as well; the refusal comes from the preset requiring an encode.
    EXPECT_FALSE(VLPreset(QString::fromLatin1(VLPresetApple2160p)).allowPassthroughForVideoTrack(uhd));
    // The update presets' box takes the same tracks; an unknown preset's
    // box of height 0 takes none.
    EXPECT_TRUE(VLPreset(QString::fromLatin1(VLPresetUpdate)).allowPassthroughForVideoTrack(uhd));
    VLPreset unknown{QStringLiteral("Custom")};
    // An unknown preset requires encoding by default. That has to be off here, or the refusal
    // would say nothing about the box of height 0.
    unknown.setRequireEncode(false);
    EXPECT_FALSE(unknown.allowPassthroughForVideoTrack(uhd));
}

TEST(PresetTest, CopiesAreCustomAndArchiveEveryField)
{
    const VLPreset appleTV{QString::fromLatin1(VLPresetAppleTV)};
    EXPECT_TRUE(appleTV.isCopyable());
    EXPECT_FALSE(VLPreset(QString::fromLatin1(VLPresetUpdate)).isCopyable());
    EXPECT_FALSE(VLPreset(QString::fromLatin1(VLPresetUpdateRename)).isCopyable());

    const auto copy = appleTV.copy();
    // A copy gets a new UUID as identifier. That is what makes it custom, and different from its
    // origin although the settings are carried over.
    EXPECT_FALSE(QUuid::fromString(copy->identifier()).isNull());
    EXPECT_FALSE(copy->isBuiltin());
    EXPECT_FALSE(copy->isEqualTo(appleTV));
    EXPECT_EQ(copy->name(), appleTV.name());
    EXPECT_EQ(copy->encoderOptions().size(), 8);
    EXPECT_EQ(copy->videoWidth(), 960u);

    copy->setName(QStringLiteral("Mine"));
    // Moves the CRF to 51 * 0.3 = 15.3, a value no catalogue row has, so a read that fell back to
    // defaults would show.
    copy->setEncoderQuality(70);
    copy->setPictureModulus(16);
    // Goes through bytes and back, so the stored form is tested and not just the map in memory.
    const VLArchive archive = VLArchive::fromData(copy->encode().toData());
    // These names are the stored format: renaming one would make the field unreadable in archives
    // already written. Quality has no key of its own, as it follows from encoderCRF.
    for (const char *key : {"identifier", "name", "toolTip", "icon", "requireEncode", "largeFile", "allowSurroundAudio",
                            "audioBitrate", "videoCodec", "videoWidth", "videoHeight", "profile", "level",
                            "pictureModulus", "picturePAR", "encoderPreset", "encoderOptions", "encoderCRF"})
        EXPECT_TRUE(archive.contains(QString::fromLatin1(key))) << key;

    const auto read = VLPreset::decode(archive);
    EXPECT_TRUE(read->isEqualTo(*copy));
    EXPECT_EQ(read->name(), QStringLiteral("Mine"));
    EXPECT_DOUBLE_EQ(read->encoderCRF(), copy->encoderCRF());
    EXPECT_EQ(read->pictureModulus(), 16);
    EXPECT_EQ(read->profile(), 77);
    EXPECT_EQ(read->level(), 31);
    EXPECT_EQ(read->videoCodec(), avc1);
    // One text option and one number, since both kinds have to survive the archive with their
    // types.
    EXPECT_EQ(read->encoderOptions().value(QStringLiteral("b-pyramid")).toString(), QStringLiteral("none"));
    EXPECT_EQ(read->encoderOptions().value(QStringLiteral("vbv-maxrate")).toInt(), 9500);
}

TEST(PresetTest, BuiltInPresetsArchiveOnlyTheirIdentifier)
{
    VLPreset hd{QString::fromLatin1(VLPresetApple1080p)};
    // This change is meant to be lost: a built-in preset archives its identifier and takes its
    // settings from the catalogue when read, so stored jobs follow the catalogue.
    hd.setVideoWidth(1234);
    const VLArchive archive = hd.encode();
    EXPECT_EQ(archive.map().size(), 3); // identifier beside the class and version keys
    const auto read = VLPreset::decode(VLArchive::fromData(archive.toData()));
    EXPECT_EQ(read->identifier(), QLatin1String(VLPresetApple1080p));
    EXPECT_EQ(read->videoWidth(), 1920u);
}

TEST(PresetTest, ToolListsThePresetsInMenuOrder)
{
    const vltest::ProcessResult result = vltest::runTool({"presets"});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    const QJsonArray presets = QJsonDocument::fromJson(result.out).array();
    // Fatal, because fixed positions up to 20 are read below.
    ASSERT_EQ(presets.size(), int(std::size(kCatalogue)));
    const QJsonObject hd = presets[4].toObject();
    EXPECT_EQ(hd["identifier"].toString(), QStringLiteral("VLPresetApple1080p"));
    EXPECT_EQ(hd["name"].toString(), QStringLiteral("1080p"));
    EXPECT_EQ(hd["width"].toInt(), 1920);
    EXPECT_EQ(hd["height"].toInt(), 1080);
    // Read as a 64-bit integer, which holds any uint32_t codec value.
    EXPECT_EQ(hd["videoCodec"].toInteger(), qint64(avc1));
    EXPECT_EQ(hd["profile"].toInt(), 100);
    EXPECT_EQ(hd["level"].toInt(), 42);
    EXPECT_EQ(hd["encoderCRF"].toDouble(), 22.0);
    EXPECT_EQ(hd["audioBitrate"].toInt(), 160000);
    // The last row is Apple TV, the one with encoder options.
    EXPECT_EQ(presets[20].toObject()["encoderOptions"].toObject()["ref"].toInt(), 2);
    EXPECT_EQ(presets[0].toObject()["isCopyable"].toBool(), false);
}
