// Opening hostile MP4 files: a movie-info property list with a NUL inside a
// string or nested past every bound, and a small fragmented file whose
// fragment claims an absurd sample count. The real tool opens each with
// bounded memory and processor time.
#include "PropertyListFixtures.h"
#include "TestSupport.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/mp4/File.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

QByteArray readOpeningFixture(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeOpeningFixture(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void putOpeningBigEndian32(QByteArray &bytes, qsizetype at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

// A second of video whose cast and crew item holds `list`.
bool makeMovieWithCastAndCrew(const QString &path, const QByteArray &list)
{
    if (!vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("testsrc=size=64x48:rate=10:duration=1"), QStringLiteral("-c:v"),
                         QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), path}))
        return false;
    std::unique_ptr<vl::mp4::File> file = vl::mp4::File::modify(path);
    return file
        && file->itmfAddItem(vl::mp4::ItmfItem::freeform(QStringLiteral("com.apple.iTunes"), QStringLiteral("iTunMOVI"), list))
        && file->close();
}

uint32_t openingBigEndian32(const QByteArray &bytes, qsizetype at)
{
    return uint32_t(uchar(bytes[at])) << 24 | uint32_t(uchar(bytes[at + 1])) << 16 | uint32_t(uchar(bytes[at + 2])) << 8
        | uchar(bytes[at + 3]);
}

QByteArray openingWords(std::initializer_list<uint32_t> words)
{
    QByteArray bytes;
    for (const uint32_t word : words) {
        bytes.append(4, '\0');
        putOpeningBigEndian32(bytes, bytes.size() - 4, word);
    }
    return bytes;
}

QByteArray openingFullBox(const char *type, uint32_t flags, const QByteArray &payload)
{
    return vltest::mp4Box(type, openingWords({flags}) + payload);
}

// Where the edit list lies and how the sample sizes are stored. FFmpeg uses
// the last edit list it meets in a track and reads compact sample sizes
// (stz2) like the plain ones.
enum class EditedForm {
    OneList,
    // A list of one plain edit before it, in the same edts or in an edts of its own.
    SecondList,
    SecondEditBox,
    // The sample sizes in a stz2 table of 4-bit entries.
    CompactSizes,
};

// A movie of `samples` one-byte video samples, one millisecond each, in one
// chunk, whose edit list holds `edits` copies of `edit` (duration in
// milliseconds, media time, rate): FFmpeg's index takes the samples of every
// edit anew. With `oneKeyFrame`, only the first sample is a key frame.
QByteArray editedMovie(uint32_t samples, uint32_t edits, std::initializer_list<uint32_t> edit, bool oneKeyFrame,
                       EditedForm form = EditedForm::OneList)
{
    const QByteArray matrix = openingWords({0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000});
    const QByteArray ftyp = vltest::mp4Box("ftyp", QByteArray("isom") + openingWords({512}) + "isomiso2mp41");
    const QByteArray mdat = vltest::mp4Box("mdat", QByteArray(qsizetype(samples), '\0'));
    const uint32_t duration = samples * edits;
    const QByteArray mvhd = openingFullBox("mvhd", 0, openingWords({0, 0, 1000, duration, 0x10000, 0x01000000, 0, 0}) + matrix
                                                         + QByteArray(24, '\0') + openingWords({2}));
    const QByteArray tkhd = openingFullBox("tkhd", 3, openingWords({0, 0, 1, 0, duration, 0, 0, 0, 0}) + matrix
                                                         + openingWords({16 << 16, 16 << 16}));
    const QByteArray elst = openingFullBox("elst", 0, openingWords({edits}) + openingWords(edit).repeated(edits));
    const QByteArray plainEdit = openingFullBox("elst", 0, openingWords({1, samples, 0, 0x10000}));
    const QByteArray edts = form == EditedForm::SecondList      ? vltest::mp4Box("edts", plainEdit + elst)
                            : form == EditedForm::SecondEditBox ? vltest::mp4Box("edts", plainEdit) + vltest::mp4Box("edts", elst)
                                                                : vltest::mp4Box("edts", elst);
    const QByteArray sizes = form == EditedForm::CompactSizes
        ? openingFullBox("stz2", 0, openingWords({4, samples}) + QByteArray(qsizetype((samples + 1) / 2), char(0x11)))
        : openingFullBox("stsz", 0, openingWords({1, samples}));
    const QByteArray mdhd = openingFullBox("mdhd", 0, openingWords({0, 0, 1000, samples, 0x55c40000}));
    const QByteArray hdlr = openingFullBox("hdlr", 0, openingWords({0}) + "vide" + QByteArray(12, '\0') + QByteArray("Video", 6));
    const QByteArray entry = QByteArray(6, '\0') + QByteArray("\0\1", 2) + QByteArray(16, '\0')
        + QByteArray::fromHex("001000100048000000480000000000000001") + QByteArray(32, '\0') + QByteArray::fromHex("0018ffff");
    const QByteArray stbl = vltest::mp4Box(
        "stbl", openingFullBox("stsd", 0, openingWords({1}) + vltest::mp4Box("mp4v", entry))
                    + openingFullBox("stts", 0, openingWords({1, samples, 1}))
                    + openingFullBox("stsc", 0, openingWords({1, 1, samples, 1}))
                    + sizes
                    + (oneKeyFrame ? openingFullBox("stss", 0, openingWords({1, 1})) : QByteArray())
                    + openingFullBox("stco", 0, openingWords({1, uint32_t(ftyp.size() + 8)})));
    const QByteArray minf = vltest::mp4Box(
        "minf", openingFullBox("vmhd", 1, QByteArray(8, '\0'))
                    + vltest::mp4Box("dinf", openingFullBox("dref", 0, openingWords({1}) + openingFullBox("url ", 1, {})))
                    + stbl);
    const QByteArray trak = vltest::mp4Box("trak", tkhd + edts + vltest::mp4Box("mdia", mdhd + hdlr + minf));
    return ftyp + mdat + vltest::mp4Box("moov", mvhd + trak);
}

