/*
 * Checks jobs that write into the movie they were planned from, driving the library directly
 * instead of through the tool. One source movie is made per process, and each test gets its own
 * copy, plans a job on it, edits the job's metadata, chapters or tracks, runs it and reads the
 * file back. Success means that the edit is there while packets and untouched tags are as before;
 * failure means the expected error code and an unharmed file. Later tests cover the mark that
 * tells the program's own writes from others, a full disk and the media library. The state to
 * compare with has to be taken before the job runs, as the job replaces it.
 */
#include "UpdateTestSupport.h"

#include "../conversion/ConversionTestDoubles.h"

#include <VLMedia/VLChapter.h>
#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/library/VLMediaLibraryStore.h>
#include <VLMedia/VLMediaManagerApplication.h>
#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/files/VLWrittenFileMark.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// A 100 s movie of 16x16 video at 1 frame per second with two audio tracks
// (the second one disabled), tags and two chapters, made once.
class MovieFixture {
public:
    // The function-local static is built on first use and lives until the process ends, which
    // keeps its temporary folder, and so the source file, there for all tests. Tests copy the file
    // and must not write to it.
    static const MovieFixture &instance()
    {
        static MovieFixture fixture;
        return fixture;
    }
    QString path() const { return m_dir.path(QStringLiteral("source.m4v")); }
    bool ok() const { return m_ok; }

private:
    MovieFixture()
    {
        const QString metadata = m_dir.path(QStringLiteral("metadata.txt"));
        QFile file(metadata);
        file.open(QIODevice::WriteOnly);
        // Times are in thousandths of a second, so 50000 is 50 s: the chapters are [0, 50) and
        // [50, 100).
        file.write(";FFMETADATA1\ntitle=Old\nartist=Someone\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=50000\ntitle=One\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=50000\nEND=100000\ntitle=Two\n");
        file.close();
        // Input 0 is the video, input 1 the sound and input 2 the metadata file. Mapping input 1
        // twice gives the two audio tracks, and clearing the disposition of a:1 disables the
        // second. The tracks are numbered in map order: video 1, audio 2 and 3. Tests rely on ID 3
        // being the disabled one.
        m_ok = vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("testsrc=size=16x16:rate=1:duration=100"), QStringLiteral("-f"),
                               QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("sine=duration=100:sample_rate=8000"), QStringLiteral("-i"), metadata,
                               QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"),
                               QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-map_metadata"),
                               QStringLiteral("2"), QStringLiteral("-map_chapters"), QStringLiteral("2"),
                               QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                               QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("10"),
                               QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                               QStringLiteral("8k"), QStringLiteral("-disposition:a:1"), QStringLiteral("0"), path()});
    }
    vltest::TempDir m_dir;
    // Stays false when ffmpeg fails; SetUp turns that into a failure of each test, since a
    // constructor cannot use the fatal assertions.
    bool m_ok = false;
};

struct ChapterSpan {
    double start;
    double end;
    bool operator==(const ChapterSpan &other) const
    {
        // Times pass through the file's time scale and decimal text, so they may differ by under a
        // hundredth of a second: 59.995 equals 60, 59.98 does not.
        return std::abs(start - other.start) < 0.01 && std::abs(end - other.end) < 0.01;
    }
};

// Lets the test library print the spans when a comparison fails, instead of their raw bytes.
std::ostream &operator<<(std::ostream &stream, const ChapterSpan &span)
{
    return stream << "[" << span.start << ", " << span.end << ")";
}

// Asks ffprobe, not the library under test, for the chapters in file order. A file without
// chapters gives an empty list.
std::vector<ChapterSpan> probeChapters(const QString &path)
{
    const auto result = vltest::run(QStringLiteral("ffprobe"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_chapters"),
                                     QStringLiteral("-of"), QStringLiteral("json"), path});
    std::vector<ChapterSpan> spans;
    for (const QJsonValue &chapter : QJsonDocument::fromJson(result.out).object().value(QStringLiteral("chapters")).toArray()) {
        spans.push_back({chapter[QStringLiteral("start_time")].toString().toDouble(),
                         chapter[QStringLiteral("end_time")].toString().toDouble()});
    }
    return spans;
}

