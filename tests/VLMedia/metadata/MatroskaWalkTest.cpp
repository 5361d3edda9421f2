// The Matroska structure walk through vlmedia-tool, its cluster lines
// counted against a scan of the file's top level written here.
#include "TestSupport.h"

#include <VLMedia/VLMetaData.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace {

// EBML variable-length number at `position`; the marker bit is kept in ids
// and dropped from sizes. 0 bytes read on damage.
int readVarint(const QByteArray &bytes, qsizetype position, bool keepMarker, quint64 *value)
{
    if (position >= bytes.size())
        return 0;
    const auto first = uchar(bytes[position]);
    int length = 1;
    while (length <= 8 && !(first & (0x80 >> (length - 1))))
        ++length;
    if (length > 8 || position + length > bytes.size())
        return 0;
    quint64 v = keepMarker ? first : first & (0xFF >> length);
    for (int i = 1; i < length; ++i)
        v = v << 8 | uchar(bytes[position + i]);
    *value = v;
    return length;
}

// The ids of the first segment's children.
QList<quint64> segmentChildren(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QList<quint64> ids;
    qsizetype position = 0;
    bool inSegment = false;
    while (position < bytes.size()) {
        quint64 id = 0, size = 0;
        const int idLength = readVarint(bytes, position, true, &id);
        const int sizeLength = idLength ? readVarint(bytes, position + idLength, false, &size) : 0;
        if (!sizeLength)
            break;
        position += idLength + sizeLength;
        if (id == 0x18538067 && !inSegment) {
            inSegment = true;
            continue;
        }
        if (inSegment)
            ids.append(id);
        position += qsizetype(size);
    }
    return ids;
}

QStringList walkLines(const QString &path)
{
    const vltest::ProcessResult r = vltest::runTool({QStringLiteral("mkv-walk"), path});
    EXPECT_EQ(r.exitCode, 0);
    return QString::fromUtf8(r.err).split(QLatin1Char('\n'));
}

TEST(MatroskaWalk, LogsHeadSegmentElementsClustersAndTags)
{
    vltest::TempDir dir;
    const QString mkv = dir.path(QStringLiteral("t.mkv"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "3", "-c:v", "mpeg4", "-g",
                                "10", "-metadata", "title=Hello", "-cluster_time_limit", "500", mkv}));
    const QStringList lines = walkLines(mkv);
    const QList<quint64> children = segmentChildren(mkv);
    const qsizetype clusters = children.count(0x1F43B675);
    ASSERT_GE(clusters, 2);

    EXPECT_TRUE(lines.contains(QStringLiteral("I EBML Version: 1")));
    EXPECT_TRUE(lines.contains(QStringLiteral("I Document Type: matroska")));
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^I Cluster: \\d+$"))).size(), clusters);
    EXPECT_EQ(lines.filter(QStringLiteral("I l1Object: ")).size(),
              children.count(0x1549A966) + children.count(0x1654AE6B) + children.count(0x1254C367) +
                  children.count(0x114D9B74) + children.count(0x1C53BB6B));
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^I l1Object: .*Title = \"Hello\""))).size(), 1);
    EXPECT_FALSE(lines.filter(QStringLiteral("I ########### Tag")).isEmpty());
    EXPECT_TRUE(lines.contains(QStringLiteral("I Name: TagSimple")));
    EXPECT_TRUE(lines.filter(QStringLiteral("E ")).isEmpty());
}

