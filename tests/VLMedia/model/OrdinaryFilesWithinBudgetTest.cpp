// Ordinary files are never refused for their cost: a two-hour movie with a 4K
// cover, an hour of PCM sound in a QuickTime file (a sample per audio frame,
// which the MP4 library indexes by chunk, as FFmpeg does) and a 10 s clip with
// a 6000 x 4000 JPEG cover (whose pixels take more than its budget: it is not
// decoded while the file opens, and kept) open, update in place with
// Optimize, optimise and convert in vlmedia-tool, which holds every file to
// its budget where memory is spent. So do files whose cost is in what they
// declare rather than in their bytes: a 5 s movie of 100 AAC tracks (2.3 MB;
// ffprobe takes 115 MB) as MP4 and as Matroska, and a 2 s 8K clip of one
// colour (100 KB), each with one core allowed and with eight: the same file
// opens the same way whatever the cores. The results are read by ffprobe.
#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sched.h>

namespace {

struct OrdinaryFile {
    const char *name;
    QStringList (*make)(const vltest::TempDir &dir);
    // What ffprobe finds in the file and in whatever is made of it.
    QStringList streams;            // "codec:width" in file order (width 0 for sound)
    QStringList convertedStreams;   // the same after the conversion
    double seconds;
    const char *warning;            // logged while it opens, or null
    bool updatesInPlace = true;     // an MP4 file, updated and optimised in place
};

QStringList twoHourMovieWithA4KCover(const vltest::TempDir &dir)
{
    const QString cover = dir.path(QStringLiteral("cover.jpg"));
    if (!vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("testsrc2=size=3840x2160"), QStringLiteral("-frames:v"), QStringLiteral("1"),
                         QStringLiteral("-q:v"), QStringLiteral("4"), cover}))
        return {};
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("color=c=blue:size=64x48:rate=1:duration=7200"), QStringLiteral("-i"), cover,
            QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"),
            QStringLiteral("-c:v:0"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
            QStringLiteral("-g"), QStringLiteral("60"), QStringLiteral("-c:v:1"), QStringLiteral("copy"),
            QStringLiteral("-disposition:v:1"), QStringLiteral("attached_pic")};
}

QStringList hourOfPCMInQuickTime(const vltest::TempDir &)
{
    // A camera's file: picture, and sound as 8-bit PCM (8 kHz, so that an
    // hour stays at 29 MB): 28.8 million one-byte samples.
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("color=c=blue:size=64x48:rate=1:duration=3600"), QStringLiteral("-f"),
            QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("anullsrc=r=8000:cl=mono"),
            QStringLiteral("-t"), QStringLiteral("3600"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
            QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("60"),
            QStringLiteral("-c:a"), QStringLiteral("pcm_u8"), QStringLiteral("-f"), QStringLiteral("mov")};
}

QStringList clipWithAPrintSizeCover(const vltest::TempDir &dir)
{
    const QString cover = dir.path(QStringLiteral("cover.jpg"));
    if (!vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("testsrc2=size=6000x4000"), QStringLiteral("-frames:v"), QStringLiteral("1"),
                         QStringLiteral("-q:v"), QStringLiteral("3"), cover}))
        return {};
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=320x240:rate=25:duration=10"), QStringLiteral("-f"), QStringLiteral("lavfi"),
            QStringLiteral("-i"), QStringLiteral("sine=duration=10"), QStringLiteral("-i"), cover,
            QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"),
            QStringLiteral("-map"), QStringLiteral("2"), QStringLiteral("-c:v:0"), QStringLiteral("libx264"),
            QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-c:a"), QStringLiteral("aac"),
            QStringLiteral("-c:v:1"), QStringLiteral("copy"), QStringLiteral("-disposition:v:1"),
            QStringLiteral("attached_pic")};
}

struct Probed {
    QStringList streams;
    double seconds = 0;
    QString title;
};

