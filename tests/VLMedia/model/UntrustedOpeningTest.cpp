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
        ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("testsrc=size=64x48:rate=10:duration=1"), QStringLiteral("-c:v"),
                                    QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), path}));
        {
            std::unique_ptr<vl::mp4::File> file = vl::mp4::File::modify(path);
            ASSERT_TRUE(file);
            ASSERT_TRUE(file->itmfAddItem(vl::mp4::ItmfItem::freeform(QStringLiteral("com.apple.iTunes"),
                                                                      QStringLiteral("iTunMOVI"), plist)));
            ASSERT_TRUE(file->close());
        }

        const vltest::ProcessResult result = vltest::runToolBounded({QStringLiteral("tags"), path});
        ASSERT_NE(result.exitCode, -1) << "ended by a signal: " << result.err.right(2000).toStdString();
        ASSERT_EQ(result.exitCode, 0) << result.err.right(2000).toStdString();
        const QJsonArray actors = QJsonDocument::fromJson(result.out).object().value(QStringLiteral("actors")).toArray();
        EXPECT_EQ(actors.toVariantList(), QVariantList{QStringLiteral("Jane")}) << result.out.toStdString();
    }
}

// A movie-info list nested 40,000 deep overflowed the stack of the property
// list reader, and one of a few hundred bytes whose arrays each hold the next
// one twice expanded to gigabytes: the item is left out with a warning, and
// the movie opens, updates (dropping the item) and converts.
TEST(UntrustedOpeningTest, MovieInfoNestedPastTheBoundsIsLeftOut)
{
    const struct {
        const char *name;
        QByteArray list;
        const char *problem;
    } cases[] = {
        {"binary, 40,000 levels", vltest::nestedBinaryPropertyList("cast", 40000, 1), "is nested deeper than"},
        {"binary, arrays holding the next one twice, 30 levels", vltest::nestedBinaryPropertyList("cast", 30, 2),
         "holds more than"},
        {"XML, 40,000 levels", vltest::nestedXMLPropertyList("cast", 40000), "is nested deeper than"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vltest::TempDir dir;
        const QString path = dir.path(QStringLiteral("movie.mp4"));
        ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("testsrc=size=64x48:rate=10:duration=1"), QStringLiteral("-c:v"),
                                    QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), path}));
        {
            std::unique_ptr<vl::mp4::File> file = vl::mp4::File::modify(path);
            ASSERT_TRUE(file);
            ASSERT_TRUE(file->itmfAddItem(vl::mp4::ItmfItem::freeform(QStringLiteral("com.apple.iTunes"),
                                                                      QStringLiteral("iTunMOVI"), c.list)));
            ASSERT_TRUE(file->close());
        }

        const QByteArray warning = "W The cast and crew item of " + path.toUtf8() + " is left out: it ";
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
