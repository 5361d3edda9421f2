// Playlists and lists of files name other files for FFmpeg to read, unchecked:
// only the formats of movies, their streams and subtitle files open.
#include "TestSupport.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMovie.h>

#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

namespace {

bool writePlaylist(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

// An ffconcat list or an HLS playlist, whatever its name, is refused by name
// and never makes FFmpeg open the movie it lists.
TEST(PlaylistOpeningTest, PlaylistsAreRefusedAndOpenNothingElse)
{
    vltest::TempDir dir;
    const QString listed = dir.path(QStringLiteral("listed.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "libx264", listed}));
    const struct {
        const char *name;
        QByteArray text;
        const char *kind;
    } cases[] = {
        {"concat.mkv", "ffconcat version 1.0\nfile listed.mp4\n", "concat"},
        {"playlist.mkv", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nlisted.mp4\n#EXT-X-ENDLIST\n", "hls"},
        {"playlist.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nlisted.mp4\n#EXT-X-ENDLIST\n", "hls"},
    };
    for (const auto &playlist : cases) {
        SCOPED_TRACE(playlist.name);
        const QString path = dir.path(QString::fromLatin1(playlist.name));
        ASSERT_TRUE(writePlaylist(path, playlist.text));
        const vltest::ProcessResult traced =
            vltest::run(QStringLiteral("strace"), {"-f", "-e", "trace=open,openat", "-o", dir.path("trace.txt"),
                                                   QStringLiteral(VLMEDIA_TOOL_PATH), "--no-sink", "probe", path});
        EXPECT_NE(traced.exitCode, 0);
        QFile trace(dir.path("trace.txt"));
        ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
        EXPECT_FALSE(trace.readAll().contains("listed.mp4"));

        VLError error;
        EXPECT_EQ(VLMovie::initWithURL(QUrl::fromLocalFile(path), &error), nullptr);
        EXPECT_EQ(error.code(), AVERROR_DEMUXER_NOT_FOUND);
        EXPECT_EQ(error.localizedDescription(),
                  QStringLiteral("The file \u201c%1\u201d is a playlist of other files (%2); it cannot be opened.")
                      .arg(path, QString::fromLatin1(playlist.kind)));
    }
}
