/*
 * Runs the chapter lookup operation for a video against a local server and checks which set it
 * takes. Each test names the video, decides what the server answers, runs the operation off the
 * main thread and then looks at the video's chapters and the requests the server received.
 * Together the tests cover matching by title, fetching sets that the search lists without
 * chapters, failures and cancelling.
 */
#include "ChapterDbTestSupport.h"
#include "../../shared/SharedLogCapture.h"

#include "core/video/VLChapterSourceOperation.h"
#include "core/video/VLVideo.h"
#include "TestSupport.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLMetaData.h>

#include <QThread>

#include <gtest/gtest.h>

namespace {

using Reply = VLTestHTTPServer::Reply;
using Request = VLTestHTTPServer::Request;
using vltest::ChapterSetXML;

const QList<QPair<QString, QString>> TwoChapters = {{QStringLiteral("00:00:00.000"), QStringLiteral("Opening")},
                                                    {QStringLiteral("00:12:30.250"), QStringLiteral("The Egg")}};

class ChapterSourceOperationTest : public testing::Test {
protected:
    VLTestHTTPServer server;
    vltest::ChapterDbSettings settings{server};
    std::shared_ptr<VLVideo> video = VLVideo::init();

    // Serves the search reply, and fetches by id from `fetches` (id -> reply;
    // a missing id answers 404).
    void serve(const QList<ChapterSetXML> &found, const QHash<QString, QByteArray> &fetches = {})
    {
        // The reply is built once and captured by value, since the handler is still called after
        // this function has returned.
        const QByteArray search = vltest::searchReply(found);
        server.setHandler([search, fetches](const Request &request) {
            if (request.path == QStringLiteral("/chapters/search"))
                return Reply::withStatus(200, search);
            // What follows the prefix is the id: /chapters/10 gives "10".
            const QString id = request.path.mid(QStringLiteral("/chapters/").size());
            if (fetches.contains(id))
                return Reply::withStatus(200, fetches.value(id));
            return Reply::withStatus(404, "<error/>");
        });
    }

    // Runs a new lookup to its end and returns it, so that a test can ask whether chapters were
    // found.
    std::shared_ptr<VLChapterSourceOperation> run()
    {
        auto operation = VLChapterSourceOperation::initWithVideo(video);
        EXPECT_TRUE(vltest::runOffMainThread([operation] { operation->start(); }));
        return operation;
    }

