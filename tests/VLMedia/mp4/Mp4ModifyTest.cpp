/*
 * Edits small movies made by FFmpeg through File and Tags, then checks what reached the disk with
 * independent readers: mutagen, ffprobe, AtomicParsley and exiftool. The tests share no state;
 * each makes its movies in a temporary directory of its own. An edit runs from File::modify
 * through the changes or Tags::store to close, and the saved file is then opened afresh. The media
 * is compared by packet checksums or raw bytes, because a metadata edit must leave it alone. Later
 * tests cover where a grown moov goes, and that a failed or discarded save restores the file
 * exactly.
 */
#include "Mp4TestUtil.h"
#include "TestSupport.h"

#include <VLMedia/mp4/ContainerBox.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/mp4/Tags.h>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace vl::mp4;

namespace {

// mutagen's view of the ilst items: code -> list of values (text, numbers,
// "len:N" for binary values, "fmt:N" for cover formats).
const char *mutagenScript = R"(
import json, sys
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
tags = MP4(sys.argv[1]).tags or {}
out = {}
for key, values in tags.items():
    if not isinstance(values, list):
        values = [values]
    items = []
    for v in values:
        if isinstance(v, MP4Cover):
            items.append('fmt:%d:%d' % (v.imageformat, len(v)))
        elif isinstance(v, MP4FreeForm):
            items.append(bytes(v).decode('utf-8'))
        elif isinstance(v, bytes):
            items.append('len:%d' % len(v))
        elif isinstance(v, tuple):
            items.append(list(v))
        else:
            items.append(v)
    out[key] = items
print(json.dumps(out))
)";

QString systemPython()
{
    // The fixed path comes first, so that a python3 found earlier on PATH, perhaps without
    // mutagen, is not taken instead. haveMutagen and mutagenTags both ask here and so always talk
    // about the same interpreter.
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

QJsonObject mutagenTags(const QString &path)
{
    // With -c the script text is the program, and the path after it arrives as sys.argv[1]. If the
    // script fails it prints no JSON, and the result is an empty object.
    const vltest::ProcessResult result = vltest::run(systemPython(), {QStringLiteral("-c"), QString::fromLatin1(mutagenScript), path});
    return QJsonDocument::fromJson(result.out).object();
}

bool haveMutagen()
{
    // Python exits with a non-zero code when the import fails, so the module's absence only skips
    // the comparisons with it.
    return vltest::run(systemPython(), {QStringLiteral("-c"), QStringLiteral("import mutagen")}).exitCode == 0;
}

// The packet lines of the movie's first video and audio tracks (an added
// chapter track is a stream of its own; the header lines show the edited
// aspect ratio).
QByteArray framemd5(const QString &path)
{
    // Stream copy makes the checksums cover the stored packets rather than decoded frames, so a
    // shifted sample offset or a changed timestamp shows up as a different line.
    const QByteArray out = vltest::run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:v:0", "-map", "0:a:0",
                                                                  "-c", "copy", "-f", "framemd5", "-"}).out;
    QByteArray packets;
    // The output ends in a newline, so the split yields one empty last element and the result one
    // extra blank line. It is the same for both sides of a comparison.
    for (const QByteArray &line : out.split('\n')) {
        if (!line.startsWith('#'))
            packets += line + '\n';
    }
    return packets;
}

