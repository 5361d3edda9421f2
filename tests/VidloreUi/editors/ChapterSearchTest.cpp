/*
 * Drives the chapter search popover from the chapter editor against a local HTTP server that plays
 * the chapter database. The fixture loads one video, selects it and shows the editor; a test then
 * fills the scripted answers, calls serve() and opens the popover with open(). Requests are
 * answered on the server's thread while the test runs the event loop, so answers that change
 * during a test sit behind a mutex or in an atomic. Results are read from the popover's table,
 * from the video's own chapters and from the requests the server recorded.
 */
#include "../../Vidlore/services/chapterdb/ChapterDbTestSupport.h"
#include "../mainwindow/UiTestSupport.h"

#include "ui/editors/chapters/VLChaptersViewController.h"
#include "ui/editors/search/VLChaptersSearchViewController.h"
#include "ui/mainwindow/VLSelectionHub.h"
#include "TestSupport.h"

#include <VLMedia/VLChapter.h>
#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLMetaData.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <atomic>
#include <mutex>

using Reply = VLTestHTTPServer::Reply;

class ChapterSearchTest : public uitest::VideoListFixture {
protected:
    void SetUp() override
    {
        VideoListFixture::SetUp();
        hub = std::make_unique<VLSelectionHub>(controller.get());
        addVideo(QStringLiteral("movie.mp4"));
        select({0});
        editor = std::make_unique<VLChaptersViewController>(hub.get());
        editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get(), vltest::remainingMs()));
    }
    void TearDown() override
    {
        // The editor was given a raw pointer to the hub, and the hub one to the controller, so
        // they are destroyed in the reverse order of their making, before the base fixture takes
        // down its own part.
        editor.reset();
        hub.reset();
        VideoListFixture::TearDown();
    }

    // Searches answer `searchSets` (or `searchStatus`); sets fetched by id
    // answer from `byId` (404 otherwise).
    void serve()
    {
        // This runs on the server's thread and reads byId without a lock, so a test fills byId
        // before it starts a search.
        server.setHandler([this](const VLTestHTTPServer::Request &request) {
            if (request.path == QStringLiteral("/chapters/search")) {
                // A failing status returns before nextSearchAnswer(), so a failed search uses up
                // no scripted answer.
                if (searchStatus != 200)
                    return Reply::withStatus(searchStatus);
                const ScriptedSearch answer = nextSearchAnswer();
                Reply reply = Reply::json(vltest::searchReply(answer.sets));
                reply.gate = answer.gate;
                return reply;
            }
            for (const vltest::ChapterSetXML &set : std::as_const(byId)) {
                if (request.path == QStringLiteral("/chapters/%1").arg(set.id))
                    return Reply::json(vltest::fetchReply(set));
            }
            return Reply::withStatus(404);
        });
    }

    // The answers of the next searches, in the order the searches arrive;
    // then `searchSets` again. The server answers on its own thread.
    struct ScriptedSearch {
        QList<vltest::ChapterSetXML> sets;
        // When set, the answer waits until the test releases it.
        std::shared_ptr<VLTestHTTPServer::Gate> gate;
    };
    void scriptSearches(const QList<ScriptedSearch> &answers)
    {
        std::lock_guard lock(searchSetsMutex);
        scriptedSearches = answers;
    }
    ScriptedSearch nextSearchAnswer()
    {
        std::lock_guard lock(searchSetsMutex);
        // Each search takes one entry, so the order in which requests arrive decides which answer
        // each one gets. With two entries scripted, a third search falls back to searchSets.
        if (!scriptedSearches.isEmpty())
            return scriptedSearches.takeFirst();
        return {searchSets, nullptr};
    }

    // Starts the search through the editor and finds the popover among its children. The
    // expectation does not stop the test, so callers assert the returned pointer before using it.
    // An earlier popover must be gone first, or findChild() could return that one.
    VLChaptersSearchViewController *open()
    {
        editor->search();
        auto *popover = editor->findChild<VLChaptersSearchViewController *>();
        EXPECT_TRUE(popover);
        return popover;
    }

    // Reads the video's chapters rather than the editor's table, which shows that a change reached
    // the video itself.
    QStringList editorTitles() const
    {
        QStringList titles;
        for (const auto &chapter : videos.first()->chapters()->chapters())
            titles.append(chapter->title());
        return titles;
    }

    static QStringList titles(const VLChaptersSearchViewController *popover)
    {
        QStringList shown;
        for (int row = 0; row < popover->tableView()->rowCount(); ++row)
            shown.append(popover->tableView()->item(row, 0)->text());
        return shown;
    }

    VLTestHTTPServer server;
    // Built from the server, so it has to be declared after it: members are initialised in the
    // order of their declaration.
    vltest::ChapterDbSettings settings{server};
    std::mutex searchSetsMutex;
    QList<vltest::ChapterSetXML> searchSets;
    QList<vltest::ChapterSetXML> byId;
    // Atomic because a test changes it between searches while the server's thread may read it.
    std::atomic<int> searchStatus{200};
    QList<ScriptedSearch> scriptedSearches;
    std::unique_ptr<VLSelectionHub> hub;
    std::unique_ptr<VLChaptersViewController> editor;
};

