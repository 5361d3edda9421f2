/*
 * Drives the HTTP client against a local test server that answers well, late, endlessly, cut short
 * or not at all. Most tests give the server a handler, send one request through the helper get(),
 * and check its outcome, whose call count tells whether the request came to an end. The handlers
 * run while the test's thread is blocked waiting, so values they share with the test must stand
 * that. One test skips the network and hands finished replies to the client's completion step. The
 * last tests check that secrets are masked in texts and that service settings have their defaults,
 * which relies on earlier tests removing the settings they changed.
 */
#include "ServicesTestSupport.h"
#include "VLTestHTTPServer.h"

#include "services/VLServiceSettings.h"
#include "services/http/VLHTTPClient.h"
#include "services/http/VLRedaction.h"
#include "services/http/VLSecret.h"
#include "services/operations/VLAsyncImage.h"
#include "TestSupport.h"

#include <VLMedia/mp4/CostScope.h>
#include <VLMedia/platform/VLSettings.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QFile>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <future>

namespace {

// The default values describe a request that has not ended: no success, no error and zero calls.
// That is also what get() returns when its wait runs out, so a check for one call catches a
// missing end.
struct HTTPOutcome {
    bool succeeded = false;
    VLServiceError error;
    VLHTTPClient::Response response;
    int calls = 0;
};

// Sends a GET and waits for its single end.
HTTPOutcome get(VLHTTPClient &client, const QString &path, const VLHTTPClient::QueryItems &query = {},
            VLURLTaskPtr *taskOut = nullptr, std::function<void(const VLURLTaskPtr &)> whileWaiting = {})
{
    // The promise and the outcome are shared with the handlers because a request may end after
    // get() has given up waiting; locals held by reference would be gone by then.
    auto promise = std::make_shared<std::promise<HTTPOutcome>>();
    auto outcome = std::make_shared<HTTPOutcome>();
    VLURLTaskPtr task = client.GET(
        path, query, {},
        [promise, outcome](const VLURLTaskPtr &, const VLHTTPClient::Response &response) -> VLHTTPClient::Answer {
            // The reply is only taken in here. The returned function is the answer, and the
            // outcome counts as a success once that function has run.
            return [promise, outcome, response] {
                outcome->succeeded = true;
                outcome->response = response;
                outcome->calls++;
                // A promise takes one value: a second end of the same request would make set_value
                // throw std::future_error.
                promise->set_value(*outcome);
            };
        },
        [promise, outcome](const VLURLTaskPtr &, const VLServiceError &error) {
            outcome->error = error;
            outcome->calls++;
            promise->set_value(*outcome);
        });
    // Handed out before the wait, so the caller has the task even if no end comes.
    if (taskOut)
        *taskOut = task;
    // Runs on the calling thread after the request was started and before the wait begins, which
    // is where a test can cancel it.
    if (whileWaiting)
        whileWaiting(task);
    auto future = promise->get_future();
    // The calling thread blocks here, so the handlers have to be called on another one. The wait
    // is bounded by the time the test has left, and running out of it gives the empty outcome.
    if (future.wait_for(std::chrono::milliseconds(vltest::remainingMs())) != std::future_status::ready)
        return {};
    return future.get();
}

// Gives each test a server of its own and takes back the one setting the tests change.
class HTTPClientTest : public testing::Test {
protected:
    void setTimeout(double seconds)
    {
        // The value is in seconds. Tests set it before they make their client.
        VLSettings::applicationSettings()->setValue(QStringLiteral("Services/TransferTimeout"), seconds);
    }
    // Removed after each test, since a limit of one second left behind would reach later tests,
    // among them the one that expects the default of 60000 ms.
    void TearDown() override { VLSettings::applicationSettings()->remove(QStringLiteral("Services/TransferTimeout")); }