// Attachments are logged whole, in hex, however much of the file they are:
// a file of 6 MB holding a cover of 5 MB, as mkvmerge and FFmpeg write it,
// is walked to its end within its budget.
TEST(MatroskaWalk, AttachmentsAreLoggedWholeWithinTheFileBudget)
{
    vltest::TempDir dir;
    QByteArray cover(5 << 20, Qt::Uninitialized);
    QRandomGenerator(85).fillRange(reinterpret_cast<quint32 *>(cover.data()), cover.size() / 4);
    const QString coverPath = dir.path(QStringLiteral("cover.jpg"));
    QFile coverFile(coverPath);
    ASSERT_TRUE(coverFile.open(QIODevice::WriteOnly));
    coverFile.write(cover);
    coverFile.close();
    const QString wav = dir.path(QStringLiteral("sound.wav"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-ac", "2", "-c:a", "pcm_s16le", wav}));

    struct Muxer {
        QString program;
        QString output;
        QStringList arguments;
    };
    const QString mka = dir.path(QStringLiteral("mkvmerge.mka"));
    const QString mkv = dir.path(QStringLiteral("ffmpeg.mkv"));
    const QList<Muxer> muxers = {
        {QStringLiteral("mkvmerge"), mka,
         {QStringLiteral("-o"), mka, QStringLiteral("--attachment-mime-type"), QStringLiteral("image/jpeg"),
          QStringLiteral("--attach-file"), coverPath, wav}},
        {QStringLiteral("ffmpeg"), mkv,
         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), wav, QStringLiteral("-c"), QStringLiteral("copy"),
          QStringLiteral("-attach"), coverPath, QStringLiteral("-metadata:s:t"), QStringLiteral("mimetype=image/jpeg"), mkv}},
    };
    const QByteArray hex = '<' + cover.toHex() + '>';
    for (const Muxer &muxer : muxers) {
        SCOPED_TRACE(muxer.program.toStdString());
        if (!vltest::haveProgram(muxer.program)) {
            ADD_FAILURE() << muxer.program.toStdString() << " is not installed";
            continue;
        }
        vltest::run(muxer.program, muxer.arguments);
        const qint64 size = QFileInfo(muxer.output).size();
        ASSERT_GT(size, 6000000);
        ASSERT_LT(size, 7000000);

        const vltest::ProcessResult r = vltest::runToolBounded({QStringLiteral("mkv-walk"), muxer.output}, 1ll << 30, 60);
        ASSERT_EQ(r.exitCode, 0) << r.err.right(2000).toStdString();
        const QList<QByteArray> lines = r.err.split('\n');
        QByteArrayList errors;
        for (const QByteArray &line : lines) {
            if (line.startsWith("E ") || line.contains("left out"))
                errors.append(line.left(300));
        }
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        const auto attachmentLine = std::find_if(lines.begin(), lines.end(), [](const QByteArray &line) {
            return line.startsWith("I l1Object: [{AttachedFile = ");
        });
        ASSERT_NE(attachmentLine, lines.end());
        EXPECT_TRUE(attachmentLine->contains("{FileMimeType = \"image/jpeg\"}"));
        EXPECT_TRUE(attachmentLine->contains(hex)) << "the cover's hex is cut or missing";
        // Every element of the segment after the attachments is walked too.
        const QList<quint64> children = segmentChildren(muxer.output);
        QStringList text;
        for (const QByteArray &line : lines)
            text.append(QString::fromUtf8(line.left(200)));
        EXPECT_EQ(text.filter(QRegularExpression(QStringLiteral("^I Cluster: \\d+$"))).size(), children.count(0x1F43B675));
        EXPECT_EQ(text.filter(QStringLiteral("I l1Object: ")).size(),
                  children.count(0x1549A966) + children.count(0x1654AE6B) + children.count(0x1254C367) +
                      children.count(0x114D9B74) + children.count(0x1C53BB6B) + children.count(0x1941A469) +
                      children.count(0x1043A770));
    }
}