// One codec name per stream, repeats kept, so that callers can count the streams of a kind.
QStringList probeStreams(const QString &path)
{
    const auto result = vltest::run(QStringLiteral("ffprobe"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                     QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
                                     QStringLiteral("csv=p=0"), path});
    return QString::fromUtf8(result.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Gives each test a private copy of the source movie at m_path. The usual order is plan(), then
// edits on the returned job, then run(). A test that wants another file changes m_path or what
// lies there before it calls plan().
class UpdateInPlaceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a movie
        // that was not made.
        if (!MovieFixture::instance().ok())
            GTEST_FAIL() << "fixture";
        m_path = m_dir.path(QStringLiteral("movie.m4v"));
        ASSERT_TRUE(QFile::copy(MovieFixture::instance().path(), m_path));
    }

    // Opens the file now at m_path and plans a job whose destination is that same file, which is
    // what makes it an update in place. It returns null after recording a failure if the movie
    // cannot be opened, so callers assert the result before they use it.
    std::shared_ptr<VLJob> plan(const char *preset = VLPresetUpdate)
    {
        VLError error;
        m_movie = VLMovie::initWithURL(QUrl::fromLocalFile(m_path), &error);
        EXPECT_TRUE(m_movie) << error.description().toStdString();
        if (!m_movie)
            return nullptr;
        const auto job = VLJob::initWithMovie(m_movie, std::make_shared<VLPreset>(QString::fromLatin1(preset)));
        // The job gets a copy of all the tags, so a test that changes one name can also check that
        // the others are kept.
        job->setMetadata(m_movie->metadata()->copy());
        job->setDestination(QUrl::fromLocalFile(m_path));
        return job;
    }

    // Replaces the job's chapters with ones named Part 1, Part 2 and so on at the given seconds.
    // It reads m_movie and so needs a plan() before it. An empty list asks for the chapters to be
    // removed.
    void editChapters(VLJob &job, const std::vector<double> &starts)
    {
        auto chapters = std::make_shared<VLChapterTrack>();
        // The new track is also told which chapters the movie had, so it holds both the old list
        // and the edited one.
        if (m_movie->chapters())
            chapters->setOriginalChapters(m_movie->chapters()->chapters());
        VLChapterList list;
        int number = 1;
        for (double start : starts)
            list.append(std::make_shared<VLChapter>(QStringLiteral("Part %1").arg(number++), VLTime::makeWithSeconds(start, 1000)));
        chapters->setChapters(list);
        job.setChapters(chapters);
    }

    // The outcome is that of the wait, false for a failed job; the reason is then in the job's
    // error().
    static bool run(VLJob &job)
    {
        job.start();
        return job.waitUntilFinished();
    }

    vltest::TempDir m_dir;
    // Read by plan() at the moment it is called, so it can be pointed at another file between two
    // jobs of one test.
    QString m_path;
    std::shared_ptr<VLMovie> m_movie;
};

} // namespace

