/*
 * Writes small chapter files to a temporary folder, imports them into a VLChapterTrack and
 * compares the resulting list, flattened by summary to "title@seconds" strings.
 * importChaptersFromURL goes by the file extension, so the names in the case tables matter as much
 * as the bytes. The failure tests first fill the track, copy its list and require the same list
 * after the refused import. The last test reads chapters from real containers made with ffmpeg
 * instead.
 */
#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLMedia.h>

#include "TestSupport.h"

#include <QFile>
#include <QStringEncoder>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

QStringList summary(const VLChapterList &chapters)
{
    QStringList list;
    for (const auto &chapter : chapters)
        list << QStringLiteral("%1@%2").arg(chapter->title().isNull() ? QStringLiteral("<none>") : chapter->title())
                    .arg(chapter->timestamp().seconds());
    return list;
}

QString writeFile(const vltest::TempDir &dir, const QString &name, const QByteArray &bytes)
{
    // An existing file of that name is overwritten. The QFile closes when it goes out of scope, so
    // the bytes are flushed before the caller uses the returned path.
    const QString path = dir.path(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

QByteArray utf16le(const QString &text)
{
    // The encoder writes no byte order mark unless asked; with the flag the bytes start with FF
    // FE.
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

// A list the user made, which a failed import must leave alone.
void addUserChapters(VLChapterTrack &track)
{
    track.addChapterWithTimestamp(QStringLiteral("Mine"), VLTime::zero());
    track.addChapterWithTimestamp(QStringLiteral("Also mine"), VLTime::make(42, 1));
}

} // namespace

// In the text cases an empty CHAPTER02NAME gives an empty title, not a null one. A line that
// starts with a time keeps the space before its title, and "00:07:00,500" gives 420, so the
// fraction after a comma is dropped. A line without a time is passed over.
TEST(ChapterImportTest, EachFileFormReadsItsChapters)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QStringList expected;
    };
    // In a.chapters the first timed chapter is at 10.5, so a "Chapter 1" is put at 0; the entry
    // without a time is dropped and the second list follows the first. In a.xml the atom nested at
    // 30 seconds is left out, the first ChapterDisplay wins, and the atom with two start times
    // gives no chapter. The Latin-1 literal is split before "e" because the hex escape would
    // otherwise swallow that letter.
    const Case cases[] = {
        {"a.chapters",
         "<?xml version=\"1.0\"?><chapterInfo><chapters>"
         "<chapter name=\"Opening\" time=\"00:00:10.500\"/>"
         "<chapter time=\"00:01:00\"/>"
         "<chapter name=\"no time\"/>"
         "</chapters><chapters><chapter name=\"Second list\" time=\"00:02:00.000\"/></chapters></chapterInfo>",
         {"Chapter 1@0", "Opening@10.5", "<none>@60", "Second list@120"}},
        {"a.xml",
         "<?xml version=\"1.0\"?><Chapters>"
         "<EditionEntry><ChapterAtom><ChapterTimeStart>00:00:00.000000000</ChapterTimeStart>"
         "<ChapterDisplay><ChapterString>Anfang</ChapterString><ChapterLanguage>ger</ChapterLanguage></ChapterDisplay>"
         "<ChapterDisplay><ChapterString>Start</ChapterString></ChapterDisplay>"
         "<ChapterAtom><ChapterTimeStart>00:00:30.000000000</ChapterTimeStart></ChapterAtom>"
         "</ChapterAtom>"
         "<ChapterAtom><ChapterTimeStart>00:05:00.123456789</ChapterTimeStart></ChapterAtom></EditionEntry>"
         "<EditionEntry><ChapterAtom><ChapterTimeStart>00:10:00.000000000</ChapterTimeStart>"
         "<ChapterDisplay><ChapterString><![CDATA[Zwei & drei]]></ChapterString></ChapterDisplay></ChapterAtom>"
         "<ChapterAtom><ChapterTimeStart>00:11:00</ChapterTimeStart><ChapterTimeStart>00:12:00</ChapterTimeStart>"
         "</ChapterAtom></EditionEntry></Chapters>",
         {"Anfang@0", "<none>@300.123", "Zwei & drei@600"}},
        {"ogm.txt", "CHAPTER01=00:00:00.000\nCHAPTER01NAME=Opening\nCHAPTER02=00:05:00.000\nCHAPTER02NAME=\n",
         {"Opening@0", "@300"}},
        {"crlf.txt", "CHAPTER01=00:00:00.000\r\nCHAPTER01NAME=Opening\r\nCHAPTER02=00:05:00.000\r\nCHAPTER02NAME=Two\r\n",
         {"Opening@0", "Two@300"}},
        {"timed.txt", "00:05:00.000 Scene two\n00:07:00,500 Comma\nnot a chapter\n",
         {"Chapter 1@0", " Scene two@300", " Comma@420"}},
        {"utf16.txt", utf16le(QStringLiteral("CHAPTER01=00:00:00.000\nCHAPTER01NAME=Übersicht\n")), {"Übersicht@0"}},
        {"latin1.txt", "00:00:00.000 Gr\xF6\xDF" "e und \xDC" "bersicht f\xFCr \xC4nderungen, sch\xF6n\n",
         {" Größe und Übersicht für Änderungen, schön@0"}},
        {"utf8bom.txt", "\xEF\xBB\xBF" "CHAPTER01=00:00:00.000\nCHAPTER01NAME=Caf\xC3\xA9\n", {"Café@0"}},
    };
    vltest::TempDir dir;
    for (const Case &c : cases) {
        VLChapterTrack track;
        VLError error;
        EXPECT_TRUE(track.importChaptersFromURL(writeFile(dir, c.name, c.bytes), &error)) << c.name;
        EXPECT_TRUE(error.isNull()) << c.name;
        EXPECT_EQ(summary(track.chapters()), c.expected) << c.name;
        // Imported chapters do not count as originals; the container test below shows that list
        // filled.
        EXPECT_TRUE(track.originalChapters().isEmpty());
    }
}

