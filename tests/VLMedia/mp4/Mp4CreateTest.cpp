/*
 * Checks the MP4 writer by building files in a temporary folder, reading them back with the
 * library and comparing the result with what outside programs such as ffprobe and mp4box.js
 * report. Samples come either from small FFmpeg encodes through copySamples, which records what it
 * handed to the writer so that expectSampleTable can check it later, or from bytes made up in the
 * test where size and order matter. A created file has to be closed before a reader opens its
 * path. Further tests cover chunk lengths, 64-bit offsets, optimising, track deletion and extreme
 * durations.
 */
#include "Mp4TestUtil.h"
#include "TestSupport.h"

#include <VLMedia/mp4/BoxPath.h>
#include <VLMedia/mp4/ByteWriter.h>
#include <VLMedia/mp4/ContainerBox.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/mp4/GenericBox.h>
#include <VLMedia/mp4/boxes/AvcCBox.h>
#include <VLMedia/mp4/boxes/EsdsBox.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace vl::mp4;

namespace {

// What was handed to the writer for one sample, kept in write order, so that element i describes
// sample number i + 1 of the track. Durations and offsets are in ticks of the track's time scale.
struct WrittenSample {
    uint32_t size;
    uint64_t duration;
    int64_t offset;
    bool sync;
    // The sdtp byte of the sample, or 0 when it was written without one; expectSampleTable skips
    // its dependency check on 0.
    uint8_t dependency;
};

// Walks moov's tracks and looks inside the chosen one's sample description. The box still belongs
// to the file's tree, so the File must outlive the pointer; null means that there is no such track
// or child.
Box *sampleEntryChild(const File &file, TrackId id, const char *child)
{
    for (const auto &top : file.root()->children()) {
        if (top->type() != fourCC("moov"))
            continue;
        int index = 0;
        for (const auto &trak : top->asContainer()->children()) {
            if (trak->type() != fourCC("trak"))
                continue;
            // The id is taken as the position of the trak within moov, so 3 picks the third one.
            // This holds only for files whose track ids count up from 1 in that order. The * in
            // the path stands for the sample entry, whose type changes with the codec.
            if (++index == int(id))
                return BoxPath::findBox(trak.get(), QStringLiteral("mdia.minf.stbl.stsd.*.%1").arg(QLatin1String(child)));
        }
    }
    return nullptr;
}

// The output path goes last, after the options that apply to it. A failed encode is recorded but
// the path is still returned, because a function with a result cannot use the ASSERT macros.
QString sourceFile(const vltest::TempDir &dir, const QString &name, const QStringList &args)
{
    const QString path = dir.path(name);
    EXPECT_TRUE(vltest::ffmpeg(QStringList(args) << path));
    return path;
}

// Copies every sample of the source's first track, as read by this library.
std::vector<WrittenSample> copySamples(const File &source, File &target, TrackId id, bool dependencies)
{
    std::vector<WrittenSample> written;
    const uint32_t count = source.trackSampleCount(1);
    // Sample numbers start at 1, so the last one equals the count.
    for (uint32_t n = 1; n <= count; ++n) {
        QByteArray data;
        SampleInfo info;
        EXPECT_TRUE(source.readSample(1, n, &data, &info));
        // Sync samples are marked as needing no other sample and the rest as depending on others,
        // which gives both values to look for on reading.
        const uint8_t flags = info.isSync ? uint8_t(sdtpIsIndependent) : uint8_t(sdtpIsDependent);
        const auto *bytes = reinterpret_cast<const uint8_t *>(data.constData());
        // Only the first call passes dependency flags, and the caller relies on that: a track
        // copied without them must end up with no sdtp box.
        if (dependencies)
            EXPECT_TRUE(target.writeSampleDependency(id, bytes, uint32_t(data.size()), info.duration, info.renderingOffset, info.isSync, flags));
        else
            EXPECT_TRUE(target.writeSample(id, bytes, uint32_t(data.size()), info.duration, info.renderingOffset, info.isSync));
        // The size is that of the bytes actually read, not a figure from the source's table.
        written.push_back({uint32_t(data.size()), info.duration, info.renderingOffset, info.isSync, dependencies ? flags : uint8_t(0)});
    }
    return written;
}

// Takes ffprobe's zero-based stream index, not a track id. If the program fails or prints no JSON,
// the array is empty and the callers' comparison of counts fails.
QJsonArray probePackets(const QString &path, int stream)
{
    const vltest::ProcessResult r = vltest::run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", QString::number(stream),
                                                                           "-show_entries", "packet=pts,dts,duration,size,pos,flags",
                                                                           "-of", "json", path});
    return QJsonDocument::fromJson(r.out).object().value(QStringLiteral("packets")).toArray();
}

