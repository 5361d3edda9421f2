// In-place updates given hostile files: chapter and subtitle files whose
// times lie before the movie or ages after it, and an MP4 the structure check
// calls damaged. Each runs the real tool with bounded memory and processor
// time: the update ends without a signal, the bad times are left out or cut,
// and the movie's own media is untouched.
#include "UpdateTestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonObject untrustedToolJson(const vltest::ProcessResult &result)
{
    return QJsonDocument::fromJson(result.out).object();
}

bool writeUntrustedFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QByteArray untrustedFileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject probeUpdatedMovie(const QString &path)
{
    const vltest::ProcessResult result = vltest::run(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                                    QStringLiteral("-show_chapters"), QStringLiteral("-of"), QStringLiteral("json"), path});
    return result.exitCode == 0 && result.err.isEmpty() ? QJsonDocument::fromJson(result.out).object() : QJsonObject();
}

struct HostileTimes {
    const char *name;
    const char *option; // --chapters or --attach
    const char *fileName;
    const char *content;
    // What the updated file holds: chapter titles in order, or the most
    // seconds the attached subtitle track may last (the movie's 2 s and the
    // 60 s a subtitle file may run past it).
    const char *chapterTitles;
    double subtitleSeconds;
    // What the warning says, where the time entered.
    const char *warning;
};

const char *const kUntrustedAssHeader =
    "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
    "MarginV, Encoding\n"
    "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

class UntrustedTimesTest : public testing::TestWithParam<HostileTimes> {};

TEST_P(UntrustedTimesTest, UpdateEndsInBoundedMemoryAndKeepsTheMovieWhole)
{
    const HostileTimes &c = GetParam();
    vltest::TempDir dir;
    const QString movie = dir.path(QStringLiteral("movie.mp4"));
    ASSERT_TRUE(updatetest::makeMovie(movie));
    const std::string packets = updatetest::packetChecksums(movie);
    const QString input = dir.path(QString::fromLatin1(c.fileName));
    QByteArray content(c.content);
    if (QByteArray(c.fileName).endsWith(".ass"))
        content.prepend(kUntrustedAssHeader);
    ASSERT_TRUE(writeUntrustedFile(input, content));

    const vltest::ProcessResult result = vltest::runToolBounded(
        {QStringLiteral("update"), QStringLiteral("--preset"), QStringLiteral("VLPresetUpdate"),
         QString::fromLatin1(c.option), input, movie});
    ASSERT_NE(result.exitCode, -1) << "ended by a signal: " << result.err.right(2000).toStdString();
    ASSERT_EQ(result.exitCode, 0) << result.err.right(2000).toStdString();
    EXPECT_EQ(untrustedToolJson(result).value(QStringLiteral("status")).toInt(), 5);
    EXPECT_TRUE(result.err.contains(c.warning)) << result.err.right(2000).toStdString();

    EXPECT_EQ(updatetest::packetChecksums(movie), packets);
    const QJsonObject probed = probeUpdatedMovie(movie);
    ASSERT_FALSE(probed.isEmpty()) << "ffprobe cannot read the updated file whole";
    if (c.chapterTitles) {
        QStringList titles;
        for (const QJsonValue &chapter : probed.value(QStringLiteral("chapters")).toArray())
            titles << chapter.toObject().value(QStringLiteral("tags")).toObject().value(QStringLiteral("title")).toString();
        EXPECT_EQ(titles.join(QLatin1Char(',')), QString::fromLatin1(c.chapterTitles));
    } else {
        bool found = false;
        for (const QJsonValue &stream : probed.value(QStringLiteral("streams")).toArray()) {
            const QJsonObject object = stream.toObject();
            if (object.value(QStringLiteral("codec_type")).toString() != QLatin1String("subtitle"))
                continue;
            found = true;
            EXPECT_LE(object.value(QStringLiteral("duration")).toString().toDouble(), c.subtitleSeconds);
        }
        EXPECT_TRUE(found) << "no subtitle track was attached";
    }
}