TEST_F(UpdateInPlaceTest, NewTitleKeepsPacketsMdatChaptersOtherTagsAndDisabledTrack)
{
    const std::string packets = updatetest::packetChecksums(m_path);
    const qint64 mdat = updatetest::topLevelBoxOffset(m_path, "mdat");
    const auto chapters = probeChapters(m_path);
    ASSERT_EQ(chapters.size(), 2u);
    // Starting from -1 matters: its lowest bit is set, so a flag that was never read cannot pass
    // as a disabled track.
    int64_t disabledFlags = -1;
    {
        // The inner scope closes this reader before the job opens the file to write it.
        const auto file = vl::mp4::File::read(m_path);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->getTrackIntegerProperty(3, QStringLiteral("tkhd.flags"), &disabledFlags));
        // The lowest bit of a track header's flags means enabled; 0 here confirms the starting
        // state, without which the check after the update would prove nothing.
        ASSERT_EQ(disabledFlags & 1, 0) << "the fixture's second audio track is disabled";
    }

    const auto job = plan();
    ASSERT_TRUE(job);
    job->metadata()->setValue(QStringLiteral("name"), QStringLiteral("New"));
    ASSERT_TRUE(run(*job)) << job->error().description().toStdString();

    EXPECT_EQ(job->status(), VLJobStatusFinished);
    EXPECT_EQ(job->destination(), QUrl::fromLocalFile(m_path));
    EXPECT_EQ(updatetest::packetChecksums(m_path), packets);
    // The media box has not moved, so the new title was written without shifting the media data.
    EXPECT_EQ(updatetest::topLevelBoxOffset(m_path, "mdat"), mdat);
    EXPECT_EQ(probeChapters(m_path), chapters);
    const auto file = vl::mp4::File::read(m_path);
    ASSERT_TRUE(file);
    int64_t flags = -1;
    EXPECT_TRUE(file->getTrackIntegerProperty(3, QStringLiteral("tkhd.flags"), &flags));
    EXPECT_EQ(flags & 1, 0);
    if (vltest::haveProgram(QStringLiteral("AtomicParsley"))) {
        const QString tags = QString::fromUtf8(vltest::run(QStringLiteral("AtomicParsley"), {m_path, QStringLiteral("-t")}).out);
        EXPECT_TRUE(tags.contains(QStringLiteral("contains: New"))) << tags.toStdString();
        // The artist was not edited; finding it shows that the job writes the old tags along with
        // the new one.
        EXPECT_TRUE(tags.contains(QStringLiteral("contains: Someone"))) << tags.toStdString();
    }
}

TEST_F(UpdateInPlaceTest, EditedChaptersAreWrittenBackToBackWithinTheVideo)
{
    // With a video of 100 s, starts at 0, 60 and 120 give [0, 60) and [60, 100), as 120 lies past
    // the end. A first chapter at 5 is drawn back to 0. One at exactly 100 would have no length
    // and is left out. No starts at all leave no chapters.
    const struct {
        std::vector<double> starts;
        std::vector<ChapterSpan> expected;
    } cases[] = {
        {{0, 60, 120}, {{0, 60}, {60, 100}}},
        {{5, 50}, {{0, 50}, {50, 100}}},
        {{0, 30, 100}, {{0, 30}, {30, 100}}},
        {{}, {}},
    };
    for (const auto &c : cases) {
        // Every case begins from the untouched source, so the chapters written by the case before
        // cannot affect it.
        ASSERT_TRUE(QFile::remove(m_path));
        ASSERT_TRUE(QFile::copy(MovieFixture::instance().path(), m_path));
        const std::string packets = updatetest::packetChecksums(m_path);
        const auto job = plan();
        ASSERT_TRUE(job);
        editChapters(*job, c.starts);
        ASSERT_TRUE(run(*job)) << job->error().description().toStdString();

        EXPECT_EQ(probeChapters(m_path), c.expected) << c.starts.size();
        EXPECT_EQ(updatetest::packetChecksums(m_path), packets);
        const auto file = vl::mp4::File::read(m_path);
        ASSERT_TRUE(file);
        // Counting the tracks shows that the old chapter track was replaced: a leftover would make
        // two text tracks, or one where the chapters were removed.
        int textTracks = 0;
        int jpegTracks = 0;
        for (uint16_t index = 0; index < file->trackCount(); ++index) {
            const vl::mp4::TrackId id = file->findTrackId(index);
            textTracks += file->trackType(id) == "text";
            jpegTracks += file->trackName(id) == "Chapter Images";
        }
        // Chapters come as a pair of tracks, one with the titles and one with the pictures, and
        // both go when the list is empty.
        EXPECT_EQ(textTracks, c.starts.empty() ? 0 : 1);
        EXPECT_EQ(jpegTracks, c.starts.empty() ? 0 : 1);
    }
}