TEST_F(ChapterSearchTest, SetsWithoutChaptersAreCompletedAndOKReplacesTheList)
{
    // Set before the popover opens, since the search field is filled from it.
    videos.first()->metaData()->setName(QStringLiteral("Alpha Movie"));
    // Set 7 comes complete, set 8 without chapters but fetchable, set 9
    // without chapters and not fetchable.
    searchSets = {{7, "Alpha Movie", {{"00:00:00", "Opening"}, {"00:10:00", "Ending"}}, 5},
                  {8, "Alpha Movie (Extended)", {}, 3},
                  {9, "Alpha Movie (Broken)", {}, 1}};
    byId = {{8, "Alpha Movie (Extended)", {{"00:00:00", "Start"}, {"00:05:00", "Middle"}, {"00:20:00", "End"}}, 3}};
    serve();

    VLChaptersSearchViewController *popover = open();
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->searchTerm()->text(), QStringLiteral("Alpha Movie"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!popover->isFetchingResults()"), [&] { return !popover->isFetchingResults(); }));
    const auto search = server.requests(QStringLiteral("/chapters/search"));
    ASSERT_EQ(search.size(), 1);
    EXPECT_EQ(search.first().queryValue(QStringLiteral("title")), QStringLiteral("Alpha Movie"));
    EXPECT_EQ(server.requests(QStringLiteral("/chapters/8")).size(), 1);
    EXPECT_EQ(server.requests(QStringLiteral("/chapters/9")).size(), 1);
    EXPECT_TRUE(server.requests(QStringLiteral("/chapters/7")).isEmpty());
    // The rows keep the order of the search reply, although set 8 was completed by a later
    // request, and set 9 keeps its row although its fetch got a 404.
    ASSERT_EQ(titles(popover), QStringList({"Alpha Movie", "Alpha Movie (Extended)", "Alpha Movie (Broken)"}));
    EXPECT_EQ(popover->tableView()->item(1, 1)->text(), QStringLiteral("3"));

    // A set that stayed without chapters cannot be chosen.
    popover->tableView()->selectRow(2);
    EXPECT_FALSE(popover->okButton()->isEnabled());
    // Calling ok() directly gets past the disabled button, so this checks that the method itself
    // also refuses a set without chapters.
    popover->ok();
    EXPECT_TRUE(popover->isVisible());

    // The popover is deleted on closing, perhaps only once the event loop runs; the QPointer turns
    // null then, where a plain pointer would dangle.
    QPointer<VLChaptersSearchViewController> closing(popover);
    popover->tableView()->selectRow(1);
    ASSERT_TRUE(popover->okButton()->isEnabled());
    popover->okButton()->click();
    EXPECT_EQ(editorTitles(), QStringList({"Start", "Middle", "End"}));
    EXPECT_EQ(editor->outlineView()->rowCount(), 3);
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("closing.isNull()"), [&] { return closing.isNull(); })) << "OK closes the popover";
}