Probed probe(const QString &path)
{
    const vltest::ProcessResult result =
        vltest::run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-of"),
                                                QStringLiteral("json"), QStringLiteral("-show_streams"),
                                                QStringLiteral("-show_format"), path});
    const QJsonObject json = QJsonDocument::fromJson(result.out).object();
    Probed probed;
    for (const QJsonValue &stream : json.value(QStringLiteral("streams")).toArray())
        probed.streams.append(QStringLiteral("%1:%2").arg(stream[QStringLiteral("codec_name")].toString())
                                  .arg(stream[QStringLiteral("width")].toInt()));
    const QJsonObject format = json.value(QStringLiteral("format")).toObject();
    probed.seconds = format.value(QStringLiteral("duration")).toString().toDouble();
    probed.title = format.value(QStringLiteral("tags")).toObject().value(QStringLiteral("title")).toString();
    return probed;
}

QStringList hundredSoundTracks(const vltest::TempDir &)
{
    QStringList making{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("testsrc=size=320x240:rate=25:duration=5"), QStringLiteral("-f"),
                       QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=5"),
                       QStringLiteral("-map"), QStringLiteral("0:v")};
    for (int i = 0; i < 100; ++i)
        making << QStringLiteral("-map") << QStringLiteral("1:a");
    return making + QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                                QStringLiteral("ultrafast"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                                QStringLiteral("-b:a"), QStringLiteral("32k")};
}

QStringList eightKOfOneColour(const vltest::TempDir &)
{
    // As a slide or a screen recording may be; few frames, for the time
    // making and converting them takes.
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("color=c=blue:size=7680x4320:rate=5:duration=2"), QStringLiteral("-c:v"),
            QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast")};
}

QStringList repeated(const QString &stream, int count)
{
    QStringList streams;
    for (int i = 0; i < count; ++i)
        streams.append(stream);
    return streams;
}

// Opens, updates, optimises and converts `file`, made afresh in `dir`.
void openUpdateOptimiseAndConvert(const OrdinaryFile &file, const vltest::TempDir &dir, bool shared = false)
{
    const QString source = dir.path(QString::fromLatin1(file.name));
    const QStringList making = file.make(dir);
    ASSERT_FALSE(making.isEmpty());
    if (shared)
        ASSERT_TRUE(vltest::ffmpegShared(making, QFileInfo(source).suffix(), source));
    else
        ASSERT_TRUE(vltest::ffmpeg(making + QStringList{source}));
    const QStringList &expected = file.streams;
    ASSERT_EQ(probe(source).streams, expected);

    // Opening: the tags, with every cover as it is in the file.
    const vltest::ProcessResult tags = vltest::runTool({QStringLiteral("tags"), source});
    ASSERT_EQ(tags.exitCode, 0) << tags.err.right(2000).toStdString();
    if (file.warning) {
        EXPECT_TRUE(tags.err.contains(file.warning)) << tags.err.right(2000).toStdString();
    }
    const QJsonArray covers = QJsonDocument::fromJson(tags.out).object().value(QStringLiteral("artworks")).toArray();
    EXPECT_EQ(covers.size(), expected.filter(QStringLiteral("mjpeg")).size());

    // An update in place with Optimize keeps every stream and the cover. A
    // Matroska file's update falls back to a conversion into an MP4 file.
    const QString copy = dir.path(QStringLiteral("updated-") + QString::fromLatin1(file.name));
    ASSERT_TRUE(QFile::copy(source, copy));
    QStringList updating{QStringLiteral("update"), QStringLiteral("--preset"), QStringLiteral("VLPresetUpdate"),
                         QStringLiteral("--title"), QStringLiteral("Within budget"), QStringLiteral("--optimize"), copy};
    const QString updated = file.updatesInPlace ? copy : dir.path(QStringLiteral("updated.m4v"));
    if (!file.updatesInPlace)
        updating.append(updated);
    const vltest::ProcessResult update = vltest::runTool(updating);
    ASSERT_EQ(update.exitCode, 0) << update.err.right(2000).toStdString();
    const Probed afterUpdate = probe(updated);
    EXPECT_EQ(afterUpdate.streams, file.updatesInPlace ? expected : file.convertedStreams);
    EXPECT_EQ(afterUpdate.title, QStringLiteral("Within budget"));
    EXPECT_NEAR(afterUpdate.seconds, file.seconds, 0.5);
    if (file.updatesInPlace) {

        const QString optimised = dir.path(QStringLiteral("optimised-") + QString::fromLatin1(file.name));
        ASSERT_TRUE(QFile::copy(source, optimised));
        const vltest::ProcessResult optimise = vltest::runTool({QStringLiteral("mp4"), QStringLiteral("optimise"), optimised});
        ASSERT_EQ(optimise.exitCode, 0) << optimise.err.right(2000).toStdString();
        EXPECT_EQ(probe(optimised).streams, expected);
    }

    const QString converted = dir.path(QStringLiteral("converted.m4v"));
    const vltest::ProcessResult convert = vltest::runTool(
        {QStringLiteral("convert"), QStringLiteral("--preset"), QStringLiteral("VLPresetPassthrough"), source, converted});
    ASSERT_EQ(convert.exitCode, 0) << convert.err.right(2000).toStdString();
    const Probed afterConversion = probe(converted);
    EXPECT_EQ(afterConversion.streams, file.convertedStreams);
    EXPECT_NEAR(afterConversion.seconds, file.seconds, 0.5);
}

