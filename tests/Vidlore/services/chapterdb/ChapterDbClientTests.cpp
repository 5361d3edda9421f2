/*
 * Checks the chapter database client against a local server: how a title is prepared, where the
 * key travels, and which replies count as success, as an empty result or as an error. The client
 * reports through callbacks, so helpers turn each call into a value by waiting on a future until
 * the test's deadline. The client is a shared object that takes its address and key from the
 * settings, which the fixture therefore sets up for each test.
 */
#include "ChapterDbTestSupport.h"
#include "../../shared/SharedLogCapture.h"

#include "services/chapterdb/VLChapterDbClient.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

using Reply = VLTestHTTPServer::Reply;
using Request = VLTestHTTPServer::Request;
using vltest::ChapterSetXML;

struct Sets {
    bool succeeded = false;
    QList<VLChapterInfo> sets;
    VLServiceError error;
    bool returnedTask = false;
};

class ChapterDbClientTest : public testing::Test {
protected:
    VLTestHTTPServer server;
    // Built from the server's address, so it has to be declared after the server.
    vltest::ChapterDbSettings settings{server};

    void serve(const QByteArray &body, int status = 200)
    {
        server.setHandler([body, status](const Request &) {
            Reply reply = Reply::withStatus(status, body);
            // All bodies are labelled as XML, even the JSON one further down, so it is the body
            // and not the header that gets a reply refused.
            reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/xml; charset=utf-8")));
            return reply;
        });
    }

    Sets search(const QString &title)
    {
        // The callbacks share ownership of the promise, so it still exists if one of them is
        // called after this function has given up waiting. Only one of the two may be called, and
        // only once, as a second set_value() would throw.
        auto promise = std::make_shared<std::promise<Sets>>();
        const VLURLTaskPtr task = VLChapterDbClient::sharedClient()->search(
            title, [promise](const QList<VLChapterInfo> &sets) { promise->set_value({true, sets, {}, false}); },
            [promise](const VLServiceError &error) { promise->set_value({false, {}, error, false}); });
        auto future = promise->get_future();
        if (future.wait_for(std::chrono::milliseconds(vltest::remainingMs())) != std::future_status::ready)
            return {false, {}, {VLServiceError::Kind::TimedOut, 0, QStringLiteral("no end")}, task != nullptr};
        Sets result = future.get();
        // The callbacks cannot know the task, which is the return value of search(), so this field
        // is filled in afterwards.
        result.returnedTask = task != nullptr;
        return result;
    }
};

TEST_F(ChapterDbClientTest, SearchSendsTheCleanedTitleAndTheKeyHeader)
{
    SharedLogCapture log;
    serve(vltest::searchReply({}));
    const Sets result = search(QStringLiteral("Alien: Director's Cut"));
    EXPECT_TRUE(result.succeeded);
    EXPECT_TRUE(result.returnedTask);
    EXPECT_TRUE(result.sets.isEmpty());

    const QList<Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].path, QStringLiteral("/chapters/search"));
    // The colon and the apostrophe are dropped without a blank in their place. The title is the
    // only query item; the key travels in a header and stays out of the address.
    EXPECT_EQ(requests[0].query, (QList<QPair<QString, QString>>{{QStringLiteral("title"), QStringLiteral("Alien Directors Cut")}}));
    EXPECT_EQ(requests[0].header("ApiKey"), vltest::TestChapterDbKey.toUtf8());
    EXPECT_FALSE(log.text().contains(vltest::TestChapterDbKey));
}

TEST_F(ChapterDbClientTest, CleanedTitleKeepsLettersMarksDigitsAndBlanks)
{
    // The hyphen goes without leaving a gap, so "Amélie-2001" becomes "Amélie2001". Blanks at both
    // ends are kept, and the full-width letters and digits below are not changed to plain ones.
    EXPECT_EQ(VLChapterDbClient::cleanedTitle(QStringLiteral(" Amélie-2001 (Le fabuleux…) ")),
              QStringLiteral(" Amélie2001 Le fabuleux "));
    EXPECT_EQ(VLChapterDbClient::cleanedTitle(QStringLiteral("Ａｌｉｅｎ ３")), QStringLiteral("Ａｌｉｅｎ ３"));
}