// Rewrites the IMA 4:1 track of a QuickTime file as older QuickTime tools
// wrote it: counted in decoded frames (one time entry of one unit, a sample
// size of 1, chunks in frames), optionally with a version 0 description.
QByteArray frameCountedSound(QByteArray bytes, bool version0)
{
    const qsizetype sound = bytes.indexOf("ima4");
    const qsizetype stts = bytes.indexOf("stts", sound) - 4;
    const qsizetype stsc = bytes.indexOf("stsc", sound) - 4;
    const qsizetype stsz = bytes.indexOf("stsz", sound) - 4;
    if (sound < 0 || stts < 0 || stsc < 0 || stsz < 0 || openingBigEndian32(bytes, stts + 12) != 1)
        return {};
    const uint32_t delta = openingBigEndian32(bytes, stts + 20);
    const uint32_t frames = openingBigEndian32(bytes, stts + 16) * delta;
    putOpeningBigEndian32(bytes, stts + 16, frames);
    putOpeningBigEndian32(bytes, stts + 20, 1);
    putOpeningBigEndian32(bytes, stsz + 12, 1);
    putOpeningBigEndian32(bytes, stsz + 16, frames);
    for (uint32_t i = 0; i < openingBigEndian32(bytes, stsc + 12); ++i)
        putOpeningBigEndian32(bytes, stsc + 20 + 12 * i, openingBigEndian32(bytes, stsc + 20 + 12 * i) * delta);
    if (version0)
        bytes[sound + 13] = 0; // the low byte of the description's version
    return bytes;
}

// The movie `bytes` (its moov last) with `extra` appended inside its moov.
QByteArray movieBoxGrown(const QByteArray &bytes, const QByteArray &extra)
{
    qsizetype moov = 0;
    for (qsizetype at = 0; at < bytes.size(); at += openingBigEndian32(bytes, at))
        moov = at;
    return bytes.left(moov) + vltest::mp4Box("moov", bytes.mid(moov + 8) + extra);
}

// Writes the movie `bytes` (its moov last) with a free box of `hole` bytes
// ending its moov, as a hole in the file: a movie box too large to parse
// that takes a few KB on disk.
bool writeSparseMovie(const QString &path, const QByteArray &bytes, qint64 hole)
{
    qsizetype moov = 0;
    for (qsizetype at = 0; at < bytes.size(); at += openingBigEndian32(bytes, at))
        moov = at;
    const QByteArray payload = bytes.mid(moov + 8);
    const auto large = [](const char *type, quint64 size) {
        QByteArray header = openingWords({1}) + QByteArray(type, 4);
        header += openingWords({uint32_t(size >> 32), uint32_t(size)});
        return header;
    };
    const quint64 freeSize = 16 + quint64(hole);
    const QByteArray head = bytes.left(moov) + large("moov", 16 + quint64(payload.size()) + freeSize) + payload
        + large("free", freeSize);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(head) == head.size() && file.resize(head.size() + hole);
}

