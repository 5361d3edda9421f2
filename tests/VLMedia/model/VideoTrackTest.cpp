/*
 * Feeds a video track H.264 private data, codec fields and matrix words built in memory and checks
 * the parameter sets, profile, level, muxing rules and transform that come out. The closing test
 * then reads the same kinds of values from a movie file and from a rotated copy that FFmpeg
 * writes, so the parsing is also tried behind the normal open path.
 */
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLVideoTrack.h>

#include "TestSupport.h"
#include "TrackFixtures.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
}

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray data;
    for (int v : values)
        data.append(char(v));
    return data;
}

void parse(VLVideoTrack &track, const QByteArray &data)
{
    track.parseH264Extradata(reinterpret_cast<const uint8_t *>(data.constData()), int32_t(data.size()));
}

} // namespace

TEST(TrackVideo, ParsesAnnexBPrivateData)
{
    VLVideoTrack track;
    // The low five bits of the byte after a start code give the NAL type: 0x67 is 7 (SPS), 0x68 is
    // 8 (PPS), 0x06 is 6 (SEI) and belongs in neither list. Start codes of four and three bytes
    // are mixed, and none of their zeros may end up in a stored set.
    parse(track, bytes({0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0, 0, 1, 0x68, 0xEB, 0xE3, 0xCB, 0, 0, 1, 0x06, 5}));
    ASSERT_EQ(track.sps().size(), 1);
    ASSERT_EQ(track.pps().size(), 1);
    EXPECT_EQ(track.sps().first(), bytes({0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9}));
    EXPECT_EQ(track.pps().first(), bytes({0x68, 0xEB, 0xE3, 0xCB}));
    EXPECT_EQ(track.profile(), 100);
    EXPECT_EQ(track.profile_compat(), 0);
    EXPECT_EQ(track.level(), 31);
}

TEST(TrackVideo, ParsesConfigurationRecords)
{
    // Filled with 0x67 throughout, so the level of 40 expected below can come only from the
    // record's header (0x28), not from the SPS bytes.
    QByteArray sps(25, '\x67');
    // The low five bits of 0xE1 count one SPS, and the next two bytes are its big-endian length,
    // 25. The PPS part appended below has a full count byte, then length 4.
    QByteArray record = bytes({1, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0, 25});
    record += sps + bytes({1, 0, 4, 0x68, 1, 2, 3});
    VLVideoTrack track;
    parse(track, record);
    ASSERT_EQ(track.sps().size(), 1);
    ASSERT_EQ(track.pps().size(), 1);
    EXPECT_EQ(track.sps().first(), sps);
    EXPECT_EQ(track.pps().first(), bytes({0x68, 1, 2, 3}));
    EXPECT_EQ(track.level(), 40);

    VLVideoTrack six;
    // The header alone, with an SPS count of zero (0xE0) and no PPS count byte: profile and level
    // must still be taken.
    parse(six, bytes({1, 0x4D, 0x40, 0x1E, 0xFF, 0xE0}));
    EXPECT_EQ(six.profile(), 0x4D);
    EXPECT_EQ(six.profile_compat(), 0x40);
    EXPECT_EQ(six.level(), 0x1E);
    EXPECT_TRUE(six.sps().isEmpty());
}

TEST(TrackVideo, BadPrivateDataIsBoundedAndLogged)
{
    vltest::LogCapture log;
    VLVideoTrack shortTrack;
    // One byte less than the shortest record accepted above. Profile and level must stay at 66 and
    // 20 rather than become 2 and 4 from this input.
    parse(shortTrack, bytes({1, 2, 3, 4, 5}));
    EXPECT_TRUE(log.contains(QStringLiteral("Extradata too short: 5")));
    EXPECT_EQ(shortTrack.profile(), 66);
    EXPECT_EQ(shortTrack.level(), 20);

    // Counts and lengths that run past the end keep what was complete.
    const QByteArray cases[] = {
        bytes({1, 0x64, 0, 0x28, 0xFF, 0xE3, 0, 2, 0x67, 1, 0, 200}),
        bytes({1, 0x64, 0, 0x28, 0xFF, 0xE1, 0, 2, 0x67, 1, 9, 0, 1, 0x68}),
        bytes({1, 0x64, 0, 0x28, 0xFF, 0xFF, 0xFF}),
        bytes({0, 0, 1, 0, 0, 0, 0, 0, 1}),
    };
    // In turn: three SPS claimed but the second has length 200, nine PPS claimed with one present,
    // 31 SPS claimed with half a length field, and start codes with no payload.
    for (const QByteArray &data : cases) {
        VLVideoTrack track;
        parse(track, data);
        EXPECT_LE(track.sps().size(), 1);
        EXPECT_LE(track.pps().size(), 1);
    }
}

TEST(TrackVideo, LevelTexts)
{
    // Unknown levels are printed in hex, so 63 gives 3f and 25 gives 19; known ones are split into
    // tens and units, with a zero unit dropped.
    const std::pair<int, const char *> cases[] = {{9, "unknown level 9"}, {63, "unknown level 3f"}, {30, "3"},
                                                  {41, "4.1"}, {13, "1.3"}, {62, "6.2"}, {25, "unknown level 19"}};
    for (const auto &[level, text] : cases)
        EXPECT_EQ(VLVideoTrack::levelText(uint8_t(level)), QString::fromLatin1(text)) << level;
}