TEST_F(UpdateInPlaceTest, RemovedTrackIsDeletedAndAttachedSubtitlesAreAdded)
{
    const QString srt = m_dir.path(QStringLiteral("x.srt"));
    QFile subtitles(srt);
    ASSERT_TRUE(subtitles.open(QIODevice::WriteOnly));
    subtitles.write("1\n00:00:01,000 --> 00:00:03,000\nHello\n\n2\n00:00:10,000 --> 00:00:12,000\nWorld\n\n");
    subtitles.close();
    const auto job = plan();
    ASSERT_TRUE(job);
    // Found first and removed after the loop, so the job's list does not change while it is
    // walked. A track job may have no source, hence the check before the ID is read.
    std::shared_ptr<VLTrackJob> second;
    for (const auto &trackJob : job->tracks()) {
        if (trackJob->source() && trackJob->source()->trackID() == 3)
            second = trackJob;
    }
    ASSERT_TRUE(second);
    job->removeTrackJob(second);
    job->attachSubtitleTracksWithURLs({QUrl::fromLocalFile(srt)});
    ASSERT_TRUE(run(*job)) << job->error().description().toStdString();

    const QStringList streams = probeStreams(m_path);
    // The source has two AAC tracks; one is left, beside the video and the new subtitles.
    EXPECT_EQ(streams.count(QStringLiteral("aac")), 1) << streams.join(' ').toStdString();
    EXPECT_EQ(streams.count(QStringLiteral("h264")), 1) << streams.join(' ').toStdString();
    EXPECT_EQ(streams.count(QStringLiteral("mov_text")), 1) << streams.join(' ').toStdString();
    // Turning the track back into SubRip shows that the times and the text survived, not just that
    // a track exists.
    const auto text = vltest::run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                                             m_path, QStringLiteral("-map"), QStringLiteral("0:s"),
                                                             QStringLiteral("-f"), QStringLiteral("srt"), QStringLiteral("-")});
    EXPECT_TRUE(text.out.contains("00:00:10,000 --> 00:00:12,000")) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains("World")) << text.out.toStdString();
    const auto updated = vl::mp4::File::read(m_path);
    ASSERT_TRUE(updated);
    // Nothing answers to ID 3 any more: the removed track is gone and the new subtitle track did
    // not take over its number.
    EXPECT_TRUE(updated->trackType(3).isEmpty());
}

TEST_F(UpdateInPlaceTest, RenamingPresetMovesIntoANewFolderAndNeverOverAnotherFile)
{
    // Neither folder exists yet, so the job has to make both before it can move the file.
    const QString target = m_dir.path(QStringLiteral("Shows/Season 1/New Name.m4v"));
    auto job = plan(VLPresetUpdateRename);
    ASSERT_TRUE(job);
    job->setDestination(QUrl::fromLocalFile(target));
    ASSERT_TRUE(run(*job)) << job->error().description().toStdString();
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_FALSE(QFile::exists(m_path));
    EXPECT_EQ(job->destination(), QUrl::fromLocalFile(target));

    // Puts a movie back at the old path while the one just renamed still holds the target, so the
    // second job meets a name already in use.
    ASSERT_TRUE(QFile::copy(MovieFixture::instance().path(), m_path));
    job = plan(VLPresetUpdateRename);
    ASSERT_TRUE(job);
    job->setDestination(QUrl::fromLocalFile(target));
    const QByteArray before = [&] { QFile f(target); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    EXPECT_FALSE(run(*job));
    EXPECT_EQ(job->status(), VLJobStatusFailed);
    EXPECT_FALSE(job->error().isNull());
    // A refused rename costs neither file: the source keeps its name and the target keeps its
    // bytes.
    EXPECT_TRUE(QFile::exists(m_path));
    QFile existing(target);
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), before);
}