uint32_t openingCrc32(const QByteArray &bytes)
{
    uint32_t crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= uchar(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// A PNG of a few dozen bytes declaring width x height RGBA pixels.
QByteArray tinyPNG(uint32_t width, uint32_t height)
{
    const auto chunk = [](const QByteArray &type, const QByteArray &payload) {
        return openingWords({uint32_t(payload.size())}) + type + payload + openingWords({openingCrc32(type + payload)});
    };
    const QByteArray header = openingWords({width, height}) + QByteArray::fromHex("0806000000");
    return QByteArray::fromHex("89504e470d0a1a0a") + chunk("IHDR", header)
        + chunk("IDAT", qCompress(QByteArray(64, '\0')).mid(4)) + chunk("IEND", {});
}

} // namespace

// The movie-info property list (XML or binary) may hold a NUL inside a
// string or a key, on which libplist's copying getters abort: the text ends
// there.
TEST(UntrustedOpeningTest, MovieInfoWithANulInsideAStringOpens)
{
    const QByteArray xml = QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                      "<key>cast</key><array><dict><key>name</key><string>Jane")
        + QByteArray(1, '\0') + QByteArray("Doe</string></dict></array></dict></plist>\n");
    // {"cast": [{"name": "Jane\0Doe", "n\u00e9\0x": "y"}]}, as Python's plistlib
    // writes it: the key with a NUL is stored as UTF-16.
    const QByteArray binary = QByteArray::fromHex(
        "62706c6973743030d101025463617374a103d204050607546e616d6564006e00e900000078584a616e6500446f655179080b1012"
        "171c252e0000000000000101000000000000000800000000000000000000000000000030");
    for (const QByteArray &plist : {xml, binary}) {
        SCOPED_TRACE(plist.startsWith("bplist") ? "binary" : "XML");
        vltest::TempDir dir;
        const QString path = dir.path(QStringLiteral("movie.mp4"));
        ASSERT_TRUE(makeMovieWithCastAndCrew(path, plist));

        const vltest::ProcessResult result = vltest::runToolBounded({QStringLiteral("tags"), path});
        ASSERT_NE(result.exitCode, -1) << "ended by a signal: " << result.err.right(2000).toStdString();
        ASSERT_EQ(result.exitCode, 0) << result.err.right(2000).toStdString();
        const QJsonArray actors = QJsonDocument::fromJson(result.out).object().value(QStringLiteral("actors")).toArray();
        EXPECT_EQ(actors.toVariantList(), QVariantList{QStringLiteral("Jane")}) << result.out.toStdString();
    }
}