    VLTestHTTPServer server;
};

TEST_F(HTTPClientTest, ResolvesPathsAndEncodesEveryQueryValue)
{
    server.setHandler([](const VLTestHTTPServer::Request &) { return VLTestHTTPServer::Reply::json(R"({"ok":true})"); });
    VLHTTPClient client(server.url(QStringLiteral("/3/")));
    // Each special character would change the query if sent as it is: a plus can be read as a
    // space, an ampersand starts another item, an equals sign splits name from value, and a number
    // sign ends the query. The server must get the texts back unchanged.
    const HTTPOutcome outcome = get(client, QStringLiteral("search/movie"),
                                {{QStringLiteral("query"), QStringLiteral("Romeo + Juliet & Co=1 #2")},
                                 {QStringLiteral("title"), QStringLiteral("Amélie")},
                                 {QStringLiteral("empty"), QString()}});
    ASSERT_TRUE(outcome.succeeded) << outcome.error.message.toStdString();
    EXPECT_TRUE(outcome.response.json.object().value(QStringLiteral("ok")).toBool());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].path, QStringLiteral("/3/search/movie"));
    EXPECT_EQ(requests[0].queryValue(QStringLiteral("query")), QStringLiteral("Romeo + Juliet & Co=1 #2"));
    EXPECT_EQ(requests[0].queryValue(QStringLiteral("title")), QStringLiteral("Amélie"));
    // An item without a value is sent with its name and not dropped.
    EXPECT_TRUE(requests[0].hasQueryItem(QStringLiteral("empty")));
}

TEST_F(HTTPClientTest, FailuresCarryStatusHeadersAndNoKey)
{
    // Two kinds of failure by path: one ending in "text" gets status 200 with a body that is not
    // JSON, others get a 404 with an extra header field.
    server.setHandler([](const VLTestHTTPServer::Request &request) {
        if (request.path.endsWith(QStringLiteral("text")))
            return VLTestHTTPServer::Reply::withStatus(200, "not json");
        auto reply = VLTestHTTPServer::Reply::withStatus(404, "{}");
        reply.headers.append(qMakePair(QByteArray("X-Reason"), QByteArray("gone")));
        return reply;
    });
    VLHTTPClient client(server.url(QStringLiteral("/3/")));
    VLURLTaskPtr task;
    HTTPOutcome outcome = get(client, QStringLiteral("movie/1"), {{QStringLiteral("api_key"), QStringLiteral("SECRETKEY")}}, &task);
    ASSERT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error.kind, VLServiceError::Kind::HTTPStatus);
    EXPECT_EQ(task->statusCode(), 404);
    // The field was sent as X-Reason and is asked for in lower case, so the lookup must ignore
    // case.
    EXPECT_EQ(task->responseHeader("x-reason"), QByteArray("gone"));
    EXPECT_FALSE(outcome.error.message.contains(QStringLiteral("SECRETKEY")));
    // The message still shows the address and the name of the item, with only its value masked.
    EXPECT_TRUE(outcome.error.message.contains(QStringLiteral("api_key=<redacted>")));

    outcome = get(client, QStringLiteral("text"));
    // The status was 200, so the failure is one of reading the reply and not of the HTTP status.
    EXPECT_EQ(outcome.error.kind, VLServiceError::Kind::BadReply);
}

TEST_F(HTTPClientTest, StalledReplyFailsAfterTheTransferTimeLimit)
{
    setTimeout(1);
    server.setHandler([](const VLTestHTTPServer::Request &) { return VLTestHTTPServer::Reply::stalled(); });
    VLHTTPClient client(server.url());
    QElapsedTimer timer;
    timer.start();
    const HTTPOutcome outcome = get(client, QStringLiteral("stall"));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error.kind, VLServiceError::Kind::TimedOut);
    // The limit is 1000 ms; the 100 ms below it allow for coarse timers. The upper bound is far
    // under the default of 60 s, so the request can only pass if the setting was taken up.
    EXPECT_GE(timer.elapsed(), 900);
    EXPECT_LT(timer.elapsed(), 10000);
}