TEST_F(UpdateInPlaceTest, FileReplacedAfterPlanningFailsWith13001AndStaysUntouched)
{
    const auto job = plan();
    ASSERT_TRUE(job);
    // The plan was made from a real movie; the path now holds plain text, so the job has to notice
    // this when it opens the file to write.
    ASSERT_TRUE(QFile::remove(m_path));
    QFile file(m_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("no longer a movie");
    file.close();

    VLError error;
    // The failure is reported twice, through the argument of start() and through the job's own
    // error, and both carry the same code. Waiting on a job that failed to start returns false and
    // does not hang.
    EXPECT_FALSE(job->start(&error));
    EXPECT_FALSE(job->waitUntilFinished());
    EXPECT_EQ(job->status(), VLJobStatusFailed);
    EXPECT_EQ(job->error().code(), VLMediaErrorOpenFileFailed);
    EXPECT_EQ(error.code(), VLMediaErrorOpenFileFailed);
    EXPECT_EQ(job->error().userInfo().value(QStringLiteral("NSURL")).toUrl(), QUrl::fromLocalFile(m_path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The bytes are those of the replacement, so the job did not write to a file it could not read
    // as a movie.
    EXPECT_EQ(file.readAll(), QByteArray("no longer a movie"));
}

TEST_F(UpdateInPlaceTest, MatroskaUnderAnUpdatePresetPlansAConversion)
{
    const QString mkv = m_dir.path(QStringLiteral("movie.mkv"));
    // Only the video and the two audio tracks are mapped; the streams are copied, so the container
    // is what sets this file apart from the source.
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-i"), m_path, QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-map"), QStringLiteral("0:a"),
                                QStringLiteral("-c"), QStringLiteral("copy"), mkv}));
    const auto movie = VLMovie::initWithURL(QUrl::fromLocalFile(mkv), nullptr);
    ASSERT_TRUE(movie);
    const auto job = VLJob::initWithMovie(movie, std::make_shared<VLPreset>(QString::fromLatin1(VLPresetUpdate)));
    // The job need not keep the preset it was given: for this container it has chosen another. The
    // plan alone is checked, and the job is never started.
    EXPECT_NE(job->preset()->identifier(), QLatin1String(VLPresetUpdate));
}

TEST_F(UpdateInPlaceTest, OptimiseOptionPutsMoovFirstAndKeepsPackets)
{
    const std::string packets = updatetest::packetChecksums(m_path);
    const auto job = plan();
    ASSERT_TRUE(job);
    job->metadata()->setValue(QStringLiteral("name"), QStringLiteral("Optimised"));
    job->setOptimize(true);
    ASSERT_TRUE(run(*job)) << job->error().description().toStdString();
    const QStringList boxes = updatetest::topLevelBoxes(m_path);
    EXPECT_LT(boxes.indexOf(QStringLiteral("moov")), boxes.indexOf(QStringLiteral("mdat"))) << boxes.join(' ').toStdString();
    EXPECT_EQ(updatetest::packetChecksums(m_path), packets);
    // Hidden entries are listed too, so the movie must be the only thing left once the optimised
    // copy has taken its place.
    EXPECT_EQ(QDir(m_dir.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("movie.m4v")});
}

