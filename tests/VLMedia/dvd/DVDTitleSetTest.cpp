// A DVD title set opened as the application opens it: the menu VTS_01_0.VOB
// (red) followed by the title in two parts (blue), read as one movie.
#include "IFOFixtures.h"
#include "TestSupport.h"

#include <VLMedia/VLChapter.h>
#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/conversion/VLAssetImageGenerator.h>
#include <VLMedia/dvd/VLDVDFolder.h>
#include <VLMedia/platform/VLProgress.h>
#include <VLMedia/platform/VLSemaphore.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace vltest::dvd;

constexpr int TitleSeconds = 60;

class DVDTitleSet : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(m_dir.path(QStringLiteral("VIDEO_TS"))));
        ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=352x288:r=25:d=1", "-c:v", "mpeg2video", "-f",
                                    "dvd", part(0)}));
        const QString title = m_dir.path(QStringLiteral("title.vob"));
        ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i",
                                    QStringLiteral("color=c=blue:s=352x288:r=25:d=%1").arg(TitleSeconds), "-f", "lavfi",
                                    "-i", QStringLiteral("sine=d=%1").arg(TitleSeconds), "-c:v", "mpeg2video", "-g", "12",
                                    "-c:a", "mp2", "-f", "dvd", title}));
        // A title larger than a part goes on in the next one, cut at a pack.
        QFile whole(title);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        const qsizetype cut = bytes.size() / 2 / 2048 * 2048;
        ASSERT_TRUE(writeFile(part(1), bytes.left(cut)));
        ASSERT_TRUE(writeFile(part(2), bytes.mid(cut)));
        ASSERT_TRUE(writeFile(m_dir.path(QStringLiteral("VIDEO_TS/VIDEO_TS.IFO")), mainMenuInformation({})));
        ASSERT_TRUE(writeFile(m_dir.path(QStringLiteral("VIDEO_TS/VTS_01_0.IFO")),
                              titleSetInformation({programChain({20, 20, 20}, {1, 2, 3})})));
    }

    QString part(int number) const { return m_dir.path(QStringLiteral("VIDEO_TS/VTS_01_%1.VOB").arg(number)); }

    std::shared_ptr<VLMovie> openTitleSet() const
    {
        return VLMovie::initWithURLs({QUrl::fromLocalFile(part(0)), QUrl::fromLocalFile(part(1)),
                                      QUrl::fromLocalFile(part(2))},
                                     nullptr);
    }

    vltest::TempDir m_dir;
};

// Every chapter's picture is a frame of the title, also the first chapter's,
// and the one in the second part.
TEST_F(DVDTitleSet, ChapterPicturesAreTitleFrames)
{
    const auto movie = openTitleSet();
    ASSERT_TRUE(movie);
    ASSERT_TRUE(movie->chapters());
    const VLChapterList chapters = movie->chapters()->chapters();
    ASSERT_EQ(chapters.size(), 3);
    VLAssetImageGenerator generator(movie);
    for (const auto &chapter : chapters) {
        SCOPED_TRACE(chapter->timestamp().seconds());
        VLError error;
        VLTime actual;
        const QImage image = generator.copyCGImageAtTime(chapter->timestamp(), &actual, &error);
        ASSERT_FALSE(image.isNull()) << error.description().toStdString();
        const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
        EXPECT_GT(centre.blue(), 200) << centre.name().toStdString();
        EXPECT_LT(centre.red(), 60) << centre.name().toStdString();
        EXPECT_NEAR(actual.seconds(), chapter->timestamp().seconds(), 0.5);
    }
    EXPECT_EQ(generator.openCount(), 1);
}

