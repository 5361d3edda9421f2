/*
 * Checks that edits made on movie track objects end up in the MP4 file, and that a write leaves
 * alone what was not edited. A test loads the movie through the model, opens the same path a
 * second time for modification, and passes that file handle to the write methods of the tracks.
 * Results are read back from the open handle, by reopening the path after close(), or through the
 * `probe` command of the tool. The track ids 1 to 4 are those of the movie the fixture builds:
 * video, two audio tracks and a subtitle track.
 */
#include <VLMedia/VLAC3AudioTrack.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/mp4/File.h>

#include "TestSupport.h"
#include "TrackFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// SetUp builds the movie anew for each test, so the changes one test saves cannot reach another.
class TrackWriter : public testing::Test {
protected:
    void SetUp() override
    {
        path = dir.path(QStringLiteral("four.m4v"));
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on a movie
        // that was not made.
        ASSERT_TRUE(vltest::fixtures::makeFourTrackMovie(path));
    }

    VLMovieRef open() const { return VLMovie::initWithURL(QUrl::fromLocalFile(path), nullptr); }

    QJsonArray probeTracks() const
    {
        const vltest::ProcessResult result = vltest::runTool({QStringLiteral("probe"), path});
        // ASSERT_EQ only works in functions returning void, so a failed run is merely recorded
        // here; the size check in the caller stops the test if no tracks were parsed.
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        return QJsonDocument::fromJson(result.out).object().value(QStringLiteral("tracks")).toArray();
    }

    vltest::TempDir dir;
    QString path;
};

} // namespace

TEST_F(TrackWriter, HeaderPropertiesAndReferencesReachTheProbe)
{
    {
        // This scope ends before the probe runs, so the tool sees the closed file and no handle is
        // still held on it.
        const VLMovieRef movie = open();
        ASSERT_NE(movie, nullptr);
        auto file = vl::mp4::File::modify(path);
        ASSERT_NE(file, nullptr);
        auto aac = std::dynamic_pointer_cast<VLAudioTrack>(movie->trackWithID(2));
        auto ac3 = std::dynamic_pointer_cast<VLAudioTrack>(movie->trackWithID(3));
        auto text = std::dynamic_pointer_cast<VLSubtitleTrack>(movie->trackWithID(4));
        ASSERT_TRUE(aac && ac3 && text);
        ac3->setLayer(1);
        // 0.5 is exact both as a float and in the header's 8.8 fixed point (0x0080), so it can be
        // compared after the round trip without a tolerance.
        ac3->setVolume(0.5f);
        ac3->setName(QStringLiteral("Русский"));
        ac3->setFallback_track(aac);
        ac3->setSubtitle_track(text);
        // The track refers to itself, so the probe has to report its own id, 4.
        text->setForced_track(text);
        text->setFont_size(30);
        VLError error;
        for (const VLTrackRef &track : movie->tracks()) {
            EXPECT_TRUE(track->writeToFile(file.get(), &error));
            EXPECT_TRUE(track->writeTrackAssociationsToFile(file.get(), &error));
        }
        EXPECT_EQ(file->trackName(3), QStringLiteral("Русский").toUtf8());
        EXPECT_TRUE(file->close().ok());
    }

    const QJsonArray tracks = probeTracks();
    ASSERT_EQ(tracks.size(), 4);
    // The array counts from zero: index 2 is track 3.
    const QJsonObject ac3 = tracks[2].toObject();
    // Bit 1 is enabled and bit 2 is in movie, so 2 means a disabled track that still belongs to
    // the movie.
    EXPECT_EQ(ac3.value(QStringLiteral("flags")).toInt(), 2);
    EXPECT_EQ(ac3.value(QStringLiteral("layer")).toInt(), 1);
    EXPECT_DOUBLE_EQ(ac3.value(QStringLiteral("volume")).toDouble(), 0.5);
    EXPECT_EQ(ac3.value(QStringLiteral("fallback_track")).toInt(), 2);
    EXPECT_EQ(ac3.value(QStringLiteral("subtitle_track")).toInt(), 4);
    const QJsonObject text = tracks[3].toObject();
    EXPECT_EQ(text.value(QStringLiteral("alternate_group")).toInt(), 3);
    EXPECT_EQ(text.value(QStringLiteral("forced_track")).toInt(), 4);
    EXPECT_EQ(text.value(QStringLiteral("font_size")).toInt(), 30);
    // Neither language was set above; both must come through the rewrite of the tracks.
    EXPECT_EQ(text.value(QStringLiteral("language")).toString(), QStringLiteral("de"));
    EXPECT_EQ(tracks[1].toObject().value(QStringLiteral("language")).toString(), QStringLiteral("fr"));

    // Removing a reference and pointing one elsewhere.
    {
        const VLMovieRef movie = open();
        auto file = vl::mp4::File::modify(path);
        ASSERT_NE(file, nullptr);
        auto ac3Track = std::dynamic_pointer_cast<VLAudioTrack>(movie->trackWithID(3));
        ASSERT_NE(ac3Track, nullptr);
        ac3Track->setFallback_track(nullptr);
        EXPECT_TRUE(ac3Track->writeTrackAssociationsToFile(file.get(), nullptr));
        EXPECT_FALSE(file->haveTrackAtom(3, QStringLiteral("tref.fall")));
        // The subtitle reference saved in the first pass must survive as one entry, neither
        // dropped with the fallback nor doubled.
        EXPECT_EQ(file->trackReferences(3, "folw").size(), 1u);
        EXPECT_TRUE(file->close().ok());
    }
}