TEST(MatroskaWalk, OtherFilesEndTheWalk)
{
    vltest::TempDir dir;
    const QString mp4 = dir.path(QStringLiteral("base.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "0.5", "-c:v", "mpeg4", mp4}));
    EXPECT_TRUE(walkLines(mp4).contains(QStringLiteral("E No EBML head found. This file is probably not a Matroska file.")));
    EXPECT_TRUE(walkLines(dir.path(QStringLiteral("missing.mkv"))).contains(QStringLiteral("I Fail!")));
    // A FIFO at the name is not waited on.
    const QString fifo = dir.path(QStringLiteral("fifo.mkv"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_TRUE(walkLines(fifo).contains(QStringLiteral("I Fail!")));
    EXPECT_EQ(VLMetaData::initWithMKVURL(QUrl::fromLocalFile(mp4)), nullptr);
}

// Cut-off and scribbled files end the walk without a crash.
TEST(MatroskaWalk, DamagedFilesAreWalkedSafely)
{
    vltest::TempDir dir;
    const QString mkv = dir.path(QStringLiteral("t.mkv"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1", "-c:v", "mpeg4",
                                "-metadata", "title=Hello", mkv}));
    QFile file(mkv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();
    const QString damaged = dir.path(QStringLiteral("damaged.mkv"));
    for (int round = 0; round < 12; ++round) {
        QByteArray bytes = whole.left(whole.size() * (round + 1) / 13);
        for (qsizetype i = 40 + round; i < bytes.size(); i += 97)
            bytes[i] = char(bytes[i] ^ (round * 37 + 1));
        QFile out(damaged);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        out.close();
        EXPECT_EQ(vltest::runTool({QStringLiteral("mkv-walk"), damaged}).exitCode, 0) << "round " << round;
    }
}

// An element with an eight-byte size, so that its header does not depend on
// the size of what it holds.
QByteArray ebmlElement(const QByteArray &id, const QByteArray &payload)
{
    QByteArray size(1, char(0x01));
    for (int shift = 48; shift >= 0; shift -= 8)
        size.append(char(quint64(payload.size()) >> shift));
    return id + size + payload;
}

// Chapters nested 60,000 deep (a chapter atom in each) overflowed the stack
// of the reader of the walk: the element is passed over with a warning and
// the walk goes on; chapters nested as deep as real files nest are read.
TEST(MatroskaWalk, ElementsNestedPastTheBoundArePassedOver)
{
    const QByteArray head = ebmlElement("\x1a\x45\xdf\xa3", ebmlElement("\x42\x82", "matroska"));
    const QByteArray info = ebmlElement("\x15\x49\xa9\x66", ebmlElement("\x2a\xd7\xb1", QByteArray::fromHex("0f4240")));
    // Headers only, outermost first: each atom holds the next one whole, so
    // its size is that of the headers below it (built in one pass, not by
    // wrapping the atoms over and over).
    const auto nestedChapters = [](int levels) {
        const qsizetype header = ebmlElement("\xb6", QByteArray()).size();
        QByteArray atoms;
        atoms.reserve(levels * header);
        for (int level = levels - 1; level >= 0; --level) {
            const quint64 size = quint64(level) * quint64(header);
            atoms.append(char(0xb6)).append(char(0x01));
            for (int shift = 48; shift >= 0; shift -= 8)
                atoms.append(char(size >> shift));
        }
        return ebmlElement("\x10\x43\xa7\x70", ebmlElement("\x45\xb9", atoms));
    };
    vltest::TempDir dir;
    for (const int levels : {60000, 8}) {
        SCOPED_TRACE(levels);
        const QString path = dir.path(QStringLiteral("nested.mkv"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray chapters = nestedChapters(levels);
        file.write(head + ebmlElement("\x18\x53\x80\x67", chapters + info));
        file.close();

        const vltest::ProcessResult r = vltest::runToolBounded({QStringLiteral("mkv-walk"), path}, 1ll << 30, 20);
        ASSERT_NE(r.exitCode, -1) << "ended by a signal: " << r.err.right(2000).toStdString();
        EXPECT_EQ(r.exitCode, 0);
        const QString skipped = QStringLiteral("W The element Chapters at byte %1 is left out: its elements nest deeper than 64 levels")
                                    .arg(head.size() + 12);
        const QStringList lines = QString::fromUtf8(r.err).split(QLatin1Char('\n'));
        EXPECT_EQ(lines.contains(skipped), levels > 64) << r.err.right(2000).toStdString();
        EXPECT_EQ(lines.contains(QStringLiteral("I Chapters: %1").arg(chapters.size() - 12)), levels <= 64) << r.err.right(2000).toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("I Segment information: %1").arg(info.size() - 12))) << r.err.right(2000).toStdString();
    }
}

// The same element with no size: it reaches as far as what it holds.
QByteArray unsizedElement(const QByteArray &id, const QByteArray &payload)
{
    return id + QByteArray::fromHex("01ffffffffffffff") + payload;
}

const QByteArray &ebmlHead()
{
    static const QByteArray head = ebmlElement("\x1a\x45\xdf\xa3", ebmlElement("\x42\x82", "matroska"));
    return head;
}

QByteArray segmentInfo()
{
    return ebmlElement("\x15\x49\xa9\x66", ebmlElement("\x2a\xd7\xb1", QByteArray::fromHex("0f4240")));
}

QByteArray nestedAtoms(int levels, bool sized)
{
    QByteArray atoms;
    for (int level = 0; level < levels; ++level)
        atoms = sized ? ebmlElement("\xb6", atoms) : unsizedElement("\xb6", atoms);
    return atoms;
}

// Simple blocks of track 1 at time 0, each a fixed-size lace of `frames`
// empty frames.
QByteArray lacedBlocks(int blocks, int frames)
{
    const QByteArray block = QByteArray::fromHex("a385810000") + char(0x04) + char(frames - 1);
    return block.repeated(blocks);
}

// The file of 1,368 bytes that took the walk minutes and gigabytes: its
// segment and tags have no size, and the tags hold, beside a tag, an element
// declaring 2^31 - 256 bytes (as far as libebml searches a master of unknown
// size), 64 of them there; before them information, chapters nested 100
// deep and a void element. The same file as make-hostile-files.py
// declared-mkv.
QByteArray declaredFile()
{
    const QByteArray chapters = ebmlElement("\x10\x43\xa7\x70", ebmlElement("\x45\xb9", nestedAtoms(100, true)));
    const QByteArray tag = ebmlElement(
        "\x73\x73", ebmlElement("\x67\xc8", ebmlElement("\x45\xa3", "COVER") + ebmlElement("\x44\x87", "x")));
    const QByteArray declared = QByteArray::fromHex("4485010000007fffff00") + QByteArray(64, char(0xa5));
    const QByteArray tags = unsizedElement("\x12\x54\xc3\x67", tag + declared);
    const qsizetype before = ebmlHead().size() + 12 + segmentInfo().size() + chapters.size() + tags.size();
    const QByteArray voidElement = ebmlElement("\xec", QByteArray(1368 - before - 9, '\0'));
    return ebmlHead() + unsizedElement("\x18\x53\x80\x67", segmentInfo() + chapters + voidElement + tags);
}

// Files whose declared sizes, nesting, lacing or cost libebml and
// libmatroska would follow into gigabytes, minutes or a loop that never
// ends (each was one of these before the walk checked them): each is walked
// in seconds within a bound of memory, what cannot be read is left out with
// the reason, and the walk goes on where the file says it can.
TEST(MatroskaWalk, HostileFilesAreWalkedWithinTheFileBudget)
{
    const QByteArray info = segmentInfo();
    const QByteArray cluster = "\x1f\x43\xb6\x75";
    struct Case {
        const char *name;
        QByteArray file;
        QStringList expected;
        // Address space: the tool's libraries take about 250 MiB of it.
        qint64 memoryBytes = 1ll << 30;
    };
    // A tag string of 30 MiB, which libebml widens into 16 bytes a byte at
    // its peak: more than the file's budget of 184 MiB.
    const QByteArray text(30 << 20, 'x');
    // A tag language (a string) of 20 MiB: the logged value's text, line
    // and copies are charged before they are made, within 144 MiB.
    const QByteArray longLanguage = ebmlElement(
        "\x12\x54\xc3\x67", ebmlElement("\x73\x73", ebmlElement("\x67\xc8", ebmlElement("\x45\xa3", "A") + ebmlElement("\x44\x7a", QByteArray(20 << 20, 'x')))));
    const QByteArray longTag = ebmlElement(
        "\x12\x54\xc3\x67", ebmlElement("\x73\x73", ebmlElement("\x67\xc8", ebmlElement("\x45\xa3", "A") + ebmlElement("\x44\x87", text))));
    const QList<Case> cases = {
        {"1,368 bytes declaring 2 GB",
         declaredFile(),
         {QStringLiteral("W The element Chapters at byte 68 is left out: its elements nest deeper than 64 levels"),
          QStringLiteral("I EBML void: 237"),
          QStringLiteral("W The element Tags at byte 1236 is left out: it or an element in it reaches past its parent or the end of the file")}},
        {"chapters nested without sizes",
         ebmlHead() + ebmlElement("\x18\x53\x80\x67", ebmlElement("\x10\x43\xa7\x70", unsizedElement("\x45\xb9", nestedAtoms(40, false))) + info),
         {QStringLiteral("W The element Chapters at byte 42 is left out: an element in it has no size"),
          QStringLiteral("I Segment information: 14")}},
        {"a cluster inside a block group",
         ebmlHead() + ebmlElement("\x18\x53\x80\x67",
                                  ebmlElement(cluster, ebmlElement("\xa0", ebmlElement(cluster, QByteArray::fromHex("e78100")))) + info),
         {QStringLiteral("W The element Cluster at byte 42 is left out: an element of an outer level lies inside it"),
          QStringLiteral("I Segment information: 14")}},
        {"a lace of 256 frames",
         ebmlHead() + ebmlElement("\x18\x53\x80\x67", ebmlElement(cluster, QByteArray::fromHex("e78100") + lacedBlocks(1, 256)) + info),
         {QStringLiteral("W The element Cluster at byte 42 is left out: a block in it laces 256 frames, which libmatroska cannot read"),
          QStringLiteral("I Segment information: 14")}},
        {"20,000 laces of 255 frames",
         ebmlHead() + ebmlElement("\x18\x53\x80\x67", ebmlElement(cluster, QByteArray::fromHex("e78100") + lacedBlocks(20000, 255))),
         {QStringLiteral("reading its boxes would take more than the 64 MiB a file of 140057 bytes may cost")}},
        {"a tag string of 30 MiB",
         ebmlHead() + ebmlElement("\x18\x53\x80\x67", info + longTag),
         {QStringLiteral("reading its tables and payloads would take more than the 184 MiB")},
         512ll << 20},
        {"a tag language of 20 MiB",
         ebmlHead() + ebmlElement("\x18\x53\x80\x67", info + longLanguage),
         {QStringLiteral("reading its tables and payloads would take more than the 144 MiB")},
         512ll << 20},
    };
    vltest::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path(QStringLiteral("hostile.mkv"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.file);
        file.close();
        if (c.file == declaredFile()) {
            EXPECT_EQ(c.file.size(), 1368);
        }

        const vltest::ProcessResult r = vltest::runToolBounded({QStringLiteral("mkv-walk"), path}, c.memoryBytes, 20);
        ASSERT_EQ(r.exitCode, 0) << r.err.right(2000).toStdString();
        const QString log = QString::fromUtf8(r.err);
        for (const QString &line : c.expected)
            EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << r.err.right(2000).toStdString();
    }
}

// Another program changes the file while it is walked: reads of it fail
// from then on, and the walk ends with the reason instead of as if the file
// ended there.
TEST(MatroskaWalk, AFileChangedWhileWalkedEndsWithTheReason)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("changing.mkv"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Elements the walk does not know, one every 3 bytes: seconds of walking.
    file.write(ebmlHead() + unsizedElement("\x18\x53\x80\x67", QByteArray(20 << 20, char(0x81))));
    file.close();

    QProcess walk;
    walk.start(QStringLiteral(VLMEDIA_TOOL_PATH), {QStringLiteral("mkv-walk"), path});
    QByteArray log;
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the walk to begin the segment"), [&] {
        walk.waitForReadyRead(50);
        log += walk.readAllStandardError();
        return log.contains("Unknown Segment part") || walk.state() == QProcess::NotRunning;
    }));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("more");
    file.close();
    ASSERT_TRUE(walk.waitForFinished(vltest::remainingMs()));
    log += walk.readAllStandardError();
    EXPECT_EQ(walk.exitCode(), 0);
    static const QRegularExpression stop(QStringLiteral("E The walk of .* stops at byte [0-9]+: the file was modified after it was opened"));
    EXPECT_TRUE(QString::fromUtf8(log).contains(stop)) << log.right(500).toStdString();
    EXPECT_FALSE(log.contains("reading its boxes would take more"));
}

// A file written live: its segment and its clusters have no size, each
// cluster ending where the next begins. Nothing is left out.
TEST(MatroskaWalk, ClustersWithoutSizesAreWalked)
{
    const QByteArray cluster = unsizedElement("\x1f\x43\xb6\x75", QByteArray::fromHex("e78100") + lacedBlocks(3, 4));
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("live.mkv"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ebmlHead() + unsizedElement("\x18\x53\x80\x67", segmentInfo() + cluster + cluster));
    file.close();

    const QStringList lines = walkLines(path);
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^I Cluster: "))).size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("I Segment information: 14")));
    EXPECT_TRUE(lines.filter(QStringLiteral("left out")).isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
}

} // namespace
