/*
 * Opens real media files through VLMovie and checks the tracks, properties, errors and log lines
 * that come out. Each test builds its inputs in a temporary directory with command-line tools or a
 * fixture, sometimes alters their bytes or MP4 structure, and then opens them. An edited file has
 * to be closed before it is opened, and a log capture has to exist before the open whose messages
 * it should see. Several expected values are worked out outside the library, by ffprobe or a short
 * Python script, so a mistake in the library cannot confirm itself.
 */
#include <VLMedia/VLAC3AudioTrack.h>
#include <VLMedia/VLBitmapSubtitleTrack.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/mp4/File.h>

#include "TrackFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

using vltest::fixtures::makeFourTrackMovie;

// Gives the arguments for one generated input. Callers append the output options after it, and
// joining two results makes inputs 0 and 1.
QStringList lavfi(const QString &source)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
}

VLMovieRef openMovie(const QString &path, VLError *error = nullptr)
{
    return VLMovie::initWithURL(QUrl::fromLocalFile(path), error);
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only if every byte was accepted. WriteOnly truncates an existing file, so a path can be
// reused, and the QFile closes on return, before the caller opens the path again.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

TEST(MovieOpening, BuildsOneTrackPerStreamAsFFprobeSeesThem)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("four.m4v"));
    ASSERT_TRUE(makeFourTrackMovie(path));
    VLError error;
    const VLMovieRef movie = openMovie(path, &error);
    ASSERT_NE(movie, nullptr);
    EXPECT_TRUE(error.isNull());

    // ffprobe gives an independent view of the same file to hold the tracks against.
    const vltest::ProcessResult probe = vltest::run(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                                    QStringLiteral("-of"), QStringLiteral("json"), path});
    const QJsonArray streams = QJsonDocument::fromJson(probe.out).object().value(QStringLiteral("streams")).toArray();
    // Both sizes are asserted, not just expected, because the loop below indexes both lists up to
    // 3.
    ASSERT_EQ(streams.size(), 4);
    ASSERT_EQ(movie->tracks().size(), 4);

    // The three arrays run in parallel by stream index. The AC-3 track gets its own class, and its
    // flags value of 2 lacks the enabled bit that the others have.
    const char *classes[] = {"VLVideoTrack", "VLAudioTrack", "VLAC3AudioTrack", "VLSubtitleTrack"};
    const char *languages[] = {"en", "fr", "en", "de"};
    const int flags[] = {3, 3, 2, 3};
    for (int i = 0; i < 4; ++i) {
        const VLTrackRef track = movie->tracks()[i];
        const QJsonObject stream = streams[i].toObject();
        EXPECT_STREQ(track->metaObject()->className(), classes[i]);
        EXPECT_EQ(track->streamIndex(), i);
        // ffprobe prints the ID as hexadecimal text such as "0x1"; base 16 accepts that prefix.
        EXPECT_EQ(track->trackID(), stream.value(QStringLiteral("id")).toString().toInt(nullptr, 16));
        EXPECT_EQ(track->language(), QString::fromLatin1(languages[i])) << i;
        EXPECT_EQ(track->flags(), flags[i]) << i;
        EXPECT_EQ(track->source(), movie);
        EXPECT_EQ(track->sourceURL(), QUrl::fromLocalFile(path));
        // streams() holds weak pointers by stream index, so each must be locked before it is
        // compared with the track.
        EXPECT_EQ(movie->streams()[i].lock(), track);
    }
    EXPECT_EQ(movie->tracks()[0]->codec_id(), int(AV_CODEC_ID_H264));
    EXPECT_EQ(movie->tracks()[1]->codec_id(), int(AV_CODEC_ID_AAC));
    EXPECT_EQ(movie->tracks()[3]->alternate_group(), 3u);
    // Track IDs start at 1 while list positions start at 0, so ID 3 is the entry at 2.
    EXPECT_EQ(movie->trackWithID(3), movie->tracks()[2]);
    // An index without a stream gives null.
    EXPECT_EQ(movie->trackWithStreamIndex(9), nullptr);
    EXPECT_EQ(movie->videoTrack(), movie->tracks()[0]);
    // FFmpeg names one demuxer for the whole family, a list that includes mov, so the format alone
    // does not tell an .m4v from a .mov.
    EXPECT_EQ(movie->format().contains(QStringLiteral("mov")), true);
    EXPECT_TRUE(movie->isUpdateable());
    EXPECT_TRUE(movie->isEncodeable());
    EXPECT_TRUE(movie->isMuxable());
    EXPECT_FALSE(movie->hasProtectedContent());
    EXPECT_EQ(movie->videoCodec(), int(AV_CODEC_ID_H264));
    EXPECT_EQ(movie->width(), 480u);
    EXPECT_EQ(movie->fileSize(), uint64_t(QFileInfo(path).size()));
    EXPECT_TRUE(movie->duration().isValid());
    // The description puts each track on an indented line of its own, led by its class name.
    EXPECT_TRUE(movie->description().contains(QStringLiteral("\n\t<VLAC3AudioTrack")));

    // The same bytes as .mov are never edited in place.
    const QString mov = dir.path(QStringLiteral("four.mov"));
    ASSERT_TRUE(QFile::copy(path, mov));
    const VLMovieRef asMov = openMovie(mov);
    ASSERT_NE(asMov, nullptr);
    EXPECT_FALSE(asMov->isUpdateable());
}

