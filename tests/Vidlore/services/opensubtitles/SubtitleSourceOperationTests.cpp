/*
 * Drives VLSubtitleSourceOperation against a fake subtitle service and checks what it asks for,
 * what it downloads and whether a track ends up in the video's job. The lookup goes from a search
 * by file hash to the download of the first entry, and on to a search by IMDb id when that brings
 * no subtitle. The fixture makes the movies with ffmpeg, and serve() sets the answers. The tests
 * read the order of steps from the calls the service kept, so a test with several lookups has to
 * clear them in between. Later tests end a lookup early by a cancel, a released video or the time
 * limit.
 */
#include "OpenSubtitlesTestSupport.h"
#include "../../video/VideoTestSupport.h"

#include "core/video/VLSubtitleSourceOperation.h"
#include "TestSupport.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/VLTrackJob.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <thread>

namespace {

using Reply = VLTestHTTPServer::Reply;
using vltest::FakeSubtitleService;
using vltest::xmlrpc::Call;

// Takes the first criterion from the list in the call's second parameter. A call without one gives
// an empty map, which then fails the comparison in the test.
QVariantMap searchCriterion(const Call &call)
{
    return call.parameters.value(1).toList().value(0).toMap();
}

class SubtitleSourceOperationTest : public VideoFixture {
protected:
    FakeSubtitleService service;
    // Declared after the service because it is built from the service's server; members are
    // initialised in the order of declaration and destroyed in reverse, so the server also
    // outlives these settings.
    vltest::OpenSubtitlesSettings settings{service.server};