// The time limit holds for the whole request, however the bytes come: a
// reply that drips (never idle for long, so Qt's timer of inactivity never
// fires), a chunked body without end, one that stops mid-body.
TEST_F(HTTPClientTest, EveryRequestEndsWithinItsTimeLimitHoweverItsReplyComes)
{
    using Reply = VLTestHTTPServer::Reply;
    // The answer sends the client back to the address it came from, so each hop is a new request.
    // At 200 ms a hop about five fit into the limit of one second, which must run on across them
    // and not start again with each.
    const auto redirectAfter = [](int delayMs) {
        Reply reply = Reply::withStatus(301);
        reply.headers.append(qMakePair(QByteArray("Location"), QByteArray("/slow")));
        reply.delayMs = delayMs;
        return reply;
    };
    setTimeout(1);
    // 2000 bytes at one per 100 ms take 200 s, far past the limit, though no pause between two
    // bytes is long.
    const QByteArray body(2000, 'd');
    const QList<QPair<const char *, Reply>> replies = {
        {"a byte every 100 ms", Reply::dripping(body, 100)},
        {"a chunked body without end", Reply::endlessChunks(100)},
        {"half the body, then nothing", Reply::stalledMidBody(body, 1000)},
        {"a redirect to itself every 200 ms", redirectAfter(200)},
    };
    for (const auto &[what, reply] : replies) {
        SCOPED_TRACE(what);
        // The handler gets its own copy of the reply, under a new name, because C++17 does not let
        // a lambda capture a structured binding directly.
        server.setHandler([answer = reply](const VLTestHTTPServer::Request &) { return answer; });
        // Raw replies leave JSON parsing out of it, so an incomplete body cannot fail for another
        // reason.
        VLHTTPClient client(server.url(), VLHTTPClient::ResponseSerializer::Raw);
        QElapsedTimer timer;
        timer.start();
        const HTTPOutcome outcome = get(client, QStringLiteral("slow"));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error.kind, VLServiceError::Kind::TimedOut) << outcome.error.message.toStdString();
        // The reason is checked as well as the kind, so that the failure is put down to the limit
        // on the whole request.
        EXPECT_TRUE(outcome.error.message.contains(QStringLiteral("time limit"))) << outcome.error.message.toStdString();
        EXPECT_GE(timer.elapsed(), 900);
        // The limit and a busy machine's delay; a drip would take 200 s.
        EXPECT_LT(timer.elapsed(), 30000);
    }
}

// Makes the client's completion step and its attempt type reachable, so a test can end a task with
// a reply it has built itself. Its address only serves the constructor; the test using it sends
// nothing.
class AnsweringClient : public VLHTTPClient {
public:
    AnsweringClient() : VLHTTPClient(QUrl(QStringLiteral("http://127.0.0.1/"))) {}
    using VLHTTPClient::Attempt;
    using VLHTTPClient::complete;
};

// A reply is read inside its budget and answered outside it, once: a
// handler whose reading is refused an allocation (operator new throws, as
// the allocator makes it) ends the request with the budget's reason and
// answers nothing; an answer runs outside any budget, so nothing it does
// can be turned into a second end; a task cancelled meanwhile, or ended
// already, reads nothing.
TEST(HTTPClientAnswer, TheCallerIsAnsweredOnceWhateverItsHandlerDoes)
{
    enum class Handler { Reads, RefusedWhileReading, CancelledBefore, EndedBefore };
    // One row holds the situation, the number of answers expected and the kind of the one failure
    // expected, where None means that the failure handler is not called.
    struct Case {
        const char *what;
        Handler handler;
        int answers;
        VLServiceError::Kind failure;
    };
    const Case cases[] = {
        {"read and answered", Handler::Reads, 1, VLServiceError::Kind::None},
        {"refused an allocation while reading", Handler::RefusedWhileReading, 0, VLServiceError::Kind::BadReply},
        {"cancelled while the reply came", Handler::CancelledBefore, 0, VLServiceError::Kind::Cancelled},
        {"ended already", Handler::EndedBefore, 0, VLServiceError::Kind::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto task = std::make_shared<VLURLTask>();
        // A finished reply with status 200 and an empty JSON object, so whatever differs between
        // the cases comes from the task and the handler.
        AnsweringClient::Attempt attempt;
        attempt.response.statusCode = 200;
        attempt.response.body = "{}";
        int reads = 0;
        int answers = 0;
        int failures = 0;
        bool readInBudget = false;
        bool answeredOutside = false;
        VLServiceError failed;
        // The read is counted before the throw, so the refused case also shows one read. A current
        // cost scope means that the code runs inside a budget.
        const VLHTTPClient::Success success = [&](const VLURLTaskPtr &, const VLHTTPClient::Response &) -> VLHTTPClient::Answer {
            ++reads;
            readInBudget = vl::mp4::CostScope::current() != nullptr;
            if (c.handler == Handler::RefusedWhileReading)
                throw std::bad_alloc();
            // The answer writes to this loop's locals and is checked right after the two calls, so
            // the completion must run it before returning.
            return [&] {
                ++answers;
                answeredOutside = vl::mp4::CostScope::current() == nullptr;
            };
        };
        const VLHTTPClient::Failure failure = [&](const VLURLTaskPtr &, const VLServiceError &error) {
            ++failures;
            failed = error;
        };
        if (c.handler == Handler::CancelledBefore)
            task->cancel();
        // Uses up the task's single end with empty handlers, so nothing is counted. The two calls
        // below then find a task that has already ended.
        if (c.handler == Handler::EndedBefore)
            AnsweringClient::complete(task, attempt, {}, {});
        AnsweringClient::complete(task, attempt, success, failure);
        AnsweringClient::complete(task, attempt, success, failure); // a late second end is dropped

        EXPECT_EQ(answers, c.answers);
        // A failure is expected once or not at all: the cancelled case reports it although its
        // reply was never read.
        EXPECT_EQ(failures, c.failure == VLServiceError::Kind::None ? 0 : 1);
        // Where no failure was reported the error keeps its default kind, None, and matches the
        // row.
        EXPECT_EQ(failed.kind, c.failure) << failed.message.toStdString();
        if (c.handler == Handler::Reads || c.handler == Handler::RefusedWhileReading) {
            EXPECT_EQ(reads, 1);
            EXPECT_TRUE(readInBudget);
        } else {
            EXPECT_EQ(reads, 0);
        }
        // The flag is set by the answer itself, so it says something only where an answer was
        // expected to run.
        if (c.answers > 0) {
            EXPECT_TRUE(answeredOutside);
        }
    }
}

TEST_F(HTTPClientTest, CancellingEndsTheRequestOnceThroughItsFailure)
{
    server.setHandler([](const VLTestHTTPServer::Request &) { return VLTestHTTPServer::Reply::stalled(); });
    VLHTTPClient client(server.url());
    // Cancelled while the server stalls.
    HTTPOutcome outcome = get(client, QStringLiteral("stall"), {}, nullptr, [this](const VLURLTaskPtr &task) {
        // Waits until the server has the request, so the cancel meets one that is under way and
        // not one still to be sent.
        server.waitForRequests(1, vltest::remainingMs());
        task->cancel();
        // The second cancel must not add a second end.
        task->cancel();
    });
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.error.isCancelled());
    // Cancelled before it was sent: no request reaches the server.
    server.clearRequests();
    // Cancels as soon as GET has returned the task. This way out also goes through the failure
    // handler, once.
    outcome = get(client, QStringLiteral("never"), {}, nullptr, [](const VLURLTaskPtr &task) { task->cancel(); });
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.error.isCancelled());
}

