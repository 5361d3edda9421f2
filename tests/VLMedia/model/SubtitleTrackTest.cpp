/*
 * Checks subtitle tracks from their bare fields up to streams read from real files. The first
 * tests set fields on a track directly: flag bits, the binary sample description, placement on a
 * video, and what a codec allows. The later ones make small files, partly through FFmpeg, open
 * them with VLMovie and compare the resulting tracks with the bytes or options that went in. Text
 * streams must arrive as VLSubtitleTrack and PGS streams as VLBitmapSubtitleTrack.
 */
#include <VLMedia/VLBitmapSubtitleTrack.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/VLVideoTrack.h>

#include "TestSupport.h"
#include "TrackFixtures.h"

#include <QFile>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

TEST(TrackSubtitle, ForcedFlagBits)
{
    VLSubtitleTrack track;
    EXPECT_EQ(track.forcedFlag(), 0u);
    EXPECT_FALSE(track.obeySubtitleFormatting());
    track.setForcedFlag(0);
    EXPECT_EQ(track.forcedFlag(), 0u);
    track.setForcedFlag(0x80000000);
    // Set twice on purpose: repeating a value must not toggle its bits.
    track.setForcedFlag(0x80000000);
    EXPECT_EQ(track.forcedFlag(), 0x80000000u);
    // Setting 0x80000000 also raises 0x40000000 in displayFlags, hence 0xC0000000, while
    // forcedFlag() still reports just the top bit. Choosing 0x40000000 afterwards has to clear the
    // top bit again.
    EXPECT_EQ(track.displayFlags(), 0xC0000000u);
    track.setForcedFlag(0x40000000);
    EXPECT_EQ(track.forcedFlag(), 0x40000000u);
    EXPECT_EQ(track.displayFlags(), 0x40000000u);
    track.setObeySubtitleFormatting(true);
    track.setForcedFlag(0);
    // The formatting bit 0x20000000 is independent of the forced bits: clearing those leaves it
    // set.
    EXPECT_EQ(track.displayFlags(), 0x20000000u);
    track.setObeySubtitleFormatting(false);
    track.setObeySubtitleFormatting(false);
    EXPECT_EQ(track.displayFlags(), 0u);
}

TEST(TrackSubtitle, SampleDescription)
{
    vltest::LogCapture log;
    // Thirty big-endian bytes with a different value in nearly every field, so that a read at a
    // wrong offset shows up: 4 of display flags, 2 of justification, 4 of background colour, 8 of
    // text box, 4 of zeros, 2 of font id, 1 skipped by the checks below, 1 of font size and 4 of
    // font colour.
    QByteArray data = QByteArray::fromHex("20000000" "ff01" "10203040" "00010002000300040000000000050112" "01020304");
    ASSERT_EQ(data.size(), 30);
    VLSubtitleTrack shortTrack;
    // One byte short, the description is refused: the font size keeps its default of 24 instead of
    // becoming 0x12, which is 18.
    shortTrack.parseExtradata(reinterpret_cast<const uint8_t *>(data.constData()), 29);
    EXPECT_TRUE(log.contains(QStringLiteral("Extradata too short. Expecting >= 30, but got 29")));
    EXPECT_EQ(shortTrack.font_size(), 24);

    VLSubtitleTrack track;
    track.parseExtradata(reinterpret_cast<const uint8_t *>(data.constData()), 30);
    EXPECT_EQ(track.displayFlags(), 0x20000000u);
    // The byte 0xff reads as 255, not as -1.
    EXPECT_EQ(track.horizontal_justification(), 255);
    EXPECT_EQ(track.vertical_justification(), 1);
    EXPECT_EQ(track.bg_color_red(), 0x10);
    EXPECT_EQ(track.bg_color_alpha(), 0x40);
    EXPECT_EQ(track.defTextBoxTop(), 1);
    EXPECT_EQ(track.defTextBoxLeft(), 2);
    EXPECT_EQ(track.defTextBoxBottom(), 3);
    EXPECT_EQ(track.defTextBoxRight(), 4);
    EXPECT_EQ(track.font_id(), 5);
    EXPECT_EQ(track.font_size(), 0x12);
    EXPECT_EQ(track.font_color_red(), 1);
    EXPECT_EQ(track.font_color_alpha(), 4);
    EXPECT_TRUE(log.contains(QStringLiteral("Defaut Text Box: 1 2 3 4")));
}