QString mp4boxScript()
{
    return QStringLiteral(VL_TEST_SOURCE_DIR "/tools/mp4box-samples.js");
}

bool haveMp4Box()
{
    return QFileInfo::exists(QStringLiteral(VL_TEST_SOURCE_DIR "/tools/node_modules/mp4box")) && vltest::haveProgram(QStringLiteral("node"));
}

// Unlike probePackets this takes the track id, which the script receives as its second argument.
QJsonArray mp4boxSamples(const QString &path, TrackId id)
{
    const vltest::ProcessResult r = vltest::run(QStringLiteral("node"), {mp4boxScript(), path, QString::number(id)});
    return QJsonDocument::fromJson(r.out).array();
}

// Each written sample, sample by sample, as ffprobe and mp4box.js read it.
void expectSampleTable(const QString &path, int stream, TrackId id, const std::vector<WrittenSample> &written)
{
    SCOPED_TRACE(QStringLiteral("track %1").arg(id).toStdString());
    // The file is opened afresh because WrittenSample holds no file position: the offsets compared
    // below come from the tables as read back from disk.
    std::unique_ptr<File> file = File::read(path);
    ASSERT_TRUE(file);
    const QJsonArray packets = probePackets(path, stream);
    // Equal counts are what make the indexing below valid. A failed ASSERT leaves this helper
    // only, and the calling test goes on.
    ASSERT_EQ(size_t(packets.size()), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        SampleInfo info;
        // The null buffer asks for the sample's description without its bytes.
        ASSERT_TRUE(file->readSample(id, uint32_t(i + 1), nullptr, &info));
        const QJsonObject p = packets[qsizetype(i)].toObject();
        EXPECT_EQ(p.value(QStringLiteral("size")).toString().toULongLong(), written[i].size) << i;
        EXPECT_EQ(p.value(QStringLiteral("pos")).toString().toULongLong(), info.fileOffset) << i;
        EXPECT_EQ(p.value(QStringLiteral("duration")).toInteger(), qint64(written[i].duration)) << i;
        // An edit list can shift both times alike, so the difference is compared rather than the
        // times themselves; it equals the composition offset that was written.
        EXPECT_EQ(p.value(QStringLiteral("pts")).toInteger() - p.value(QStringLiteral("dts")).toInteger(), written[i].offset) << i;
        // ffprobe puts a K first in the flags of a key packet.
        EXPECT_EQ(p.value(QStringLiteral("flags")).toString().startsWith(QLatin1Char('K')), written[i].sync) << i;
    }
    if (!haveMp4Box())
        return;
    const QJsonArray samples = mp4boxSamples(path, id);
    ASSERT_EQ(size_t(samples.size()), written.size());
    // Decode times are not stored per sample but add up from the durations: at 12800 ticks a
    // second and 25 frames a second each frame lasts 512, giving 0, 512, 1024 and so on.
    uint64_t dts = 0;
    for (size_t i = 0; i < written.size(); ++i) {
        SampleInfo info;
        ASSERT_TRUE(file->readSample(id, uint32_t(i + 1), nullptr, &info));
        const QJsonObject s = samples[qsizetype(i)].toObject();
        EXPECT_EQ(s.value(QStringLiteral("dts")).toInteger(), qint64(dts)) << i;
        EXPECT_EQ(s.value(QStringLiteral("cts")).toInteger(), qint64(dts) + written[i].offset) << i;
        EXPECT_EQ(s.value(QStringLiteral("duration")).toInteger(), qint64(written[i].duration)) << i;
        EXPECT_EQ(s.value(QStringLiteral("size")).toInteger(), qint64(written[i].size)) << i;
        EXPECT_EQ(s.value(QStringLiteral("offset")).toInteger(), qint64(info.fileOffset)) << i;
        EXPECT_EQ(s.value(QStringLiteral("is_sync")).toBool(), written[i].sync) << i;
        if (written[i].dependency) {
            // The depends_on field sits in bits 4 and 5 of the sdtp byte: 0x20 gives 2, a sample
            // that needs no other, and 0x10 gives 1, a sample that does.
            EXPECT_EQ(s.value(QStringLiteral("depends_on")).toInt(), (written[i].dependency >> 4) & 3) << i;
        }
        dts += written[i].duration;
    }
}