TEST(MovieOpening, DamagedMP4IsNotUpdateable)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("damaged.m4v"));
    // The container is named with -f instead of being left to the file extension.
    ASSERT_TRUE(vltest::ffmpeg(lavfi(QStringLiteral("sine=d=1")) << QStringLiteral("-c:a") << QStringLiteral("aac")
                                                                 << QStringLiteral("-f") << QStringLiteral("mp4")
                                                                 << path));
    // A trailing box whose type is not printable.
    QByteArray bytes = readAll(path);
    // The first four bytes give a size of 8, just the header, so the box fits the file exactly and
    // only its type, 01 02 03 04, is wrong.
    bytes.append(QByteArray::fromHex("0000000801020304"));
    ASSERT_TRUE(writeAll(path, bytes));
    const VLMovieRef movie = openMovie(path);
    ASSERT_NE(movie, nullptr);
    // The movie still opens, as FFmpeg can read it; the damage only rules out editing in place,
    // and the reason is kept on the movie itself.
    EXPECT_FALSE(movie->isUpdateable());
    EXPECT_EQ(movie->error().code(), VLMediaErrorCorruptedFile);
}

TEST(MovieOpening, UnreadableInputsGiveAnErrorNeverAMovie)
{
    vltest::TempDir dir;
    const QString garbage = dir.path(QStringLiteral("garbage.mp4"));
    // The bytes follow a fixed formula, so every run tests the same 5000 bytes with values from 0
    // to 250.
    QByteArray noise;
    for (int i = 0; i < 5000; ++i)
        noise.append(char((i * 7919) % 251));
    ASSERT_TRUE(writeAll(garbage, noise));
    VLError error;
    EXPECT_EQ(openMovie(garbage, &error), nullptr);
    // Error codes for failed opens are expected to be negative.
    EXPECT_LT(error.code(), 0);
    EXPECT_EQ(error.domain(), QString::fromLatin1(VLMediaErrorDomain));
    // The error carries the URL of the file under this key, so a caller can name it.
    EXPECT_EQ(error.userInfo().value(QStringLiteral("NSURL")).toUrl(), QUrl::fromLocalFile(garbage));

    VLError missing;
    // A missing file must fail through the error as well, with no movie returned.
    EXPECT_EQ(openMovie(dir.path(QStringLiteral("missing.mkv")), &missing), nullptr);
    EXPECT_LT(missing.code(), 0);

    // An empty file is told as such, not as data FFmpeg cannot read.
    const QString empty = dir.path(QStringLiteral("empty.mkv"));
    ASSERT_TRUE(writeAll(empty, QByteArray()));
    VLError emptyError;
    EXPECT_EQ(openMovie(empty, &emptyError), nullptr);
    EXPECT_EQ(emptyError.localizedDescription(), QStringLiteral("The file \u201c%1\u201d is empty.").arg(empty));

    // Truncated files open or fail, but never crash.
    const QString whole = dir.path(QStringLiteral("whole.m4v"));
    ASSERT_TRUE(makeFourTrackMovie(whole));
    const QByteArray bytes = readAll(whole);
    // The cuts range from little more than the start of the file to nearly all of it. Each pass
    // overwrites the same path.
    for (const double fraction : {0.02, 0.3, 0.7, 0.95}) {
        const QString cut = dir.path(QStringLiteral("cut.m4v"));
        ASSERT_TRUE(writeAll(cut, bytes.left(qsizetype(double(bytes.size()) * fraction))));
        VLError cutError;
        const VLMovieRef movie = openMovie(cut, &cutError);
        // Either outcome is accepted, but a missing movie must come with an error code.
        if (!movie) {
            EXPECT_LT(cutError.code(), 0);
        }
    }
}

