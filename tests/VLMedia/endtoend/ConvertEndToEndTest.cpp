/*
 * Builds a small Matroska source with FFmpeg, converts it with the tool and uses FFmpeg and
 * ffprobe to judge the output. The checks run from the tool's own result to a full decode, then to
 * the video packets and the list of streams. Both helpers return something empty when the command
 * prints nothing usable, so the caller has to rule that out.
 */
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Hashes of the packets of one stream, in order, as FFmpeg copies them.
QByteArray copiedPacketHashes(const QString &file, const QString &stream)
{
    const vltest::ProcessResult r = vltest::run(QStringLiteral("ffmpeg"),
                                                {"-nostdin", "-v", "error", "-i", file, "-map", stream, "-c", "copy",
                                                 "-f", "framemd5", "-"});
    QByteArray hashes;
    for (const QByteArray &line : r.out.split('\n')) {
        // Lines starting with # are the framemd5 header. In the others the hash is the last
        // comma-separated field; the timestamps before it are dropped, because the two containers
        // may count time in different units.
        if (!line.startsWith('#') && !line.isEmpty())
            hashes += line.split(',').last().trimmed() + '\n';
    }
    return hashes;
}

QJsonArray probedStreams(const QString &file)
{
    const vltest::ProcessResult r = vltest::run(QStringLiteral("ffprobe"),
                                                {"-v", "error", "-show_entries",
                                                 "stream=codec_name,channels,sample_rate:stream_disposition=default",
                                                 "-of", "json", file});
    return QJsonDocument::fromJson(r.out).object().value("streams").toArray();
}

} // namespace

// The whole conversion path: a Matroska file with B-frames, stereo AAC and
// 5.1 AC-3 remuxed under the pass-through preset, through the job, reader,
// synchroniser, encoders and muxer.
TEST(ConvertEndToEndTest, PassThroughRemuxKeepsVideoPacketsAndAddsTheStereoCompanion)
{
    vltest::TempDir dir;
    const QString input = dir.path("in.mkv");
    // The sine source is mono, so the AAC track has one channel, while the AC-3 track is forced to
    // six. No source track is stereo.
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=2:s=160x120:r=25", "-f", "lavfi", "-i",
                                "sine=d=2:sample_rate=48000", "-f", "lavfi", "-i", "anoisesrc=d=2:r=48000", "-map", "0",
                                "-map", "1", "-map", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "2", "-c:a:0",
                                "aac", "-c:a:1", "ac3", "-ac:a:1", "6", "-b:a:1", "448k", input}));
    const QString output = dir.path("out.m4v");
    const vltest::ProcessResult r = vltest::runTool({"convert", "--preset", "VLPresetPassthrough", input, output});
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.right(2000).constData();
    EXPECT_EQ(QJsonDocument::fromJson(r.out).object().value("status").toInt(), 5);

    // Decodes every stream and discards the result. With -v error, stderr holds only errors, so it
    // must stay empty even if the exit code is 0.
    const vltest::ProcessResult decode = vltest::run(
        QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-xerror", "-i", output, "-map", "0", "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_TRUE(decode.err.isEmpty()) << decode.err.constData();

    const QByteArray sourceVideo = copiedPacketHashes(input, "0:v");
    // Two failed runs would both give an empty list and compare equal below.
    ASSERT_FALSE(sourceVideo.isEmpty());
    EXPECT_EQ(copiedPacketHashes(output, "0:v"), sourceVideo);

    QStringList codecs;
    bool stereoCompanion = false;
    for (const QJsonValue &value : probedStreams(output)) {
        const QJsonObject stream = value.toObject();
        codecs << stream.value("codec_name").toString();
        // Two channels tell the added track from the copied mono AAC, which has the same codec
        // name.
        if (stream.value("codec_name").toString() == QLatin1String("aac") && stream.value("channels").toInt() == 2)
            stereoCompanion = true;
    }
    EXPECT_TRUE(codecs.contains("h264")) << codecs.join(',').toStdString();
    EXPECT_TRUE(codecs.contains("ac3")) << codecs.join(',').toStdString();
    EXPECT_TRUE(stereoCompanion) << codecs.join(',').toStdString();
}