// Builds one file with seven tracks: video, three kinds of audio, subtitles, chapter titles and
// chapter pictures. Outside players and parsers then have to agree with the library on its
// contents. The order in which tracks are added matters, as it fixes both the stream indexes and
// the positions that sampleEntryChild counts.
TEST(Mp4CreateTest, WrittenFilePlaysAndReadsBackSampleBySample)
{
    vltest::TempDir dir;
    const QStringList video{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p"};
    const QString h264 = sourceFile(dir, QStringLiteral("v.mp4"), video);
    const QString aac = sourceFile(dir, QStringLiteral("a.m4a"), {"-f", "lavfi", "-i", "sine=duration=2:sample_rate=48000", "-c:a", "aac"});
    const QString ac3 = sourceFile(dir, QStringLiteral("ac3.mp4"), {"-f", "lavfi", "-i", "sine=duration=2:sample_rate=48000", "-ac", "6", "-c:a", "ac3"});
    const QString eac3 = sourceFile(dir, QStringLiteral("eac3.mp4"), {"-f", "lavfi", "-i", "sine=duration=2:sample_rate=48000", "-c:a", "eac3"});
    const QString jpeg = sourceFile(dir, QStringLiteral("c.jpg"), {"-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1"});
    // The sources stay open for the whole test, since the boxes looked up in them are borrowed;
    // dec3 is still read near the end.
    std::unique_ptr<File> v = File::read(h264), a = File::read(aac), c = File::read(ac3), e = File::read(eac3);
    ASSERT_TRUE(v && a && c && e);

    const QString path = dir.path(QStringLiteral("out.m4v"));
    CreateOptions options;
    // A brand is exactly four characters, so the shorter names are padded with a space.
    options.majorBrand = "M4V ";
    options.compatibleBrands = {"M4V ", "M4A ", "mp42", "isom", "avc1"};
    std::unique_ptr<File> out = File::create(path, options);
    ASSERT_TRUE(out);

    auto *avcC = dynamic_cast<AvcCBox *>(sampleEntryChild(*v, 1, "avcC"));
    ASSERT_TRUE(avcC);
    // The source's time scale is kept, so durations and composition offsets can be copied as they
    // are, with no rescaling or rounding.
    const TrackId videoId = out->addH264VideoTrack(v->trackTimeScale(1), invalidDuration, 160, 120, avcC->profile,
                                                   avcC->profileCompatibility, avcC->level, 3);
    ASSERT_NE(videoId, invalidTrackId);
    // The decoder's parameter sets live in avcC rather than in the copied samples, so they have to
    // be carried over separately or the video could not be decoded.
    for (const QByteArray &sps : avcC->sequenceParameterSets)
        ASSERT_TRUE(out->addH264SequenceParameterSet(videoId, sps));
    for (const QByteArray &pps : avcC->pictureParameterSets)
        ASSERT_TRUE(out->addH264PictureParameterSet(videoId, pps));
    const std::vector<WrittenSample> videoSamples = copySamples(*v, *out, videoId, true);
    // The composition delay of the first frame is cut by an edit, as muxers do.
    ASSERT_EQ(out->addTrackEdit(videoId, invalidEditId, videoSamples.front().offset, 2000), 1u);

    const TrackId aacId = out->addAudioTrack(48000, 1024);
    auto *esds = dynamic_cast<EsdsBox *>(sampleEntryChild(*a, 1, "esds"));
    ASSERT_TRUE(esds);
    // The decoder configuration is taken from the source unchanged, since the copied frames were
    // encoded to match it.
    ASSERT_TRUE(out->setTrackESConfiguration(aacId, esds->decoderSpecificInfo));
    ASSERT_TRUE(out->setTrackLanguage(aacId, QStringLiteral("eng")));
    const std::vector<WrittenSample> aacSamples = copySamples(*a, *out, aacId, false);

    auto *dac3 = dynamic_cast<GenericBox *>(sampleEntryChild(*c, 1, "dac3"));
    ASSERT_TRUE(dac3);
    const QByteArray d = dac3->content();
    // Joins the three bytes of dac3 into one 24-bit number, most significant byte first. The casts
    // to uint8_t keep a byte of 0x80 or more from being sign-extended into the higher bits.
    const uint32_t bits = (uint32_t(uint8_t(d[0])) << 16) | (uint32_t(uint8_t(d[1])) << 8) | uint8_t(d[2]);
    // The fields are 2, 5, 3, 3, 1 and 5 bits wide from the top, followed by 5 reserved bits. For
    // example the bytes 10 3D E0 give 0, 8, 0, 7, 1 and 15.
    const TrackId ac3Id = out->addAC3AudioTrack(48000, (bits >> 22) & 3, (bits >> 17) & 0x1F, (bits >> 14) & 7,
                                                (bits >> 11) & 7, (bits >> 10) & 1, (bits >> 5) & 0x1F);
    ASSERT_TRUE(out->setTrackLanguage(ac3Id, QStringLiteral("fra")));
    const std::vector<WrittenSample> ac3Samples = copySamples(*c, *out, ac3Id, false);

    auto *dec3 = dynamic_cast<GenericBox *>(sampleEntryChild(*e, 1, "dec3"));
    ASSERT_TRUE(dec3);
    // Here the content of dec3 is passed whole instead of field by field. No language is set on
    // this track, so that the default can be checked as well.
    const TrackId eac3Id = out->addEAC3AudioTrack(48000, dec3->content());
    const std::vector<WrittenSample> eac3Samples = copySamples(*e, *out, eac3Id, false);

    const TrackId textId = out->addSubtitleTrack(1000, 160, 40);
    // A text sample is a 16-bit big-endian length followed by that many bytes of text: 5 and
    // Hello, 7 bytes in all.
    const QByteArray hello = QByteArray::fromHex("0005") + "Hello";
    ASSERT_TRUE(out->writeSample(textId, reinterpret_cast<const uint8_t *>(hello.constData()), uint32_t(hello.size()), 1000, 0, true));
    // A length of zero with no text after it is a valid sample that shows nothing, which is how a
    // pause between subtitles is stored.
    const QByteArray empty = QByteArray::fromHex("0000");
    ASSERT_TRUE(out->writeSample(textId, reinterpret_cast<const uint8_t *>(empty.constData()), 2, 1000, 0, true));
    ASSERT_TRUE(out->setTrackLanguage(textId, QStringLiteral("eng")));

    const TrackId chapterId = out->addChapterTextTrack(videoId, 1000);
    ASSERT_NE(chapterId, invalidTrackId);
    // At 1000 ticks a second the two chapters last one second each and together span the two
    // seconds of video.
    ASSERT_TRUE(out->addChapter(chapterId, 1000, QStringLiteral("Opening")));
    ASSERT_TRUE(out->addChapter(chapterId, 1000, QStringLiteral("Ending")));
    const TrackId imageId = out->addJpegVideoTrack(1000, invalidDuration, 160, 120);
    const QByteArray picture = mp4test::readFile(jpeg);
    // One picture per chapter, with the same durations as the titles, so that both tracks change
    // at the same moments.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(out->writeSample(imageId, reinterpret_cast<const uint8_t *>(picture.constData()), uint32_t(picture.size()), 1000, 0, true));
    ASSERT_TRUE(out->setTrackName(imageId, "Chapter Images"));
    ASSERT_TRUE(out->setTrackIntegerProperty(imageId, QStringLiteral("tkhd.layer"), 1));
    // In the track header flags 1 means enabled and 2 means used in the movie, so 2 alone keeps
    // the pictures from being played as a second video.
    ASSERT_TRUE(out->setTrackIntegerProperty(imageId, QStringLiteral("tkhd.flags"), 2));
    ASSERT_TRUE(out->addTrackReference(QStringLiteral("tref.chap"), imageId, videoId));
    // The programs below open the file by its path, so it has to be complete by now.
    ASSERT_TRUE(out->close());

    // Decodes the audio and video of all tracks and stops at the first error. With only errors
    // logged, an empty error output means that FFmpeg had nothing to object to.
    const vltest::ProcessResult play = vltest::run(QStringLiteral("ffmpeg"), {"-v", "error", "-xerror", "-i", path, "-map", "0", "-c:s", "copy", "-f", "null", "-"});
    EXPECT_EQ(play.exitCode, 0);
    EXPECT_TRUE(play.err.isEmpty()) << play.err.toStdString();

    const QJsonObject probe = QJsonDocument::fromJson(
        vltest::run(QStringLiteral("ffprobe"), {"-v", "error", "-count_packets", "-show_streams", "-show_format", "-of", "json", path}).out).object();
    const QJsonArray streams = probe.value(QStringLiteral("streams")).toArray();
    // Seven tracks were added; the first five are compared in detail below.
    ASSERT_GE(streams.size(), 7);
    // One row per stream, in the order in which the tracks were added. The tracks that never had a
    // language set are expected to report und.
    struct Expected {
        const char *codec;
        const char *language;
        const char *timeBase;
        size_t packets;
    } expected[] = {
        {"h264", "und", "1/12800", videoSamples.size()}, {"aac", "eng", "1/48000", aacSamples.size()},
        {"ac3", "fra", "1/48000", ac3Samples.size()},    {"eac3", "und", "1/48000", eac3Samples.size()},
        {"mov_text", "eng", "1/1000", 2},
    };
    for (int i = 0; i < 5; ++i) {
        const QJsonObject s = streams[i].toObject();
        SCOPED_TRACE(i);
        EXPECT_EQ(s.value(QStringLiteral("codec_name")).toString(), QLatin1String(expected[i].codec));
        EXPECT_EQ(s.value(QStringLiteral("tags")).toObject().value(QStringLiteral("language")).toString(), QLatin1String(expected[i].language));
        EXPECT_EQ(s.value(QStringLiteral("time_base")).toString(), QLatin1String(expected[i].timeBase));
        // This count is filled in because of -count_packets, and ffprobe prints it as a string.
        EXPECT_EQ(s.value(QStringLiteral("nb_read_packets")).toString().toULongLong(), expected[i].packets);
    }
    const QJsonObject format = probe.value(QStringLiteral("format")).toObject().value(QStringLiteral("tags")).toObject();
    EXPECT_EQ(format.value(QStringLiteral("major_brand")).toString(), QStringLiteral("M4V "));
    // ffprobe joins the brands without a separator; the two spaces seen here are the padding of
    // M4V and M4A.
    EXPECT_EQ(format.value(QStringLiteral("compatible_brands")).toString(), QStringLiteral("M4V M4A mp42isomavc1"));

    // The stream index is for ffprobe, the track id for the library and mp4box.js.
    expectSampleTable(path, 0, videoId, videoSamples);
    expectSampleTable(path, 1, aacId, aacSamples);
    expectSampleTable(path, 2, ac3Id, ac3Samples);
    expectSampleTable(path, 3, eac3Id, eac3Samples);

    // FFmpeg's own dac3 and dec3 for the same streams.
    std::unique_ptr<File> written = File::read(path);
    ASSERT_TRUE(written);
    // The writer was given only the six separate fields of dac3, so equal bytes show that each
    // went back to its place. Comparing as hex makes a mismatch readable.
    EXPECT_EQ(dynamic_cast<GenericBox *>(sampleEntryChild(*written, ac3Id, "dac3"))->content().toHex(), d.toHex());
    EXPECT_EQ(dynamic_cast<GenericBox *>(sampleEntryChild(*written, eac3Id, "dec3"))->content().toHex(), dec3->content().toHex());
    auto *writtenEsds = dynamic_cast<EsdsBox *>(sampleEntryChild(*written, aacId, "esds"));
    ASSERT_TRUE(writtenEsds);
    // No bitrate was passed in for this track, so a value above zero has to come from the writer
    // itself, and the peak cannot lie below the average.
    EXPECT_GT(writtenEsds->avgBitrate, 0u);
    EXPECT_GE(writtenEsds->maxBitrate, writtenEsds->avgBitrate);
    // Only the video was copied with dependency flags, so the audio track must not have gained an
    // sdtp box.
    EXPECT_TRUE(written->haveTrackAtom(videoId, QStringLiteral("mdia.minf.stbl.sdtp")));
    EXPECT_FALSE(written->haveTrackAtom(aacId, QStringLiteral("mdia.minf.stbl.sdtp")));

    // Starts at a value that no expected offset has, so that a lookup which leaves it untouched
    // cannot pass for a match.
    int64_t mediaTime = -1;
    EXPECT_TRUE(written->getTrackIntegerProperty(videoId, QStringLiteral("edts.elst.entries.mediaTime"), &mediaTime));
    EXPECT_EQ(mediaTime, videoSamples.front().offset);
    // Every box this library wrote parses and writes back byte for byte.
    Box *moov = written->root()->child(fourCC("moov"));
    QByteArray again;
    ByteWriter writer(again);
    ASSERT_TRUE(moov->write(writer));
    // The parsed tree is serialised into memory and compared with the very span of the file that
    // it was read from.
    EXPECT_EQ(again, mp4test::readFile(path).mid(moov->sourceOffset(), qsizetype(moov->sourceSize())));

    const QString mediainfo = QString::fromUtf8(vltest::run(QStringLiteral("mediainfo"), {path}).out);
    // Menu is the section under which MediaInfo lists chapters, so this shows that the chapter
    // track was recognised as one and not as plain text.
    EXPECT_TRUE(mediainfo.contains(QStringLiteral("Menu"))) << mediainfo.toStdString();
    EXPECT_TRUE(mediainfo.contains(QStringLiteral("Opening")));
    const QString validate = QString::fromUtf8(vltest::run(QStringLiteral("exiftool"), {"-validate", "-warning", "-a", path}).out);
    EXPECT_TRUE(validate.contains(QStringLiteral(": OK"))) << validate.toStdString();
}

// The file holds only a few bytes of media, so 64-bit offsets and sizes can appear only because
// the option asks for them.
TEST(Mp4CreateTest, SixtyFourBitOptionWritesCo64AndLargeMdat)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("wide.mp4"));
    CreateOptions options;
    options.flags = createData64Bit;
    std::unique_ptr<File> out = File::create(path, options);
    ASSERT_TRUE(out);
    const TrackId id = out->addSubtitleTrack(1000, 100, 20);
    uint64_t perChunk = 0;
    // A track has no chunk duration of its own until one is set, and the getter reports that by
    // returning false.
    EXPECT_FALSE(out->getTrackDurationPerChunk(id, &perChunk));
    ASSERT_TRUE(out->setTrackDurationPerChunk(id, 1000));
    ASSERT_TRUE(out->getTrackDurationPerChunk(id, &perChunk));
    EXPECT_EQ(perChunk, 1000u);
    const QByteArray text = QByteArray::fromHex("0002") + "Hi";
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(out->writeSample(id, reinterpret_cast<const uint8_t *>(text.constData()), uint32_t(text.size()), 500, 0, true));
    ASSERT_TRUE(out->close());
    const QString tree = QString::fromUtf8(vltest::run(QStringLiteral("AtomicParsley"), {path, "-T"}).out);
    EXPECT_TRUE(tree.contains(QStringLiteral("Atom co64"))) << tree.toStdString();
    EXPECT_FALSE(tree.contains(QStringLiteral("Atom stco")));
    std::unique_ptr<File> file = File::read(path);
    ASSERT_TRUE(file);
    // A 64-bit box header takes 16 bytes: 4 for the size field, 4 for the type and 8 for the large
    // size. The ordinary header takes 8.
    EXPECT_EQ(file->root()->child(fourCC("mdat"))->headerSize(), 16u);
    EXPECT_EQ(file->trackSampleCount(id), 3u);
    // Two samples of 500 fill a chunk of 1000; the last one closes its own.
    int64_t value = 0;
    ASSERT_TRUE(file->getTrackIntegerProperty(id, QStringLiteral("mdia.minf.stbl.stsc.entries[0].samplesPerChunk"), &value));
    EXPECT_EQ(value, 2);
    ASSERT_TRUE(file->getTrackIntegerProperty(id, QStringLiteral("mdia.minf.stbl.co64.entryCount"), &value));
    EXPECT_EQ(value, 2);
}