TEST(MovieOpening, JoinsFilesEvenWithABarInTheirNames)
{
    vltest::TempDir dir;
    // The bar is also what FFmpeg's concat protocol uses to separate its parts.
    const QString first = dir.path(QStringLiteral("part|1.mpg"));
    const QString second = dir.path(QStringLiteral("part 2.mpg"));
    // The second part's timestamps follow the first's, as in a recording
    // split into files.
    for (const QString &path : {first, second})
        ASSERT_TRUE(vltest::ffmpeg(lavfi(QStringLiteral("testsrc=s=160x120:d=1:r=25"))
                                   << QStringLiteral("-c:v") << QStringLiteral("mpeg2video")
                                   << QStringLiteral("-output_ts_offset")
                                   << QString::number(path == first ? 0 : 1) << path));
    // Decoys that a plain "concat:" URL split at the bar would open.
    ASSERT_TRUE(writeAll(dir.path(QStringLiteral("part")), QByteArray("not a video")));

    const VLMovieRef movie =
        VLMovie::initWithURLs({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}, nullptr);
    ASSERT_NE(movie, nullptr);
    // The path is plain text and cannot be split back into files: with the bar in the first name,
    // splitting would give three pieces, one ending in "part", then "1.mpg", then the second file.
    EXPECT_EQ(movie->avPath(), QStringLiteral("concat:") + first + QLatin1Char('|') + second);
    // Size covers all parts, while fileURL() names only the first.
    EXPECT_EQ(movie->fileSize(), uint64_t(QFileInfo(first).size() + QFileInfo(second).size()));
    EXPECT_EQ(movie->fileURLs().size(), 2);
    EXPECT_EQ(movie->fileURL(), QUrl::fromLocalFile(first));
    // The video stream of both parts is one track, not one for each part.
    ASSERT_EQ(movie->tracks().size(), 1);
    EXPECT_FALSE(movie->isMuxable()); // MPEG-2 video
    EXPECT_FALSE(movie->isUpdateable());
    // FFmpeg sees the same stream as in one file holding both parts.
    const QString joined = dir.path(QStringLiteral("joined.mpg"));
    // MPEG program streams can be joined by putting their bytes end to end, so this file is a fair
    // reference for the duration.
    ASSERT_TRUE(writeAll(joined, readAll(first) + readAll(second)));
    const vltest::ProcessResult probe = vltest::run(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                    QStringLiteral("format=duration"), QStringLiteral("-of"),
                                    QStringLiteral("csv=p=0"), joined});
    EXPECT_NEAR(movie->duration().seconds(), probe.out.trimmed().toDouble(), 0.001);
    // One part lasts about a second, so more than 1.2 s proves that the second part was counted.
    EXPECT_GT(movie->duration().seconds(), 1.2);

    const VLMovieRef alone = openMovie(first);
    ASSERT_NE(alone, nullptr);
    // The hash of a joined movie is that of its first file alone.
    EXPECT_EQ(alone->fileHash(), movie->fileHash());
}

