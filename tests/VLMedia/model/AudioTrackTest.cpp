/*
 * Checks what audio tracks work out about themselves: service type, whether they can be muxed, and
 * their description. The first tests set the properties by hand on a bare track. The later ones
 * let ffmpeg make a file, open it with VLMovie::initWithURL and look at the tracks it built, whose
 * Dolby header values come from the streams. Where FFmpeg wrote a header box of its own, the
 * track's bytes are compared with that box.
 */
#include <VLMedia/VLAC3AudioTrack.h>
#include <VLMedia/VLEAC3AudioTrack.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/bitstream/VLAC3SpecificBox.h>

#include "TestSupport.h"
#include "TrackFixtures.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/channel_layout.h>
}

TEST(TrackAudio, ServiceTypeFromTheName)
{
    // Case does not matter, and a comment in the name is stronger than karaoke: "Karaoke with
    // comments" gives 5, not 8. Names without either word, and the empty name, give 0.
    const std::pair<const char *, int> cases[] = {
        {"Director's Commentary", 5}, {"KARAOKE", 8}, {"Karaoke with comments", 5}, {"Stereo", 0}, {"", 0}};
    for (const auto &[name, type] : cases) {
        VLAudioTrack track;
        track.setName(QString::fromUtf8(name));
        track.detectAudioServiceType();
        EXPECT_EQ(track.audio_service_type(), type) << name;
    }
}

TEST(TrackAudio, AC3ServiceTypeFromBsmod)
{
    struct Case {
        int bsmod, acmod;
        const char *name;
        int type;
    };
    // The name goes before the stream: "Commentary" gives 5 although bsmod is 0. Without a name
    // bsmod is taken as it is, except for 7, which depends on acmod: 7 with acmod 1 stays 7, with
    // acmod 2 it becomes 8, and with acmod 0 it falls back to 0.
    const Case cases[] = {{0, 2, "Commentary", 5}, {0, 2, "", 0}, {3, 2, "", 3}, {7, 1, "", 7},
                          {7, 2, "", 8},           {7, 0, "", 0}};
    for (const Case &c : cases) {
        VLAC3AudioTrack track;
        track.setName(QString::fromUtf8(c.name));
        track.setBsmod(uint8_t(c.bsmod));
        track.setAcmod(uint8_t(c.acmod));
        track.detectAudioServiceType();
        EXPECT_EQ(track.audio_service_type(), c.type) << c.bsmod << "/" << c.acmod;
    }
}

TEST(TrackAudio, MuxableAndEncodableRules)
{
    struct Case {
        int codec, channels;
        uint32_t rate;
        bool extradata, muxable;
    };
    // The first row passes, and each later one changes a single property of it: rate, channel
    // count, extradata, codec. A failing row therefore points to the rule that broke.
    const Case cases[] = {{AV_CODEC_ID_AAC, 2, 48000, true, true},   {AV_CODEC_ID_AAC, 2, 96000, true, false},
                          {AV_CODEC_ID_AAC, 6, 48000, true, false},  {AV_CODEC_ID_AAC, 2, 48000, false, false},
                          {AV_CODEC_ID_MP3, 2, 48000, true, false}};
    for (const Case &c : cases) {
        VLAudioTrack track;
        track.setCodec_id(c.codec);
        track.setChannels(c.channels);
        track.setSample_rate(c.rate);
        if (c.extradata)
            track.setExtradata(QByteArray("\x11\x90", 2));
        EXPECT_EQ(track.isMuxable(), c.muxable) << c.codec << " " << c.channels << " " << c.rate;
    }
    // Both tracks keep their defaults: the plain one cannot be encoded, while the AC-3 one counts
    // as muxable without extradata or any other value set.
    VLAudioTrack silent;
    EXPECT_FALSE(silent.isEncodable());
    VLAC3AudioTrack ac3;
    EXPECT_TRUE(ac3.isMuxable());
}

TEST(TrackAudio, DescriptionNamesTheLayout)
{
    VLAudioTrack track;
    track.setCodec_id(AV_CODEC_ID_AAC);
    track.setProfile(1);
    track.setChannels(6);
    track.setChannel_layout(AV_CH_LAYOUT_5POINT1_BACK);
    track.setSample_rate(48000);
    track.setNaturalTimeScale(48000);
    track.setBitrate(320000);
    EXPECT_EQ(track.displayDescription(), QStringLiteral("AAC (LC), 5.1, 320kbps, 48000Hz"));
    // Without a layout the text falls back to the channel count, so "5.1" becomes "6 ch".
    track.setChannel_layout(0);
    EXPECT_EQ(track.displayDescription(), QStringLiteral("AAC (LC), 6 ch, 320kbps, 48000Hz"));
    // The AC-3 text has no channel part, although the track still has 6 channels and no layout.
    // The profile of -99 is FFmpeg's value for unknown and adds nothing in brackets.
    track.setCodec_id(AV_CODEC_ID_AC3);
    track.setProfile(-99);
    EXPECT_EQ(track.displayDescription(), QStringLiteral("Dolby Digital (AC-3), 320kbps, 48000Hz"));
}