TEST_F(HTTPClientTest, HeaderHookAddsToEveryRequest)
{
    server.setHandler([](const VLTestHTTPServer::Request &) { return VLTestHTTPServer::Reply::json("[]"); });
    VLHTTPClient client(server.url());
    // The hook is given the list of header fields by reference and extends it. The server's record
    // of the request shows that the field was really sent.
    client.setHeaderHook([](VLHTTPClient::Headers &headers) {
        headers.append(qMakePair(QByteArray("ApiKey"), QByteArray("K")));
    });
    ASSERT_TRUE(get(client, QStringLiteral("a")).succeeded);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("ApiKey"), QByteArray("K"));
}

TEST_F(HTTPClientTest, ReplyPastTheSizeBoundIsRefusedWithItsReason)
{
    const auto body = [](qint64 size) { return QByteArray(qsizetype(size), 'x'); };
    // The path says how large the body shall be: a request for /1001 is answered with 1001 bytes.
    server.setHandler([&body](const VLTestHTTPServer::Request &request) {
        return VLTestHTTPServer::Reply::withStatus(200, body(request.path.mid(1).toLongLong()));
    });
    VLHTTPClient client(server.url(), VLHTTPClient::ResponseSerializer::Raw);
    // The default bound, then a small one at and past it.
    HTTPOutcome outcome = get(client, QString::number(VLHTTPClient::DefaultMaximumReplyBytes + 1));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error.kind, VLServiceError::Kind::BadReply);
    EXPECT_TRUE(outcome.error.message.contains(QStringLiteral("larger than %1 bytes").arg(VLHTTPClient::DefaultMaximumReplyBytes)))
        << outcome.error.message.toStdString();
    // The new bound applies to this client's following requests. It is inclusive: 1000 bytes pass
    // whole, 1001 are refused.
    client.setMaximumReplyBytes(1000);
    outcome = get(client, QStringLiteral("1000"));
    ASSERT_TRUE(outcome.succeeded) << outcome.error.message.toStdString();
    EXPECT_EQ(outcome.response.body, body(1000));
    outcome = get(client, QStringLiteral("1001"));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error.kind, VLServiceError::Kind::BadReply);
    EXPECT_TRUE(outcome.error.message.contains(QStringLiteral("larger than 1000 bytes")));
}

