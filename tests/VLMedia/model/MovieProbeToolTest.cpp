/*
 * Runs the command-line tool as a separate process on movies made on the spot and checks the JSON
 * it prints. The first test checks key names and a few known values, the second compares tracks
 * with what ffprobe reads from the same file, and the third passes a file name that is not UTF-8.
 * A movie is written to a temporary directory, goes through the tool, and its output is parsed
 * into objects whose tracks are checked one by one. Each test has its own directory, so no files
 * are shared between them.
 */
#include "TrackFixtures.h"
#include "TestSupport.h"

#include <QFile>
#include <QUrl>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Meant for a single file: a printed JSON array, or output that does not parse, comes back as an
// empty object. A bad exit status is recorded with the tool's error output, but the caller goes
// on, so its own checks on keys and sizes fail as well.
QJsonObject probe(const QStringList &files)
{
    const vltest::ProcessResult result = vltest::runTool(QStringList{QStringLiteral("probe")} + files);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return QJsonDocument::fromJson(result.out).object();
}

// The exit status is not looked at. If ffprobe fails, the result is an empty array, which the
// caller notices when it compares the number of streams with the number of tracks.
QJsonArray ffprobeStreams(const QString &path)
{
    const vltest::ProcessResult result = vltest::run(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                                    QStringLiteral("-of"), QStringLiteral("json"), path});
    return QJsonDocument::fromJson(result.out).object().value(QStringLiteral("streams")).toArray();
}

} // namespace

TEST(MovieProbeTool, PrintsTheModelNames)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("four.m4v"));
    ASSERT_TRUE(vltest::fixtures::makeFourTrackMovie(path));
    const QJsonObject movie = probe({path});
    // contains() is true for a key whose value is null too, so this holds the tool to the names it
    // prints, whatever the values are.
    for (const char *key : {"fileHash", "fileSize", "isUpdateable", "isEncodeable", "isMuxable", "duration", "format",
                            "avPath", "bitrate", "videoCodec", "tracks"})
        EXPECT_TRUE(movie.contains(QLatin1String(key))) << key;
    EXPECT_EQ(movie.value(QStringLiteral("fileSize")).toInteger(), QFile(path).size());

    const QJsonArray tracks = movie.value(QStringLiteral("tracks")).toArray();
    // Stops the test on a mismatch, because tracks 0, 2 and 3 are read by index below.
    ASSERT_EQ(tracks.size(), 4);
    for (const QJsonValue &value : tracks) {
        const QJsonObject track = value.toObject();
        for (const char *key : {"class", "trackID", "streamIndex", "codec_id", "format", "language", "name", "enabled",
                                "in_movie", "alternate_group", "layer", "displayDescription", "isMuxable",
                                "isEncodable", "duration", "bitrate"})
            EXPECT_TRUE(track.contains(QLatin1String(key))) << key;
    }
    const QJsonObject ac3 = tracks[2].toObject();
    for (const char *key : {"fscod", "bsid", "bsmod", "acmod", "lfeon", "bit_rate_code", "channels", "sample_rate",
                            "volume", "fallback_track", "subtitle_track"})
        EXPECT_TRUE(ac3.contains(QLatin1String(key))) << key;
    EXPECT_EQ(ac3.value(QStringLiteral("bit_rate_code")).toInt(), 15);
    // toBool() gives false for a missing key as well, so this relies on the loop above having
    // found "enabled" in each track.
    EXPECT_EQ(ac3.value(QStringLiteral("enabled")).toBool(), false);
    EXPECT_TRUE(tracks[3].toObject().contains(QStringLiteral("forcedFlag")));
    EXPECT_EQ(tracks[0].toObject().value(QStringLiteral("width")).toInt(), 480);
    EXPECT_EQ(tracks[0].toObject().value(QStringLiteral("hSpacing")).toInt(), 4);
}