// A watched folder tells the program's own in-place write from any other
// change by the mark; a conversion leaves its source unmarked.
TEST_F(UpdateInPlaceTest, UpdateMarksTheFileAsWrittenAndAConversionLeavesItsSourceUnmarked)
{
    // The mark is kept in a user extended attribute, which some file systems refuse. Setting one
    // on a spare file finds that out first, and the test is skipped there.
    const QByteArray probe = QFile::encodeName(m_dir.path(QStringLiteral("probe")));
    if (!QFile(QString::fromLocal8Bit(probe)).open(QIODevice::WriteOnly)
        || setxattr(probe.constData(), "user.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here";
    // The second pass updates a file that the first has already marked, so a mark left over from
    // the first would show the old size or time.
    for (const bool optimise : {false, true}) {
        const auto job = plan();
        ASSERT_TRUE(job);
        job->metadata()->setValue(QStringLiteral("name"), optimise ? QStringLiteral("Optimised") : QStringLiteral("Marked"));
        job->setOptimize(optimise);
        ASSERT_TRUE(run(*job)) << job->error().description().toStdString();
        const std::optional<VLWrittenFileMark::Value> mark = VLWrittenFileMark::storedValue(m_path);
        ASSERT_TRUE(mark);
        // As the watcher reads the file: the mark did not move its time.
        const QFileInfo info(m_path);
        // The mark names the file by size, time of change in milliseconds and canonical path, so a
        // later change by someone else no longer matches it.
        EXPECT_EQ(mark->size, info.size());
        EXPECT_EQ(mark->modifiedMs, info.lastModified().toMSecsSinceEpoch());
        EXPECT_EQ(mark->location, info.canonicalFilePath());
        EXPECT_TRUE(VLWrittenFileMark::isOwnWrite(m_path));
    }

    // The marked file is deleted and copied anew from the source, so a mark found after the
    // conversion could only come from that conversion.
    ASSERT_TRUE(QFile::remove(m_path));
    ASSERT_TRUE(QFile::copy(MovieFixture::instance().path(), m_path));
    const auto job = plan(VLPresetPassthrough);
    ASSERT_TRUE(job);
    const QString output = m_dir.path(QStringLiteral("converted.m4v"));
    job->setDestination(QUrl::fromLocalFile(output));
    ASSERT_TRUE(run(*job)) << job->error().description().toStdString();
    EXPECT_FALSE(VLWrittenFileMark::storedValue(m_path));
}

// Every change of the file where it lies, by every route that writes into it
// (the update saved in place, the optimised copy written back into a file
// with a second name), is the program's own write as the application's hand-over filter asks at that
// moment: a watched folder that hands the file over meanwhile, however long
// the job takes after the write, never gets it converted again. The tracer
// is told of each change of either name by the kernel and asks at once.
TEST_F(UpdateInPlaceTest, EveryChangeWhereTheFileLiesIsItsOwnWriteAsItHappens)
{
    const QByteArray probe = QFile::encodeName(m_dir.path(QStringLiteral("probe")));
    if (!QFile(QString::fromLocal8Bit(probe)).open(QIODevice::WriteOnly)
        || setxattr(probe.constData(), "user.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here";
    const QString second = m_dir.path(QStringLiteral("second.m4v"));
    const struct {
        const char *what;
        bool optimise;
        bool secondName;
    } routes[] = {
        {"saved in place", false, false},
        {"saved in place, then written back for its second name", true, true},
    };
    for (const auto &route : routes) {
        SCOPED_TRACE(route.what);
        QFile::remove(m_path);
        QFile::remove(second);
        ASSERT_TRUE(QFile::copy(MovieFixture::instance().path(), m_path));
        if (route.secondName) {
            // A hard link gives the same file a second name. Replacing the file by a rename would
            // part the two names, which is why this route has to write into the existing file.
            ASSERT_EQ(::link(QFile::encodeName(m_path).constData(), QFile::encodeName(second).constData()), 0);
        }
        // Size and time of change in nanoseconds, as one value to compare: 2 s and 5 ns become
        // 2000000005. The fine unit tells apart writes that fall within the same millisecond.
        const auto stateOf = [](const QString &path) {
            struct stat info = {};
            ::stat(QFile::encodeName(path).constData(), &info);
            return std::make_pair(qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec);
        };
        const auto before = stateOf(m_path);
        const auto job = plan();
        ASSERT_TRUE(job);
        job->metadata()->setValue(QStringLiteral("name"), QStringLiteral("Owned"));
        job->setOptimize(route.optimise);

        // The watch is set up before the job starts so that no early change is missed. Being
        // non-blocking, a read with nothing waiting returns at once and cannot hang the thread.
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        // Watching the folder, not the file, reports changes under both names and goes on working
        // if another file is moved into place.
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(m_dir.root()).constData(),
                                      IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO | IN_CREATE),
                  0);
        std::atomic<bool> done{false};
        // Only the tracer touches these two while it runs; the test reads them after join(), so
        // they need no lock. The flag is atomic because both threads use it at once.
        int changes = 0;
        QStringList unowned;
        std::thread tracer([&] {
            // The events are read only to empty the queue and are not decoded; the state of the
            // file itself decides what happened.
            alignas(inotify_event) char buffer[4096];
            pollfd ready{watch, POLLIN, 0};
            // Once the job is done, the loop still runs until the queue is empty, so the last
            // changes are also checked. Before that, the 20 ms wait bounds how long the thread
            // takes to see the flag.
            while (!done || ::poll(&ready, 1, 0) > 0) {
                if (::poll(&ready, 1, 20) <= 0)
                    continue;
                if (::read(watch, buffer, sizeof buffer) <= 0)
                    continue;
                // Events that come before the movie itself has changed, such as those of a
                // temporary file beside it, do not count.
                if (stateOf(m_path) == before)
                    continue;
                // Counts reads that found the file changed, not single events, as one read can
                // return several. The number is noted for each check that failed.
                ++changes;
                if (!VLWrittenFileMark::isOwnWrite(m_path))
                    unowned.append(QString::number(changes));
            }
        });
        const bool ran = run(*job);
        // The order matters: the flag ends the loop, join() waits for the last checks, and only
        // then may the descriptor be closed. It comes before the assertion on the job, which would
        // otherwise leave a running thread behind.
        done = true;
        tracer.join();
        ::close(watch);
        ASSERT_TRUE(ran) << job->error().description().toStdString();
        EXPECT_GT(changes, 0) << "the tracer saw no change of the file";
        EXPECT_EQ(unowned, QStringList()) << "not the program's own at these of " << changes << " changes";
        EXPECT_TRUE(VLWrittenFileMark::isOwnWrite(m_path));
        if (route.secondName) {
            EXPECT_EQ(QFileInfo(second).size(), QFileInfo(m_path).size()) << "written back into both names";
        }
    }
}

TEST_F(UpdateInPlaceTest, SaveOnAFullDiskFailsTheJobAndKeepsTheOldFile)
{
    const QString mountPoint = m_dir.path(QStringLiteral("small"));
    // Room for the movie and 64 KiB more: the copy fits, but a large addition does not.
    const updatetest::SmallDisk disk(mountPoint, QFileInfo(m_path).size() + 64 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";

    const QString original = m_path;
    // Moves the whole test onto the small disk, since plan() takes both source and destination
    // from m_path.
    m_path = mountPoint + QStringLiteral("/movie.m4v");
    ASSERT_TRUE(QFile::copy(original, m_path));
    const std::string packets = updatetest::packetChecksums(m_path);
    const auto job = plan();
    ASSERT_TRUE(job);
    // A cover of noise makes the new moov larger than the free space left.
    QImage cover(512, 512, QImage::Format_RGB32);
    // A fixed seed gives the same picture on every run. The unsigned sum wraps at 32 bits, and the
    // shift by 8 drops the less random low bits and leaves 24 for the colour. Noise hardly
    // compresses: 512 x 512 pixels of 3 bytes are 768 KiB, far more than the 64 KiB left.
    uint32_t seed = 12345;
    for (int y = 0; y < cover.height(); ++y) {
        for (int x = 0; x < cover.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            cover.setPixel(x, y, seed >> 8);
        }
    }
    job->metadata()->setArtwork(cover);
    job->metadata()->setValue(QStringLiteral("name"), QStringLiteral("Too Big"));

    EXPECT_FALSE(run(*job));
    EXPECT_EQ(job->status(), VLJobStatusFailed);
    EXPECT_EQ(job->error().code(), VLMediaErrorDiskFull) << job->error().description().toStdString();
    // Equal packets show that the media survived, and the old title below that the index did too.
    EXPECT_EQ(updatetest::packetChecksums(m_path), packets);
    VLError error;
    const auto reopened = VLMovie::initWithURL(QUrl::fromLocalFile(m_path), &error);
    ASSERT_TRUE(reopened) << error.description().toStdString();
    EXPECT_EQ(reopened->metadata()->value(QStringLiteral("name")).toString(), QStringLiteral("Old"));
}

TEST_F(UpdateInPlaceTest, EditedChaptersWithoutAVideoTrackFailWith13010)
{
    ASSERT_TRUE(QFile::remove(m_path));
    // The movie is replaced by sound alone, so there is no video whose length could bound the
    // chapters.
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("sine=duration=10:sample_rate=8000"), QStringLiteral("-c:a"),
                                QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("8k"), m_path}));
    const auto job = plan();
    ASSERT_TRUE(job);
    // Should the planner choose a conversion for such a file, the in-place error below would not
    // apply.
    if (job->preset()->identifier() != QLatin1String(VLPresetUpdate))
        GTEST_SKIP() << "an audio-only file is not planned as an update";
    editChapters(*job, {0, 5});
    EXPECT_FALSE(run(*job));
    EXPECT_EQ(job->status(), VLJobStatusFailed);
    EXPECT_EQ(job->error().code(), VLMediaErrorAddTrackFailed);
    EXPECT_EQ(job->error().userInfo().value(QStringLiteral("NSURL")).toUrl(), QUrl::fromLocalFile(m_path));
    // The checksums can still be read, so the failed edit left a file with its media in it.
    EXPECT_FALSE(updatetest::packetChecksums(m_path).empty());
}