// Runs the command line tool on a file from FFmpeg, which by default puts moov after the media, so
// there is something to move. The packets must stay the same while their offsets change.
TEST(Mp4CreateTest, OptimiseMovesTheMovieFirstAndKeepsThePackets)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("slow.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                                "sine=duration=2", "-map", "0", "-map", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                "-c:a", "aac", path}));
    // Copies the streams without decoding and hashes each packet, so the result depends on
    // contents and timing but not on where the bytes lie in the file.
    const auto framemd5 = [&] {
        return vltest::run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0", "-c", "copy", "-f", "framemd5", "-"}).out;
    };
    const QByteArray before = framemd5();
    const vltest::ProcessResult optimise = vltest::runTool({"mp4", "optimise", path});
    ASSERT_EQ(optimise.exitCode, 0) << optimise.err.toStdString();
    EXPECT_EQ(framemd5(), before);
    const QString tree = QString::fromUtf8(vltest::run(QStringLiteral("AtomicParsley"), {path, "-T"}).out);
    EXPECT_LT(tree.indexOf(QStringLiteral("Atom moov")), tree.indexOf(QStringLiteral("Atom mdat"))) << tree.toStdString();
    // Looks for a hidden working file named after the original; hidden entries have to be asked
    // for, or a leftover would go unseen.
    EXPECT_TRUE(QDir(dir.root()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".slow")).isEmpty());
    std::unique_ptr<File> file = File::read(path);
    ASSERT_TRUE(file);
    // Track 1 is stream 0 and track 2 is stream 1, as mapped in the FFmpeg call.
    for (TrackId id : {1u, 2u}) {
        SCOPED_TRACE(id);
        const QJsonArray packets = probePackets(path, int(id - 1));
        ASSERT_EQ(uint32_t(packets.size()), file->trackSampleCount(id));
        // Stays empty when mp4box.js is not installed, which turns off its comparisons below.
        const QJsonArray samples = haveMp4Box() ? mp4boxSamples(path, id) : QJsonArray();
        for (uint32_t n = 1; n <= file->trackSampleCount(id); ++n) {
            SampleInfo info;
            ASSERT_TRUE(file->readSample(id, n, nullptr, &info));
            EXPECT_EQ(packets[n - 1].toObject().value(QStringLiteral("pos")).toString().toULongLong(), info.fileOffset);
            EXPECT_EQ(packets[n - 1].toObject().value(QStringLiteral("size")).toString().toULongLong(), info.size);
            if (!samples.isEmpty()) {
                EXPECT_EQ(samples[n - 1].toObject().value(QStringLiteral("offset")).toInteger(), qint64(info.fileOffset));
                EXPECT_EQ(samples[n - 1].toObject().value(QStringLiteral("size")).toInteger(), qint64(info.size));
            }
        }
    }
}