TEST(MovieProbeTool, CodecsAndContainersAgreeWithFFprobe)
{
    vltest::TempDir dir;
    const QStringList video = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("testsrc=s=160x120:d=1:r=25")};
    const QStringList audio = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("sine=d=1:sample_rate=48000")};
    const QString srt = dir.path(QStringLiteral("text.srt"));
    {
        // The inner block closes the file at its end, so the text is on disk before ffmpeg reads
        // it.
        QFile file(srt);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("1\n00:00:00,000 --> 00:00:00,900\nHello there, how are you today?\n");
    }
    struct Case {
        const char *name;
        QStringList arguments;
        // Expected track classes in stream order; their number is also the number of tracks
        // expected.
        QStringList classes;
        bool muxable;
    };
    const QString x264 = QStringLiteral("libx264");
    // The explicit -map options of mixed.mkv take inputs 0, 1 and 2 in turn, which gives video,
    // sound, subtitles, the order its classes are listed in. mixed.mkv and clip.ts both carry
    // libx264 video, yet only the first is expected to be muxable.
    const Case cases[] = {
        {"hevc.mp4",
         video + QStringList{QStringLiteral("-c:v"), QStringLiteral("libx265"), QStringLiteral("-x265-params"),
                             QStringLiteral("log-level=error"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")},
         {QStringLiteral("VLVideoTrack")}, true},
        {"mixed.mkv",
         video + audio + QStringList{QStringLiteral("-i"), srt, QStringLiteral("-map"), QStringLiteral("0"),
                                     QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-map"),
                                     QStringLiteral("2"), QStringLiteral("-c:v"), x264, QStringLiteral("-pix_fmt"),
                                     QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("eac3"),
                                     QStringLiteral("-c:s"), QStringLiteral("ass")},
         {QStringLiteral("VLVideoTrack"), QStringLiteral("VLEAC3AudioTrack"), QStringLiteral("VLSubtitleTrack")}, true},
        {"clip.ts",
         video + audio + QStringList{QStringLiteral("-c:v"), x264, QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                     QStringLiteral("-c:a"), QStringLiteral("ac3")},
         {QStringLiteral("VLVideoTrack"), QStringLiteral("VLAC3AudioTrack")}, false},
    };
    for (const Case &c : cases) {
        const QString path = dir.path(QString::fromLatin1(c.name));
        // The output path goes last, since ffmpeg applies options to the file that follows them
        // and picks the container from the suffix: .mp4, .mkv or .ts.
        ASSERT_TRUE(vltest::ffmpeg(c.arguments + QStringList{path})) << c.name;
        const QJsonObject movie = probe({path});
        const QJsonArray tracks = movie.value(QStringLiteral("tracks")).toArray();
        const QJsonArray streams = ffprobeStreams(path);
        // Both sizes are asserted before the loop, which uses one index for tracks, classes and
        // streams.
        ASSERT_EQ(tracks.size(), c.classes.size()) << c.name;
        ASSERT_EQ(streams.size(), tracks.size()) << c.name;
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            const QJsonObject track = tracks[i].toObject();
            EXPECT_EQ(track.value(QStringLiteral("class")).toString(), c.classes[i]) << c.name;
            EXPECT_EQ(track.value(QStringLiteral("streamIndex")).toInt(),
                      streams[i].toObject().value(QStringLiteral("index")).toInt());
            if (track.value(QStringLiteral("class")) == QStringLiteral("VLVideoTrack")) {
                EXPECT_EQ(track.value(QStringLiteral("level")).toInt(),
                          streams[i].toObject().value(QStringLiteral("level")).toInt())
                    << c.name;
                EXPECT_EQ(track.value(QStringLiteral("width")).toInt(),
                          streams[i].toObject().value(QStringLiteral("width")).toInt());
            }
        }
        EXPECT_EQ(movie.value(QStringLiteral("isMuxable")).toBool(), c.muxable) << c.name;
    }
}