// A movie-info list nested 40,000 deep overflowed the stack of the property
// list reader, one of a few hundred bytes whose arrays each hold the next
// one twice expanded to gigabytes, one referring a million times to one
// text (or 340,000 times to one person) was built, and written back, a
// copy for every reference, and one declaring an entity had it expanded
// wherever it was used: the item is left out with a warning, and the movie
// opens, updates (dropping the item, so the file does not grow) and converts.
TEST(UntrustedOpeningTest, MovieInfoNestedPastTheBoundsIsLeftOut)
{
    const struct {
        const char *name;
        QByteArray list;
        const char *problem;
    } cases[] = {
        {"binary, 40,000 levels", vltest::nestedBinaryPropertyList("cast", 40000, 1), "it is nested deeper than"},
        {"binary, arrays holding the next one twice, 30 levels", vltest::nestedBinaryPropertyList("cast", 30, 2),
         "it holds more than"},
        {"XML, 40,000 levels", vltest::nestedXMLPropertyList("cast", 40000), "it is nested deeper than"},
        {"binary, a 1 KB text referred to a million times", vltest::sharedBinaryPropertyList("cast", 1000000, 1024, false),
         "its texts and data expand to more than"},
        {"binary, a 1 KB person referred to 340,000 times", vltest::sharedBinaryPropertyList("cast", 340000, 1024, true),
         "its texts and data expand to more than"},
        {"XML in UTF-16, an entity used 150,000 times",
         vltest::encodedXMLDocument(vltest::entityXMLPropertyList(150000), QStringConverter::Utf16LE, true),
         "it declares entities"},
        {"XML in UTF-8, an entity used 150,000 times", vltest::entityXMLPropertyList(150000), "it declares entities"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vltest::TempDir dir;
        const QString path = dir.path(QStringLiteral("movie.mp4"));
        ASSERT_TRUE(makeMovieWithCastAndCrew(path, c.list));
        const qint64 before = QFile(path).size();

        const QByteArray warning = "W The cast and crew item of " + path.toUtf8() + " is left out: ";
        const QList<QStringList> runs{
            {QStringLiteral("tags"), path},
            {QStringLiteral("convert"), QStringLiteral("--preset"), QStringLiteral("VLPresetPassthrough"), path,
             dir.path(QStringLiteral("out.m4v"))},
            {QStringLiteral("update"), QStringLiteral("--preset"), QStringLiteral("VLPresetUpdate"), path},
            {QStringLiteral("tags"), path},
        };
        for (qsizetype run = 0; run < runs.size(); ++run) {
            SCOPED_TRACE(runs[run].first().toStdString());
            const vltest::ProcessResult result = vltest::runToolBounded(runs[run], 1ll << 30, 20);
            ASSERT_NE(result.exitCode, -1) << "ended by a signal: " << result.err.right(2000).toStdString();
            ASSERT_EQ(result.exitCode, 0) << result.err.right(2000).toStdString();
            // The update leaves the item out of the file too.
            EXPECT_EQ(result.err.contains(warning + c.problem), run < 3) << result.err.right(2000).toStdString();
            if (runs[run].first() == QLatin1String("tags")) {
                EXPECT_TRUE(QJsonDocument::fromJson(result.out).object().value(QStringLiteral("actors")).isNull());
            }
            if (runs[run].first() == QLatin1String("update")) {
                EXPECT_LE(QFile(path).size(), before);
            }
        }
    }
}

// FFmpeg sizes its sample index by a fragment's sample count before reading
// a sample: our own structure check runs first, and FFmpeg reads the file up
// to its first damaged fragment only.
TEST(UntrustedOpeningTest, DamagedFragmentIsCheckedBeforeFFmpegProbesTheFile)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("fragments.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc=size=64x48:rate=10:duration=2"), QStringLiteral("-c:v"),
                                QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                QStringLiteral("-g"), QStringLiteral("5"), QStringLiteral("-movflags"),
                                QStringLiteral("frag_keyframe+empty_moov"), path}));
    QByteArray bytes = readOpeningFixture(path);
    // The second fragment's track run claims 2^26 samples in a box of four.
    const qsizetype firstMoof = bytes.indexOf("moof") - 4;
    const qsizetype secondMoof = bytes.indexOf("moof", firstMoof + 8) - 4;
    const qsizetype run = bytes.indexOf("trun", secondMoof) - 4;
    ASSERT_GT(firstMoof, 0);
    ASSERT_GT(run, secondMoof);
    putOpeningBigEndian32(bytes, run + 12, 0x04000000);
    ASSERT_TRUE(writeOpeningFixture(path, bytes));
    ASSERT_EQ(bytes.size(), QFile(path).size());

    vltest::LogCapture log;
    const std::shared_ptr<VLMovie> movie = VLMovie::initWithURL(QUrl::fromLocalFile(path), nullptr);
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->readableLength(), secondMoof);
    EXPECT_FALSE(movie->isUpdateable());
    EXPECT_TRUE(log.contains(QStringLiteral("it is read without its damaged fragments"), VLLogFlagWarning));

    const vltest::ProcessResult tags = vltest::runToolBounded({QStringLiteral("tags"), path});
    EXPECT_EQ(tags.exitCode, 0) << tags.err.right(2000).toStdString();
    EXPECT_EQ(vltest::runTool({QStringLiteral("mp4"), QStringLiteral("damaged"), path}).out.trimmed(), "true");
}