// Many authoring tools write no menu: the title set then begins with its
// title, which opens whole from the disc folder, with the chapters of its
// information file.
TEST_F(DVDTitleSet, WithoutAMenuTheTitleOpensFromTheDiscFolder)
{
    ASSERT_TRUE(QFile::remove(part(0)));
    const QList<QUrl> titleSets = VLDVDFolder::titleSets(m_dir.path(QStringLiteral("VIDEO_TS")));
    ASSERT_EQ(titleSets, QList<QUrl>{QUrl::fromLocalFile(part(1))});
    const QList<QUrl> parts = VLDVDFolder::titleSetParts(titleSets.first());
    ASSERT_EQ(parts, (QList<QUrl>{QUrl::fromLocalFile(part(1)), QUrl::fromLocalFile(part(2))}));

    VLError error;
    const auto movie = VLMovie::initWithURLs(parts, &error);
    ASSERT_TRUE(movie) << error.description().toStdString();
    ASSERT_TRUE(movie->videoTrack());
    EXPECT_NEAR(movie->duration().seconds(), TitleSeconds, 1.0);
    ASSERT_TRUE(movie->chapters());
    const VLChapterList chapters = movie->chapters()->chapters();
    ASSERT_EQ(chapters.size(), 3);
    EXPECT_DOUBLE_EQ(chapters[2]->timestamp().seconds(), 40.0);
}

// Which files of a folder begin a title set, and which parts each gathers.
TEST(DVDFolder, TitleSetsBeginWithTheirMenuOrTheirTitle)
{
    vltest::TempDir dir;
    const auto files = [&](const QString &folder, const QStringList &names) {
        QList<QUrl> urls;
        for (const QString &name : names)
            urls.append(QUrl::fromLocalFile(dir.path(folder + QLatin1Char('/') + name)));
        return urls;
    };
    ASSERT_TRUE(QDir().mkpath(dir.path(QStringLiteral("A/VIDEO_TS"))));
    ASSERT_TRUE(QDir().mkpath(dir.path(QStringLiteral("B/VIDEO_TS"))));
    ASSERT_TRUE(QDir().mkpath(dir.path(QStringLiteral("C/video_ts"))));
    // Title set 1 with its menu, 2 without one, 3 only an information file;
    // the disc's own menu and stray files are no title sets.
    for (const QUrl &file : files(QStringLiteral("A/VIDEO_TS"),
                                     {"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VTS_01_0.IFO", "VTS_01_0.VOB", "VTS_01_1.VOB",
                                      "VTS_02_0.IFO", "VTS_02_2.VOB", "VTS_02_1.VOB", "VTS_03_0.IFO", "x_1.VOB",
                                      "vts_04_1.vob"})
                                   + files(QStringLiteral("B/VIDEO_TS"), {"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VTS_01_0.IFO"})
                                   + files(QStringLiteral("C/video_ts"), {"VTS_01_1.VOB", "VTS_01_2.VOB"}))
        ASSERT_TRUE(writeFile(file.toLocalFile(), QByteArray("x")));

    const QString a = QStringLiteral("A/VIDEO_TS");
    EXPECT_EQ(VLDVDFolder::titleSets(dir.path(a)), files(a, {"VTS_01_0.VOB", "VTS_02_1.VOB"}));
    EXPECT_EQ(VLDVDFolder::titleSets(dir.path(QStringLiteral("B/VIDEO_TS"))), QList<QUrl>());
    EXPECT_TRUE(VLDVDFolder::isDiscFolder(dir.path(a)));
    EXPECT_FALSE(VLDVDFolder::isDiscFolder(dir.path(QStringLiteral("C/video_ts"))));

    const struct {
        QString folder;
        QString opened;
        QStringList parts;
    } cases[] = {
        {a, QStringLiteral("VTS_01_0.VOB"), {"VTS_01_0.VOB", "VTS_01_1.VOB"}},
        {a, QStringLiteral("VTS_02_1.VOB"), {"VTS_02_1.VOB", "VTS_02_2.VOB"}},
        // A later part is a file of its own: the title after its menu, the
        // second part of a title.
        {a, QStringLiteral("VTS_01_1.VOB"), {}},
        {a, QStringLiteral("VTS_02_2.VOB"), {}},
        {a, QStringLiteral("x_1.VOB"), {}},
        {QStringLiteral("C/video_ts"), QStringLiteral("VTS_01_1.VOB"), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.folder + QLatin1Char('/') + c.opened).toStdString());
        EXPECT_EQ(VLDVDFolder::titleSetParts(files(c.folder, {c.opened}).first()), files(c.folder, c.parts));
    }
}