// A name that is no UTF-8 would come back as another file's name: each such
// file of a list is refused on its own, the others are probed, and the exit
// status says that something was refused. One outside a list (the preset of
// "plan") refuses the command.
TEST(MovieProbeTool, ANameItCannotCarryIsRefusedAloneAndTheOthersAreProbed)
{
    vltest::TempDir dir;
    const QString good = dir.path(QStringLiteral("good.m4v"));
    ASSERT_TRUE(vltest::fixtures::makeFourTrackMovie(good));
    // The copy first gets a plain name, because QFile::copy takes text and could not be given the
    // final one. After the rename no file called "bad" is left; the variable serves as the prefix
    // from which the shell rebuilds the name.
    const QString bad = dir.path(QStringLiteral("bad"));
    ASSERT_TRUE(QFile::copy(good, bad));
    // The byte 0xFF occurs nowhere in UTF-8. The hex escape ends at the dot, which is no hex
    // digit, so exactly one byte is added before the suffix.
    const QByteArray badBytes = QFile::encodeName(bad) + "\xFF.m4v";
    ASSERT_EQ(::rename(QFile::encodeName(bad).constData(), badBytes.constData()), 0);
    // The name goes in as bytes: $BAD is replaced by it (QProcess would
    // carry it as text).
    const auto runWithBadName = [&](const QStringList &arguments) {
        // The shell takes the prefix off as b, leaving the tool's path and its arguments. The loop
        // walks the list as it was at the start; each turn appends the word, or the rebuilt name
        // for BAD, and shifts the old one off the front, so the order is kept. For "probe BAD
        // good" the tool receives probe, the 0xFF name, good. exec replaces the shell, so the exit
        // status is the tool's own.
        QStringList script{QStringLiteral("b=$1; shift; for a; do [ \"$a\" = BAD ] && a=\"$b$(printf '\\377').m4v\"; "
                                          "set -- \"$@\" \"$a\"; shift; done; exec \"$@\""),
                           QStringLiteral("sh"), bad, QStringLiteral(VLMEDIA_TOOL_PATH)};
        return vltest::run(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c")} + script + arguments);
    };
    // The backslash is doubled, so the message must show the byte as the four characters \xFF.
    // Starting at the slash leaves out the temporary directory, which differs from run to run.
    const QString refusal = QStringLiteral("/bad\\xFF.m4v\u201d has bytes the program cannot carry");
    struct Case {
        const char *name;
        QStringList arguments;
        int exitCode;
        int probed; // movies printed, -1: none
    };
    // Status 1 goes with a refused file of a list, even when nothing else was left to probe;
    // status 2 goes with the refused preset, where the good file is not probed either.
    const Case cases[] = {
        {"probe BAD GOOD", {QStringLiteral("probe"), QStringLiteral("BAD"), good}, 1, 1},
        {"probe GOOD BAD", {QStringLiteral("probe"), good, QStringLiteral("BAD")}, 1, 1},
        {"probe --each BAD GOOD BAD", {QStringLiteral("probe"), QStringLiteral("--each"), QStringLiteral("BAD"), good,
                                        QStringLiteral("BAD")}, 1, 1},
        {"probe BAD alone", {QStringLiteral("probe"), QStringLiteral("BAD")}, 1, -1},
        {"plan with a preset it cannot carry",
         {QStringLiteral("plan"), QStringLiteral("--preset"), QStringLiteral("BAD"), good}, 2, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const vltest::ProcessResult result = runWithBadName(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        EXPECT_TRUE(QString::fromUtf8(result.err).contains(refusal)) << result.err.toStdString();
        const QJsonDocument printed = QJsonDocument::fromJson(result.out);
        if (c.probed < 0) {
            EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
            continue;
        }
        // Accepts a single object or an array, so the same checks serve with and without --each.
        const QJsonArray movies = printed.isArray() ? printed.array() : QJsonArray{printed.object()};
        ASSERT_EQ(movies.size(), c.probed);
        for (const QJsonValue &movie : movies) {
            // The refused file is a copy of the good one with the same four tracks, so it is the
            // URL that shows which of them was probed.
            EXPECT_EQ(movie.toObject().value(QStringLiteral("fileURLs")).toArray(),
                      QJsonArray{QUrl::fromLocalFile(good).toString()});
            EXPECT_EQ(movie.toObject().value(QStringLiteral("tracks")).toArray().size(), 4);
        }
    }
}