// Allows the test, and the programs it starts, `cores` of the cores it
// was allowed (all of them where it has fewer); restores them when it goes.
class AllowedCores {
public:
    explicit AllowedCores(int cores)
    {
        CPU_ZERO(&m_original);
        m_restore = sched_getaffinity(0, sizeof m_original, &m_original) == 0;
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
            if (CPU_ISSET(cpu, &m_original)) {
                CPU_SET(cpu, &allowed);
                ++taken;
            }
        }
        m_count = taken;
        if (m_restore)
            m_set = sched_setaffinity(0, sizeof allowed, &allowed) == 0;
    }
    ~AllowedCores()
    {
        if (m_restore)
            sched_setaffinity(0, sizeof m_original, &m_original);
    }
    AllowedCores(const AllowedCores &) = delete;
    AllowedCores &operator=(const AllowedCores &) = delete;

    bool isSet() const { return m_set; }
    int count() const { return m_count; }

private:
    cpu_set_t m_original;
    bool m_restore = false;
    bool m_set = false;
    int m_count = 0;
};

const OrdinaryFile ordinaryFiles[] = {
    {"two-hour-movie.mp4", twoHourMovieWithA4KCover, {"h264:64", "mjpeg:3840"}, {"h264:64", "mjpeg:3840"}, 7200, nullptr},
    {"camera.m4v", hourOfPCMInQuickTime, {"h264:64", "pcm_u8:0"}, {"h264:64", "aac:0"}, 3600, nullptr},
    {"clip.mp4", clipWithAPrintSizeCover, {"h264:320", "aac:0", "mjpeg:6000"}, {"h264:320", "aac:0", "mjpeg:6000"}, 10,
     "is not decoded: its 6000 x 4000 pixels would take more than"},
};

} // namespace

TEST(OrdinaryFilesWithinBudget, OpenUpdateOptimiseAndConvert)
{
    for (const OrdinaryFile &file : ordinaryFiles) {
        SCOPED_TRACE(file.name);
        vltest::TempDir dir;
        openUpdateOptimiseAndConvert(file, dir);
    }
}

TEST(OrdinaryFilesWithinBudget, ManyTracksAndLargePicturesOnOneCoreAndOnEight)
{
    const QStringList hundred = QStringList{QStringLiteral("h264:320")} + repeated(QStringLiteral("aac:0"), 100);
    const OrdinaryFile declaring[] = {
        {"hundred-tracks.mp4", hundredSoundTracks, hundred, hundred, 5, nullptr},
        {"hundred-tracks.mkv", hundredSoundTracks, hundred, hundred, 5, nullptr, false},
        // Converted to the pass-through's largest picture.
        {"eight-k.mp4", eightKOfOneColour, {"h264:7680"}, {"h264:3840"}, 2, nullptr},
    };
    for (const int cores : {1, 8}) {
        const AllowedCores allowed(cores);
        ASSERT_TRUE(allowed.isSet());
        SCOPED_TRACE(cores);
        for (const OrdinaryFile &file : declaring) {
            SCOPED_TRACE(file.name);
            vltest::TempDir dir;
            openUpdateOptimiseAndConvert(file, dir, true);
        }
    }
}