QJsonObject ffprobe(const QString &path)
{
    const vltest::ProcessResult result = vltest::run(
        QStringLiteral("ffprobe"), {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", "-show_chapters", path});
    return QJsonDocument::fromJson(result.out).object();
}

QString makeMovie(const vltest::TempDir &dir, const QString &name, const QStringList &extra = {})
{
    const QString path = dir.path(name);
    QStringList args{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                     "sine=duration=2", "-map", "0", "-map", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                     "-c:a", "aac", "-metadata", "title=Original"};
    // The extra arguments must come before the path, because FFmpeg applies options to the output
    // file that follows them.
    args << extra << path;
    // A failure is recorded but does not stop the caller, which still gets the path.
    EXPECT_TRUE(vltest::ffmpeg(args));
    return path;
}

QByteArray pngBytes()
{
    // A 1x1 PNG.
    return QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
}

Tags fullTags()
{
    Tags tags;
    // The check mark is outside Latin-1, so the name only survives if it is written and read as
    // UTF-8.
    tags.name = QStringLiteral("Name ✓");
    tags.artist = QStringLiteral("Artist");
    tags.albumArtist = QStringLiteral("Album Artist");
    tags.album = QStringLiteral("Album");
    tags.genre = QStringLiteral("Drama");
    tags.comments = QStringLiteral("Comment");
    tags.releaseDate = QStringLiteral("2020-05-01T10:00:00Z");
    // Index and total differ, so swapped fields would show: mutagen must give back [3, 10] here
    // and [1, 2] for the disk.
    tags.track = Tags::IndexTotal{3, 10};
    tags.disk = Tags::IndexTotal{1, 2};
    tags.tvShow = QStringLiteral("Show");
    tags.tvSeason = 2;
    tags.tvEpisode = 7;
    tags.tvEpisodeID = QStringLiteral("S02E07");
    tags.description = QStringLiteral("Short");
    tags.longDescription = QStringLiteral("Long description");
    tags.seasonDescription = QStringLiteral("Season text");
    tags.sortName = QStringLiteral("Sort Name");
    tags.mediaType = 10;
    tags.hdVideo = 1;
    tags.contentRating = 2;
    // Zero is a value that is set, unlike an optional left empty, which makes the store remove the
    // item.
    tags.gapless = 0;
    tags.compilation = 1;
    tags.contentID = 123456;
    // All eight bytes differ, so a wrong width or byte order cannot go unnoticed. exiftool prints
    // them one by one, as 1 2 3 4 5 6 7 8.
    tags.playlistID = 0x0102030405060708ull;
    tags.genreID = 4405;
    tags.iTunesAccount = QString();
    tags.xid = QStringLiteral("vendor:scheme:id");
    tags.artwork.push_back({pngBytes(), Tags::ArtworkType::PNG});
    return tags;
}

TEST(Mp4ModifyTest, FetchesWhatFFmpegWrote)
{
    vltest::TempDir dir;
    const QString path = makeMovie(dir, QStringLiteral("in.m4v"), {"-metadata", "artist=Someone", "-metadata", "album=Best"});
    std::unique_ptr<File> file = File::read(path);
    ASSERT_TRUE(file);
    const Tags tags = Tags::fetch(*file);
    // value_or turns a missing tag into an empty string, which fails the comparison instead of
    // reading an empty optional.
    EXPECT_EQ(tags.name.value_or(QString()), QStringLiteral("Original"));
    EXPECT_EQ(tags.artist.value_or(QString()), QStringLiteral("Someone"));
    EXPECT_EQ(tags.album.value_or(QString()), QStringLiteral("Best"));
    EXPECT_TRUE(tags.encodingTool.has_value());
    if (haveMutagen()) {
        const QJsonObject m = mutagenTags(path);
        // The first byte of the code is 0xA9. mutagen decodes keys as Latin-1, so the key is
        // looked up with the character U+00A9.
        EXPECT_EQ(m.value(QStringLiteral("\u00A9nam")).toArray().first().toString(), *tags.name);
        EXPECT_EQ(m.value(QStringLiteral("\u00A9too")).toArray().first().toString(), *tags.encodingTool);
    }
    // Track ids follow the order of the -map options in makeMovie, counting from 1: the video is 1
    // and the audio 2. No language was given, hence "und".
    EXPECT_EQ(file->trackType(1), "vide");
    EXPECT_EQ(file->trackMediaDataName(1), "avc1");
    EXPECT_EQ(file->trackType(2), "soun");
    EXPECT_EQ(file->trackLanguage(2), QStringLiteral("und"));
}

// The chapters and cover FFmpeg writes (a QuickTime chapter track and a Nero
// list; covr from an attached picture) read as ffprobe and mutagen see them.
TEST(Mp4ModifyTest, FetchesFFmpegChaptersAndCover)
{
    vltest::TempDir dir;
    const QString metadata = dir.path(QStringLiteral("meta.txt"));
    // With a time base of 1/1000 the numbers are milliseconds: Intro runs from 0 to 0.8 s and Main
    // to 2 s. The escaped bytes are a UTF-8 check mark, to test titles beyond ASCII.
    ASSERT_TRUE(mp4test::writeFile(metadata, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=800\ntitle=Intro\n"
                                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=800\nEND=2000\ntitle=Main \xE2\x9C\x93\n"));
    const QString path = dir.path(QStringLiteral("chapters.m4v"));
    // The inputs count from 0, so the metadata text is input 2, which -map_metadata and
    // -map_chapters name. The second video is a PNG marked as attached_pic, which FFmpeg stores as
    // the covr item instead of a track.
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                                "testsrc=size=64x48:duration=1", "-i", metadata, "-map", "0", "-map", "1", "-map_metadata", "2",
                                "-map_chapters", "2", "-c:v:0", "libx264", "-pix_fmt:v:0", "yuv420p", "-c:v:1", "png",
                                "-disposition:v:1", "attached_pic", path}));
    std::unique_ptr<File> file = File::read(path);
    ASSERT_TRUE(file);
    const QJsonArray probed = ffprobe(path).value(QStringLiteral("chapters")).toArray();
    // The file holds both kinds, so each is asked for by name. The returned type must equal the
    // requested one, which shows that the other kind did not answer in its place.
    for (ChapterType type : {ChapterType::QuickTime, ChapterType::Nero}) {
        std::vector<Chapter> chapters;
        EXPECT_EQ(file->chapters(&chapters, type), type);
        // The loop below indexes both lists, so a difference in length has to end the test here.
        ASSERT_EQ(chapters.size(), size_t(probed.size()));
        for (size_t i = 0; i < chapters.size(); ++i) {
            const QJsonObject c = probed[qsizetype(i)].toObject();
            EXPECT_EQ(chapters[i].title, c.value(QStringLiteral("tags")).toObject().value(QStringLiteral("title")).toString());
            // ffprobe gives seconds as text and Chapter::start is in milliseconds. Adding 0.5
            // rounds to the nearest: "0.800000" becomes 800.5 and is cut to 800, while a product
            // just below 800 would otherwise be cut to 799.
            EXPECT_EQ(chapters[i].start, uint64_t(c.value(QStringLiteral("start_time")).toString().toDouble() * 1000 + 0.5));
        }
    }
    const Tags tags = Tags::fetch(*file);
    ASSERT_EQ(tags.artwork.size(), 1u);
    EXPECT_EQ(tags.artwork[0].type, Tags::ArtworkType::PNG);
    EXPECT_TRUE(tags.artwork[0].data.startsWith("\x89PNG"));
    if (haveMutagen()) {
        // 14 is mutagen's format number for PNG, and the size after it shows that both readers
        // found the same number of bytes.
        EXPECT_EQ(mutagenTags(path).value(QStringLiteral("covr")).toArray().first().toString(),
                  QStringLiteral("fmt:14:%1").arg(tags.artwork[0].data.size()));
    }
}

// Tags, track properties, references and chapters written in place read back
// the same in the independent readers, and the media is untouched.
TEST(Mp4ModifyTest, InPlaceEditsReadBackInOtherReaders)
{
    vltest::TempDir dir;
    const QString path = makeMovie(dir, QStringLiteral("edit.m4v"));
    const QByteArray before = framemd5(path);
    // FFmpeg's own output may already draw warnings, so their number is kept as a baseline and
    // only additional ones count against the edit.
    const QByteArray validateBefore = vltest::run(QStringLiteral("exiftool"), {"-validate", "-warning", "-a", path}).out;
    {
        // The block ends the life of the writing File before the other readers open the path.
        std::unique_ptr<File> file = File::modify(path);
        ASSERT_TRUE(file);
        // A freeform item the writer does not know stays.
        ASSERT_TRUE(file->itmfAddItem(ItmfItem::freeform(QStringLiteral("com.apple.iTunes"), QStringLiteral("iTunSMPB"), "keep me")));
        ASSERT_TRUE(fullTags().store(*file));
        ASSERT_TRUE(file->itmfAddItem(ItmfItem::freeform(QStringLiteral("com.apple.iTunes"), QStringLiteral("iTunEXTC"), "mpaa|PG-13|300|")));
        ASSERT_TRUE(file->setTrackIntegerProperty(1, QStringLiteral("tkhd.flags"), 3));
        ASSERT_TRUE(file->setTrackIntegerProperty(1, QStringLiteral("tkhd.Layer"), 0));
        ASSERT_TRUE(file->setTrackIntegerProperty(2, QStringLiteral("tkhd.alternate_group"), 1));
        ASSERT_TRUE(file->setTrackFloatProperty(2, QStringLiteral("tkhd.volume"), 0.5));
        // The display width follows from the pixel aspect ratio set below: 160 coded pixels times
        // 4/3 is 213.3, kept here as 213.
        ASSERT_TRUE(file->setTrackFloatProperty(1, QStringLiteral("tkhd.width"), 213.0));
        ASSERT_TRUE(file->setTrackLanguage(2, QStringLiteral("deu")));
        ASSERT_TRUE(file->setTrackName(2, "Stereo"));
        ASSERT_TRUE(file->addPixelAspectRatio(1, 4, 3));
        ASSERT_TRUE(file->addColr(1, 1, 1, 1, true));
        // Both references are put into track 2 and point at track 1. The folw entry is then
        // redirected to track 2 and fall is removed, so the reread must find exactly {2} under
        // folw and no tref.fall box.
        ASSERT_TRUE(file->addTrackReference(QStringLiteral("tref.folw"), 1, 2));
        ASSERT_TRUE(file->addTrackReference(QStringLiteral("tref.fall"), 1, 2));
        ASSERT_TRUE(file->setTrackIntegerProperty(2, QStringLiteral("tref.folw.entries.trackId"), 2));
        ASSERT_TRUE(file->removeAllTrackReferences(QStringLiteral("tref.fall"), 2));
        // Each entry gives start, duration and title, with times in milliseconds. The two chapters
        // fill the movie's two seconds without a gap.
        ASSERT_TRUE(file->setChapters({{0, 1000, QStringLiteral("One")}, {1000, 1000, QStringLiteral("Two ✓")}}, ChapterType::QuickTime));
        ASSERT_TRUE(file->setChapters({{0, 1000, QStringLiteral("One")}, {1000, 1000, QStringLiteral("Two ✓")}}, ChapterType::Nero));
        ASSERT_TRUE(file->close());
    }
    EXPECT_EQ(framemd5(path), before);

    std::unique_ptr<File> file = File::read(path);
    ASSERT_TRUE(file);
    const Tags tags = Tags::fetch(*file);
    EXPECT_EQ(tags.seasonDescription.value_or(QString()), QStringLiteral("Season text"));
    EXPECT_EQ(tags.playlistID.value_or(0), 0x0102030405060708ull);
    ASSERT_EQ(tags.artwork.size(), 1u);
    EXPECT_EQ(tags.artwork[0].data, pngBytes());
    // Exactly one item means that the store neither dropped the unknown freeform item nor doubled
    // it.
    EXPECT_EQ(file->itmfItemsByMeaning(QStringLiteral("com.apple.iTunes"), QStringLiteral("iTunSMPB")).size(), 1u);
    EXPECT_EQ(file->trackLanguage(2), QStringLiteral("deu"));
    EXPECT_EQ(file->trackName(2), "Stereo");
    EXPECT_EQ(file->trackReferences(2, "folw"), std::vector<TrackId>{2});
    EXPECT_FALSE(file->haveTrackAtom(2, QStringLiteral("tref.fall")));
    int64_t value = 0;
    // The * stands for the sample entry whatever its type, here avc1. The flag comes from the last
    // argument of addColr.
    ASSERT_TRUE(file->getTrackIntegerProperty(1, QStringLiteral("mdia.minf.stbl.stsd.*.colr.full_range_flag"), &value));
    EXPECT_EQ(value, 1);
    std::vector<Chapter> chapters;
    // With both kinds in the file, a call that names no type answers with the QuickTime chapters.
    EXPECT_EQ(file->chapters(&chapters), ChapterType::QuickTime);
    ASSERT_EQ(chapters.size(), 2u);
    EXPECT_EQ(chapters[1].title, QStringLiteral("Two ✓"));
    EXPECT_EQ(chapters[1].start, 1000u);
    // The vector still holds the two chapters of the previous call. A size of 2 afterwards shows
    // that its contents are replaced and not appended to.
    EXPECT_EQ(file->chapters(&chapters, ChapterType::Nero), ChapterType::Nero);
    EXPECT_EQ(chapters.size(), 2u);

    if (haveMutagen()) {
        const QJsonObject m = mutagenTags(path);
        EXPECT_EQ(m.value(QStringLiteral("\u00A9nam")).toArray().first().toString(), QStringLiteral("Name ✓"));
        EXPECT_EQ(m.value(QStringLiteral("trkn")).toArray().first().toArray(), (QJsonArray{3, 10}));
        EXPECT_EQ(m.value(QStringLiteral("disk")).toArray().first().toArray(), (QJsonArray{1, 2}));
        EXPECT_EQ(m.value(QStringLiteral("tvsn")).toArray().first().toInt(), 2);
        EXPECT_EQ(m.value(QStringLiteral("stik")).toArray().first().toInt(), 10);
        EXPECT_EQ(m.value(QStringLiteral("cpil")).toArray().first().toBool(), true);
        EXPECT_EQ(m.value(QStringLiteral("covr")).toArray().first().toString(), QStringLiteral("fmt:14:%1").arg(pngBytes().size()));
        EXPECT_EQ(m.value(QStringLiteral("----:com.apple.iTunes:iTunEXTC")).toArray().first().toString(), QStringLiteral("mpaa|PG-13|300|"));
        EXPECT_EQ(m.value(QStringLiteral("----:com.apple.iTunes:iTunSMPB")).toArray().first().toString(), QStringLiteral("keep me"));
    }
    const QString atomic = QString::fromUtf8(vltest::run(QStringLiteral("AtomicParsley"), {path, "-t"}).out);
    EXPECT_TRUE(atomic.contains(QStringLiteral("Atom \"sdes\" contains: Season text"))) << atomic.toStdString();
    EXPECT_TRUE(atomic.contains(QStringLiteral("Atom \"tves\" contains: 7")));
    const QString exif = QString::fromUtf8(vltest::run(QStringLiteral("exiftool"), {"-a", "-G1", "-s", path}).out);
    EXPECT_TRUE(exif.contains(QStringLiteral("TVEpisodeID                     : S02E07"))) << exif.toStdString();
    EXPECT_TRUE(exif.contains(QStringLiteral("PlayListID                      : 1 2 3 4 5 6 7 8"))) << exif.toStdString();
    const QJsonObject probe = ffprobe(path);
    const QJsonArray streams = probe.value(QStringLiteral("streams")).toArray();
    EXPECT_EQ(streams[1].toObject().value(QStringLiteral("tags")).toObject().value(QStringLiteral("language")).toString(), QStringLiteral("deu"));
    EXPECT_EQ(streams[0].toObject().value(QStringLiteral("sample_aspect_ratio")).toString(), QStringLiteral("4:3"));
    // Although the chapters are stored in two forms, ffprobe must report two of them and not four.
    EXPECT_EQ(probe.value(QStringLiteral("chapters")).toArray().size(), 2);
    const QByteArray validateAfter = vltest::run(QStringLiteral("exiftool"), {"-validate", "-warning", "-a", path}).out;
    EXPECT_EQ(validateAfter.count("Warning"), validateBefore.count("Warning")) << validateAfter.toStdString();
}

// Stores remove every item of a known code, and empty optionals remove items.
TEST(Mp4ModifyTest, StoreReplacesEveryItemOfACode)
{
    vltest::TempDir dir;
    const QString path = makeMovie(dir, QStringLiteral("dup.m4v"));
    {
        std::unique_ptr<File> file = File::modify(path);
        ASSERT_TRUE(file);
        // makeMovie has already written a title, so this makes two items with the same code.
        ItmfItem duplicate;
        duplicate.code = "\xA9nam";
        duplicate.dataList.push_back({1, 0, "Second"});
        ASSERT_TRUE(file->itmfAddItem(duplicate));
        // Starting from the fetched tags keeps what the file has. Only the name is changed, and
        // the encoding tool that FFmpeg wrote is emptied so that the store removes it.
        Tags tags = Tags::fetch(*file);
        tags.name = QStringLiteral("Only");
        tags.encodingTool.reset();
        ASSERT_TRUE(tags.store(*file));
        ASSERT_TRUE(file->close());
    }
    std::unique_ptr<File> file = File::read(path);
    ASSERT_TRUE(file);
    // One item is left of two, so the store cleared both old names before it wrote the new one.
    EXPECT_EQ(file->itmfItemsByCode("\xA9nam").size(), 1u);
    EXPECT_TRUE(file->itmfItemsByCode("\xA9too").empty());
}

qint64 mediaStart(const QString &path)
{
    // The offset is that of the box header, not of the first media byte. A file that cannot be
    // read gives -1.
    std::unique_ptr<File> file = File::read(path);
    return file ? file->root()->child(fourCC("mdat"))->sourceOffset() : -1;
}

// Stores a long description of length characters in place.
bool storeLongDescription(const QString &path, int length, char fill)
{
    std::unique_ptr<File> file = File::modify(path);
    if (!file)
        return false;
    // Only this field is set, and the store removes items whose optional is empty, so the movie
    // loses its other known tags. What remains is the growth caused by the description.
    Tags tags;
    tags.longDescription = QString(length, QLatin1Char(fill));
    // If the store fails, close is not called and the result is false.
    return tags.store(*file) && file->close().ok();
}

qsizetype longDescriptionLength(const QString &path)
{
    std::unique_ptr<File> file = File::read(path);
    // An unreadable file gives -1 and a readable one without the tag gives 0, so the two cases can
    // be told apart.
    return file ? Tags::fetch(*file).longDescription.value_or(QString()).size() : -1;
}

// A copy of source whose mdat has size 0 (runs to the end of the file).
QString openEndedCopy(const vltest::TempDir &dir, const QString &source)
{
    QByteArray bytes = mp4test::readFile(source);
    // The four size bytes stand before the type, hence the step back. If the type is not found,
    // indexOf gives -1 and the result is -5, which the check below rejects.
    const qsizetype mdat = bytes.indexOf("mdat") - 4;
    const QString path = dir.path(QStringLiteral("open.mp4"));
    if (mdat <= 0)
        return QString();
    // Only the size field changes and the file keeps its length. The mdat must be the last box of
    // the source, or its new extent would swallow the boxes after it, so callers pass movies made
    // with faststart.
    bytes.replace(mdat, 4, QByteArray(4, '\0'));
    return mp4test::writeFile(path, bytes) ? path : QString();
}

TEST(Mp4ModifyTest, MovieAtTheFrontWithoutRoomIsAppended)
{
    vltest::TempDir dir;
    // faststart puts the moov before the media, where 2000 more characters do not fit without
    // moving the mdat.
    const QString path = makeMovie(dir, QStringLiteral("front.mp4"), {"-movflags", "+faststart"});
    const QByteArray original = mp4test::readFile(path);
    const qint64 mdat = mediaStart(path);
    ASSERT_TRUE(storeLongDescription(path, 2000, 'x'));
    const QByteArray edited = mp4test::readFile(path);
    EXPECT_GT(edited.size(), original.size());
    // The media bytes and everything up to the end of the old file but the moov type stay.
    EXPECT_EQ(edited.mid(mdat, original.size() - mdat), original.mid(mdat));
    EXPECT_EQ(longDescriptionLength(path), 2000);
    std::unique_ptr<File> file = File::read(path);
    ASSERT_TRUE(file);
    // The new moov begins exactly where the old file ended, so nothing was overwritten and no gap
    // was left.
    EXPECT_EQ(file->root()->child(fourCC("moov"))->sourceOffset(), original.size());
}

TEST(Mp4ModifyTest, FreeSpaceAfterTheMovieIsReused)
{
    vltest::TempDir dir;
    // The option reserves 60000 bytes for the moov at the front, and what the moov does not need
    // is left as free space. The longer description fits in there, so the file size must not
    // change.
    const QString path = makeMovie(dir, QStringLiteral("padded.mp4"), {"-moov_size", "60000"});
    const qint64 size = QFileInfo(path).size();
    ASSERT_TRUE(storeLongDescription(path, 2000, 'y'));
    EXPECT_EQ(QFileInfo(path).size(), size);
    EXPECT_FALSE(File::checkDamage(path).isDamaged());
    EXPECT_EQ(longDescriptionLength(path), 2000);
    // This decodes the whole movie and throws the result away. At this log level only errors are
    // printed, so empty output means that the sample offsets still lead to valid media.
    EXPECT_TRUE(vltest::run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-f", "null", "-"}).err.isEmpty());
}

// A save that cannot append (the file may not grow: a full disk behaves the
// same) leaves the file exactly as it was.
TEST(Mp4ModifyTest, FailedAppendLeavesTheOldFile)
{
    vltest::TempDir dir;
    const QString path = makeMovie(dir, QStringLiteral("full.mp4"), {"-movflags", "+faststart"});
    const QByteArray original = mp4test::readFile(path);
    std::unique_ptr<File> file = File::modify(path);
    ASSERT_TRUE(file);
    Tags tags;
    // The description alone is far larger than the 100 bytes of growth allowed below, so the save
    // must hit the limit.
    tags.longDescription = QString(4000, QLatin1Char('z'));
    ASSERT_TRUE(tags.store(*file));
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    rlimit limited = old;
    limited.rlim_cur = rlim_t(original.size() + 100);
    // By default SIGXFSZ ends the process. When it is ignored, a write past the limit fails with
    // an error that close can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limited);
    const Result result = file->close();
    // The limit holds for the whole process, so it is lifted before any check that might write
    // output or return early, and the signal handler is put back after it.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(mp4test::readFile(path), original);
}

// An mdat of size 0 (to the end of the file) gets its real size before
// anything is appended after it.
TEST(Mp4ModifyTest, OpenEndedMediaDataIsClosedBeforeAppending)
{
    vltest::TempDir dir;
    const QString source = makeMovie(dir, QStringLiteral("source.mp4"), {"-movflags", "+faststart"});
    const QString path = openEndedCopy(dir, source);
    ASSERT_FALSE(path.isEmpty());
    // The baseline is taken from the open-ended copy itself, which FFmpeg reads up to the end of
    // the file.
    const QByteArray before = framemd5(path);
    ASSERT_TRUE(storeLongDescription(path, 3000, 'o'));
    EXPECT_FALSE(File::checkDamage(path).isDamaged());
    // Had the mdat kept size 0, the appended moov would count as media data and no longer be found
    // as a box of its own.
    EXPECT_EQ(framemd5(path), before);
    EXPECT_EQ(longDescriptionLength(path), 3000);
}

// A modification that is given up puts the file back byte for byte: the
// appended samples are cut off and a closed open-ended box runs to the end
// again.
TEST(Mp4ModifyTest, DiscardedModificationLeavesTheFileAsItWas)
{
    vltest::TempDir dir;
    const QString source = makeMovie(dir, QStringLiteral("source.mp4"), {"-movflags", "+faststart"});
    const QString open = openEndedCopy(dir, source);
    ASSERT_FALSE(open.isEmpty());

    // The closed source and the open-ended copy take different paths back: for the copy the size
    // field of the mdat has to return to 0 as well.
    for (const QString &path : {source, open}) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray original = mp4test::readFile(path);
        std::unique_ptr<File> file = File::modify(path);
        ASSERT_TRUE(file);
        // A track id of 0 means that the track could not be added.
        const TrackId track = file->addAudioTrack(48000, 1024);
        ASSERT_NE(track, 0u);
        const QByteArray sample(700, 'a');
        // Twenty samples of 700 bytes make 14000 bytes of new media, so there is written data to
        // take back and not just pending metadata.
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(file->writeSample(track, reinterpret_cast<const uint8_t *>(sample.constData()), uint32_t(sample.size())));
        Tags tags;
        tags.longDescription = QString(3000, QLatin1Char('d'));
        ASSERT_TRUE(tags.store(*file));
        ASSERT_TRUE(file->discard());
        // After a discard the object no longer accepts changes, even though it still exists.
        EXPECT_FALSE(file->isWritable());
        file.reset(); // the destructor must not save either
        EXPECT_EQ(mp4test::readFile(path), original);
    }
}

} // namespace