// `bytes` in the gzip format.
QByteArray gzipped(const QByteArray &bytes)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
    // An empty result stands for failure.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound gives the largest size the output can need, so a single call of deflate with
    // Z_FINISH is enough and no loop is required.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(bytes.size()))), Qt::Uninitialized);
    // zlib declares its input pointer without const but only reads from it, hence the cast.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // The buffer was sized for the worst case and is cut to the bytes really written.
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    // Only Z_STREAM_END says that the stream is complete; with another result the bytes would be a
    // fragment.
    return result == Z_STREAM_END ? out : QByteArray();
}

// A transfer that breaks off after its status line fails, whatever the
// status said: the connection closed right after the header fields, a body
// shorter than its Content-Length, a gzip body cut short (Qt inflates what
// came and reports nothing), one that does not inflate. So for every kind of
// reply (a JSON document whose first bytes are a whole document too, raw
// bytes, a picture loaded as artwork), while the same replies whole are
// answers.
TEST_F(HTTPClientTest, RepliesCutShortFailWhateverTheirStatus)
{
    using Reply = VLTestHTTPServer::Reply;
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "JPEG"));
    // The keys are the paths asked for below. The JSON body is a complete document of 14 bytes
    // followed by 1 MiB of spaces, so a cut after 58 bytes leaves text that still parses. Parsing
    // alone could not tell that it is incomplete.
    const QHash<QString, QByteArray> bodies = {
        {QStringLiteral("json"), QByteArray(R"({"results":[]})") + QByteArray(1 << 20, ' ')},
        {QStringLiteral("raw"), QByteArray(1 << 20, 'r')},
        {QStringLiteral("image"), jpeg},
    };
    // A fault turns a whole body into the reply the server shall give, so each one can be applied
    // to all three bodies.
    struct Fault {
        const char *name;
        std::function<Reply(const QByteArray &)> reply;
    };
    const QList<Fault> faults = {
        {"whole", [](const QByteArray &body) { return Reply::withStatus(200, body); }},
        {"closed after the header fields", [](const QByteArray &body) { return Reply::cutShort(body, 0); }},
        {"58 bytes of the body", [](const QByteArray &body) { return Reply::cutShort(body, 58); }},
        {"all but the last byte", [](const QByteArray &body) { return Reply::cutShort(body, body.size() - 1); }},
        {"a gzip body cut short",
         [](const QByteArray &body) {
             // A gzip stream ends with a trailer of 8 bytes, so cutting 10 removes it together
             // with the last 2 bytes of compressed data.
             const QByteArray gzip = gzipped(body);
             Reply reply = Reply::cutShort(gzip, gzip.size() - 10);
             reply.headers.append({QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip")});
             return reply;
         }},
        {"a gzip body that does not inflate",
         [](const QByteArray &) {
             Reply reply = Reply::withStatus(200, QByteArray::fromHex("1f8b08000000000000ff") + "not deflate data at all");
             reply.headers.append({QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip")});
             return reply;
         }},
    };
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.name);
        // The handler refers to this round's fault and is replaced in the next round. It drops the
        // leading slash, so /json finds the body under "json".
        server.setHandler([&](const VLTestHTTPServer::Request &request) { return fault.reply(bodies.value(request.path.mid(1))); });
        // Wrapped in a QByteArray to compare the characters; two plain pointers would be compared
        // by address. The whole reply is the control that has to succeed in all three forms.
        const bool whole = QByteArray(fault.name) == "whole";

        VLHTTPClient jsonClient(server.url());
        HTTPOutcome outcome = get(jsonClient, QStringLiteral("json"));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.succeeded, whole) << outcome.error.message.toStdString();
        if (!whole) {
            // The kind is Transport in spite of status 200, which sets a broken transfer apart
            // from a complete reply that cannot be read.
            EXPECT_EQ(outcome.error.kind, VLServiceError::Kind::Transport) << outcome.error.message.toStdString();
        }

        VLHTTPClient rawClient(server.url(), VLHTTPClient::ResponseSerializer::Raw);
        outcome = get(rawClient, QStringLiteral("raw"));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.succeeded, whole) << outcome.error.message.toStdString();
        if (whole) {
            EXPECT_EQ(outcome.response.body, bodies.value(QStringLiteral("raw")));
        } else {
            // The message keeps the status that had arrived before the transfer broke off.
            EXPECT_TRUE(outcome.error.message.contains(QStringLiteral("failed after HTTP 200")))
                << outcome.error.message.toStdString();
        }

        // The same faults met through the artwork image: the wait must end for each of them, and
        // only the whole picture is valid.
        auto image = VLAsyncImage::withURL(server.url(QStringLiteral("/image")));
        ASSERT_TRUE(vltest::runOffMainThread([&] { image->waitUntilLoaded(); }));
        EXPECT_EQ(image->isValid(), whole);
    }
}