TEST(TrackSubtitle, FitsTheVideo)
{
    // Without formatting the track is a band of 15% of the video's height, moved down by ty: 1080
    // gives 162 and 1080 - 162 = 918. With formatting the track covers the whole video, stays at
    // 0, and its text box takes the lower 15% instead.
    struct Case {
        uint64_t width, height;
        bool obey;
        uint64_t trackHeight;
        uint16_t top, bottom, right;
        double ty;
    };
    // Heights that don't divide evenly show the rounding. For 576 the band is 86.4 cut to 86, so
    // ty is 576 - 86 = 490, but the box top is 489.6 cut to 489. The two may differ by one.
    const Case cases[] = {{1920, 1080, false, 162, 0, 0, 0, 918}, {1920, 1080, true, 1080, 918, 1080, 1920, 0},
                          {720, 576, false, 86, 0, 0, 0, 490},    {720, 576, true, 576, 489, 576, 720, 0}};
    for (const Case &c : cases) {
        VLVideoTrack video;
        video.setWidth(c.width);
        video.setHeight(c.height);
        VLSubtitleTrack track;
        track.setObeySubtitleFormatting(c.obey);
        track.adjustForVideoTrack(&video);
        EXPECT_EQ(track.width(), c.width);
        EXPECT_EQ(track.height(), c.trackHeight) << c.height;
        EXPECT_EQ(track.defTextBoxTop(), c.top) << c.height;
        EXPECT_EQ(track.defTextBoxBottom(), c.bottom);
        EXPECT_EQ(track.defTextBoxRight(), c.right);
        EXPECT_EQ(track.defTextBoxLeft(), 0);
        EXPECT_EQ(track.transform(), (VLAffineTransform{1, 0, 0, 1, 0, c.ty})) << c.height;
    }
    // Without a video the band keeps an identity placement, not a zero matrix.
    VLSubtitleTrack alone;
    alone.adjustForVideoTrack(nullptr);
    EXPECT_EQ(alone.transform(), VLAffineTransform::identity());
}

TEST(TrackSubtitle, EncodableAndMuxableByCodec)
{
    // Muxable means the codec can go into the output as it is; encodable means it can be
    // converted. SubRip is therefore encodable but not muxable, while MOV_TEXT is both.
    struct Case {
        int codec;
        bool encodable, muxable;
    };
    const Case cases[] = {{AV_CODEC_ID_SUBRIP, true, false},
                          {AV_CODEC_ID_MOV_TEXT, true, true},
                          {AV_CODEC_ID_DVD_SUBTITLE, false, false},
                          {AV_CODEC_ID_NONE, false, false}};
    for (const Case &c : cases) {
        VLSubtitleTrack track;
        track.setCodec_id(c.codec);
        EXPECT_EQ(track.isEncodable(), c.encodable) << c.codec;
        EXPECT_EQ(track.isMuxable(), c.muxable) << c.codec;
    }
    // A bitmap track answers for itself: it is encodable where the plain track with a DVD subtitle
    // codec above is not.
    VLBitmapSubtitleTrack bitmap;
    EXPECT_FALSE(bitmap.isMuxable());
    EXPECT_TRUE(bitmap.isEncodable());
    EXPECT_FALSE(bitmap.obeySubtitleFormatting());
}