TEST(Mp4CreateTest, DeletedTrackBytesAreDroppedByOptimise)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("two.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                                "sine=duration=1", "-map", "0", "-map", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                "-c:a", "aac", path}));
    // The audio sizes have to be added up before the track is deleted, as its sample table goes
    // with it.
    uint64_t audioBytes = 0;
    {
        std::unique_ptr<File> file = File::modify(path);
        ASSERT_TRUE(file);
        for (uint32_t n = 1; n <= file->trackSampleCount(2); ++n) {
            SampleInfo info;
            ASSERT_TRUE(file->readSample(2, n, nullptr, &info));
            audioBytes += info.size;
        }
        ASSERT_TRUE(file->deleteTrack(2));
        ASSERT_TRUE(file->close());
    }
    // Measured after the track was deleted and the file closed, so the difference below is due to
    // optimising alone.
    const qint64 before = QFileInfo(path).size();
    ASSERT_TRUE(File::optimize(path));
    // At least the audio's bytes must be gone; the file may shrink by more.
    EXPECT_LE(QFileInfo(path).size(), before - qint64(audioBytes));
    EXPECT_TRUE(vltest::run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-f", "null", "-"}).err.isEmpty());
}

} // namespace

TEST(Mp4CreateTest, InterleavedTracksKeepEverySampleWhateverTheWriteOrder)
{
    // Samples of three tracks in several write orders, with chunks that close
    // by duration, by another track's chunk and at close; big samples among
    // them: above the 4 MiB write buffer, and of 3 MiB, which go past the
    // buffer once it is part full. Every sample must read back whole.
    struct Case {
        const char *name;
        std::vector<int> order; // track index per sample
    };
    const std::vector<Case> cases = {
        {"round robin", {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}},
        {"runs", {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 2, 2, 2, 1, 0}},
        {"one track ahead", {1, 1, 1, 0, 1, 1, 1, 1, 1, 2, 1, 1, 0, 0, 0, 0, 0, 2, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vltest::TempDir dir;
        const QString path = dir.path(QStringLiteral("interleaved.mp4"));
        std::unique_ptr<File> out = File::create(path, CreateOptions());
        ASSERT_TRUE(out);
        const TrackId ids[3] = {out->addSubtitleTrack(1000, 100, 20), out->addSubtitleTrack(1000, 100, 20),
                                out->addSubtitleTrack(1000, 100, 20)};
        // With samples of 100 ticks, 300 is met exactly by three samples while 250 falls between
        // two and three. The third track keeps the default.
        ASSERT_TRUE(out->setTrackDurationPerChunk(ids[0], 300));
        ASSERT_TRUE(out->setTrackDurationPerChunk(ids[1], 250));
        std::vector<QByteArray> written[3];
        for (size_t i = 0; i < c.order.size(); ++i) {
            const int track = c.order[i];
            // Samples 3, 10 and 17 get 5 MiB, samples 2, 7 and 12 a little over 3 MiB, and the
            // others 2 + 37 * i bytes. The smallest is 2 bytes, just enough for the two marks
            // below.
            const qsizetype size = i % 7 == 3 ? (5 << 20) : i % 5 == 2 ? (3 << 20) + qsizetype(i) : qsizetype(2 + 37 * i);
            QByteArray sample(size, char('a' + i % 26));
            // The first two bytes name the track and the sample's index within it, so samples that
            // changed places are told apart even at equal size.
            sample[0] = char(track);
            sample[1] = char(written[track].size());
            ASSERT_TRUE(out->writeSample(ids[track], reinterpret_cast<const uint8_t *>(sample.constData()),
                                         uint32_t(sample.size()), 100, 0, true));
            written[track].push_back(sample);
        }
        ASSERT_TRUE(out->close());

        std::unique_ptr<File> file = File::read(path);
        ASSERT_TRUE(file);
        for (int track = 0; track < 3; ++track) {
            ASSERT_EQ(file->trackSampleCount(ids[track]), written[track].size());
            for (size_t s = 0; s < written[track].size(); ++s) {
                QByteArray data;
                ASSERT_TRUE(file->readSample(ids[track], uint32_t(s + 1), &data));
                // Compared inside EXPECT_TRUE so that a failure does not print megabytes of sample
                // data.
                EXPECT_TRUE(data == written[track][s]) << "track " << track << " sample " << s;
            }
        }
        // An independent reader finds the same packets at the same sizes.
        const QJsonArray packets = QJsonDocument::fromJson(
            vltest::run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "packet=stream_index,size", "-of", "json", path}).out)
            .object().value(QStringLiteral("packets")).toArray();
        size_t total = 0;
        for (const auto &w : written)
            total += w.size();
        EXPECT_EQ(size_t(packets.size()), total);
    }
}

