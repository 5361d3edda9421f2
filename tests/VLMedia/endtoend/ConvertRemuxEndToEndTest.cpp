#include "../conversion/MuxerTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

using namespace muxertest;

namespace {

void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

const QByteArray SubRip = "1\n00:00:00,500 --> 00:00:01,200\nHello\n\n"
                          "2\n00:00:01,800 --> 00:00:02,400\nSecond <i>cue</i>\n";

const QByteArray SubStationAlpha =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n"
    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
    "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\an8}Top {\\b1}bold{\\b0}\n"
    "Dialogue: 0,0:00:02.20,0:00:02.80,Default,,0,0,0,,Later\n";

const QByteArray Chapters = ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Opening\n"
                            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Middle\n";

struct Cue {
    double start;
    double end;
    bool operator<(const Cue &other) const { return start < other.start; }
};

struct Stream {
    int index = -1;
    QString codec;
    int channels = 0;
    double startTime = NAN;
};

QList<Stream> streams(const QString &path)
{
    const vltest::ProcessResult r = vltest::run(
        QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream=index,codec_name,channels,start_time", "-of", "json", path});
    QList<Stream> result;
    for (const QJsonValue &value : QJsonDocument::fromJson(r.out).object().value("streams").toArray()) {
        const QJsonObject object = value.toObject();
        result.append({object.value("index").toInt(), object.value("codec_name").toString(), object.value("channels").toInt(),
                       object.value("start_time").toString().toDouble()});
    }
    return result;
}

// The subtitle cues of one stream with text in them; the empty samples that
// fill the gaps of a timed-text track are left out.
QList<Cue> textCues(const QString &path, int streamIndex)
{
    const QString packets = probe(path, {"-select_streams", QString::number(streamIndex), "-show_entries",
                                         "packet=pts_time,duration_time,size", "-of", "csv=p=0"});
    QList<Cue> cues;
    for (const QString &line : packets.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() < 3 || fields[2].toInt() <= 2)
            continue;
        const double start = fields[0].toDouble();
        cues.append({start, start + fields[1].toDouble()});
    }
    return cues;
}

// The bytes of the first `type` box inside each trak of the file's moov.
QList<QByteArray> trackBoxes(const QString &path, const QByteArray &type)
{
    const QByteArray bytes = fileBytes(path);
    const QByteArray moov = findBox(bytes, "moov", 0);
    QList<QByteArray> boxes;
    for (qsizetype at = 8; at + 8 <= moov.size();) {
        const auto *p = reinterpret_cast<const uchar *>(moov.constData()) + at;
        const quint32 size = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
        if (size < 8)
            break;
        const QByteArray child = moov.mid(at, size);
        if (child.mid(4, 4) == "trak") {
            const QByteArray box = findBox(child, type, 8);
            if (!box.isEmpty())
                boxes.append(box);
        }
        at += size;
    }
    return boxes;
}

// An esds box without what the writer measures or numbers: the ES_ID (0 as
// stored, FFmpeg puts the track number), the buffer size and the two bit
// rates. What is left is the stream's configuration: object type, stream
// type, the AudioSpecificConfig and the SL configuration.
QByteArray esdsConfiguration(const QByteArray &esds)
{
    QByteArray configuration = esds;
    const auto descriptorBody = [&](qsizetype at) {
        // tag, then a size of up to four bytes with the high bit as "more".
        qsizetype position = at + 1;
        while (position < configuration.size() && (uchar(configuration.at(position)) & 0x80))
            ++position;
        return position + 1;
    };
    if (configuration.size() < 13 || configuration.at(12) != 0x03)
        return {};
    const qsizetype esBody = descriptorBody(12);
    configuration.replace(esBody, 2, QByteArray(2, '\0'));
    const qsizetype decoderConfig = esBody + 3;
    if (decoderConfig >= configuration.size() || configuration.at(decoderConfig) != 0x04)
        return {};
    const qsizetype decoderBody = descriptorBody(decoderConfig);
    configuration.replace(decoderBody + 2, 11, QByteArray(11, '\0'));
    return configuration;
}

// H.264 with B-frames, mono AAC, 5.1 AC-3 and E-AC-3, SubRip, ASS and two
// chapters, 3 s. The audio starts a little after the video (within one
// frame, priming included) so that the synchroniser has nothing to drop.
void makeMatroska(const vltest::TempDir &dir, const QString &input)
{
    writeText(dir.path("in.srt"), SubRip);
    writeText(dir.path("in.ass"), SubStationAlpha);
    writeText(dir.path("chapters.txt"), Chapters);
    ASSERT_TRUE(vltest::ffmpeg(
        {"-f", "lavfi", "-i", "testsrc2=d=3:s=160x120:r=25", "-itsoffset", "0.03", "-f", "lavfi", "-i",
         "sine=d=3:sample_rate=48000", "-itsoffset", "0.03", "-f", "lavfi", "-i", "anoisesrc=d=3:r=48000", "-itsoffset",
         "0.03", "-f", "lavfi", "-i", "sine=d=3:f=300:sample_rate=48000", "-i", dir.path("in.srt"), "-i", dir.path("in.ass"),
         "-i", dir.path("chapters.txt"), "-map", "0", "-map", "1", "-map", "2", "-map", "3", "-map", "4", "-map", "5",
         "-map_chapters", "6", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "2", "-g", "25", "-c:a:0", "aac", "-c:a:1",
         "ac3", "-ac:a:1", "6", "-b:a:1", "448k", "-c:a:2", "eac3", "-ac:a:2", "6", "-c:s:0", "srt", "-c:s:1", "ass", input}));
}

vltest::ProcessResult convert(const QString &input, const QString &output)
{
    return vltest::runTool({"convert", "--preset", "VLPresetPassthrough", input, output});
}

QJsonObject result(const vltest::ProcessResult &run) { return QJsonDocument::fromJson(run.out).object(); }

// One line per packet, so that a failed comparison reads as a diff.
std::string lines(const QStringList &hashes) { return hashes.join(QLatin1Char('\n')).toStdString(); }

} // namespace