    // A video of about 200 KiB (it has a hash), or of a few KiB (none).
    std::shared_ptr<VLVideo> video(bool hashed, const QString &imdbId = {})
    {
        const QString file = path(hashed ? QStringLiteral("Large.mkv") : QStringLiteral("Small.mkv"));
        const QString size = hashed ? QStringLiteral("320x240:rate=25") : QStringLiteral("64x48:rate=10");
        // A second call in the same test reuses the file but opens it anew, so tracks attached to
        // an earlier video don't show up in the next one.
        if (!QFileInfo::exists(file)) {
            QStringList arguments{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":duration=1", "-c:v", "libx264",
                                  "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
            // The test picture compresses well, so it takes this near-lossless quality to make the
            // file large enough for a hash.
            if (hashed)
                arguments += QStringList{"-crf", "1"};
            EXPECT_TRUE(vltest::ffmpeg(arguments + QStringList{file}));
        }
        const auto opened = openVideo(file);
        // A movie that failed to open is returned as null, without touching its metadata.
        if (opened && !imdbId.isEmpty())
            opened->metaData()->setImdbId(imdbId);
        return opened;
    }

    // Searches answer with entries by the criterion; downloads with the file
    // served for the entry's id (an unknown id: bad Base64).
    void serve(std::function<QVariant(const QVariantMap &criterion)> results, QMap<QString, QByteArray> files)
    {
        // The handlers hold copies of the answers, since they run long after serve() has returned
        // and its parameters are gone.
        service.on(QStringLiteral("SearchSubtitles"), [results](const Call &call) {
            return FakeSubtitleService::searchReply(results(searchCriterion(call)));
        });
        service.on(QStringLiteral("DownloadSubtitles"), [files](const Call &call) {
            const QString id = call.parameters.value(1).toList().value(0).toString();
            if (!files.contains(id))
                return FakeSubtitleService::searchReply(QVariantList{QVariantMap{{"data", "not base64!"}}});
            return FakeSubtitleService::downloadReply(files.value(id));
        });
    }

    static bool run(const std::shared_ptr<VLSubtitleSourceOperation> &operation)
    {
        // The lambda holds its own shared pointer, so the operation lives at least as long as the
        // lambda that runs it.
        return vltest::runOffMainThread([operation] { operation->start(); });
    }

    static int subtitleTracks(const std::shared_ptr<VLVideo> &video)
    {
        int count = 0;
        for (const auto &track : video->job()->tracks()) {
            // The cast gives null for a destination of another kind and for no destination, so
            // neither is counted.
            if (std::dynamic_pointer_cast<VLSubtitleTrack>(track->destination()))
                ++count;
        }
        return count;
    }

    // The ids come in the order of the calls, which lets a test see which entry was tried first.
    // Only the first id of each call is read.
    QStringList downloadedIds() const
    {
        QStringList ids;
        for (const Call &call : service.calls(QStringLiteral("DownloadSubtitles")))
            ids.append(call.parameters.value(1).toList().value(0).toString());
        return ids;
    }
};

// Processes the one-second movie too (a remux), to see the track in the
// output: a few seconds on a busy machine.
TEST_F(SubtitleSourceOperationTest, TheHashSearchsFirstEntryIsAttachedAndTheOutputCarriesIt)
{
    // Both entries have a file that could be attached, so a single download of "1" shows that the
    // first was chosen and the second left alone.
    serve([](const QVariantMap &) { return QVariantList{vltest::subtitleEntry("1"), vltest::subtitleEntry("2")}; },
          {{"1", vltest::sampleSubtitle()}, {"2", vltest::sampleSubtitle()}});
    const auto movie = video(true, QStringLiteral("tt0111161"));
    ASSERT_TRUE(movie);
    const std::shared_ptr<VLMovie> source = movie->job()->movie();
    // Without a hash the lookup would start with the IMDb id, and the test would check another
    // path.
    ASSERT_FALSE(source->fileHash().isEmpty());
    const int before = subtitleTracks(movie);

    const auto operation = VLSubtitleSourceOperation::initWithVideo(movie, QStringLiteral("de"));
    ASSERT_TRUE(run(operation));
    EXPECT_TRUE(operation->subtitleFound());
    EXPECT_EQ(subtitleTracks(movie), before + 1);

    const QList<Call> searches = service.calls(QStringLiteral("SearchSubtitles"));
    ASSERT_EQ(searches.size(), 1); // no IMDb search after a hit
    // The criterion must hold these three keys and nothing else: the movie has an IMDb id, but it
    // doesn't go into the hash search.
    EXPECT_EQ(searchCriterion(searches[0]),
              (QVariantMap{{"sublanguageid", "ger"},
                           {"moviehash", source->fileHash()},
                           {"moviebytesize", qint64(source->fileSize())}}));
    EXPECT_EQ(downloadedIds(), QStringList{"1"});
    EXPECT_EQ(operation->tasks().size(), 2); // the search and the download were registered

    // Without ffprobe the test ends here as passed, with the checks on the lookup done and the
    // output file unchecked.
    if (!vltest::haveProgram(QStringLiteral("ffprobe")))
        return;
    movie->setDestination(QUrl::fromLocalFile(path(QStringLiteral("Out"))));
    ASSERT_TRUE(movie->prepareForProcessing());
    const std::shared_ptr<VLOperation> processing = movie->operation();
    ASSERT_TRUE(vltest::runOffMainThread([processing] { processing->main(); }));
    // Only subtitle streams are selected, and p=0 leaves out the section name, so each stream
    // prints one line with its type. The exact comparison below therefore also fails for two
    // subtitle streams.
    const vltest::ProcessResult probe = vltest::run(
        QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "s", "-show_entries", "stream=codec_type",
                                    "-of", "csv=p=0", movie->outputURL().toLocalFile()});
    EXPECT_EQ(probe.out.trimmed(), QByteArray("subtitle")) << probe.out.constData() << probe.err.constData();
}

TEST_F(SubtitleSourceOperationTest, WithoutAHashHitTheImdbSearchFollows)
{
    struct Case {
        const char *what;
        std::function<QVariant(const QVariantMap &)> results;
        QStringList downloads;
    };
    // In the first case the hash search itself is empty, so entry 2 is the only download. In the
    // second it finds entry 1, whose data can't be decoded, and entry 2 from the IMDb search
    // follows, which makes the downloads 1 and 2.
    const Case cases[] = {
        {"no result", [](const QVariantMap &c) -> QVariant {
             return c.contains("moviehash") ? QVariant(false) : QVariant(QVariantList{vltest::subtitleEntry("2")});
         }, {"2"}},
        // Entry 1 has no file to serve, so its download fails.
        {"failed download", [](const QVariantMap &c) -> QVariant {
             return QVariantList{vltest::subtitleEntry(c.contains("moviehash") ? "1" : "2")};
         }, {"1", "2"}},
    };
    for (const Case &c : cases) {
        // The counts below are for one lookup. Calls left from the first case would turn the two
        // searches of the second into four.
        service.server.clearRequests();
        serve(c.results, {{"2", vltest::sampleSubtitle()}});
        const auto movie = video(true, QStringLiteral("tt0111161"));
        const auto operation = VLSubtitleSourceOperation::initWithVideo(movie, QStringLiteral("fr"));
        ASSERT_TRUE(run(operation)) << c.what;
        EXPECT_TRUE(operation->subtitleFound()) << c.what;
        EXPECT_EQ(subtitleTracks(movie), 1) << c.what;
        const QList<Call> searches = service.calls(QStringLiteral("SearchSubtitles"));
        ASSERT_EQ(searches.size(), 2) << c.what;
        // "fre" is the bibliographic ISO 639-2 code for French, not the terminological "fra", just
        // as German is sent as "ger" and not "deu".
        EXPECT_EQ(searchCriterion(searches[1]), (QVariantMap{{"sublanguageid", "fre"}, {"imdbid", "0111161"}})) << c.what;
        EXPECT_EQ(downloadedIds(), c.downloads) << c.what;
    }
}

TEST_F(SubtitleSourceOperationTest, AFileWithoutAHashIsSearchedByItsImdbIdOnly)
{
    serve([](const QVariantMap &) { return QVariantList{vltest::subtitleEntry("2")}; }, {{"2", vltest::sampleSubtitle()}});
    const auto small = video(false, QStringLiteral("tt0111161"));
    // Makes sure that the small file really has no hash; otherwise the single search below would
    // prove nothing about this path.
    ASSERT_TRUE(small->job()->movie()->fileHash().isEmpty());
    const auto operation = VLSubtitleSourceOperation::initWithVideo(small, QStringLiteral("en"));
    ASSERT_TRUE(run(operation));
    EXPECT_TRUE(operation->subtitleFound());
    const QList<Call> searches = service.calls(QStringLiteral("SearchSubtitles"));
    ASSERT_EQ(searches.size(), 1);
    EXPECT_EQ(searchCriterion(searches[0]), (QVariantMap{{"sublanguageid", "eng"}, {"imdbid", "0111161"}}));

    // Without an IMDb id nothing is asked at all.
    service.server.clearRequests();
    const auto unknown = video(false);
    const auto nothing = VLSubtitleSourceOperation::initWithVideo(unknown, QStringLiteral("en"));
    ASSERT_TRUE(run(nothing));
    EXPECT_FALSE(nothing->subtitleFound());
    // Not even a login is sent when there is neither a hash nor an id to search by.
    EXPECT_TRUE(service.server.requests().isEmpty());
}

// The download works, since the zero bytes arrive as valid Base64, but the job can't use them as a
// subtitle. subtitleFound() thus speaks of an attached track, not of a finished download. The
// video has no IMDb id, so no second search can follow.
TEST_F(SubtitleSourceOperationTest, AFileTheJobCannotAttachIsNoFind)
{
    serve([](const QVariantMap &) { return QVariantList{vltest::subtitleEntry("1", QStringLiteral("sub"))}; },
          {{"1", QByteArray(4096, '\0')}});
    const auto movie = video(true);
    const auto operation = VLSubtitleSourceOperation::initWithVideo(movie, QStringLiteral("de"));
    ASSERT_TRUE(run(operation));
    EXPECT_EQ(downloadedIds(), QStringList{"1"});
    EXPECT_FALSE(operation->subtitleFound());
    EXPECT_EQ(subtitleTracks(movie), 0);
}

TEST_F(SubtitleSourceOperationTest, CancellingStopsTheWaitingSearchAndAttachesNothing)
{
    // The stall outlasts the wait below by far: only the cancel can end the search in time.
    VLSettings::applicationSettings()->setValue(QStringLiteral("Services/TransferTimeout"), 60);
    service.on(QStringLiteral("SearchSubtitles"), [](const Call &) { return Reply::stalled(); });
    const auto movie = video(true, QStringLiteral("tt0111161"));
    const auto operation = VLSubtitleSourceOperation::initWithVideo(movie, QStringLiteral("de"));
    // Written by the worker and read by the main thread while both run, so it has to be atomic.
    std::atomic<bool> done = false;
    // The lambda refers to locals of the test, so the thread must be joined before they go out of
    // scope.
    std::thread worker([&] {
        operation->start();
        done = true;
    });
    // The cancel has to meet a search that is under way, not an operation that hasn't begun. The
    // waits use EXPECT and not ASSERT because an early return would destroy a thread that is still
    // joinable, and that ends the whole test program.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the SearchSubtitles call at the service"), [&] { return !service.calls(QStringLiteral("SearchSubtitles")).isEmpty(); }));
    operation->cancel();
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the operation to end"), [&] { return done.load(); }));
    worker.join();
    EXPECT_FALSE(operation->subtitleFound());
    EXPECT_EQ(subtitleTracks(movie), 0);
    EXPECT_EQ(service.calls(QStringLiteral("SearchSubtitles")).size(), 1); // no IMDb search after the cancel
}

TEST_F(SubtitleSourceOperationTest, AReleasedVideoEndsTheOperationAtOnce)
{
    auto movie = video(true, QStringLiteral("tt0111161"));
    const auto operation = VLSubtitleSourceOperation::initWithVideo(movie, QStringLiteral("de"));
    // This drops the test's only reference to the video. The operation must not keep the video
    // alive itself, and it has to cope with finding it gone when it starts.
    movie.reset();
    ASSERT_TRUE(run(operation));
    EXPECT_FALSE(operation->subtitleFound());
    EXPECT_TRUE(service.server.requests().isEmpty());
}

// The searches, the login and the download of one lookup end within one time
// limit: a download the service never answers, after a search it answered
// late, ends the lookup about one limit after it began, with no IMDb search
// after it.
TEST_F(SubtitleSourceOperationTest, ALookupEndsWithinOneTimeLimitInAll)
{
    constexpr qint64 LimitMs = 2000;
    // The setting is in seconds, so 2000 ms are stored as 2.
    VLSettings::applicationSettings()->setValue(QStringLiteral("Services/TransferTimeout"), int(LimitMs / 1000));
    service.on(QStringLiteral("SearchSubtitles"), [](const Call &) {
        Reply reply = FakeSubtitleService::searchReply(QVariantList{vltest::subtitleEntry("1")});
        // The answer comes 1700 ms into a limit of 2000, which leaves the login and the download
        // about 300 ms at most.
        reply.delayMs = 1700;
        return reply;
    });
    service.on(QStringLiteral("DownloadSubtitles"), [](const Call &) { return Reply::stalled(); });
    const auto movie = video(true, QStringLiteral("tt0111161"));
    ASSERT_TRUE(movie);
    const auto operation = VLSubtitleSourceOperation::initWithVideo(movie, QStringLiteral("de"));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(run(operation));
    const qint64 elapsed = clock.elapsed();
    // The lower bound shows that the lookup really waited for the limit and didn't fail early; the
    // 100 ms allow for timers that fire a little soon.
    EXPECT_GE(elapsed, LimitMs - 100);
    // One limit and a busy machine's delay; the download on a limit of its
    // own took 3.7 s, and the IMDb search a limit more.
    EXPECT_LT(elapsed, LimitMs + 1300);
    EXPECT_FALSE(operation->subtitleFound());
    EXPECT_EQ(subtitleTracks(movie), 0);
    EXPECT_EQ(service.calls(QStringLiteral("SearchSubtitles")).size(), 1);
    // The download did reach the service, so it was this step that ran out of time and not the
    // late search.
    EXPECT_EQ(downloadedIds(), QStringList{"1"});
}

} // namespace