TEST(Mp4CreateTest, OptimiseInterleavesTracksWrittenOneAfterTheOther)
{
    // Ten one-second chunks of one track, then ten of the other: the second
    // track's first chunk lies nine seconds behind, so optimising puts the
    // chunks in order of time; every sample reads back as written.
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("tracks.mp4"));
    std::unique_ptr<File> out = File::create(path, CreateOptions());
    ASSERT_TRUE(out);
    const TrackId ids[2] = {out->addSubtitleTrack(1000, 100, 20), out->addSubtitleTrack(1000, 100, 20)};
    std::vector<QByteArray> written[2];
    for (int track = 0; track < 2; ++track) {
        // A sample lasts as long as a whole chunk, so each chunk holds one sample and a sample's
        // offset is also its chunk's.
        ASSERT_TRUE(out->setTrackDurationPerChunk(ids[track], 1000));
        for (int i = 0; i < 10; ++i) {
            // Sizes run from 101 to 110 bytes; the letter tells the position and the last byte the
            // track.
            const QByteArray sample = QByteArray(100 + i, char('a' + i)) + char(track);
            ASSERT_TRUE(out->writeSample(ids[track], reinterpret_cast<const uint8_t *>(sample.constData()),
                                         uint32_t(sample.size()), 1000, 0, true));
            written[track].push_back(sample);
        }
    }
    ASSERT_TRUE(out->close());
    ASSERT_TRUE(File::optimize(path));

    std::unique_ptr<File> file = File::read(path);
    ASSERT_TRUE(file);
    std::vector<uint64_t> offsets[2];
    for (int track = 0; track < 2; ++track) {
        for (uint32_t s = 1; s <= 10; ++s) {
            QByteArray data;
            SampleInfo info;
            ASSERT_TRUE(file->readSample(ids[track], s, &data, &info));
            EXPECT_EQ(data, written[track][s - 1]);
            offsets[track].push_back(info.fileOffset);
        }
    }
    // Chunk n of each track comes before chunk n + 1 of the other.
    for (size_t n = 0; n + 1 < 10; ++n) {
        EXPECT_LT(offsets[0][n], offsets[1][n + 1]);
        EXPECT_LT(offsets[1][n], offsets[0][n + 1]);
    }
}