// Every kind of track the pass-through preset copies, from one Matroska file,
// through the whole job: reader, synchroniser, inputs and muxer.
TEST(ConvertRemuxEndToEndTest, MatroskaWithEveryPassedThroughKindKeepsItsPacketsCuesAndChapters)
{
    vltest::TempDir dir;
    const QString input = dir.path("in.mkv");
    ASSERT_NO_FATAL_FAILURE(makeMatroska(dir, input));
    const QList<Stream> sourceStreams = streams(input);
    ASSERT_EQ(sourceStreams.size(), 6);

    const QString output = dir.path("out.m4v");
    const vltest::ProcessResult run = convert(input, output);
    ASSERT_EQ(run.exitCode, 0) << run.out.constData() << run.err.right(2000).constData();
    EXPECT_EQ(result(run).value("status").toInt(), 5);

    EXPECT_EQ(decodeErrors(output), QByteArray());
    EXPECT_EQ(probe(output, {"-show_entries", "format_tags=major_brand,compatible_brands", "-of", "csv=p=0"}),
              QStringLiteral("M4V ,M4V M4A mp42isomavc1"));

    // Video and every source audio stream, found in the output by codec and
    // channel count (the stereo companions are other tracks), packet for packet.
    const QList<Stream> outputStreams = streams(output);
    const auto outputStream = [&](const Stream &source) -> std::optional<Stream> {
        for (const Stream &stream : outputStreams) {
            if (stream.codec == source.codec && stream.channels == source.channels)
                return stream;
        }
        return std::nullopt;
    };
    double videoStart = NAN;
    for (const Stream &source : sourceStreams) {
        if (source.codec == QLatin1String("subrip") || source.codec == QLatin1String("ass"))
            continue;
        SCOPED_TRACE(source.codec.toStdString());
        const std::optional<Stream> copied = outputStream(source);
        ASSERT_TRUE(copied);
        const QStringList expected = packetHashes(input, QStringLiteral("0:%1").arg(source.index));
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(lines(packetHashes(output, QStringLiteral("0:%1").arg(copied->index))), lines(expected));
        if (source.codec == QLatin1String("h264"))
            videoStart = copied->startTime;
        else
            EXPECT_NEAR(copied->startTime, videoStart, 0.04) << "first presentation times differ by more than a frame";
    }
    ASSERT_FALSE(std::isnan(videoStart));

    // The configuration boxes are the ones FFmpeg writes for the same streams.
    const QString reference = dir.path("ffmpeg.mp4");
    ASSERT_TRUE(vltest::ffmpeg({"-i", input, "-map", "0:v", "-map", "0:a", "-c", "copy", reference}));
    for (const char *type : {"dac3", "dec3"}) {
        SCOPED_TRACE(type);
        const QList<QByteArray> theirs = trackBoxes(reference, type);
        ASSERT_EQ(theirs.size(), 1);
        EXPECT_EQ(trackBoxes(output, type), theirs);
    }
    QList<QByteArray> ourEsds;
    for (const QByteArray &esds : trackBoxes(output, "esds"))
        ourEsds.append(esdsConfiguration(esds));
    const QList<QByteArray> theirEsds = trackBoxes(reference, "esds");
    ASSERT_EQ(theirEsds.size(), 1);
    const QByteArray theirConfiguration = esdsConfiguration(theirEsds.first());
    ASSERT_FALSE(theirConfiguration.isEmpty());
    EXPECT_TRUE(ourEsds.contains(theirConfiguration)) << theirConfiguration.toHex().constData();

    // Both subtitle streams as tx3g, each cue at the source's time from the
    // first video frame.
    QList<QList<Cue>> expectedCues{{{0.5, 1.2}, {1.8, 2.4}}, {{1.0, 2.0}, {2.2, 2.8}}};
    QList<QList<Cue>> cues;
    for (const Stream &stream : outputStreams) {
        if (stream.codec != QLatin1String("mov_text"))
            continue;
        QList<Cue> track = textCues(output, stream.index);
        for (Cue &cue : track) {
            cue.start -= videoStart;
            cue.end -= videoStart;
        }
        cues.append(track);
    }
    EXPECT_EQ(probe(output, {"-select_streams", "s", "-show_entries", "stream=codec_tag_string", "-of", "csv=p=0"}),
              QStringLiteral("tx3g\ntx3g"));
    std::sort(cues.begin(), cues.end(), [](const QList<Cue> &a, const QList<Cue> &b) {
        return !a.isEmpty() && !b.isEmpty() && a.first() < b.first();
    });
    ASSERT_EQ(cues.size(), expectedCues.size());
    for (qsizetype t = 0; t < cues.size(); ++t) {
        // The last cue is checked by LastCueOfEachSubtitleTrackIsWritten.
        ASSERT_GE(cues[t].size(), expectedCues[t].size() - 1) << "subtitle track " << t;
        ASSERT_LE(cues[t].size(), expectedCues[t].size()) << "subtitle track " << t;
        for (qsizetype i = 0; i < cues[t].size(); ++i) {
            EXPECT_NEAR(cues[t][i].start, expectedCues[t][i].start, 0.002) << "track " << t << " cue " << i;
            EXPECT_NEAR(cues[t][i].end, expectedCues[t][i].end, 0.002) << "track " << t << " cue " << i;
        }
    }

    // Chapters at the source's times: a boundary falls on the first frame
    // presented at or after it (1.5 s falls between frames: 1.52 s).
    EXPECT_EQ(probe(output, {"-show_entries", "chapter_tags=title", "-of", "csv=p=0"}), QStringLiteral("Opening\nMiddle"));
    const QStringList chapterStarts =
        probe(output, {"-show_entries", "chapter=start_time", "-of", "csv=p=0"}).split(QLatin1Char('\n'));
    ASSERT_EQ(chapterStarts.size(), 2);
    EXPECT_NEAR(chapterStarts[0].toDouble(), 0.0, 0.001);
    EXPECT_NEAR(chapterStarts[1].toDouble() - videoStart, 1.52, 0.001);
}