// Failure comes in two kinds. A file that offers no chapter returns false with a null error; one
// that is missing, or whose XML breaks off, returns false with an error set. Both leave the
// track's list as it was.
TEST(ChapterImportTest, FailedImportKeepsTheUsersChapters)
{
    vltest::TempDir dir;
    struct Case {
        const char *name;
        QByteArray bytes; // empty: no file at all
        bool expectError;
    };
    const Case cases[] = {
        {"other.srt", "1\n00:00:01,000 --> 00:00:02,000\nHi\n", false},
        {"notime.chapters", "<chapterInfo><chapters><chapter name=\"A\"/></chapters></chapterInfo>", false},
        {"wrongroot.xml", "<Other><EditionEntry><ChapterAtom><ChapterTimeStart>00:00:01</ChapterTimeStart>"
                          "</ChapterAtom></EditionEntry></Other>", false},
        {"nothing.txt", "just some text\n", false},
        {"broken.chapters", "<chapterInfo><chapters><chapter time=\"00:00:01\">", true},
        {"missing.txt", {}, true},
    };
    for (const Case &c : cases) {
        VLChapterTrack track;
        addUserChapters(track);
        const VLChapterList before = track.chapters();
        const QString path = c.bytes.isEmpty() ? dir.path(c.name) : writeFile(dir, c.name, c.bytes);
        VLError error;
        EXPECT_FALSE(track.importChaptersFromURL(path, &error)) << c.name;
        EXPECT_EQ(!error.isNull(), c.expectError) << c.name << " " << error.description().toStdString();
        EXPECT_EQ(track.chapters(), before) << c.name;
    }

    VLError error;
    VLChapterTrack track;
    EXPECT_FALSE(track.importChaptersFromURL(dir.path("missing.txt"), &error));
    EXPECT_EQ(error.domain(), QString::fromLatin1(VLCocoaErrorDomain));
    EXPECT_EQ(error.code(), 260);

    // The form goes by the extension in any case.
    VLChapterTrack capitals;
    EXPECT_TRUE(capitals.importChaptersFromURL(
        writeFile(dir, "capitals.TXT", "CHAPTER01=00:00:00.000\nCHAPTER01NAME=Opening\n")));
    EXPECT_EQ(capitals.chapterCount(), 1u);
}