// Bodies are asked for unencoded; an encoded one that came anyway is
// refused and not kept in the reply cache, so the next request asks the
// server again instead of taking the stored bytes for the answer.
TEST_F(HTTPClientTest, RefusedRepliesAreNotKeptInTheCache)
{
    using Reply = VLTestHTTPServer::Reply;
    const QByteArray body(4096, 'b');
    // Atomic because the server calls the handler while the test's own thread is blocked in get().
    std::atomic<int> served = 0;
    server.setHandler([&](const VLTestHTTPServer::Request &) {
        Reply reply = Reply::withStatus(200, body);
        // The first request gets the encoded body, later ones the plain one, so the second result
        // shows where it came from.
        if (served++ == 0) {
            reply.body = gzipped(body);
            reply.headers.append({QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip")});
        }
        // Both replies may be kept for 600 seconds. If the refused one stayed in the cache, the
        // second request could be met from there and never reach the server.
        reply.headers.append({QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("max-age=600")});
        return reply;
    });
    // Declared before the client, so the directory outlives the client that keeps its cache in it.
    vltest::TempDir cache;
    VLHTTPClient client(server.url(), VLHTTPClient::ResponseSerializer::Raw);
    // The cache may hold 1 MiB, so the 4096-byte body is not left out for its size.
    client.setDiskCache(cache.path(QStringLiteral("replies")), 1 << 20);

    HTTPOutcome outcome = get(client, QStringLiteral("raw"));
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_TRUE(outcome.error.message.contains(QStringLiteral("encoded as gzip"))) << outcome.error.message.toStdString();
    outcome = get(client, QStringLiteral("raw"));
    ASSERT_TRUE(outcome.succeeded) << outcome.error.message.toStdString();
    EXPECT_EQ(outcome.response.body, body);
    // The second request on record shows that the good body came from the server.
    EXPECT_EQ(server.requests().size(), 2);
}

TEST(Redaction, MasksSecretsInAddressesHeadersAndTexts)
{
    // The secrets come under names in different case and spelling and as user name and password,
    // beside one harmless item that has to stay readable.
    const QUrl url(QStringLiteral("http://u:p@host/3/movie?API_KEY=abc&query=x&ckAPIToken=t&token=z&apikey=q"));
    const QString text = VLRedaction::redactedUrl(url);
    // The one-letter values are searched for with their equals sign, since a bare "t" also occurs
    // in "http".
    for (const char *secret : {"abc", "=t", "=z", "=q", "u:p"})
        EXPECT_FALSE(text.contains(QLatin1String(secret))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("query=x")));
    const QString headers = VLRedaction::redactedHeaders(
        {qMakePair(QByteArray("Authorization"), QByteArray("Bearer T")), qMakePair(QByteArray("Accept"), QByteArray("x"))});
    EXPECT_FALSE(headers.contains(QStringLiteral("Bearer")));
    EXPECT_TRUE(headers.contains(QStringLiteral("Accept: x")));
    const VLSecret secret(QStringLiteral("KEY"));
    EXPECT_EQ(secret.toString(), QStringLiteral("<redacted>"));
    QString debugText;
    // The temporary stream ends with this statement, so the text is complete when the next line
    // looks at it.
    QDebug(&debugText) << secret;
    EXPECT_FALSE(debugText.contains(QStringLiteral("KEY")));
}

TEST(ServiceSettings, DefaultsOverridesAndPrivateFileForKeys)
{
    EXPECT_EQ(VLServiceSettings::url(VLServiceSettings::TheMovieDB, "BaseURL").path(), QStringLiteral("/3/"));
    VLServiceSettings::setValue(VLServiceSettings::TheMovieDB, "ApiKey", QStringLiteral("0123"));
    // reveal() gives the real text, where toString() gives the mask.
    EXPECT_EQ(VLServiceSettings::secret(VLServiceSettings::TheMovieDB, "ApiKey").reveal(), QStringLiteral("0123"));
    const QString file = VLSettings::applicationSettings()->fileName();
    // The settings file now holds a key, so neither the group nor others may have read permission
    // on it.
    EXPECT_EQ(QFile::permissions(file) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // Taken out again so that later tests do not find this key.
    VLSettings::applicationSettings()->remove(QStringLiteral("Services/TheMovieDB/ApiKey"));
    EXPECT_EQ(VLServiceSettings::transferTimeoutMs(), 60000);
}

} // namespace