// The last cue of a track reaches the synchroniser only at the end of its
// stream, when the video may already have passed it or ended. Repeated
// because the order of the channels varies from run to run.
TEST(ConvertRemuxEndToEndTest, LastCueOfEachSubtitleTrackIsWritten)
{
    vltest::TempDir dir;
    const QString input = dir.path("in.mkv");
    ASSERT_NO_FATAL_FAILURE(makeMatroska(dir, input));
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const QString output = dir.path(QStringLiteral("out%1.m4v").arg(run));
        ASSERT_EQ(convert(input, output).exitCode, 0);
        for (const Stream &stream : streams(output)) {
            if (stream.codec == QLatin1String("mov_text")) {
                EXPECT_EQ(textCues(output, stream.index).size(), 2) << "stream " << stream.index;
            }
        }
    }
}

// Video stored without decode times and in start-code form (AVI), and HEVC:
// each converts, and what FFmpeg reads back is what it reads from the source.
TEST(ConvertRemuxEndToEndTest, VideoFromAviAndHEVCMatroskaConverts)
{
    const struct {
        const char *name;
        QStringList encode;
        bool samePackets; // else the decoded frames are compared
        const char *codecTag;
    } cases[] = {
        // AVI stores Annex B with B-frames and no decode times.
        {"in.avi", {"-c:v", "libx264", "-bf", "2"}, false, "avc1"},
        {"in.mkv", {"-c:v", "libx265", "-x265-params", "bframes=2:log-level=error"}, true, "hvc1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vltest::TempDir dir;
        const QString input = dir.path(QString::fromLatin1(c.name));
        QStringList arguments{"-f", "lavfi", "-i", "testsrc2=d=2:s=160x120:r=25", "-pix_fmt", "yuv420p"};
        ASSERT_TRUE(vltest::ffmpeg(arguments + c.encode + QStringList{input}));
        const QString output = dir.path("out.m4v");
        const vltest::ProcessResult run = convert(input, output);
        ASSERT_EQ(run.exitCode, 0) << run.out.constData() << run.err.right(2000).constData();

        EXPECT_EQ(decodeErrors(output), QByteArray());
        EXPECT_EQ(probe(output, {"-select_streams", "v", "-show_entries", "stream=codec_tag_string", "-of", "csv=p=0"}),
                  QString::fromLatin1(c.codecTag));
        const QStringList expected = packetHashes(input, QStringLiteral("0:v"), !c.samePackets);
        ASSERT_EQ(expected.size(), 50);
        EXPECT_EQ(lines(packetHashes(output, QStringLiteral("0:v"), !c.samePackets)), lines(expected));
        if (QLatin1String(c.codecTag) == QLatin1String("hvc1")) {
            EXPECT_EQ(trackBoxes(output, "hvcC").size(), 1);
        }
    }
}

// A raw H.264 stream carries no times at all.
// Raw Annex B packets carry no time: every frame still gets its own.
TEST(ConvertRemuxEndToEndTest, RawAnnexBH264ConvertsAndDecodesSilently)
{
    vltest::TempDir dir;
    const QString input = dir.path("in.h264");
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=2:s=160x120:r=25", "-pix_fmt", "yuv420p", "-c:v",
                                "libx264", "-bf", "0", input}));
    const QString output = dir.path("out.m4v");
    const vltest::ProcessResult run = convert(input, output);
    ASSERT_EQ(run.exitCode, 0) << run.out.constData() << run.err.right(2000).constData();
    EXPECT_EQ(decodeErrors(output), QByteArray());
    const QStringList expected = packetHashes(input, QStringLiteral("0:v"), true);
    ASSERT_EQ(expected.size(), 50);
    EXPECT_EQ(lines(packetHashes(output, QStringLiteral("0:v"), true)), lines(expected));
}