TEST_F(UpdateInPlaceTest, LibraryTrackIsRetaggedAndAddingToTheLibraryGivesTheJobItsTrack)
{
    // Points the library at a temporary database, so the test does not touch the user's own.
    VLMediaLibraryStore::setDefaultPath(m_dir.path(QStringLiteral("library/Library.sqlite")));
    // Its destructor restores the default path even when an assertion leaves the test early. It is
    // declared before the tracks and jobs, so it is destroyed after them.
    struct ResetLibrary {
        ~ResetLibrary() { VLMediaLibraryStore::setDefaultPath({}); }
    } reset;
    const auto original = VLMediaManagerApplication::applicationForMediaKind(9)->add(QUrl::fromLocalFile(m_path));
    ASSERT_TRUE(original);

    auto job = plan();
    ASSERT_TRUE(job);
    job->metadata()->setValue(QStringLiteral("name"), QStringLiteral("Retagged"));
    // Ties the job to a track already in the library, whose tags then follow those written to the
    // file.
    job->setOriginalTrack(original);
    ASSERT_TRUE(run(*job)) << job->error().description().toStdString();
    EXPECT_EQ(original->metadata()->value(QStringLiteral("name")).toString(), QStringLiteral("Retagged"));
    EXPECT_EQ(job->destination(), original->location());
    // No adding was asked for, so the job has no new track to hand out; the one it retagged is not
    // reported here.
    EXPECT_FALSE(job->track());

    const QString other = m_dir.path(QStringLiteral("other.m4v"));
    ASSERT_TRUE(QFile::copy(MovieFixture::instance().path(), other));
    // A second file that the library does not know yet; plan() picks it up from m_path.
    m_path = other;
    job = plan();
    ASSERT_TRUE(job);
    job->metadata()->setVideoKind(9);
    job->setAddToiTunes(true);
    ASSERT_TRUE(run(*job)) << job->error().description().toStdString();
    ASSERT_TRUE(job->track());
    EXPECT_EQ(job->destination(), job->track()->location());
    // The library keeps the canonical path, which differs from the one given when the temporary
    // folder is reached through a symbolic link.
    EXPECT_EQ(job->track()->location(), QUrl::fromLocalFile(QFileInfo(other).canonicalFilePath()));
}