// Elements nested 140,000 deep (a megabyte) took the document reader
// minutes: both XML forms are read as a stream and refused, with the reason,
// past 64 levels, whatever else the file holds.
TEST(ChapterImportTest, DeeplyNestedXMLIsRefusedWithItsReason)
{
    vltest::TempDir dir;
    // One <a></a> pair is 7 bytes, so 140,000 of them make 980,000 bytes.
    const int levels = 140000;
    // deep.chapters has a good chapter ahead of the nesting. It must not reach the track, since a
    // refused file changes nothing.
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"deep.chapters", "<?xml version=\"1.0\"?><chapterInfo><chapters><chapter name=\"One\" time=\"00:00:01\"/></chapters>"
                              + QByteArray("<a>").repeated(levels) + QByteArray("</a>").repeated(levels) + "</chapterInfo>"},
        {"deep.xml", "<?xml version=\"1.0\"?><Chapters><EditionEntry>" + QByteArray("<ChapterAtom>").repeated(levels)
                         + QByteArray("</ChapterAtom>").repeated(levels) + "</EditionEntry></Chapters>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VLChapterTrack track;
        addUserChapters(track);
        const VLChapterList before = track.chapters();
        VLError error;
        EXPECT_FALSE(track.importChaptersFromURL(writeFile(dir, c.name, c.bytes), &error));
        // A false return could come from another parse error too, so the text of the reason is
        // checked.
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("nested deeper than 64 levels")))
            << error.localizedDescription().toStdString();
        EXPECT_EQ(track.chapters(), before);
    }
}

// An unreadable time costs one chapter, not the file: "12:34" lacks a field, so "Bad" is skipped
// and "Good" is kept. When no entry has a readable time, the import counts as failed.
TEST(ChapterImportTest, ChapterWithUnreadableTimeIsSkippedWithAWarning)
{
    vltest::TempDir dir;
    const QString path = writeFile(dir, "bad.chapters",
                                   "<chapterInfo><chapters><chapter name=\"Bad\" time=\"12:34\"/>"
                                   "<chapter name=\"Good\" time=\"00:00:00.000\"/></chapters></chapterInfo>");
    vltest::LogCapture log;
    VLChapterTrack track;
    EXPECT_TRUE(track.importChaptersFromURL(path, nullptr));
    EXPECT_EQ(summary(track.chapters()), QStringList{"Good@0"});
    EXPECT_TRUE(log.contains(QStringLiteral("Bad"), VLLogFlagWarning));

    // Only unreadable times: nothing read, the list stays.
    const QString onlyBad = writeFile(dir, "bad.txt", "CHAPTER01=xx\nCHAPTER01NAME=Bad\n");
    // The track still holds "Good" from the first import, so the snapshot covers imported and user
    // chapters together.
    addUserChapters(track);
    const VLChapterList before = track.chapters();
    EXPECT_FALSE(track.importChaptersFromTXT(onlyBad, nullptr));
    EXPECT_EQ(track.chapters(), before);
}