// A sample may claim any duration (a subtitle gap hours long, a time from a
// hostile file): the writer's bookkeeping stays the same size whatever the
// time, and a duration past the 32 bits of the time table is cut alike in the
// table and in the track's duration, so that readers agree on the timing.
TEST(Mp4CreateTest, AbsurdSampleDurationsNeitherGrowTheWriterNorSplitTheTiming)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("gap.mp4"));
    std::unique_ptr<File> out = File::create(path);
    ASSERT_TRUE(out);
    // One tick a second: the second duration is 2^32 s away, the third 2^40.
    const TrackId text = out->addSubtitleTrack(1, 160, 40);
    const QByteArray hello = QByteArray::fromHex("0005") + "Hello";
    const auto *bytes = reinterpret_cast<const uint8_t *>(hello.constData());
    ASSERT_TRUE(out->writeSample(text, bytes, uint32_t(hello.size()), 2, 0, true));
    // The largest duration that fits the 32-bit table; it has to come back unchanged, while the
    // 2^40 after it is cut down to this same value.
    ASSERT_TRUE(out->writeSample(text, bytes, uint32_t(hello.size()), 0xFFFFFFFFull, 0, true));
    ASSERT_TRUE(out->writeSample(text, bytes, uint32_t(hello.size()), 1ull << 40, 0, true));
    ASSERT_TRUE(out->writeSample(text, bytes, uint32_t(hello.size()), 1, 0, true));
    ASSERT_TRUE(out->close());

    std::unique_ptr<File> file = File::read(path);
    ASSERT_TRUE(file);
    uint64_t total = 0;
    for (uint32_t n = 1; n <= file->trackSampleCount(text); ++n) {
        SampleInfo info;
        ASSERT_TRUE(file->readSample(text, n, nullptr, &info));
        total += info.duration;
    }
    // 2 + 4294967295 + 4294967295 + 1 = 8589934593, a sum that itself needs more than 32 bits.
    EXPECT_EQ(total, 2 + 2 * 0xFFFFFFFFull + 1);
    EXPECT_EQ(file->trackDuration(text), total);
}