TEST_F(ChapterDbClientTest, PunctuationOnlyTitleSucceedsEmptyWithoutARequest)
{
    // The server would answer a request with success too, so only the missing task and the empty
    // request list show that none was sent.
    serve(vltest::searchReply({}));
    const Sets result = search(QStringLiteral(" :-'! "));
    EXPECT_TRUE(result.succeeded);
    EXPECT_FALSE(result.returnedTask);
    EXPECT_TRUE(result.sets.isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ChapterDbClientTest, SearchReplyShapes)
{
    const ChapterSetXML first{1, QStringLiteral("Alien"), {{QStringLiteral("00:00:00.000"), QStringLiteral("A")}}};
    const ChapterSetXML second{2, QStringLiteral("Aliens"), {}};

    serve(vltest::searchReply({first}));
    Sets result = search(QStringLiteral("Alien"));
    ASSERT_TRUE(result.succeeded);
    ASSERT_EQ(result.sets.size(), 1);
    EXPECT_EQ(result.sets[0].chapterSetId, 1);

    serve(vltest::searchReply({second, first}));
    result = search(QStringLiteral("Alien"));
    ASSERT_EQ(result.sets.size(), 2);
    EXPECT_EQ(result.sets[0].chapterSetId, 2);
    EXPECT_EQ(result.sets[1].chapterSetId, 1);
    EXPECT_TRUE(result.sets[0].chapters.isEmpty());

    serve(R"(<?xml version="1.0"?><results xmlns="http://jvance.com/2008/ChapterGrabber"/>)");
    result = search(QStringLiteral("Alien"));
    EXPECT_TRUE(result.succeeded);
    EXPECT_TRUE(result.sets.isEmpty());

    // Another root element, an element that is never closed, and JSON: each arrives with status
    // 200 and must still be an error, unlike the empty "results" above.
    for (const QByteArray &bad : {QByteArray(R"(<?xml version="1.0"?><error>busy</error>)"), QByteArray("<results>"),
                                  QByteArray("{\"results\":[]}")}) {
        serve(bad);
        result = search(QStringLiteral("Alien"));
        EXPECT_FALSE(result.succeeded) << bad.constData();
        EXPECT_EQ(result.error.kind, VLServiceError::Kind::BadReply);
    }
}

TEST_F(ChapterDbClientTest, HTTPFailureAndMissingKey)
{
    serve("<error/>", 500);
    Sets result = search(QStringLiteral("Alien"));
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.error.kind, VLServiceError::Kind::HTTPStatus);

    // Forgets the request of the first search, so that the check for an empty list below is about
    // the second one alone.
    server.clearRequests();
    VLServiceSettings::setValue(VLServiceSettings::ChapterDb, "ApiKey", QString());
    result = search(QStringLiteral("Alien"));
    EXPECT_EQ(result.error.kind, VLServiceError::Kind::NotConfigured);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ChapterDbClientTest, FetchByIdReadsTheRootSet)
{
    server.setHandler([](const Request &request) {
        if (request.path == QStringLiteral("/chapters/4711"))
            return Reply::withStatus(200, vltest::fetchReply({4711, QStringLiteral("Alien"), {}}));
        return Reply::withStatus(200, R"(<?xml version="1.0"?><results/>)");
    });
    // Returns no value both for an error and for a missed deadline, so a caller cannot tell the
    // two apart.
    auto call = [](qint64 id) {
        auto promise = std::make_shared<std::promise<std::optional<VLChapterInfo>>>();
        VLChapterDbClient::sharedClient()->chapterInfoById(
            id, [promise](const VLChapterInfo &set) { promise->set_value(set); },
            [promise](const VLServiceError &) { promise->set_value(std::nullopt); });
        auto future = promise->get_future();
        return future.wait_for(std::chrono::milliseconds(vltest::remainingMs())) == std::future_status::ready ? future.get() : std::nullopt;
    };
    const std::optional<VLChapterInfo> set = call(4711);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->title, QStringLiteral("Alien"));
    EXPECT_EQ(server.requests().value(0).header("ApiKey"), vltest::TestChapterDbKey.toUtf8());
    EXPECT_FALSE(call(12)); // readable, but no "chapterInfo"
}

} // namespace