TEST(TrackAudio, AC3HeaderEqualsTheBoxFFmpegWrote)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("four.m4v"));
    ASSERT_TRUE(vltest::fixtures::makeFourTrackMovie(path));
    const VLMovieRef movie = VLMovie::initWithURL(QUrl::fromLocalFile(path), nullptr);
    ASSERT_NE(movie, nullptr);
    auto *ac3 = qobject_cast<VLAC3AudioTrack *>(movie->trackWithStreamIndex(2).get());
    ASSERT_NE(ac3, nullptr);
    EXPECT_EQ(ac3->fscod(), 0);
    EXPECT_EQ(ac3->bsid(), 8);
    EXPECT_EQ(ac3->acmod(), 7);
    EXPECT_EQ(ac3->lfeon(), 1);
    EXPECT_EQ(ac3->bit_rate_code(), 15);
    // The box is rebuilt from the values the track holds and must match the dac3 payload in the
    // file byte for byte, which also covers bsmod, not checked by itself above. Hex keeps a
    // mismatch readable.
    VLAC3SpecificBox box{ac3->fscod(), ac3->bsid(), ac3->bsmod(), ac3->acmod(), ac3->lfeon(), ac3->bit_rate_code()};
    EXPECT_EQ(box.payload().toHex(), vltest::fixtures::firstBoxPayload(path, "dac3").toHex());

    auto *aac = qobject_cast<VLAudioTrack *>(movie->trackWithStreamIndex(1).get());
    ASSERT_NE(aac, nullptr);
    EXPECT_EQ(aac->channels(), 1);
    EXPECT_EQ(aac->sample_rate(), 48000u);
    EXPECT_EQ(aac->samples_per_frame(), 1024u);
    EXPECT_FLOAT_EQ(aac->volume(), 1.0f);
    EXPECT_EQ(aac->alternate_group(), 1u);
    EXPECT_TRUE(aac->isMuxable());
}

// One header scan serves every AC-3 and E-AC-3 stream of a file, each
// stream's packets going to its own track: a transport stream of three
// programs, each with a sound of its own.
TEST(TrackAudio, EachDolbyStreamTakesItsOwnHeaderFromTheOneScan)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("programs.ts"));
    // The three sounds differ in channels, sample rate or codec, so a header given to the wrong
    // track changes at least one value checked below.
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "sine=d=1:sample_rate=48000", "-f", "lavfi", "-i",
                                "sine=d=1:sample_rate=44100", "-f", "lavfi", "-i", "sine=d=1:sample_rate=48000",
                                "-map", "0", "-map", "1", "-map", "2", "-c:a:0", "ac3", "-ac:a:0", "1", "-c:a:1", "ac3",
                                "-ac:a:1", "2", "-c:a:2", "eac3", "-ac:a:2", "6", "-program", "st=0", "-program", "st=1",
                                "-program", "st=2", path}));
    const VLMovieRef movie = VLMovie::initWithURL(QUrl::fromLocalFile(path), nullptr);
    ASSERT_NE(movie, nullptr);
    auto *mono = qobject_cast<VLAC3AudioTrack *>(movie->trackWithStreamIndex(0).get());
    auto *stereo = qobject_cast<VLAC3AudioTrack *>(movie->trackWithStreamIndex(1).get());
    auto *surround = qobject_cast<VLEAC3AudioTrack *>(movie->trackWithStreamIndex(2).get());
    ASSERT_TRUE(mono && stereo && surround);
    EXPECT_EQ(mono->acmod(), 1);
    EXPECT_EQ(mono->fscod(), 0);
    EXPECT_EQ(stereo->acmod(), 2);
    EXPECT_EQ(stereo->fscod(), 1); // 44.1 kHz
    // dec3: the 5.1 stream's acmod 7 and its LFE.
    ASSERT_GE(surround->dec3Atom().size(), 5);
    // Byte 3 of dec3 holds acmod in bits 1 to 3 and the LFE flag in bit 0. For 0x0f, shifting
    // right by one and masking with 7 gives 7, and the lowest bit gives 1.
    EXPECT_EQ((uchar(surround->dec3Atom().at(3)) >> 1) & 7, 7);
    EXPECT_EQ(uchar(surround->dec3Atom().at(3)) & 1, 1);
}

TEST(TrackAudio, EAC3SpecificBoxEqualsTheBoxFFmpegWrote)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("e.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("sine=d=1:sample_rate=48000"), QStringLiteral("-ac"), QStringLiteral("6"),
                                QStringLiteral("-c:a"), QStringLiteral("eac3"), QStringLiteral("-b:a"),
                                QStringLiteral("640k"), path}));
    const VLMovieRef movie = VLMovie::initWithURL(QUrl::fromLocalFile(path), nullptr);
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(movie->tracks().size(), 1);
    auto *eac3 = qobject_cast<VLEAC3AudioTrack *>(movie->tracks().first().get());
    ASSERT_NE(eac3, nullptr);
    // The first 13 bits are the data rate: 0x1400 shifted right by 3 is 640, the 640k asked of the
    // encoder. In 0x20 the top two bits are the sample rate code, 0 for 48 kHz, and the next five
    // give bsid 16.
    EXPECT_EQ(eac3->dec3Atom().toHex(' '), QByteArray("14 00 20 0f 00"));
    EXPECT_EQ(eac3->dec3Atom(), vltest::fixtures::firstBoxPayload(path, "dec3"));
    EXPECT_EQ(eac3->format(), QStringLiteral("Dolby Digital Plus (E-AC-3)"));
    EXPECT_TRUE(eac3->isMuxable());
    EXPECT_FALSE(movie->isEncodeable()); // no video
    EXPECT_TRUE(movie->isMuxable());

    // The copy has to keep its class as well as its bytes: as a plain audio track the cast would
    // give null.
    const VLTrackRef copy = eac3->copy();
    EXPECT_EQ(qobject_cast<VLEAC3AudioTrack *>(copy.get())->dec3Atom(), eac3->dec3Atom());
}
