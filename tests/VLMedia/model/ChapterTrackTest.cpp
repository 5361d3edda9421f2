/*
 * Drives a chapter track's list and single chapters through their public calls, and checks order,
 * change signals, comparison, archiving, and the text and JPEG forms of a chapter. Lists are
 * mostly compared as "title@seconds" strings; where object identity matters, the shared pointers
 * are compared instead. A track holds the same chapter objects the test holds, so editing one
 * after setChapters() also changes what the track sees. Tests that need a fixed baseline therefore
 * hand over copy().
 */
#include <VLMedia/VLChapter.h>
#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLMedia.h>

#include <QBuffer>
#include <QImageReader>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Uses a timescale of 1000, so seconds(30) is 30000/1000; negative values work too and serve as a
// bad duration below.
VLTime seconds(int64_t s) { return VLTime::make(s * 1000, 1000); }

// "title@seconds" per chapter, so a failure shows the whole list.
QStringList trackChapterSummary(const VLChapterList &chapters)
{
    QStringList list;
    for (const auto &chapter : chapters)
        list << QStringLiteral("%1@%2").arg(chapter->title()).arg(chapter->timestamp().seconds());
    return list;
}

} // namespace

TEST(ChapterTrackTest, AddingAtALaterTimeStartsWithTheAutomaticFirstChapter)
{
    // One call yields two entries: nothing starts at 0 yet, so a chapter is put there ahead of the
    // one at 30 s.
    VLChapterTrack track;
    const auto intro = track.addChapterWithTimestamp(QStringLiteral("Intro"), seconds(30));
    EXPECT_EQ(trackChapterSummary(track.chapters()), (QStringList{"Chapter 1@0", "Intro@30"}));
    EXPECT_EQ(track.chapters().last(), intro);
    EXPECT_EQ(track.chapterCount(), 2u);

    // Here the first chapter already lies at 0, so nothing is inserted before it.
    VLChapterTrack atZero;
    atZero.addChapterWithTimestamp(QStringLiteral("Start"), VLTime::zero());
    atZero.addChapterWithTimestamp(QStringLiteral("Later"), seconds(5));
    EXPECT_EQ(trackChapterSummary(atZero.chapters()), (QStringList{"Start@0", "Later@5"}));
}

TEST(ChapterTrackTest, EveryChangeReplacesTheObservedList)
{
    VLChapterTrack track;
    int changes = 0;
    QObject::connect(&track, &VLChapterTrack::chaptersChanged, [&] { ++changes; });
    // This copy is taken before the first change and must stay empty afterwards.
    const VLChapterList before = track.chapters();
    const auto chapter = track.addChapterWithTimestamp(QStringLiteral("A"), VLTime::zero());
    EXPECT_TRUE(before.isEmpty()); // a holder of the old list sees no change
    track.removeChapter(chapter);
    // One signal for the add and one for the removal.
    EXPECT_EQ(changes, 2);
    // Reads the count by name through Qt's property system, which fails if the property is not
    // declared.
    EXPECT_EQ(track.property("chapterCount").toULongLong(), 0u);
}

TEST(ChapterTrackTest, ChaptersEveryIntervalAreAppendedWhereNoneStarts)
{
    VLChapterTrack track;
    // Starts fall at 0, 300 and 600 s; 900 s is the end of the duration and gets no chapter.
    track.addChaptersEvery(300, seconds(900));
    EXPECT_EQ(trackChapterSummary(track.chapters()), (QStringList{"Chapter 1@0", "Chapter 2@300", "Chapter 3@600"}));

    VLChapterTrack withExisting;
    withExisting.addChapter(std::make_shared<VLChapter>(QStringLiteral("Existing"), seconds(300)));
    withExisting.addChaptersEvery(300, seconds(900));
    // The taken slot at 300 s still uses up number 2, so the next title is "Chapter 3". New
    // entries go after the existing one, leaving the list out of time order.
    EXPECT_EQ(trackChapterSummary(withExisting.chapters()), (QStringList{"Existing@300", "Chapter 1@0", "Chapter 3@600"}));
}

TEST(ChapterTrackTest, ChaptersEveryIgnoresArgumentsThatWouldNeverEnd)
{
    struct Case {
        double interval;
        VLTime duration;
    };
    // Each row must leave the list empty. The first four have an interval that cannot advance or
    // compare, the others a duration that is not a positive finite time.
    const Case cases[] = {
        {0, seconds(900)},
        {-60, seconds(900)},
        {0.0004, seconds(900)}, // rounds to zero milliseconds
        {std::numeric_limits<double>::quiet_NaN(), seconds(900)},
        {60, VLTime::invalid()},
        {60, VLTime::indefinite()},
        {60, VLTime::positiveInfinity()},
        {60, VLTime::zero()},
        {60, seconds(-5)},
    };
    for (const Case &c : cases) {
        VLChapterTrack track;
        track.addChaptersEvery(c.interval, c.duration);
        EXPECT_TRUE(track.chapters().isEmpty()) << c.interval << " " << c.duration.description().toStdString();
    }
}