namespace {

// A digest of the whole file, so a change outside the packets, in the tags or the index, is seen
// as well. A file that cannot be opened gives an empty result.
QByteArray updateFileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

TEST_F(UpdateInPlaceTest, DecoderErrorOfAnAttachedTrackFailsAndLeavesTheFileUnchanged)
{
    const QString srt = m_dir.path(QStringLiteral("x.srt"));
    QFile subtitles(srt);
    ASSERT_TRUE(subtitles.open(QIODevice::WriteOnly));
    subtitles.write("1\n00:00:01,000 --> 00:00:03,000\nHello\n\n");
    subtitles.close();
    const QByteArray before = updateFileHash(m_path);
    const auto job = plan();
    ASSERT_TRUE(job);
    job->attachSubtitleTracksWithURLs({QUrl::fromLocalFile(srt)});
    // The subtitle track was attached just now and is the last in the list.
    const std::shared_ptr<VLTrackJob> attached = job->tracks().last();
    ASSERT_TRUE(attached->readerOutput());
    // Swaps the attached track's reader for a test double, after attaching and before the run, so
    // the error arises while the job reads that track and not while it is planned.
    attached->setReaderOutput(
        std::make_shared<convtest::DecoderlessOutput>(VLTrackReaderOutput::sourceOfTrack(attached->source())));
    EXPECT_FALSE(run(*job));
    EXPECT_EQ(job->status(), VLJobStatusFailed);
    // The job passes on the reader's own code unchanged instead of one of the library's.
    EXPECT_EQ(job->error().code(), -1094995529);
    EXPECT_EQ(updateFileHash(m_path), before);
    EXPECT_FALSE(VLWrittenFileMark::storedValue(m_path)) << "a failed update is no write of the program's";
}