// The output carries the mark of the program's own write from the moment it
// has its name ("<size>:<mtime in ms>:<inode>:<place>"), so that a watched
// folder holding the destination does not take it for a new video.
TEST(ConvertRemuxEndToEndTest, OutputIsMarkedAsTheProgramsOwnWrite)
{
    vltest::TempDir dir;
    const QString input = dir.path("in.mkv");
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=1:s=160x120:r=25", "-pix_fmt", "yuv420p", "-c:v",
                                "libx264", input}));
    const QString output = dir.path("out.m4v");
    const vltest::ProcessResult run = convert(input, output);
    ASSERT_EQ(run.exitCode, 0) << run.out.constData() << run.err.right(2000).constData();
    char value[4200] = {};
    const ssize_t size = ::getxattr(QFile::encodeName(output).constData(), "user.vidlore.written", value, sizeof value - 1);
    if (size < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP))
        GTEST_SKIP() << "no user extended attributes here";
    const QFileInfo info(output);
    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(output).constData(), &status), 0);
    EXPECT_EQ(QByteArray(value, int(std::max<ssize_t>(size, 0))),
              QByteArray::number(info.size()) + ':' + QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + ':'
                  + QByteArray::number(quint64(status.st_ino)) + ':' + QFile::encodeName(info.canonicalFilePath()));
}