TEST(ChapterTrackTest, RemoveTakesEveryEntryOfThatObjectOnly)
{
    VLChapterTrack track;
    auto a = std::make_shared<VLChapter>(QStringLiteral("A"), seconds(0));
    auto twin = std::make_shared<VLChapter>(QStringLiteral("A"), seconds(0));
    auto b = std::make_shared<VLChapter>(QStringLiteral("B"), seconds(10));
    // The list holds a twice, plus a twin with the same title and time. Removal goes by object, so
    // both entries of a disappear and the twin stays, with the remaining order kept.
    track.setChapters({a, b, a, twin});
    track.removeChapter(a);
    ASSERT_EQ(track.chapters().size(), 2);
    EXPECT_EQ(track.chapters()[0], b);
    EXPECT_EQ(track.chapters()[1], twin);
}

TEST(ChapterTrackTest, SortKeepsTheOrderOfChaptersAtOneTime)
{
    VLChapterTrack track;
    auto late = std::make_shared<VLChapter>(QStringLiteral("late"), seconds(20));
    auto first = std::make_shared<VLChapter>(QStringLiteral("first"), seconds(5));
    // 5/1 equals the 5000/1000 of "first" in another timescale. The two tie, so they must keep the
    // order in which they were set.
    auto second = std::make_shared<VLChapter>(QStringLiteral("second"), VLTime::make(5, 1));
    auto zero = std::make_shared<VLChapter>(QStringLiteral("zero"), VLTime::zero());
    track.setChapters({late, first, second, zero});
    track.sortChapters();
    EXPECT_EQ(trackChapterSummary(track.chapters()), (QStringList{"zero@0", "first@5", "second@5", "late@20"}));
    EXPECT_TRUE(track.hasChapterAt(VLTime::make(5000, 1000)));
    EXPECT_FALSE(track.hasChapterAt(seconds(6)));
}

TEST(ChapterTrackTest, ModificationComparesTitlesAndTimesNotPictures)
{
    VLChapterTrack track;
    auto a = std::make_shared<VLChapter>(QStringLiteral("A"), seconds(0));
    auto b = std::make_shared<VLChapter>(QStringLiteral("B"), seconds(60));
    // Copies are needed here: with the same objects in both lists, the later edits of b would
    // change the baseline too and never show as a modification.
    track.setOriginalChapters({a->copy(), b->copy()});
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    b->setImage(red);
    track.setChapters({a, b});
    EXPECT_FALSE(track.isModified());

    // No setChapters() call follows, so isModified() has to compare the current values of the
    // shared objects.
    b->setTimestamp(seconds(61));
    EXPECT_TRUE(track.isModified());
    b->setTimestamp(seconds(60));
    // With b back at 60 s, the only difference left is the missing entry.
    track.setChapters({a});
    EXPECT_TRUE(track.isModified());

    // A chapter without a title equals no chapter, its own copy included.
    auto untitled = std::make_shared<VLChapter>();
    track.setChapters({untitled});
    track.setOriginalChapters({untitled->copy()});
    EXPECT_TRUE(track.isModified());
    // An empty title is a title.
    untitled->setTitle(QStringLiteral(""));
    // The earlier baseline copy still has a null title, so it is replaced after the title changes.
    track.setOriginalChapters({untitled->copy()});
    EXPECT_FALSE(track.isModified());

    VLChapterTrack empty;
    EXPECT_FALSE(empty.isModified());
}