TEST(MovieOpening, MP4PartsReadTogetherAreRefusedWithTheirReasonNotAsDamage)
{
    vltest::TempDir dir;
    const QString first = dir.path(QStringLiteral("film.part1.mp4"));
    const QString second = dir.path(QStringLiteral("film.part2.mp4"));
    // Each part is a complete MP4 by itself, so the refusal comes from joining them and not from
    // their content.
    for (const QString &path : {first, second})
        ASSERT_TRUE(vltest::ffmpeg(lavfi(QStringLiteral("testsrc=s=64x48:d=1:r=10"))
                                   << QStringLiteral("-c:v") << QStringLiteral("mpeg4") << path));

    VLError error;
    const VLMovieRef movie = VLMovie::initWithURLs({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}, &error);
    EXPECT_EQ(movie, nullptr);
    // The code differs from VLMediaErrorCorruptedFile, which the damaged file above gets. The
    // message names the first part and the number of parts.
    EXPECT_EQ(error.code(), VLMediaErrorOpenFileFailed);
    EXPECT_EQ(error.localizedDescription(),
              QStringLiteral("The file \u201c%1\u201d is refused: its 2 parts read together as one MP4 file, whose "
                             "structure cannot be checked.")
                  .arg(first));
}

TEST(MovieOpening, FileHashMatchesTheReferenceSum)
{
    vltest::TempDir dir;
    // Subtitle files sized to the edges of the 64 KiB blocks.
    auto subtitleOfSize = [&](const QString &name, qsizetype size) {
        // Starts with a valid SRT entry so that the file is recognized as subtitles; the filler
        // after it only brings it to the wanted size.
        QByteArray text("1\n00:00:00,000 --> 00:00:01,000\nThe quick brown fox jumps over the lazy dog.\n");
        while (text.size() < size)
            text.append(char('a' + text.size() % 26));
        text.truncate(size);
        const QString path = dir.path(name);
        // EXPECT is needed here, because ASSERT returns without a value and cannot be used in a
        // lambda that returns one.
        EXPECT_TRUE(writeAll(path, text));
        return path;
    };
    // One byte short of a full 65536-byte block, so there is no hash and fileHash() stays null.
    const QString small = subtitleOfSize(QStringLiteral("small.srt"), 65535);
    // With exactly one block, the first and last blocks are the same bytes and are added twice.
    const QString exact = subtitleOfSize(QStringLiteral("exact.srt"), 65536);
    const QString video = dir.path(QStringLiteral("video.m4v"));
    ASSERT_TRUE(makeFourTrackMovie(video));

    const VLMovieRef smallMovie = openMovie(small);
    ASSERT_NE(smallMovie, nullptr);
    EXPECT_TRUE(smallMovie->fileHash().isNull());

    // The sum is the file size plus the first and last 64 KiB, each read as 8192 little-endian
    // 64-bit words (8192 * 8 = 65536). It wraps at 2^64 and is printed as 16 hexadecimal digits
    // with leading zeros.
    const QString reference = QStringLiteral(
        "import struct,sys,os\n"
        "p=sys.argv[1];n=os.path.getsize(p);f=open(p,'rb');h=f.read(65536);f.seek(n-65536);t=f.read(65536)\n"
        "s=n+sum(struct.unpack('<8192Q',h))+sum(struct.unpack('<8192Q',t))\n"
        "print('%016x'%(s%(1<<64)))\n");
    for (const QString &path : {exact, video}) {
        const VLMovieRef movie = openMovie(path);
        ASSERT_NE(movie, nullptr);
        const vltest::ProcessResult sum =
            vltest::run(QStringLiteral("python3"), {QStringLiteral("-c"), reference, path});
        EXPECT_EQ(movie->fileHash(), QString::fromLatin1(sum.out.trimmed())) << path.toStdString();
        // Calculating the hash again must give the value the movie already reports.
        EXPECT_EQ(movie->fileHash(), movie->calculateHash());
    }
}