// FFmpeg reads a file as MP4 whatever box comes first, so the structure
// check runs on what FFmpeg's probe takes for MP4. A small fragmented file
// whose only fragment claims 2^26 samples, or 2,000 runs of 30,000 samples
// each, holds nothing FFmpeg may read: it is refused as damaged, by name,
// with bounded memory and time.
TEST(UntrustedOpeningTest, HostileFragmentsAreRefusedWhateverBoxComesFirst)
{
    QByteArray manyRuns;
    for (int i = 0; i < 2000; ++i)
        manyRuns += vltest::mp4Box("trun", QByteArray::fromHex("00000000") + QByteArray::fromHex("00007530"));
    manyRuns = vltest::mp4Box("moof", vltest::mp4Box("mfhd", QByteArray::fromHex("0000000000000001"))
                                          + vltest::mp4Box("traf", vltest::mp4Box("tfhd", QByteArray::fromHex("0000000000000001"))
                                                                       + manyRuns));
    const struct {
        const char *name;
        QByteArray firstBox;
        QByteArray fragment;
    } cases[] = {
        {"user data first", vltest::mp4Box("udta", {}), {}},
        {"junk first", vltest::mp4Box("junk", QByteArray(16, '\0')), {}},
        {"2,000 runs of 30,000 samples", vltest::mp4Box("udta", {}), manyRuns},
    };
    vltest::TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path(QStringLiteral("hostile.mp4"));
        ASSERT_TRUE(vltest::makeHostileFragmentedMovie(path, c.firstBox, c.fragment));
        ASSERT_LT(QFile(path).size(), 40 << 10);

        VLError error;
        EXPECT_FALSE(VLMovie::initWithURL(QUrl::fromLocalFile(path), &error));
        EXPECT_EQ(error.code(), VLMediaErrorCorruptedFile);
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("damaged"))) << error.localizedDescription().toStdString();
        EXPECT_TRUE(error.localizedDescription().contains(path)) << error.localizedDescription().toStdString();

        const vltest::ProcessResult tags = vltest::runToolBounded({QStringLiteral("tags"), path}, 512ll << 20, 20);
        EXPECT_GT(tags.exitCode, 0) << tags.err.right(2000).toStdString();
        EXPECT_TRUE(tags.err.contains("damaged") && tags.err.contains(path.toUtf8())) << tags.err.right(2000).toStdString();
    }
}

// FFmpeg's index takes the samples of every edit anew, and starts each at
// the key frame before it: a 70 KB file whose edit list takes its 40,000
// samples 2,500 times, or one sample late in a group of 40,000 as often,
// held gigabytes, also when that list came second in its track (after a
// plain one, in the same edts or another) or the samples were counted in a
// compact table. What the edit lists make counts against the media data like
// the sample tables; an ordinary cut (an edit starting inside a group) opens.
TEST(UntrustedOpeningTest, EditListsTakingTheSamplesOverAndOverAreRefused)
{
    vltest::TempDir dir;
    const struct {
        const char *name;
        QByteArray file;
    } hostile[] = {
        {"every sample 2,500 times", editedMovie(40000, 2500, {40000, 0, 0x10000}, false)},
        {"the last sample of one group 2,500 times", editedMovie(40000, 2500, {1, 39999, 0x10000}, true)},
        {"a second list in the edts", editedMovie(40000, 2500, {40000, 0, 0x10000}, false, EditedForm::SecondList)},
        {"a list in a second edts", editedMovie(40000, 2500, {1, 39999, 0x10000}, true, EditedForm::SecondEditBox)},
        {"sizes in a compact table", editedMovie(40000, 2500, {40000, 0, 0x10000}, false, EditedForm::CompactSizes)},
    };
    for (const auto &c : hostile) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path(QStringLiteral("edits.mp4"));
        ASSERT_TRUE(writeOpeningFixture(path, c.file));
        ASSERT_LT(c.file.size(), 110 << 10);
        VLError error;
        EXPECT_FALSE(VLMovie::initWithURL(QUrl::fromLocalFile(path), &error));
        EXPECT_EQ(error.code(), VLMediaErrorCorruptedFile);
        const vltest::ProcessResult tags = vltest::runToolBounded({QStringLiteral("tags"), path}, 1ll << 30, 20);
        EXPECT_GT(tags.exitCode, 0) << tags.err.right(2000).toStdString();
        EXPECT_TRUE(tags.err.contains("for moov.trak.edts.elst")) << tags.err.right(2000).toStdString();
        EXPECT_TRUE(tags.err.contains("damaged") && tags.err.contains(path.toUtf8())) << tags.err.right(2000).toStdString();
    }

    // One edit over all the samples, and a cut inside a group of pictures.
    for (const EditedForm form : {EditedForm::OneList, EditedForm::SecondList, EditedForm::SecondEditBox, EditedForm::CompactSizes}) {
        ASSERT_TRUE(writeOpeningFixture(dir.path(QStringLiteral("one-edit.mp4")), editedMovie(40000, 1, {40000, 0, 0x10000}, true, form)));
        EXPECT_EQ(vltest::runTool({QStringLiteral("mp4"), QStringLiteral("damaged"), dir.path(QStringLiteral("one-edit.mp4"))}).out.trimmed(),
                  "false")
            << int(form);
    }
    const QString whole = dir.path(QStringLiteral("whole.mp4"));
    const QString cut = dir.path(QStringLiteral("cut.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc=size=64x48:rate=25:duration=4"), QStringLiteral("-f"),
                                QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=4"),
                                QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                                QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("100"),
                                QStringLiteral("-c:a"), QStringLiteral("aac"), whole}));
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-ss"), QStringLiteral("2.5"), QStringLiteral("-i"), whole,
                                QStringLiteral("-c"), QStringLiteral("copy"), cut}));
    VLError error;
    const std::shared_ptr<VLMovie> movie = VLMovie::initWithURL(QUrl::fromLocalFile(cut), &error);
    ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
    EXPECT_EQ(movie->readableLength(), -1);
    EXPECT_TRUE(movie->isUpdateable());
}