TEST(DVDTitleSetParts, OnlyAMenuFollowedByItsTitlePartsIsLeftOut)
{
    const QStringList titleSet{"/d/VIDEO_TS/VTS_02_0.VOB", "/d/VIDEO_TS/VTS_02_1.VOB", "/d/VIDEO_TS/VTS_02_2.VOB"};
    EXPECT_EQ(VLAssetImageGenerator::titlePaths(titleSet), titleSet.mid(1));
    for (const QStringList &kept : {QStringList{"/d/VIDEO_TS/VTS_02_0.VOB"},
                                    QStringList{"/d/VIDEO_TS/VTS_02_1.VOB", "/d/VIDEO_TS/VTS_02_2.VOB"},
                                    QStringList{"/d/VIDEO_TS/VTS_02_0.VOB", "/d/other.VOB"},
                                    QStringList{"/d/a.mpg", "/d/b.mpg"}})
        EXPECT_EQ(VLAssetImageGenerator::titlePaths(kept), kept);
}

// Takes each sample a little slowly, so that reading lasts long enough for
// the progress to be reported on the way.
class SlowConsumer : public VLSampleConsumer {
public:
    void outputSample(const VLSampleBufferRef &sample) override
    {
        if (!sample) {
            ended.signal();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    VLSemaphore ended{0};
};

// The progress of reading counts the bytes of every part: it grows over the
// title and reaches the whole only at the end, not within the menu.
TEST_F(DVDTitleSet, ReadingProgressRisesOverTheWholeTitle)
{
    const auto movie = openTitleSet();
    ASSERT_TRUE(movie);
    ASSERT_TRUE(movie->videoTrack());
    auto consumer = std::make_shared<SlowConsumer>();
    movie->videoTrack()->addOutput(consumer);
    for (const VLTrackRef &track : movie->tracks()) {
        if (track != movie->videoTrack())
            track->addOutput(std::make_shared<SlowConsumer>());
    }

    std::mutex mutex;
    std::vector<std::pair<int64_t, int64_t>> reports; // completed, total
    bool finished = false;
    ASSERT_TRUE(movie->startReading());
    const std::shared_ptr<VLProgress> progress = movie->readingProgress();
    ASSERT_TRUE(progress);
    const QMetaObject::Connection watching = QObject::connect(
        progress.get(), &VLProgress::fractionCompletedChanged, progress.get(),
        [&, raw = progress.get()] {
            std::lock_guard lock(mutex);
            if (!finished)
                reports.emplace_back(raw->completedUnitCount(), raw->totalUnitCount());
        },
        Qt::DirectConnection);
    const bool ended = consumer->ended.waitFor(120000);
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    QObject::disconnect(watching);
    ASSERT_TRUE(ended);

    const int64_t size = QFileInfo(part(0)).size() + QFileInfo(part(1)).size() + QFileInfo(part(2)).size();
    EXPECT_EQ(progress->totalUnitCount(), size);
    EXPECT_EQ(progress->completedUnitCount(), size);
    std::lock_guard lock(mutex);
    ASSERT_GE(reports.size(), 2u) << "the progress was not reported while reading";
    // Every report counts against the whole title set and the counts grow;
    // the first comes early in the title.
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].second, size) << "report " << i;
        if (i > 0) {
            EXPECT_GE(reports[i].first, reports[i - 1].first) << "report " << i;
        }
    }
    EXPECT_LT(double(reports.front().first) / double(size), 0.5);
}

} // namespace