TEST(MovieOpening, TransportStreamIsNotMuxable)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("clip.ts"));
    ASSERT_TRUE(vltest::ffmpeg(lavfi(QStringLiteral("testsrc=s=160x120:d=1:r=25"))
                               << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-pix_fmt")
                               << QStringLiteral("yuv420p") << path));
    // Must be created before the open, which is when the reason is logged.
    vltest::LogCapture log;
    const VLMovieRef movie = openMovie(path);
    ASSERT_NE(movie, nullptr);
    EXPECT_FALSE(movie->isUpdateable());
    EXPECT_TRUE(movie->isEncodeable());
    // The video is H.264 as in the four-track movie above, which is muxable, so the codec alone
    // does not decide it. The reason goes to the log.
    EXPECT_FALSE(movie->isMuxable());
    EXPECT_TRUE(log.contains(QStringLiteral("Not muxable: ")));
    // 100 is the H.264 High profile, which libx264 normally picks for yuv420p.
    EXPECT_EQ(movie->videoTrack()->profile(), 100);
}

TEST(MovieOpening, DefaultLanguageComesFromTheVideo)
{
    vltest::TempDir dir;
    const QString undetermined = dir.path(QStringLiteral("und.mp4"));
    const QString german = dir.path(QStringLiteral("ger.mp4"));
    // Two generated inputs, video first and then audio, with the options for both codecs. The
    // output path has to come last, so it is added for each file.
    const QStringList common = lavfi(QStringLiteral("testsrc=s=160x120:d=1:r=25")) + lavfi(QStringLiteral("sine=d=1"))
                               + QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                             QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                             QStringLiteral("-c:a"), QStringLiteral("aac")};
    ASSERT_TRUE(vltest::ffmpeg(common + QStringList{undetermined}));
    // Only the video stream is tagged; the audio is left without a language.
    ASSERT_TRUE(vltest::ffmpeg(common + QStringList{QStringLiteral("-metadata:s:v"), QStringLiteral("language=ger"),
                                                    german}));
    const VLMovieRef first = openMovie(undetermined);
    ASSERT_NE(first, nullptr);
    // With no language on any stream, both tracks fall back to English.
    for (const VLTrackRef &track : first->tracks())
        EXPECT_EQ(track->language(), QStringLiteral("en"));
    const VLMovieRef second = openMovie(german);
    ASSERT_NE(second, nullptr);
    // The untagged audio takes over the video's language, and the three-letter "ger" is reported
    // as "de".
    for (const VLTrackRef &track : second->tracks())
        EXPECT_EQ(track->language(), QStringLiteral("de"));
}