TEST(TrackVideo, MuxableAndChapterImageRules)
{
    struct Case {
        int codec;
        int profile;
        int formatFlags;
        bool muxable;
    };
    // The two HEVC rows differ only in the format flag, which shows that AVFMT_TS_DISCONT alone
    // rules a track out.
    const Case cases[] = {
        {AV_CODEC_ID_H264, 100, 0, true},   {AV_CODEC_ID_H264, 110, 0, false},
        {AV_CODEC_ID_H264, 77, AVFMT_TS_DISCONT, false}, {AV_CODEC_ID_HEVC, 1, 0, true},
        {AV_CODEC_ID_HEVC, 1, AVFMT_TS_DISCONT, false},  {AV_CODEC_ID_MPEG4, 0, 0, false},
    };
    for (const Case &c : cases) {
        VLVideoTrack track;
        track.setCodec_id(c.codec);
        track.setProfile(uint8_t(c.profile));
        track.setFormatFlags(c.formatFlags);
        EXPECT_EQ(track.isMuxable(), c.muxable) << c.codec << " " << c.profile;
    }

    VLVideoTrack pictures;
    pictures.setCodec_id(AV_CODEC_ID_MJPEG);
    pictures.setLayer(1);
    pictures.setEnabled(false);
    EXPECT_TRUE(pictures.isChapterImageTrack());
    pictures.setEnabled(true);
    EXPECT_FALSE(pictures.isChapterImageTrack());
}

TEST(TrackVideo, TransformKeepsTheRawMatrixUnlessEdited)
{
    VLVideoTrack track;
    // a = 1.5, d = 0.5: fractions the whole-number transform cannot show.
    track.setMatrixWords({0x18000, 0, 0, 0, 0x8000, 0, 0, 0, 0x40000000});
    // The words are 16.16 fixed point, so 0x18000 reads as 1 and 0x8000 as 0.
    EXPECT_EQ(track.transform(), (VLAffineTransform{1, 0, 0, 0, 0, 0}));
    // Setting the value just read must leave the words alone; rebuilding them from whole numbers
    // would turn 1.5 into 1.
    track.setTransform(track.transform());
    EXPECT_EQ(track.matrixWords()[0], 0x18000);
    EXPECT_EQ(track.matrixWords()[4], 0x8000);
    VLVideoTrack edited;
    // 65535 is the unsigned whole part of -1.0: shifted up 16 bits it becomes 0xFFFF0000. The last
    // word is 2.30 fixed point, where 0x40000000 is 1.
    edited.setTransform({0, 1, 65535, 0, 0, 0});
    EXPECT_EQ(edited.matrixWords(), (VLVisualTrack::MatrixWords{0, 0x10000, 0, int32_t(0xFFFF0000), 0, 0, 0, 0,
                                                                0x40000000}));
}

TEST(TrackVideo, ReadsTheStreamOfAnMP4)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("four.m4v"));
    ASSERT_TRUE(vltest::fixtures::makeFourTrackMovie(path));
    const QString rotated = dir.path(QStringLiteral("rotated.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:v"),
                                QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-metadata:s:v"),
                                QStringLiteral("rotate=90"), rotated}));

    const VLMovieRef movie = VLMovie::initWithURL(QUrl::fromLocalFile(path), nullptr);
    ASSERT_NE(movie, nullptr);
    const auto video = movie->videoTrack();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width(), 480u);
    EXPECT_EQ(video->hSpacing(), 4u);
    EXPECT_EQ(video->vSpacing(), 3u);
    // The width is stretched by the 4:3 pixel spacing, 480 * 4 / 3 = 640, while the height stays
    // as coded.
    EXPECT_FLOAT_EQ(video->display_width(), 640.0f);
    EXPECT_FLOAT_EQ(video->display_height(), 360.0f);
    EXPECT_EQ(video->frameRate(), (VLVideoTrack::Rational{25, 1}));
    EXPECT_EQ(video->profile(), 100);
    EXPECT_EQ(video->sps().size(), 1);
    EXPECT_EQ(video->pps().size(), 1);
    EXPECT_EQ(video->transform(), VLAffineTransform::identity());
    EXPECT_TRUE(video->displayDescription().startsWith(QStringLiteral("H.264 (High@2.1), 00:00:01.000, ")))
        << video->displayDescription().toStdString();
    EXPECT_TRUE(video->displayDescription().endsWith(QStringLiteral(", 480x360@25.000fps")));

    const VLMovieRef turned = VLMovie::initWithURL(QUrl::fromLocalFile(rotated), nullptr);
    ASSERT_NE(turned, nullptr);
    // The whole parts of the matrix words as the file's tkhd holds them.
    const QByteArray tkhd = vltest::fixtures::firstBoxPayload(rotated, "tkhd");
    // The matrix starts at byte 40 of a version 0 tkhd payload and takes nine 4-byte words, hence
    // 76.
    ASSERT_GE(tkhd.size(), 76);
    // Takes the upper 16 bits of a big-endian word without sign, so -1.0 gives 65535, as the
    // track's transform does.
    auto whole = [&](int word) {
        return double(uint8_t(tkhd[40 + 4 * word]) << 8 | uint8_t(tkhd[40 + 4 * word + 1]));
    };
    const VLAffineTransform expected{whole(0), whole(1), whole(3), whole(4), whole(6), whole(7)};
    // Without this check, a copy that lost its rotation would let the comparison below pass on two
    // identity matrices.
    EXPECT_NE(expected, VLAffineTransform::identity());
    EXPECT_EQ(turned->videoTrack()->transform(), expected);
}