// Older QuickTime tools count compressed sound in decoded frames: a mono IMA
// 4:1 packet of 34 bytes holds 64 of them, more "samples" than the file has
// bytes. FFmpeg reads such a table by its chunks, like the packet-counted
// form; it is bounded by the bytes its packets take. A table claiming four
// billion frames is still refused.
TEST(UntrustedOpeningTest, QuickTimeSoundCountedInFramesOpens)
{
    vltest::TempDir dir;
    const QString packets = dir.path(QStringLiteral("packets.mov"));
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc=size=64x48:rate=10:duration=2"), QStringLiteral("-f"),
                                QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=2:sample_rate=22050"),
                                QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                                QStringLiteral("ultrafast"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-c:a"),
                                QStringLiteral("adpcm_ima_qt"), packets}));
    const QByteArray packetCounted = readOpeningFixture(packets);
    QByteArray absurd = frameCountedSound(packetCounted, false);
    ASSERT_FALSE(absurd.isEmpty());
    const qsizetype sound = absurd.indexOf("ima4");
    putOpeningBigEndian32(absurd, absurd.indexOf("stts", sound) + 12, 0xF0000000);
    putOpeningBigEndian32(absurd, absurd.indexOf("stsz", sound) + 12, 0xF0000000);
    const struct {
        const char *name;
        QByteArray file;
        bool opens;
    } cases[] = {
        {"version 1 description, as FFmpeg writes it", frameCountedSound(packetCounted, false), true},
        {"version 0 description", frameCountedSound(packetCounted, true), true},
        {"four billion frames", absurd, false},
    };
    const QByteArray decoded = vltest::run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                                                    packets, QStringLiteral("-map"), QStringLiteral("0:a"),
                                                                    QStringLiteral("-f"), QStringLiteral("md5"), QStringLiteral("-")})
                                   .out;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path(QStringLiteral("frames.mov"));
        ASSERT_TRUE(writeOpeningFixture(path, c.file));
        VLError error;
        const std::shared_ptr<VLMovie> movie = VLMovie::initWithURL(QUrl::fromLocalFile(path), &error);
        if (!c.opens) {
            EXPECT_FALSE(movie);
            EXPECT_EQ(error.code(), VLMediaErrorCorruptedFile);
            continue;
        }
        // FFmpeg decodes it as the packet-counted form.
        EXPECT_EQ(vltest::run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                                        QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-f"),
                                                        QStringLiteral("md5"), QStringLiteral("-")})
                      .out,
                  decoded);
        ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
        EXPECT_EQ(movie->readableLength(), -1);
        ASSERT_EQ(movie->tracks().size(), 2);
        EXPECT_NEAR(movie->tracks()[1]->duration().seconds(), 2.0, 0.1);
        const QString output = dir.path(QStringLiteral("out.m4v"));
        const vltest::ProcessResult convert = vltest::runToolBounded(
            {QStringLiteral("convert"), QStringLiteral("--preset"), QStringLiteral("VLPresetPassthrough"), path, output}, 1ll << 30, 20);
        ASSERT_EQ(convert.exitCode, 0) << convert.err.right(2000).toStdString();
        EXPECT_TRUE(vltest::run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                                           QStringLiteral("stream=codec_name"), output})
                        .out.contains("codec_name=aac"));
        QFile::remove(output);
    }
}