TEST_F(TrackWriter, KeepsWhatTheModelDoesNotOwn)
{
    {
        auto file = vl::mp4::File::modify(path);
        ASSERT_NE(file, nullptr);
        // In-poster (8) and a matrix with fractions: a = 1.5, d = 0.5.
        ASSERT_TRUE(file->setTrackIntegerProperty(1, QStringLiteral("tkhd.flags"), 8 | 3));
        QByteArray matrix;
        // The matrix is nine big-endian 32-bit values, a first and d fifth, hence offsets 0 and
        // 16. In 16.16 fixed point 0x00018000 is 1.5 and 0x00008000 is 0.5.
        ASSERT_TRUE(file->getTrackBytesProperty(1, QStringLiteral("tkhd.matrix"), &matrix));
        matrix.replace(0, 4, QByteArray::fromHex("00018000"));
        matrix.replace(16, 4, QByteArray::fromHex("00008000"));
        ASSERT_TRUE(file->setTrackBytesProperty(1, QStringLiteral("tkhd.matrix"), matrix));
        EXPECT_TRUE(file->close().ok());
    }
    QByteArray before;
    {
        // The baseline is taken from the saved file, so the later comparison covers the model's
        // write alone.
        auto file = vl::mp4::File::read(path);
        file->getTrackBytesProperty(1, QStringLiteral("tkhd.matrix"), &before);
    }
    {
        const VLMovieRef movie = open();
        ASSERT_NE(movie, nullptr);
        auto file = vl::mp4::File::modify(path);
        ASSERT_NE(file, nullptr);
        movie->videoTrack()->setEnabled(false);
        EXPECT_TRUE(movie->videoTrack()->writeToFile(file.get(), nullptr));
        EXPECT_TRUE(file->close().ok());
    }
    auto file = vl::mp4::File::read(path);
    ASSERT_NE(file, nullptr);
    int64_t flags = 0;
    ASSERT_TRUE(file->getTrackIntegerProperty(1, QStringLiteral("tkhd.flags"), &flags));
    // Disabling clears only bit 1: 11 becomes 10, with the poster bit kept.
    EXPECT_EQ(flags, 8 | 2);
    QByteArray after;
    ASSERT_TRUE(file->getTrackBytesProperty(1, QStringLiteral("tkhd.matrix"), &after));
    EXPECT_EQ(after.toHex(), before.toHex());
    EXPECT_TRUE(file->haveTrackAtom(1, QStringLiteral("mdia.minf.stbl.stsd.*.pasp")));
    int64_t hSpacing = 0;
    ASSERT_TRUE(file->getTrackIntegerProperty(1, QStringLiteral("mdia.minf.stbl.stsd.*.pasp.hSpacing"), &hSpacing));
    EXPECT_EQ(hSpacing, 4);
}

TEST_F(TrackWriter, TrackWithoutIdWritesNothing)
{
    auto file = vl::mp4::File::modify(path);
    ASSERT_NE(file, nullptr);
    VLSubtitleTrack track;
    track.setName(QStringLiteral("Never"));
    VLError error;
    EXPECT_FALSE(track.writeToFile(file.get(), &error));
    EXPECT_EQ(error.code(), VLMediaErrorInvalidPersistentTrackID);

    // A target without an id is refused; no reference without one is a no-op.
    VLSubtitleTrack source;
    source.setTrackID(4);
    // A fresh error object, so the code checked below cannot be left over from the failed
    // writeToFile.
    VLError referenceError;
    EXPECT_FALSE(source.writeTrackAssociation(QStringLiteral("forc"), &track, file.get(), &referenceError));
    EXPECT_EQ(referenceError.code(), VLMediaErrorInvalidPersistentTrackID);
    EXPECT_TRUE(source.writeTrackAssociation(QStringLiteral("forc"), nullptr, file.get(), nullptr));
    // Neither the refused call nor the empty one may leave a reference box behind.
    EXPECT_FALSE(file->haveTrackAtom(4, QStringLiteral("tref")));
    EXPECT_TRUE(file->close().ok());
}