TEST(MovieOpening, CoverPictureBecomesArtworkNotATrack)
{
    vltest::TempDir dir;
    const QString cover = dir.path(QStringLiteral("cover.png"));
    const QString path = dir.path(QStringLiteral("cover.m4a"));
    // The sides differ, 30 by 45, so a picture with swapped dimensions would be noticed.
    ASSERT_TRUE(vltest::ffmpeg(lavfi(QStringLiteral("color=c=red:s=30x45:d=1")) << QStringLiteral("-frames:v")
                                                                                 << QStringLiteral("1") << cover));
    // Both inputs are mapped so that the picture is kept next to the sound, and the attached_pic
    // disposition marks it as a cover instead of ordinary video.
    ASSERT_TRUE(vltest::ffmpeg(lavfi(QStringLiteral("sine=d=1"))
                               << QStringLiteral("-i") << cover << QStringLiteral("-map") << QStringLiteral("0")
                               << QStringLiteral("-map") << QStringLiteral("1") << QStringLiteral("-c:a")
                               << QStringLiteral("aac") << QStringLiteral("-c:v") << QStringLiteral("png")
                               << QStringLiteral("-disposition:v") << QStringLiteral("attached_pic") << path));
    const VLMovieRef movie = openMovie(path);
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(movie->tracks().size(), 1);
    EXPECT_STREQ(movie->tracks().first()->metaObject()->className(), "VLAudioTrack");
    // The picture's stream keeps its place in streams(), but no track stands behind it, so later
    // stream indexes would still agree with FFmpeg's.
    EXPECT_TRUE(movie->streams()[1].expired());
    ASSERT_NE(movie->metadata(), nullptr);
    EXPECT_EQ(movie->metadata()->artwork().size(), QImage(cover).size());
    // Asserted first because the next line dereferences it.
    ASSERT_TRUE(movie->metadata()->artworks());
    EXPECT_EQ(movie->metadata()->artworks()->size(), 1);

    // A Matroska cover attachment comes from FFmpeg's attached picture.
    const QString mkv = dir.path(QStringLiteral("cover.mkv"));
    // The picture is added as an attachment, and its MIME type is set through the metadata of the
    // attachment stream, s:t.
    ASSERT_TRUE(vltest::ffmpeg(lavfi(QStringLiteral("sine=d=1"))
                               << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-attach") << cover
                               << QStringLiteral("-metadata:s:t") << QStringLiteral("mimetype=image/png") << mkv));
    const VLMovieRef matroska = openMovie(mkv);
    ASSERT_NE(matroska, nullptr);
    EXPECT_EQ(matroska->tracks().size(), 1);
    EXPECT_EQ(matroska->metadata()->artwork().size(), QImage(cover).size());
    // This is the M4A movie from the top of the test, whose only track is audio.
    EXPECT_FALSE(movie->isEncodeable());
}

TEST(MovieOpening, MatroskaSpecifics)
{
    vltest::TempDir dir;
    const QString avi = dir.path(QStringLiteral("vfw.avi"));
    ASSERT_TRUE(vltest::ffmpeg(lavfi(QStringLiteral("testsrc=s=160x120:d=1:r=25"))
                               << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-pix_fmt")
                               << QStringLiteral("yuv420p") << avi));
    const QString vfw = dir.path(QStringLiteral("vfw.mkv"));
    const QString native = dir.path(QStringLiteral("native.mkv"));
    // The skip ends the whole test, including the attachment part below, which needs the
    // native.mkv that mkvmerge writes.
    if (!vltest::haveProgram(QStringLiteral("mkvmerge")))
        GTEST_SKIP() << "mkvmerge is not installed";
    // This option makes mkvmerge store the AVI's H.264 in the Video for Windows compatibility
    // mode; the second run, without it, gives a native track to compare with.
    vltest::run(QStringLiteral("mkvmerge"), {QStringLiteral("--engage"), QStringLiteral("allow_avc_in_vfw_mode"),
                                             QStringLiteral("-o"), vfw, avi});
    vltest::run(QStringLiteral("mkvmerge"), {QStringLiteral("-o"), native, avi});
    const vltest::ProcessResult info = vltest::run(QStringLiteral("mkvinfo"), {vfw});
    // Makes sure the file really uses that mode. Otherwise a failing check below could not be told
    // from a different behaviour of mkvmerge.
    ASSERT_TRUE(info.out.contains("V_MS/VFW/FOURCC")) << info.out.toStdString();

    const VLMovieRef broken = openMovie(vfw);
    ASSERT_NE(broken, nullptr);
    ASSERT_NE(broken->videoTrack(), nullptr);
    EXPECT_TRUE(broken->videoTrack()->brokenByMS());
    const VLMovieRef clean = openMovie(native);
    ASSERT_NE(clean, nullptr);
    // The same video, stored natively, must not be flagged.
    EXPECT_FALSE(clean->videoTrack()->brokenByMS());

    // An attachment is a stream of no known kind.
    const QString attached = dir.path(QStringLiteral("attached.mkv"));
    ASSERT_TRUE(writeAll(dir.path(QStringLiteral("notes.txt")), QByteArray("notes")));
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-i"), native, QStringLiteral("-c"), QStringLiteral("copy"),
                                QStringLiteral("-attach"), dir.path(QStringLiteral("notes.txt")),
                                QStringLiteral("-metadata:s:t"), QStringLiteral("mimetype=text/plain"), attached}));
    vltest::LogCapture log;
    const VLMovieRef withAttachment = openMovie(attached);
    ASSERT_NE(withAttachment, nullptr);
    // Unlike a cover, this attachment does count as a track next to the video.
    EXPECT_EQ(withAttachment->tracks().size(), 2);
    // 4 is FFmpeg's media type number for attachments.
    EXPECT_TRUE(log.contains(QStringLiteral("Found unknown track of type 4")));
}