// What FFmpeg and the project write, and QuickTime files that begin with
// other boxes than ftyp, pass the check whole.
TEST(UntrustedOpeningTest, GoodMP4AndQuickTimeFilesAreNeverRefused)
{
    const QStringList source{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("testsrc=size=64x48:rate=10:duration=2"), QStringLiteral("-f"),
                             QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=2"),
                             QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                             QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("5"), QStringLiteral("-c:a"),
                             QStringLiteral("aac")};
    const struct {
        const char *name;
        QString file;
        QStringList options;
        const char *firstBox; // replaces ftyp, keeping every offset
    } cases[] = {
        {"MP4", QStringLiteral("plain.mp4"), {}, nullptr},
        {"fragmented", QStringLiteral("fragments.mp4"), {QStringLiteral("-movflags"), QStringLiteral("frag_keyframe+empty_moov")}, nullptr},
        {"DASH", QStringLiteral("dash.mp4"), {QStringLiteral("-movflags"), QStringLiteral("dash")}, nullptr},
        {"3GP", QStringLiteral("phone.3gp"), {}, nullptr},
        {"QuickTime", QStringLiteral("movie.mov"), {}, nullptr},
        {"QuickTime with wide first", QStringLiteral("wide.mov"), {}, "wide"},
        {"QuickTime with free first", QStringLiteral("free.mov"), {}, "free"},
        {"QuickTime with skip first", QStringLiteral("skip.mov"), {}, "skip"},
    };
    vltest::TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path(c.file);
        ASSERT_TRUE(vltest::ffmpeg(source + c.options + QStringList{path}));
        if (c.firstBox) {
            QByteArray bytes = readOpeningFixture(path);
            ASSERT_EQ(bytes.mid(4, 4), "ftyp");
            bytes.replace(4, 4, c.firstBox);
            ASSERT_TRUE(writeOpeningFixture(path, bytes));
        }
        VLError error;
        const std::shared_ptr<VLMovie> movie = VLMovie::initWithURL(QUrl::fromLocalFile(path), &error);
        ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
        EXPECT_EQ(movie->readableLength(), -1);
        EXPECT_EQ(movie->tracks().size(), 2);
        EXPECT_GT(movie->duration().seconds(), 1.5);
    }
}