INSTANTIATE_TEST_SUITE_P(
    HostileFiles, UntrustedTimesTest,
    testing::Values(
        HostileTimes{"ChapterBeforeTheMovie", "--chapters", "before.txt",
                     "CHAPTER01=00:00:00.000\nCHAPTER01NAME=One\nCHAPTER02=00:00:-05.000\nCHAPTER02NAME=Before\n"
                     "CHAPTER03=00:00:01.000\nCHAPTER03NAME=Two\n",
                     "One,Two", 0, "Skipping chapter \"Before\" at line 3 of before.txt"},
        HostileTimes{"ChapterAgesAfterTheMovie", "--chapters", "far.chapters",
                     "<?xml version=\"1.0\"?>\n<chapterInfo><chapters>\n<chapter name=\"One\" time=\"00:00:00.000\"/>\n"
                     "<chapter name=\"Far\" time=\"277777777:46:40.000\"/>\n</chapters></chapterInfo>\n",
                     "One", 0, "Leaving out the chapters from \"Far\""},
        HostileTimes{"SubRipCueAgesAfterTheMovie", "--attach", "far.srt",
                     "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n27777:00:00,000 --> 27777:00:01,000\nFar\n", nullptr,
                     62.5, "Dropping the subtitle at line 6 of far.srt"},
        HostileTimes{"SubRipCueBeforeTheMovie", "--attach", "before.srt",
                     "1\n-1:00:01,000 --> 00:00:01,000\nBefore\n\n2\n00:00:01,000 --> 00:00:02,000\nHello\n", nullptr,
                     2.5, "Cutting the subtitle at line 2 of before.srt to start with the movie"},
        HostileTimes{"WebVTTCueAgesAfterTheMovie", "--attach", "far.vtt",
                     "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello\n\n"
                     "2777777777:00:00.000 --> 2777777777:00:01.000\nFar\n",
                     nullptr, 62.5, "Dropping the subtitle at line 6 of far.vtt"},
        HostileTimes{"AssEventAgesAfterTheMovie", "--attach", "far.ass",
                     "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hello\n"
                     "Dialogue: 0,2777777:00:00.00,2777777:00:01.00,Default,,0,0,0,,Far\n",
                     nullptr, 62.5, "Dropping the subtitle at line 11 of far.ass"}),
    [](const testing::TestParamInfo<HostileTimes> &param) { return std::string(param.param.name); });

// An audio-only MP4 that the structure check calls damaged can be neither
// updated in place nor converted (nothing to encode without video): the
// update fails with the reason and leaves every byte as it was.
TEST(UntrustedUpdateTest, DamagedAudioOnlyFileIsNeverWrittenInPlace)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("audio.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("sine=duration=1:sample_rate=8000"), QStringLiteral("-c:a"),
                                QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("16k"), path}));
    // A box type that no writer makes: the file stays readable, but damaged.
    QByteArray bytes = untrustedFileBytes(path);
    const qsizetype udta = bytes.indexOf("udta", updatetest::topLevelBoxOffset(path, "moov"));
    ASSERT_GT(udta, 0);
    bytes[udta] = '\x01';
    ASSERT_TRUE(writeUntrustedFile(path, bytes));
    ASSERT_EQ(vltest::runTool({QStringLiteral("mp4"), QStringLiteral("damaged"), path}).out.trimmed(), "true");

    const vltest::ProcessResult result = vltest::runToolBounded(
        {QStringLiteral("update"), QStringLiteral("--preset"), QStringLiteral("VLPresetUpdate"), QStringLiteral("--title"),
         QStringLiteral("Changed"), path});
    EXPECT_NE(result.exitCode, -1);
    EXPECT_NE(result.exitCode, 0);
    const QJsonObject json = untrustedToolJson(result);
    EXPECT_EQ(json.value(QStringLiteral("status")).toInt(), 6);
    EXPECT_EQ(json.value(QStringLiteral("error")).toString(),
              QStringLiteral("The file is damaged; it cannot be updated in place."));
    EXPECT_EQ(untrustedFileBytes(path), bytes);
}

// A subtitle file to attach that cannot be read (over its budget, too
// large, or, here, holding no subtitles) fails the update with its reason,
// and the movie is not written without it.
TEST(UntrustedUpdateTest, SubtitleFileThatCannotBeReadFailsTheUpdate)
{
    vltest::TempDir dir;
    const QString movie = dir.path(QStringLiteral("movie.mp4"));
    ASSERT_TRUE(updatetest::makeMovie(movie));
    const QByteArray bytes = untrustedFileBytes(movie);
    const QString input = dir.path(QStringLiteral("none.srt"));
    ASSERT_TRUE(writeUntrustedFile(input, QByteArray(4096, '\x01')));

    const vltest::ProcessResult result = vltest::runToolBounded(
        {QStringLiteral("update"), QStringLiteral("--preset"), QStringLiteral("VLPresetUpdate"), QStringLiteral("--title"),
         QStringLiteral("Changed"), QStringLiteral("--attach"), input, movie});
    EXPECT_NE(result.exitCode, -1);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_TRUE(result.err.contains(QStringLiteral("cannot attach %1: ").arg(input).toUtf8()))
        << result.err.right(2000).toStdString();
    EXPECT_EQ(untrustedFileBytes(movie), bytes);
}

} // namespace