TEST_F(ChapterSearchTest, AFailedSearchKeepsTheListAndOverlappingSearchesRefreshOnce)
{
    videos.first()->metaData()->setName(QStringLiteral("Alpha Movie"));
    searchSets = {{7, "Alpha Movie", {{"00:00:00", "Opening"}}, 5}};
    serve();
    VLChaptersSearchViewController *popover = open();
    ASSERT_TRUE(popover);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!popover->isFetchingResults()"), [&] { return !popover->isFetchingResults(); }));
    ASSERT_EQ(titles(popover), QStringList({"Alpha Movie"}));

    searchStatus = 500;
    popover->updateFilter();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!popover->isFetchingResults()"), [&] { return !popover->isFetchingResults(); }));
    EXPECT_EQ(titles(popover), QStringList({"Alpha Movie"})) << "the previous list stays";

    // A search typed while another runs joins it: one refresh, when both
    // have ended, with the answer that came last. The first answers the old
    // list; the second, the new one, is held back until the first has
    // reached the popover (answers reach it through the client's own
    // threads, which a busy machine may hold back in any order).
    searchStatus = 200;
    const auto second = std::make_shared<VLTestHTTPServer::Gate>();
    scriptSearches({{searchSets, nullptr}, {{{11, "Beta Movie", {{"00:00:00", "Intro"}}, 2}}, second}});
    // Created after the two earlier searches have ended, so it records only the signals of the
    // overlapping pair.
    QSignalSpy fetching(popover, &VLChaptersSearchViewController::fetchingResultsChanged);
    // The server keeps the earlier requests in its list, so the waits below count on from here.
    const int searched = int(server.requests().size());
    popover->searchTerm()->setText(QStringLiteral("Beta"));
    popover->updateFilter();
    // The first search must have reached the server before the second starts. If they arrived the
    // other way round, the first would take the gated Beta answer and the wait for one running
    // search would end on the wrong one.
    ASSERT_TRUE(server.waitForRequests(searched + 1, vltest::remainingMs()));
    popover->updateFilter();
    ASSERT_TRUE(server.waitForRequests(searched + 2, vltest::remainingMs()));
    // One search left means the ungated answer has been dealt with while the other still waits at
    // its gate.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the first answer to reach the popover"),
                                [&] { return popover->runningSearches() == 1; }));
    EXPECT_EQ(titles(popover), QStringList({"Alpha Movie"})) << "no refresh while a search runs";
    second->release();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!popover->isFetchingResults()"), [&] { return !popover->isFetchingResults(); }));
    // Two signals for two searches: true when the first began and false when the last ended. A
    // search that reported its own start or end would add more.
    ASSERT_EQ(fetching.size(), 2);
    EXPECT_TRUE(fetching.at(0).at(0).toBool());
    EXPECT_FALSE(fetching.at(1).at(0).toBool());
    EXPECT_EQ(titles(popover), QStringList({"Beta Movie"}));
}

TEST_F(ChapterSearchTest, AShowIsSearchedByItsSeriesName)
{
    const auto record = videos.first()->metaData();
    record->setVideoKind(VLVideoKindTVShow);
    record->setName(QStringLiteral("Pilot"));
    serve();
    VLChaptersSearchViewController *popover = open();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->searchTerm()->text().isEmpty()) << "no series name: no text, though there is a title";
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!popover->isFetchingResults()"), [&] { return !popover->isFetchingResults(); }));
    EXPECT_TRUE(server.requests().isEmpty()) << "a blank title sends nothing";
    // The old popover has to be destroyed before open() is called again, so that the search finds
    // the new one among the editor's children.
    QPointer<VLChaptersSearchViewController> closing(popover);
    popover->close();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("closing.isNull()"), [&] { return closing.isNull(); }));

    // The name "Pilot" is still set, so the text expected below can only have come from the series
    // name.
    record->setShow(QStringLiteral("Night Show"));
    popover = open();
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->searchTerm()->text(), QStringLiteral("Night Show"));
}