// One budget bounds what opening a file costs, whatever it holds: the
// structure check, FFmpeg and the tag reader charge it together, and a file
// that spends it is refused with the reason (the tool runs with 1 GiB of
// address space); a cover too large for it is only not decoded. A box read as
// an edit list only in an edit list's layout.
TEST(UntrustedOpeningTest, OneBudgetBoundsWhatOpeningAFileCosts)
{
    vltest::TempDir dir;
    const QByteArray small = editedMovie(100, 1, {100, 0, 0x10000}, false);

    // The edit-list bomb in a movie box of 600 MiB, sparse: counted all the same.
    const QString sparse = dir.path(QStringLiteral("sparse.mp4"));
    ASSERT_TRUE(writeSparseMovie(sparse, editedMovie(40000, 2500, {40000, 0, 0x10000}, false), 600ll << 20));
    // 1M empty boxes of an unprintable type in the movie box (8 MiB).
    const QString padded = dir.path(QStringLiteral("padded.mp4"));
    ASSERT_TRUE(writeOpeningFixture(padded, movieBoxGrown(small, vltest::mp4Box("\x01\x02\x03\x04", {}).repeated(1 << 20))));
    // 200,000 fragments, each with damage inside (3.2 MB).
    const QByteArray fragment = vltest::mp4Box("moof", openingFullBox("mfhd", 0, openingWords({1}))
                                                           + vltest::mp4Box("\x01\x01\x01\x01", {}));
    const QString fragments = dir.path(QStringLiteral("fragments.mp4"));
    ASSERT_TRUE(writeOpeningFixture(fragments, small + fragment.repeated(200000)));
    // 25 covers of 77 bytes, each declaring 8000 x 10000 pixels.
    QByteArray covers;
    for (int i = 0; i < 25; ++i)
        covers += vltest::mp4Box("data", openingWords({14, 0}) + tinyPNG(8000, 10000));
    const QByteArray hdlr = openingFullBox("hdlr", 0, openingWords({0}) + "mdirappl" + QByteArray(9, '\0'));
    const QString covered = dir.path(QStringLiteral("covers.mp4"));
    ASSERT_TRUE(writeOpeningFixture(
        covered, movieBoxGrown(small, vltest::mp4Box("udta", openingFullBox("meta", 0, hdlr + vltest::mp4Box("ilst", vltest::mp4Box("covr", covers)))))));
    // A cast list whose one name is 40 MB of NUL bytes.
    const QString castList = dir.path(QStringLiteral("cast.mp4"));
    ASSERT_TRUE(makeMovieWithCastAndCrew(castList, QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>cast</key>"
                                                              "<array><dict><key>name</key><string>")
                                                       + QByteArray(40 << 20, '\0') + "</string></dict></array></dict></plist>"));
    // 10,000 tracks.
    QByteArray tracks = editedMovie(1, 1, {1, 0, 0x10000}, false);
    const qsizetype ftypSize = openingBigEndian32(tracks, 0);
    tracks.replace(ftypSize, 9, vltest::mp4Box("mdat", QByteArray(10000, '\0'))); // a byte for every track's sample
    const qsizetype trak = tracks.indexOf("trak") - 4;
    tracks = movieBoxGrown(tracks, tracks.mid(trak, openingBigEndian32(tracks, trak)).repeated(9999));
    const QString manyTracks = dir.path(QStringLiteral("tracks.mp4"));
    ASSERT_TRUE(writeOpeningFixture(manyTracks, tracks));

    // Damage is told as damage; a file refused for what reading it would
    // cost is not known to be damaged, and is told by that reason alone.
    const struct {
        QString path;
        const char *reason;
        bool damaged;
    } hostile[] = {
        {sparse, "its sample counts cannot be read safely", true},
        {padded, "reading its damage would take more than", false},
        {fragments, "reading its boxes would take more than", false},
        {castList, "reading its XML text would take more than", false},
        {manyTracks, "it holds 10000 tracks, more than the 256 a movie may have", false},
    };
    for (const auto &c : hostile) {
        SCOPED_TRACE(c.path.toStdString());
        VLError error;
        EXPECT_FALSE(VLMovie::initWithURL(QUrl::fromLocalFile(c.path), &error));
        const QString told = error.localizedDescription();
        const QString opening = c.damaged ? QStringLiteral("The file \u201c%1\u201d is damaged; it cannot be opened: %2").arg(c.path, c.reason)
                                          : QStringLiteral("The file \u201c%1\u201d is refused: %2").arg(c.path, c.reason);
        EXPECT_TRUE(told.startsWith(opening)) << told.toStdString();
        EXPECT_EQ(told.contains(QStringLiteral("damaged")), c.damaged) << told.toStdString();
        EXPECT_EQ(error.code(), c.damaged ? VLMediaErrorCorruptedFile : VLMediaErrorOpenFileFailed);

        const vltest::ProcessResult tags = vltest::runToolBounded({QStringLiteral("tags"), c.path}, 1ll << 30, 20);
        EXPECT_EQ(tags.exitCode, 1) << tags.err.right(2000).toStdString();
        EXPECT_TRUE(tags.err.contains(opening.toUtf8())) << tags.err.right(2000).toStdString();
        // Damage entries, and the lines they log, come out of the budget.
        const vl::mp4::CostBudget budget(QFileInfo(c.path).size());
        EXPECT_LT(tags.err.count('\n'), budget.limit() / vl::mp4::CostBudget::costOf(vl::mp4::CostBudget::Item::DamageEntry) + 100);
    }

    // Covers whose pixels would take more than the budget are not decoded
    // (FFmpeg's probe would): each is told, and the movie opens with them.
    // A cover earns no allowance: the budget is the file's and its one
    // stream's of 16 x 16 pictures.
    const vltest::ProcessResult coverTags = vltest::runToolBounded({QStringLiteral("tags"), covered}, 1ll << 30, 20);
    EXPECT_EQ(coverTags.exitCode, 0) << coverTags.err.right(2000).toStdString();
    vl::mp4::CostBudget coverBudget(QFileInfo(covered).size());
    coverBudget.allowDeclared(1, 16 * 16);
    EXPECT_EQ(coverTags.err.count(QStringLiteral("is not decoded: its 8000 x 10000 pixels would take more than %1")
                                      .arg(coverBudget.memoryLimitText())
                                      .toUtf8()),
              25)
        << coverTags.err.right(2000).toStdString();

    // A reference list named like an edit list, inside tref: no edit list,
    // the movie opens.
    QByteArray referenced = small;
    const qsizetype edts = referenced.indexOf("edts") - 4;
    const QByteArray reference = vltest::mp4Box("tref", vltest::mp4Box("elst", openingWords({1, 2, 3, 4, 5})));
    const qsizetype grown = reference.size() - qsizetype(openingBigEndian32(referenced, edts));
    referenced.replace(edts, openingBigEndian32(referenced, edts), reference);
    const qsizetype trackAt = referenced.indexOf("trak") - 4;
    putOpeningBigEndian32(referenced, trackAt, uint32_t(openingBigEndian32(referenced, trackAt) + grown));
    const QString tref = dir.path(QStringLiteral("tref.mp4"));
    ASSERT_TRUE(writeOpeningFixture(tref, movieBoxGrown(referenced, {})));
    const vltest::ProcessResult tags = vltest::runToolBounded({QStringLiteral("tags"), tref}, 1ll << 30, 20);
    EXPECT_EQ(tags.exitCode, 0) << tags.err.right(2000).toStdString();
}