TEST(TrackSubtitle, ReadsTimedTextAndForcedStreams)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("four.m4v"));
    ASSERT_TRUE(vltest::fixtures::makeFourTrackMovie(path));
    const VLMovieRef movie = VLMovie::initWithURL(QUrl::fromLocalFile(path), nullptr);
    ASSERT_NE(movie, nullptr);
    // The fixture maps video, two audio streams and then the subtitle, so the text stream has
    // index 3.
    auto *text = qobject_cast<VLSubtitleTrack *>(movie->trackWithStreamIndex(3).get());
    ASSERT_NE(text, nullptr);
    // The tx3g fields as FFmpeg wrote them (the box's bytes after the
    // sample-entry header).
    const QByteArray entry = vltest::fixtures::firstBoxPayload(path, "tx3g").mid(8);
    ASSERT_GE(entry.size(), 30);
    EXPECT_EQ(text->horizontal_justification(), uint8_t(entry[4]));
    EXPECT_EQ(text->vertical_justification(), uint8_t(entry[5]));
    EXPECT_EQ(text->bg_color_alpha(), uint8_t(entry[9]));
    // Two bytes, high one first. The casts to uint8_t matter where char is signed: a byte of 0x80
    // or more would otherwise turn negative before the shift and spoil the result.
    EXPECT_EQ(text->font_id(), uint16_t(uint8_t(entry[22]) << 8 | uint8_t(entry[23])));
    EXPECT_EQ(text->font_size(), uint8_t(entry[25]));
    EXPECT_EQ(text->font_color_red(), uint8_t(entry[26]));
    // The fixture tags the stream "deu"; the track reports the two-letter form.
    EXPECT_EQ(text->language(), QStringLiteral("de"));
    EXPECT_EQ(text->name(), QStringLiteral("Subtitle Track"));
    EXPECT_EQ(text->offset(), 0);

    // A forced disposition or a title with "forced" in it marks the stream.
    const QString srt = dir.path(QStringLiteral("forced.srt"));
    {
        // The inner scope closes the file, so its text is written out before FFmpeg reads it.
        QFile file(srt);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("1\n00:00:00,000 --> 00:00:00,800\nHallo Welt\n");
    }
    const QString mkv = dir.path(QStringLiteral("forced.mkv"));
    // The same text goes in twice to give two streams, each marked forced in one way only: the
    // first by disposition, the second by its title in capitals.
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-i"), srt, QStringLiteral("-i"), srt, QStringLiteral("-map"),
                                QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-c:s"),
                                QStringLiteral("srt"), QStringLiteral("-disposition:s:0"), QStringLiteral("forced"),
                                QStringLiteral("-metadata:s:s:1"), QStringLiteral("title=English FORCED"), mkv}));
    const VLMovieRef forced = VLMovie::initWithURL(QUrl::fromLocalFile(mkv), nullptr);
    ASSERT_NE(forced, nullptr);
    ASSERT_EQ(forced->tracks().size(), 2);
    for (const VLTrackRef &track : forced->tracks()) {
        auto *subtitle = qobject_cast<VLSubtitleTrack *>(track.get());
        ASSERT_NE(subtitle, nullptr);
        EXPECT_EQ(subtitle->forcedFlag(), 0x80000000u);
        // The title "English FORCED" sets the flag but does not become the track's name.
        EXPECT_EQ(subtitle->name(), QStringLiteral("Subtitle Track"));
        EXPECT_EQ(subtitle->codec_id(), int(AV_CODEC_ID_SUBRIP));
        EXPECT_TRUE(subtitle->isEncodable());
        EXPECT_FALSE(subtitle->isMuxable());
    }
}

namespace {

// A Blu-ray subtitle (PGS) stream of two empty display sets, 320x240.
QByteArray tinyPgsStream()
{
    // Builds one segment: "PG", a 32-bit time, four zero bytes, the type, a 16-bit length and the
    // data. Numbers go high byte first, so a pts of 90000 is written 00 01 5f 90.
    auto segment = [](uint8_t type, const QByteArray &data, uint32_t pts) {
        QByteArray bytes("PG");
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.append(char(pts >> shift));
        bytes.append(QByteArray(4, '\0'));
        bytes.append(char(type));
        bytes.append(char(data.size() >> 8)).append(char(data.size()));
        return bytes + data;
    };
    // The size leads the data: 0x0140 is 320 and 0x00f0 is 240. left(11) drops the twelfth byte,
    // and segment() takes the length it writes from what remains.
    const QByteArray composition = QByteArray::fromHex("014000f01000008000000000").left(11);
    QByteArray stream;
    // PGS times run at 90 kHz, so the two sets stand at one and two seconds.
    for (uint32_t pts : {90000u, 180000u})
        stream += segment(0x16, composition, pts) + segment(0x80, {}, pts);
    return stream;
}

} // namespace

TEST(TrackSubtitle, BitmapStreams)
{
    vltest::TempDir dir;
    const QString sup = dir.path(QStringLiteral("tiny.sup"));
    {
        QFile file(sup);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(tinyPgsStream());
    }
    const QString mkv = dir.path(QStringLiteral("forced.mkv"));
    // Stream copy keeps the PGS data as it is; only the container and the forced disposition are
    // new.
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-i"), sup, QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-c"), QStringLiteral("copy"),
                                QStringLiteral("-disposition:s:0"), QStringLiteral("forced"), mkv}));
    for (const QString &path : {sup, mkv}) {
        const VLMovieRef movie = VLMovie::initWithURL(QUrl::fromLocalFile(path), nullptr);
        ASSERT_NE(movie, nullptr);
        ASSERT_EQ(movie->tracks().size(), 1);
        auto *bitmap = qobject_cast<VLBitmapSubtitleTrack *>(movie->tracks().first().get());
        ASSERT_NE(bitmap, nullptr) << path.toStdString();
        EXPECT_EQ(bitmap->codec_id(), int(AV_CODEC_ID_HDMV_PGS_SUBTITLE));
        // The streams hold no pictures, so the width has to come from the composition data.
        EXPECT_EQ(bitmap->width(), 320u);
        EXPECT_EQ(bitmap->name(), QStringLiteral("Subtitle Track"));
        // Only the Matroska copy was given a disposition; the bare .sup file must not count as
        // forced.
        EXPECT_EQ(bitmap->forcedFlag(), path == mkv ? 0x80000000u : 0u);
        EXPECT_FALSE(bitmap->isMuxable());
    }
}