// MPEG-TS cannot be copied as it is; its tracks are planned for encoding.
TEST(ConvertRemuxEndToEndTest, MpegTsSourceIsPlannedForEncoding)
{
    vltest::TempDir dir;
    const QString input = dir.path("in.ts");
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=1:s=160x120:r=25", "-f", "lavfi", "-i",
                                "sine=d=1:sample_rate=48000", "-c:v", "libx264", "-c:a", "aac", input}));
    const vltest::ProcessResult plan = vltest::runTool({"plan", "--preset", "VLPresetPassthrough", input});
    ASSERT_EQ(plan.exitCode, 0) << plan.err.constData();
    const QJsonArray tracks = result(plan).value("tracks").toArray();
    ASSERT_FALSE(tracks.isEmpty());
    for (const QJsonValue &track : tracks)
        EXPECT_EQ(track.toObject().value("type").toString(), QStringLiteral("encode")) << plan.out.constData();
}

// A destination on a full disk: the job fails with the disk-full message and
// leaves no partial file behind.
TEST(ConvertRemuxEndToEndTest, FullDiskFailsTheJobAndRemovesTheOutput)
{
    vltest::TempDir dir;
    const QString mountPoint = dir.path("small");
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    if (mount("tmpfs", mountPoint.toLocal8Bit().constData(), "tmpfs", 0, "size=128k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    const std::shared_ptr<void> unmount(nullptr, [&](void *) { umount(mountPoint.toLocal8Bit().constData()); });
    const QString input = dir.path("in.mkv");
    // Noise does not compress: about a megabyte of video.
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "nullsrc=s=160x120:r=25:d=2,geq=random(1)*255:128:128", "-c:v",
                                "libx264", "-qp", "5", "-pix_fmt", "yuv420p", input}));
    const QString output = mountPoint + QStringLiteral("/out.m4v");
    const vltest::ProcessResult run = convert(input, output);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(result(run).value("status").toInt(), 6) << run.out.constData();
    EXPECT_TRUE(result(run).value("error").toString().contains(QStringLiteral("Writing failed because Disk is Full")))
        << run.out.constData();
    EXPECT_FALSE(QFile::exists(output));
}