TEST(MovieOpening, InvalidReferenceTargetsAreLoggedAndIgnored)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("four.m4v"));
    ASSERT_TRUE(makeFourTrackMovie(path));
    {
        auto file = vl::mp4::File::modify(path);
        ASSERT_NE(file, nullptr);
        // The second argument is the target and the third the track holding the reference. Audio
        // track 2 names subtitle track 4 as its fallback, which is the wrong kind of track.
        ASSERT_TRUE(file->addTrackReference(QStringLiteral("tref.fall"), 4, 2));
        // The one valid reference of the three: audio track 2 points to its subtitle track.
        ASSERT_TRUE(file->addTrackReference(QStringLiteral("tref.folw"), 4, 2));
        // Subtitle track 4 names video track 1 as its forced track, again the wrong kind.
        ASSERT_TRUE(file->addTrackReference(QStringLiteral("tref.forc"), 1, 4));
        ASSERT_TRUE(file->close().ok());
    }
    vltest::LogCapture log;
    const VLMovieRef movie = openMovie(path);
    ASSERT_NE(movie, nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("Invalid fallback track: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Invalid forced track: ")));
    auto aac = std::dynamic_pointer_cast<VLAudioTrack>(movie->trackWithID(2));
    ASSERT_NE(aac, nullptr);
    // A rejected target leaves the link null; it does not stop the movie from opening.
    EXPECT_EQ(aac->fallback_track(), nullptr);
    // The valid link on the same track survives the rejected one beside it.
    EXPECT_EQ(aac->subtitle_track(), movie->trackWithID(4));
    EXPECT_EQ(std::dynamic_pointer_cast<VLSubtitleTrack>(movie->trackWithID(4))->forced_track(), nullptr);
}

TEST(MovieOpening, MP4TagsComeFromTheFileItself)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("tagged.m4v"));
    ASSERT_TRUE(vltest::ffmpeg(lavfi(QStringLiteral("sine=d=1")) << QStringLiteral("-c:a") << QStringLiteral("aac")
                                                                 << QStringLiteral("-metadata")
                                                                 << QStringLiteral("title=Plain Title") << path));
    {
        // An item FFmpeg 5.1 does not report under the record's name.
        auto record = std::make_shared<VLMetaData>();
        // Same title as FFmpeg wrote, so the name alone would not show where the tags were read
        // from; the season description does.
        record->setName(QStringLiteral("Plain Title"));
        record->setSeasonDescription(QStringLiteral("The first season"));
        auto file = vl::mp4::File::modify(path);
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(record->writeToFile(file.get()));
        // Closing has to succeed before the file is opened again for reading.
        ASSERT_TRUE(file->close().ok());
    }
    const VLMovieRef movie = openMovie(path);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->metadata()->name(), QStringLiteral("Plain Title"));
    EXPECT_EQ(movie->metadata()->seasonDescription(), QStringLiteral("The first season"));
}