// A chapter file from the internet may put a chapter before the movie; it is
// left out where it is read, and the warning says where it stands.
TEST(ChapterImportTest, ChapterBeforeTheMovieIsSkippedNamingTheFileAndLine)
{
    const struct {
        const char *name;
        QByteArray bytes;
        const char *warning;
    } cases[] = {
        {"before.chapters",
         "<?xml version=\"1.0\"?>\n<chapterInfo><chapters>\n<chapter name=\"One\" time=\"00:00:00.000\"/>\n"
         "<chapter name=\"Before\" time=\"-01:00:00.000\"/>\n<chapter name=\"Two\" time=\"00:00:02.000\"/>\n"
         "</chapters></chapterInfo>\n",
         "at line 4 of before.chapters"},
        {"before.xml",
         "<?xml version=\"1.0\"?>\n<Chapters><EditionEntry>\n"
         "<ChapterAtom><ChapterTimeStart>00:00:00.000</ChapterTimeStart>"
         "<ChapterDisplay><ChapterString>One</ChapterString></ChapterDisplay></ChapterAtom>\n"
         "<ChapterAtom><ChapterTimeStart>00:00:-05.000</ChapterTimeStart>"
         "<ChapterDisplay><ChapterString>Before</ChapterString></ChapterDisplay></ChapterAtom>\n"
         "<ChapterAtom><ChapterTimeStart>00:00:02.000</ChapterTimeStart>"
         "<ChapterDisplay><ChapterString>Two</ChapterString></ChapterDisplay></ChapterAtom>\n"
         "</EditionEntry></Chapters>\n",
         "at line 4 of before.xml"},
        {"before.txt",
         "CHAPTER01=00:00:00.000\r\nCHAPTER01NAME=One\r\nCHAPTER02=00:00:-05.000\r\nCHAPTER02NAME=Before\r\n"
         "CHAPTER03=00:00:02.000\r\nCHAPTER03NAME=Two\r\n",
         "at line 3 of before.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vltest::TempDir dir;
        const QString path = writeFile(dir, QString::fromLatin1(c.name), c.bytes);
        vltest::LogCapture log;
        VLChapterTrack track;
        EXPECT_TRUE(track.importChaptersFromURL(path, nullptr));
        EXPECT_EQ(summary(track.chapters()), (QStringList{"One@0", "Two@2"}));
        EXPECT_TRUE(log.contains(QStringLiteral("\"Before\" ") + QString::fromLatin1(c.warning), VLLogFlagWarning))
            << log.messages().join(QLatin1Char('\n')).toStdString();
    }
}

TEST(ChapterImportTest, ContainerChaptersKeepUntitledPointsAndTheTextTrackId)
{
    vltest::TempDir dir;
    // Times count in units of 1/1000 second, so START=1000 is one second. The second chapter has
    // no title and must come out as "Chapter 2", numbered by its place.
    const QString meta = writeFile(dir, "meta.ffmeta",
                                   ";FFMETADATA1\n"
                                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Eins\n"
                                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\n"
                                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=3000\ntitle=Drei\n");
    const QString mkv = dir.path("ch.mkv");
    // Input 0 is the generated video and input 1 the metadata file, hence the 1 in -map_metadata
    // and -map_chapters.
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3", "-i", meta,
                                "-map", "0", "-map_metadata", "1", "-map_chapters", "1", "-c:v", "mpeg4", mkv}));

    // Must start null so that avformat_open_input allocates it. avformat_close_input sets it back
    // to null, which lets the MP4 part reuse the variable.
    AVFormatContext *context = nullptr;
    ASSERT_EQ(avformat_open_input(&context, mkv.toUtf8().constData(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
    const auto track = VLChapterTrack::initWithFormatContext(context);
    EXPECT_EQ(summary(track->chapters()), (QStringList{"Eins@0", "Chapter 2@1", "Drei@2"}));
    EXPECT_EQ(summary(track->originalChapters()), summary(track->chapters()));
    // The summaries are equal but the elements are not: the two lists hold separate chapter
    // objects.
    EXPECT_NE(track->originalChapters().first(), track->chapters().first());
    EXPECT_FALSE(track->isModified());
    EXPECT_EQ(track->trackID(), 0);
    avformat_close_input(&context);

    // In MP4 the chapters live in a text track; the list carries its id.
    const QString mp4 = dir.path("ch.mp4");
    ASSERT_TRUE(vltest::ffmpeg({"-i", mkv, "-map", "0", "-map_chapters", "0", "-c", "copy", mp4}));
    ASSERT_EQ(avformat_open_input(&context, mp4.toUtf8().constData(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
    // The MP4 is made from a single video stream, so the stream that is not video is the chapter
    // text track. If there is none, the -1 stops the test at the ASSERT before it is used as an
    // index.
    int textStream = -1;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            textStream = int(i);
    }
    ASSERT_GE(textStream, 0);
    const auto fromStream = VLChapterTrack::initWithFormatContextStreamIndex(context, textStream);
    EXPECT_EQ(fromStream->trackID(), context->streams[textStream]->id);
    EXPECT_GT(fromStream->trackID(), 0);
    EXPECT_EQ(fromStream->chapterCount(), 3u);
    // A stream index out of range still gives a track object, with the id left at 0.
    EXPECT_EQ(VLChapterTrack::initWithFormatContextStreamIndex(context, 99)->trackID(), 0);
    avformat_close_input(&context);
}
