// Conversions that cannot write a track of the source, and what the tool
// tells about fallbacks: never a success that silently lost video.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

QJsonObject lostTrackResult(const vltest::ProcessResult &run) { return QJsonDocument::fromJson(run.out).object(); }

// Gives the `hdlr` box of the track with this handler type a size that runs
// past its parent, as damaged files have: FFmpeg then cannot read the track's
// sample description.
bool breakHandler(const QString &path, const QByteArray &handlerType)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    for (qsizetype at = bytes.indexOf("hdlr"); at >= 4; at = bytes.indexOf("hdlr", at + 4)) {
        if (bytes.mid(at + 12, 4) != handlerType)
            continue;
        bytes.replace(at - 4, 4, QByteArray::fromHex("0000ffff"));
        file.seek(0);
        return file.write(bytes) == bytes.size();
    }
    return false;
}

} // namespace

// A damaged `hdlr` makes its track unreadable. Without its video the job
// fails naming it and writes nothing; without its audio the video is
// converted and the lost audio track is listed in the warnings.
TEST(ConvertLostTrackEndToEndTest, TrackWithBrokenHandlerIsReported)
{
    const struct {
        const char *handler;
        int status;
        const char *reported; // in the error (failure) or the one warning
    } cases[] = {
        {"vide", 6, "Failed to add Track: Video Track (stream 0,"},
        {"soun", 5, "Not converted: Audio Track (stream 1,"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.handler);
        vltest::TempDir dir;
        const QString input = dir.path(QStringLiteral("in.mp4"));
        ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=1:s=160x120:r=25", "-f", "lavfi", "-i",
                                    "sine=d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", input}));
        ASSERT_TRUE(breakHandler(input, c.handler));
        const QString output = dir.path(QStringLiteral("out.m4v"));
        const vltest::ProcessResult run = vltest::runTool({"convert", "--preset", "VLPresetPassthrough", input, output});
        const QJsonObject json = lostTrackResult(run);
        ASSERT_EQ(json.value("status").toInt(), c.status) << run.out.constData() << run.err.right(2000).constData();
        if (c.status == 6) {
            EXPECT_TRUE(json.value("error").toString().startsWith(QLatin1String(c.reported))) << run.out.constData();
            EXPECT_FALSE(QFile::exists(output));
        } else {
            const QJsonArray warnings = json.value("warnings").toArray();
            ASSERT_EQ(warnings.size(), 1) << run.out.constData();
            EXPECT_TRUE(warnings.first().toString().startsWith(QLatin1String(c.reported))) << run.out.constData();
            const vltest::ProcessResult streams = vltest::run(
                QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", output});
            EXPECT_EQ(streams.out.trimmed(), QByteArray("video"));
        }
    }
}

// A conversion of a file without video falls back to an in-place update of
// the source; the tool says so, and that OUT was not written.
TEST(ConvertLostTrackEndToEndTest, ConvertThatFellBackToAnUpdateSaysSo)
{
    vltest::TempDir dir;
    const QString input = dir.path(QStringLiteral("song.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", input}));
    const QString output = dir.path(QStringLiteral("out.m4v"));
    const vltest::ProcessResult run = vltest::runTool({"convert", "--preset", "VLPresetPassthrough", input, output});
    EXPECT_EQ(run.exitCode, 0) << run.out.constData() << run.err.right(2000).constData();
    const QJsonObject json = lostTrackResult(run);
    EXPECT_EQ(json.value("preset").toString(), QStringLiteral("VLPresetUpdate"));
    EXPECT_TRUE(json.value("fellBack").toBool());
    EXPECT_EQ(json.value("destination").toString(), input);
    const QString said = QString::fromUtf8(run.err);
    EXPECT_TRUE(said.contains(QStringLiteral("vlmedia-tool: %1 cannot be converted (it has no video track); the job fell "
                                             "back to VLPresetUpdate and updated %1 in place; %2 was not written")
                                  .arg(input, output)))
        << run.err.right(2000).constData();
    EXPECT_FALSE(QFile::exists(output));
}

// An update that can only be a conversion says why, and without DEST writes
// nothing at all.
TEST(ConvertLostTrackEndToEndTest, UpdateThatFellBackToAConversionSaysWhy)
{
    vltest::TempDir dir;
    const QString input = dir.path(QStringLiteral("in.mkv"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=1:s=160x120:r=25", "-c:v", "libx264", "-pix_fmt",
                                "yuv420p", input}));
    const QByteArray before = vltest::fileHash(input);
    const vltest::ProcessResult run = vltest::runTool({"update", "--preset", "VLPresetUpdate", "--title", "X", input});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(lostTrackResult(run).value("fellBack").toBool()) << run.out.constData();
    EXPECT_TRUE(QString::fromUtf8(run.err).contains(
        QStringLiteral("vlmedia-tool: %1 cannot be updated in place (only intact .mp4 and .m4v files are updated in "
                       "place); the plan fell back to a conversion (VLPresetPassthrough), which needs DEST: nothing was "
                       "written")
            .arg(input)))
        << run.err.right(2000).constData();
    EXPECT_EQ(vltest::fileHash(input), before);
    EXPECT_EQ(QDir(dir.root()).entryList(QDir::Files), QStringList{QStringLiteral("in.mkv")});
}

// The usage lists each command once, and the hardware encoder probe's
// expected failures are no errors.
TEST(ConvertLostTrackEndToEndTest, ToolUsageAndHardwareProbeMessages)
{
    const vltest::ProcessResult usage = vltest::runTool({});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_TRUE(usage.err.contains("\n  read FILE...\n")) << usage.err.constData();
    EXPECT_FALSE(usage.err.contains("read read")) << usage.err.constData();
    EXPECT_TRUE(usage.err.contains("\n  hw\n")) << usage.err.constData();

    const vltest::ProcessResult probe = vltest::runTool({"hw"});
    EXPECT_EQ(probe.exitCode, 0);
    for (const QByteArray &line : probe.err.split('\n'))
        EXPECT_FALSE(line.startsWith("E ") || line.startsWith("W ")) << line.constData();
}