TEST(ChapterTrackTest, ArchiveKeepsListsTitlesTimesAndPictures)
{
    VLChapterTrack track;
    track.setTrackID(3);
    // 1001/30000 s is not a whole number of milliseconds, so value and timescale must both survive
    // as they are.
    auto titled = std::make_shared<VLChapter>(QStringLiteral("Kapitel ä"), VLTime::make(1001, 30000));
    QImage picture(8, 6, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    titled->setImage(picture);
    auto untitled = std::make_shared<VLChapter>(QString(), VLTime::make(90, 1));
    auto emptyTitle = std::make_shared<VLChapter>(QStringLiteral(""), VLTime::make(120, 1));
    track.setChapters({titled, untitled, emptyTitle});
    track.setOriginalChapters({titled->copy()});

    // Goes through raw bytes, so decode() can only use what was really serialized.
    const VLArchive archive = VLArchive::fromData(track.encode().toData());
    EXPECT_EQ(archive.intValue("trackID"), 3);
    const auto read = VLChapterTrack::decode(archive);
    EXPECT_EQ(read->trackID(), 3);
    ASSERT_EQ(read->chapters().size(), 3);
    ASSERT_EQ(read->originalChapters().size(), 1);
    const auto c0 = read->chapters()[0];
    EXPECT_EQ(c0->title(), QStringLiteral("Kapitel ä"));
    EXPECT_EQ(c0->timestamp().value, 1001);
    EXPECT_EQ(c0->timestamp().timescale, 30000);
    EXPECT_EQ(c0->image().size(), QSize(8, 6));
    // Null and empty titles must stay distinct after reading, because isModified() treats them
    // differently.
    EXPECT_TRUE(read->chapters()[1]->title().isNull());
    EXPECT_FALSE(read->chapters()[2]->title().isNull());
    EXPECT_TRUE(read->chapters()[2]->title().isEmpty());
    EXPECT_EQ(read->originalChapters()[0]->title(), QStringLiteral("Kapitel ä"));

    // A chapter's own keys, as the application's stored videos hold them.
    const VLArchive chapterArchive = titled->encode();
    EXPECT_TRUE(chapterArchive.contains("timestamp"));
    EXPECT_TRUE(chapterArchive.contains("title"));
    EXPECT_TRUE(chapterArchive.contains("image"));
    EXPECT_FALSE(untitled->encode().contains("title"));
}

TEST(ChapterTest, SmpteTextReadsAndWritesTheStartTime)
{
    VLChapter chapter;
    chapter.setTitle(QStringLiteral("Opening"));
    chapter.setSmpte(QStringLiteral("01:02:03.500"));
    // 1 h, 2 min and 3 s are 3723 s; with the 500 ms that makes 3723500 at timescale 1000.
    EXPECT_EQ(chapter.timestamp().value, 3723500);
    EXPECT_EQ(chapter.timestamp().timescale, 1000);
    EXPECT_EQ(chapter.smpte(), QStringLiteral("01:02:03.500"));
    EXPECT_EQ(chapter.description(), QStringLiteral("01:02:03.500: Opening"));
    EXPECT_EQ(chapter.property("smpte").toString(), QStringLiteral("01:02:03.500"));

    // Only 1 ms later than the chapter above.
    VLChapter later(QStringLiteral("x"), VLTime::make(3723501, 1000));
    EXPECT_EQ(chapter.compare(later), -1);
    EXPECT_EQ(later.compare(chapter), 1);
    EXPECT_EQ(chapter.compare(*chapter.copy()), 0);
}

TEST(ChapterTest, PictureIsStretchedIntoAJpegOfTheGivenSize)
{
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(QColor(255, 0, 0));
    VLChapter chapter;
    chapter.setImage(picture);

    // Fractions are cut off, not rounded: 320.9 gives 320, where rounding would give 321.
    const QByteArray jpeg = chapter.imageDataWithSize(320.9, 180.2);
    // FF D8 is the marker that begins a JPEG.
    ASSERT_TRUE(jpeg.startsWith("\xFF\xD8"));
    // QBuffer takes a non-const pointer, but the reader only reads; jpeg must outlive the buffer.
    QBuffer buffer(const_cast<QByteArray *>(&jpeg));
    QImageReader reader(&buffer, "jpeg");
    const QImage decoded = reader.read();
    EXPECT_EQ(decoded.size(), QSize(320, 180));
    // The far corner shows stretching: a square picture fitted with its aspect kept would be 180
    // wide and leave the sides uncovered. The colour limits are loose because JPEG is lossy.
    const QColor corner = decoded.pixelColor(319, 179);
    EXPECT_GT(corner.red(), 200);
    EXPECT_LT(corner.green(), 60);

    // Without a picture the frame is black.
    const QImage blank = QImage::fromData(VLChapter().imageDataWithSize(32, 16), "JPEG");
    EXPECT_EQ(blank.size(), QSize(32, 16));
    EXPECT_LT(blank.pixelColor(5, 5).value(), 20);

    // A zero or negative side gives no data instead of a black frame.
    EXPECT_TRUE(chapter.imageDataWithSize(0, 180).isEmpty());
    EXPECT_TRUE(chapter.imageDataWithSize(320, -1).isEmpty());
}