    // Gives each chapter as its time and title, such as "00:12:30.250 The Egg", so one comparison
    // covers times, names and order.
    QStringList chapterTitles() const
    {
        QStringList titles;
        for (const auto &chapter : video->chapters()->chapters())
            titles.append(chapter->smpte() + QStringLiteral(" ") + chapter->title());
        return titles;
    }
};

TEST_F(ChapterSourceOperationTest, NoNameMakesNoRequest)
{
    serve({});
    EXPECT_FALSE(run()->chaptersFound());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ChapterSourceOperationTest, TakesTheFirstMatchingSetOnTheMainThread)
{
    video->metaData()->setName(QStringLiteral("Alien: Director's Cut"));
    // The first set has the wrong title. The second matches although it lacks the colon, and it
    // wins over the third, whose title is identical to the name, because the order of the reply
    // decides.
    serve({{1, QStringLiteral("Prometheus"), {{QStringLiteral("00:00:00.000"), QStringLiteral("Wrong")}}},
           {2, QStringLiteral("Alien Director's Cut"), TwoChapters},
           {3, QStringLiteral("Alien: Director's Cut"), {{QStringLiteral("00:00:00.000"), QStringLiteral("Later")}}}});
    QThread *changedOn = nullptr;
    // A direct connection runs the lambda on the thread that emits the signal, so it records where
    // the chapters were really changed; a queued one would report the receiver's thread whatever
    // happened.
    QObject::connect(video->chapters().get(), &VLChapterTrack::chaptersChanged, video->chapters().get(),
                     [&changedOn] { changedOn = QThread::currentThread(); }, Qt::DirectConnection);

    EXPECT_TRUE(run()->chaptersFound());
    EXPECT_EQ(chapterTitles(), (QStringList{QStringLiteral("00:00:00.000 Opening"), QStringLiteral("00:12:30.250 The Egg")}));
    EXPECT_EQ(changedOn, QThread::currentThread());
    // The chosen set brought its chapters along in the search reply, so no fetch follows.
    ASSERT_EQ(server.requests().size(), 1);
    // Punctuation is dropped from the query, the colon and the apostrophe alike.
    EXPECT_EQ(server.requests()[0].queryValue(QStringLiteral("title")), QStringLiteral("Alien Directors Cut"));
}

TEST_F(ChapterSourceOperationTest, MatchesTheDisplayTitleWhenTheNameDoesNot)
{
    // The display title of an episode is its show.
    video->metaData()->setName(QStringLiteral("Pilot"));
    video->metaData()->setVideoKind(VLVideoKindTVShow);
    video->metaData()->setShow(QStringLiteral("The Office"));
    serve({{7, QStringLiteral("The Office"), TwoChapters}});
    EXPECT_TRUE(run()->chaptersFound());
    EXPECT_EQ(video->chapters()->chapterCount(), 2u);
}

TEST_F(ChapterSourceOperationTest, SetsWithoutChaptersAreFetchedAndAFailedFetchTriesTheNext)
{
    SharedLogCapture log;
    video->metaData()->setName(QStringLiteral("Alien"));
    // Both sets match but come without chapters. Set 10 has no fetch reply and answers 404, so the
    // lookup moves on to set 11.
    serve({{10, QStringLiteral("Alien"), {}}, {11, QStringLiteral("Alien"), {}}},
          {{QStringLiteral("11"), vltest::fetchReply({11, QStringLiteral("Alien"), TwoChapters})}});
    EXPECT_TRUE(run()->chaptersFound());
    EXPECT_EQ(video->chapters()->chapterCount(), 2u);
    EXPECT_EQ(server.requests(QStringLiteral("/chapters/10")).size(), 1);
    EXPECT_EQ(server.requests(QStringLiteral("/chapters/11")).size(), 1);
    EXPECT_EQ(log.count(QStringLiteral("Failed to fetch chapter info by id: ")), 1);
}

TEST_F(ChapterSourceOperationTest, AFetchedSetWithoutChaptersEndsTheSearch)
{
    // With an old chapter in place, a count of 0 at the end proves that the empty set replaced it;
    // without one it could also mean that nothing was done.
    video->chapters()->addChapterWithTimestamp(QStringLiteral("Old"), VLTime::zero());
    video->metaData()->setName(QStringLiteral("Alien"));
    serve({{10, QStringLiteral("Alien"), {}}, {11, QStringLiteral("Alien"), TwoChapters}},
          {{QStringLiteral("10"), vltest::fetchReply({10, QStringLiteral("Alien"), {}})}});
    // A fetch that succeeds counts as found even if the set is empty, and set 11 is not asked for
    // although it has chapters.
    EXPECT_TRUE(run()->chaptersFound());
    EXPECT_EQ(video->chapters()->chapterCount(), 0u);
    EXPECT_TRUE(server.requests(QStringLiteral("/chapters/11")).isEmpty());
}

TEST_F(ChapterSourceOperationTest, FailedSearchIsLoggedAndChangesNothing)
{
    SharedLogCapture log;
    video->metaData()->setName(QStringLiteral("Alien"));
    server.setHandler([](const Request &) { return Reply::withStatus(503, "busy"); });
    EXPECT_FALSE(run()->chaptersFound());
    EXPECT_EQ(log.count(QStringLiteral("Chapter search failed: ")), 1);
    // The service key must not reach the log along with the error of a failed request.
    EXPECT_FALSE(log.text().contains(vltest::TestChapterDbKey));
}

TEST_F(ChapterSourceOperationTest, CancelledWhileSearchingSetsNoChapters)
{
    video->metaData()->setName(QStringLiteral("Alien"));
    // A stalled request would end at the transfer time limit; cancelled, it
    // ends long before, however busy the machine.
    VLSettings::applicationSettings()->setValue(QStringLiteral("Services/TransferTimeout"), 120);
    server.setHandler([](const Request &) { return Reply::stalled(); });
    auto operation = VLChapterSourceOperation::initWithVideo(video);
    // Cancels only once the request has reached the server, so that the operation is stopped in
    // the middle of its search and not before it.
    std::thread canceller([&] {
        server.waitForRequests(1, vltest::remainingMs());
        operation->cancel();
    });
    QElapsedTimer timer;
    timer.start();
    // Not a fatal assertion: returning here would destroy the canceller before it is joined, which
    // ends the whole program.
    EXPECT_TRUE(vltest::runOffMainThread([operation] { operation->start(); }));
    canceller.join();
    EXPECT_LT(timer.elapsed(), 60000); // well before the transfer time limit
    EXPECT_FALSE(operation->chaptersFound());
    EXPECT_EQ(video->chapters()->chapterCount(), 0u);
}

} // namespace
