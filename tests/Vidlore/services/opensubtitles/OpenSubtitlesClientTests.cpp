/*
 * Runs the subtitle client against a fake XML-RPC service on a local server and checks both ends
 * of the exchange. A test sets a handler for a method name, starts a call, blocks until its
 * callback comes, and then reads back the requests the server recorded. The token cache lives in
 * the client and the handlers live in the service, so both carry over between the calls of one
 * test. Counts of recorded calls therefore depend on what ran before, and some tests clear the
 * record between their steps.
 */
#include "OpenSubtitlesTestSupport.h"
#include "../../shared/SharedLogCapture.h"

#include "services/opensubtitles/VLOpenSubtitlesClient.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace {

using Reply = VLTestHTTPServer::Reply;
using vltest::FakeSubtitleService;
using vltest::awaitSubtitleCall;
using vltest::xmlrpc::Call;
using Subtitles = QList<VLOpenSubtitlesSubtitleInfo>;

// GoogleTest builds a new fixture for each test. The members depend on their order: the server
// must exist before the settings store its URL and the client is given it.
class OpenSubtitlesClientTest : public testing::Test {
protected:
    FakeSubtitleService service;
    vltest::OpenSubtitlesSettings settings{service.server};
    // A client of its own per test: the token cache starts empty.
    std::shared_ptr<VLOpenSubtitlesClient> client =
        std::make_shared<VLOpenSubtitlesClient>(service.server.url(QStringLiteral("/")));

    // Blocks until the search ends either way. The criteria that have no parameter here are passed
    // empty; a test that needs them calls the client itself. Capturing by reference works because
    // the lambda is run before awaitSubtitleCall returns.
    vltest::SubtitlesAwaited<Subtitles> search(const QString &language, const QString &hash, std::optional<quint64> size,
                                              const QString &imdbId = {})
    {
        return awaitSubtitleCall<Subtitles>([&](auto success, auto failure) {
            client->searchSubtitles(language, hash, size, imdbId, {}, std::nullopt, std::nullopt, {}, success, failure);
        });
    }

    vltest::SubtitlesAwaited<QUrl> download(const VLOpenSubtitlesSubtitleInfo &subtitle)
    {
        return awaitSubtitleCall<QUrl>([&](auto success, auto failure) { client->downloadSubtitles(subtitle, success, failure); });
    }

    // Fills only the two fields the download tests look at: the file ID shows up in the request,
    // and the format becomes the extension of the written file.
    static VLOpenSubtitlesSubtitleInfo entry(const QString &format = QStringLiteral("srt"))
    {
        VLOpenSubtitlesSubtitleInfo info;
        info.subtitleFileId = QStringLiteral("1951976245");
        info.subFormat = format;
        return info;
    }

    // Hidden files are listed too, so a leftover dot file would be counted. A folder that does not
    // exist gives an empty list, which suits the tests that expect no file.
    static QStringList subtitleFiles()
    {
        return QDir(VLOpenSubtitlesClient::subtitlesFolder()).entryList(QDir::Files | QDir::Hidden);
    }
};

TEST_F(OpenSubtitlesClientTest, FirstSearchLogsInOnceAndLaterSearchesReuseTheToken)
{
    service.on(QStringLiteral("SearchSubtitles"),
               [](const Call &) { return FakeSubtitleService::searchReply(QVariantList{vltest::subtitleEntry("7")}); });
    // This client has no token yet, so the first search has to log in before it can be sent.
    const auto first = search(QStringLiteral("de"), QStringLiteral("d745a259fb9b3a7f"), 734072832);
    ASSERT_TRUE(first.value) << first.error.description().toStdString();
    ASSERT_EQ(first.value->size(), 1);
    EXPECT_EQ(first.value->at(0).subtitleFileId, QStringLiteral("7"));
    EXPECT_TRUE(search(QStringLiteral("de"), QStringLiteral("d745a259fb9b3a7f"), 734072832).value);

    const QList<Call> calls = service.calls();
    // One login and two searches. This is an assertion that stops the test because the list is
    // indexed right below.
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0].method, QStringLiteral("LogIn"));
    // The two literals are joined when compiling, so the expected last parameter follows the
    // version of the build.
    EXPECT_EQ(calls[0].parameters, (QVariantList{"", "", "en", "Vidlore " VIDLORE_VERSION}));
    for (const Call &call : calls.mid(1)) {
        EXPECT_EQ(call.method, QStringLiteral("SearchSubtitles"));
        ASSERT_EQ(call.parameters.size(), 2);
        EXPECT_EQ(call.parameters[0], QStringLiteral("TOKEN-1"));
        // The two-letter "de" goes out as the bibliographic code "ger". The size is below 2^31, so
        // it travels as an integer, which the test parser returns as qint64. value(0) yields an
        // empty value when there is no such element, so a wrong shape fails the comparison instead
        // of crashing.
        EXPECT_EQ(call.parameters[1].toList().value(0).toMap(),
                  (QVariantMap{{"sublanguageid", "ger"}, {"moviehash", "d745a259fb9b3a7f"},
                               {"moviebytesize", qint64(734072832)}}));
    }
    // The parsed calls hold no HTTP details, so the raw request is needed here. Only the start of
    // the content type is compared, which leaves room for a charset after it.
    const VLTestHTTPServer::Request request = service.server.requests().value(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_TRUE(request.header("Content-Type").startsWith("text/xml"));
}

// Eight threads start with an empty token cache. Whichever comes first may start the login; the
// others have to wait for that one or use its token.
TEST_F(OpenSubtitlesClientTest, ParallelCallsShareOneLogin)
{
    std::vector<std::thread> threads;
    std::atomic<int> succeeded = 0;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // The threads only count their successes in an atomic; the check is made on the test's
            // own thread after they end.
            if (search(QStringLiteral("en"), {}, 1000).value)
                ++succeeded;
        });
    // The threads refer to locals of this function, so they must all be joined before the counter
    // is read and before any of those locals goes.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(succeeded, 8);
    EXPECT_EQ(service.calls(QStringLiteral("LogIn")).size(), 1);
    // The fake service numbers its tokens, so a second login would have given TOKEN-2. The login
    // count is checked again afterwards to show that token() took the cached one.
    EXPECT_EQ(client->token(), QStringLiteral("TOKEN-1"));
    EXPECT_EQ(service.calls(QStringLiteral("LogIn")).size(), 1);
}

// Each case lists the complete set of keys expected. The maps are compared whole, so a key sent
// without its argument fails a case just as an absent one does.
TEST_F(OpenSubtitlesClientTest, SearchKeysFollowTheArgumentsGiven)
{
    struct Case {
        QString language;
        QString hash;
        // No size at all and a size are different cases: with nullopt the key moviebytesize is not
        // sent.
        std::optional<quint64> size;
        QString imdbId;
        QVariantMap keys;
    };
    const Case cases[] = {
        {"fr", {}, std::nullopt, {}, {{"sublanguageid", "fre"}}},
        {"eng", {}, std::nullopt, {}, {{"sublanguageid", "eng"}}},
        {"ger,fre", {}, std::nullopt, {}, {{"sublanguageid", "ger,fre"}}},
        // A two-letter code without a bibliographic form is left out.
        {"zz", {}, std::nullopt, {}, {}},
        {"de", {}, std::nullopt, "tt0111161", {{"sublanguageid", "ger"}, {"imdbid", "0111161"}}},
        {"de", {}, std::nullopt, "0111161", {{"sublanguageid", "ger"}, {"imdbid", "0111161"}}},
        // A file too small for a hash still sends its size.
        {"de", {}, 40000, {}, {{"sublanguageid", "ger"}, {"moviebytesize", qint64(40000)}}},
        // Above 2^31-1 the size goes as a double, digit for digit.
        {"de", "0123456789abcdef", 4700000000, {},
         {{"sublanguageid", "ger"}, {"moviehash", "0123456789abcdef"}, {"moviebytesize", "double:4700000000"}}},
    };
    for (const Case &c : cases) {
        // Forgets the requests of the case before, so that exactly one search is left to find. The
        // login is made in the first case only, which is why the calls are filtered by method.
        service.server.clearRequests();
        // No handler is set, so the service answers "200 OK" without data, which the client takes
        // as a success with no results.
        ASSERT_TRUE(search(c.language, c.hash, c.size, c.imdbId).value);
        const QList<Call> searches = service.calls(QStringLiteral("SearchSubtitles"));
        ASSERT_EQ(searches.size(), 1);
        EXPECT_EQ(searches[0].parameters.value(1).toList().value(0).toMap(), c.keys) << c.language.toStdString();
    }
    // The other criteria.
    service.server.clearRequests();
    // The result is not looked at. Waiting for it makes sure that the request has been recorded
    // before it is read below.
    awaitSubtitleCall<Subtitles>([&](auto success, auto failure) {
        client->searchSubtitlesQuerySeasonEpisode(QStringLiteral("en"), QStringLiteral("Dark"), 2, 7, success, failure);
    });
    EXPECT_EQ(service.calls(QStringLiteral("SearchSubtitles")).value(0).parameters.value(1).toList().value(0).toMap(),
              (QVariantMap{{"sublanguageid", "eng"}, {"query", "Dark"}, {"season", qint64(2)}, {"episode", qint64(7)}}));
}

TEST_F(OpenSubtitlesClientTest, RepliesWithoutResultsOrStatusSucceed)
{
    // Three ways to say that nothing was found: data that is false instead of a list, no data, and
    // an empty list without a status. Each must come back as a success with an empty list, not as
    // an error.
    const QList<QVariant> replies = {
        QVariantMap{{"status", "200 OK"}, {"data", false}},
        QVariantMap{{"status", "200 OK"}},
        QVariantMap{{"data", QVariantList{}}},
    };
    for (const QVariant &reply : replies) {
        service.on(QStringLiteral("SearchSubtitles"), [reply](const Call &) { return FakeSubtitleService::reply(reply); });
        const auto result = search(QStringLiteral("en"), {}, 1);
        ASSERT_TRUE(result.value) << result.error.description().toStdString();
        EXPECT_TRUE(result.value->isEmpty());
    }
}

TEST_F(OpenSubtitlesClientTest, AStatusOtherThanOKFailsWithItsNumber)
{
    struct Case {
        QString status;
        // The number the status text starts with. "Busy" starts with none, so 0 is expected.
        int code;
    };
    // The first element names its type so that the compiler can deduce the list's type; the other
    // two are converted to it.
    for (const Case &c : {Case{"407 Download limit reached", 407}, {"503 Service Unavailable", 503}, {"Busy", 0}}) {
        service.on(QStringLiteral("SearchSubtitles"),
                   [c](const Call &) { return FakeSubtitleService::reply(QVariantMap{{"status", c.status}}); });
        const auto result = search(QStringLiteral("en"), {}, 1);
        ASSERT_FALSE(result.value);
        // The HTTP reply itself is a success here, so the error carries the client's own domain,
        // not the HTTP one, and keeps the whole status text as its description.
        EXPECT_EQ(result.error.domain(), QLatin1String(VLOpenSubtitlesClient::ErrorDomain));
        EXPECT_EQ(result.error.code(), c.code);
        EXPECT_EQ(result.error.localizedDescription(), c.status);
    }
    // A fault is the decoder's error.
    service.on(QStringLiteral("SearchSubtitles"),
               [](const Call &) { return Reply{200, {}, vltest::xmlrpc::fault(1, QStringLiteral("No such method"))}; });
    // A fault replaces the normal reply and has no status, so the text has to come from its
    // faultString.
    const auto fault = search(QStringLiteral("en"), {}, 1);
    ASSERT_FALSE(fault.value);
    EXPECT_EQ(fault.error.localizedDescription(), QStringLiteral("No such method"));
}

TEST_F(OpenSubtitlesClientTest, ARefusedTokenIsReplacedOnceThenTheRefusalStands)
{
    // The first token is refused; the second works.
    service.on(QStringLiteral("SearchSubtitles"), [](const Call &call) {
        // Refuses by token, not by count, so the search can only succeed if the client logs in
        // again and really sends the new token.
        if (call.parameters.value(0) == QStringLiteral("TOKEN-1"))
            return FakeSubtitleService::reply(QVariantMap{{"status", "401 Unauthorized"}});
        return FakeSubtitleService::searchReply(false);
    });
    EXPECT_TRUE(search(QStringLiteral("en"), {}, 1).value);
    // TOKEN-1 from the first login is refused, a second login gives TOKEN-2, and the same search
    // is sent again with it: two logins and two searches.
    EXPECT_EQ(service.calls(QStringLiteral("LogIn")).size(), 2);
    EXPECT_EQ(service.calls(QStringLiteral("SearchSubtitles")).size(), 2);

    // Every token refused: one retry, then the failure, in the service's domain.
    service.server.clearRequests();
    service.on(QStringLiteral("SearchSubtitles"),
               [](const Call &) { return FakeSubtitleService::reply(QVariantMap{{"status", "401 Unauthorized"}}); });
    const auto refused = search(QStringLiteral("en"), {}, 1);
    ASSERT_FALSE(refused.value);
    EXPECT_EQ(refused.error.domain(), QLatin1String(VLOpenSubtitlesClient::ErrorDomain));
    EXPECT_EQ(refused.error.code(), 401);
    EXPECT_EQ(refused.error.localizedDescription(), QStringLiteral("401 Unauthorized"));
    // TOKEN-2 is still cached, so the first search goes out without a login. Its refusal causes
    // one login and one more search, and the second refusal is final. A client that kept retrying
    // would show higher counts.
    EXPECT_EQ(service.calls(QStringLiteral("SearchSubtitles")).size(), 2);
    EXPECT_EQ(service.calls(QStringLiteral("LogIn")).size(), 1);
}

TEST_F(OpenSubtitlesClientTest, AFailedLoginSendsTheCallWithAnEmptyToken)
{
    // The status is fine but there is no token, so the login counts as failed although the service
    // answered.
    service.on(QStringLiteral("LogIn"), [](const Call &) { return FakeSubtitleService::reply(QVariantMap{{"status", "200 OK"}}); });
    // The failed login does not fail the search: it is still sent, and the fake service accepts
    // it.
    EXPECT_TRUE(search(QStringLiteral("en"), {}, 1).value);
    EXPECT_EQ(service.calls(QStringLiteral("SearchSubtitles")).value(0).parameters.value(0), QString());

    // Calls the login directly to see the error that a search does not pass on. A reply without a
    // token is reported as an invalid reply.
    const auto login = awaitSubtitleCall<QString>(
        [&](auto success, auto failure) { client->login({}, {}, {}, success, failure); });
    ASSERT_FALSE(login.value);
    EXPECT_EQ(login.error.domain(), QLatin1String(VLCocoaErrorDomain));
    EXPECT_EQ(login.error.code(), VLOpenSubtitlesClient::InvalidReplyError);
}

TEST_F(OpenSubtitlesClientTest, AnHTTPFailureIsLoggedWithoutTheToken)
{
    // Must exist before the first call, so that it also catches the line logged when the token
    // arrives.
    SharedLogCapture log;
    // A token with a text of its own, so that a search of the whole log for it cannot match
    // anything else.
    service.on(QStringLiteral("LogIn"), [](const Call &) {
        return FakeSubtitleService::reply(QVariantMap{{"status", "200 OK"}, {"token", "SECRET-TOKEN"}});
    });
    service.on(QStringLiteral("DownloadSubtitles"), [](const Call &) { return Reply::withStatus(503); });
    const auto result = download(entry());
    ASSERT_FALSE(result.value);
    // A failed HTTP status has its own domain, with the HTTP status as its code. A status inside
    // an XML-RPC reply uses the client's domain instead.
    EXPECT_EQ(result.error.domain(), QLatin1String(VLOpenSubtitlesClient::HTTPErrorDomain));
    EXPECT_EQ(result.error.code(), 503);

    const QString text = log.text();
    // The parameters are logged as JSON. The token is replaced, while the file ID stays readable
    // so that the failed call can still be told from others.
    EXPECT_TRUE(text.contains(QStringLiteral(R"(Error DownloadSubtitles (["<redacted>",["1951976245"]]):)")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("New token <redacted>, valid until")));
    EXPECT_FALSE(text.contains(QStringLiteral("SECRET-TOKEN")));
    EXPECT_TRUE(subtitleFiles().isEmpty());
}

TEST_F(OpenSubtitlesClientTest, DownloadsWriteTheServedFileUnderANewName)
{
    // Served as gzip data in Base64, so the comparison with the written file further down covers
    // both decoding steps.
    const QByteArray content = vltest::sampleSubtitle();
    service.on(QStringLiteral("DownloadSubtitles"), [content](const Call &) { return FakeSubtitleService::downloadReply(content); });
    const auto first = download(entry());
    const auto second = download(entry(QStringLiteral("ass")));
    ASSERT_TRUE(first.value) << first.error.description().toStdString();
    ASSERT_TRUE(second.value);
    EXPECT_NE(*first.value, *second.value);

    // A UUID in capitals, in groups of 8, 4, 4, 4 and 12 hexadecimal digits, followed by the
    // format as extension. The name holds nothing of the file ID.
    static const QRegularExpression name(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.srt$"));
    const QFileInfo file(first.value->toLocalFile());
    EXPECT_EQ(file.absolutePath(), VLOpenSubtitlesClient::subtitlesFolder());
    // The fixture points XDG_CACHE_HOME at a temporary folder. The added slash keeps a sibling
    // folder whose name merely starts the same from matching.
    EXPECT_TRUE(file.absolutePath().startsWith(qEnvironmentVariable("XDG_CACHE_HOME") + QLatin1Char('/')));
    EXPECT_TRUE(file.absolutePath().endsWith(QStringLiteral("/Subtitles")));
    EXPECT_TRUE(name.match(file.fileName()).hasMatch()) << file.fileName().toStdString();
    EXPECT_TRUE(second.value->toLocalFile().endsWith(QStringLiteral(".ass")));
    QFile written(file.absoluteFilePath());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), content);
    // Exactly the two finished files: a temporary file left beside them would be counted as well.
    EXPECT_EQ(subtitleFiles().size(), 2);

    const QList<Call> downloads = service.calls(QStringLiteral("DownloadSubtitles"));
    ASSERT_EQ(downloads.size(), 2);
    // The IDs go as an array inside the parameter list, even for a single file.
    EXPECT_EQ(downloads[0].parameters, (QVariantList{"TOKEN-1", QVariantList{"1951976245"}}));
}

TEST_F(OpenSubtitlesClientTest, BadDownloadsFailAndLeaveNoFile)
{
    // Unpacks to one byte more than the limit. Equal bytes pack very well, so the reply stays
    // small and only a check made on the unpacked size can refuse it.
    const QByteArray bomb = vltest::gzip(QByteArray(VLOpenSubtitlesClient::MaximumSubtitleFileSize + 1, ' '));
    // A gzip stream ends with 8 bytes of checksum and length. Without the last 6 the text itself
    // is still complete, so only a decoder that insists on the end of the stream notices.
    const QByteArray truncated = vltest::gzip(vltest::sampleSubtitle()).chopped(6);
    struct Case {
        const char *what;
        QVariant data;
        QString domain;
        int code;
    };
    // The domain tells where a download failed: a reply without usable Base64 data fails before
    // unpacking, with the Cocoa domain, and the last three fail in unpacking, with the zlib one.
    const Case cases[] = {
        {"no data", false, VLCocoaErrorDomain, -50},
        {"empty data", QVariantList{}, VLCocoaErrorDomain, -50},
        {"bad Base64", QVariantList{QVariantMap{{"data", "not base64!"}}}, VLCocoaErrorDomain, -50},
        {"not gzip", QVariantList{QVariantMap{{"data", QString::fromLatin1(QByteArray("plain").toBase64())}}},
         VLOpenSubtitlesClient::ZlibErrorDomain, Z_DATA_ERROR},
        {"truncated", QVariantList{QVariantMap{{"data", QString::fromLatin1(truncated.toBase64())}}},
         VLOpenSubtitlesClient::ZlibErrorDomain, Z_DATA_ERROR},
        {"over 20 MiB", QVariantList{QVariantMap{{"data", QString::fromLatin1(bomb.toBase64())}}},
         VLOpenSubtitlesClient::ZlibErrorDomain, Z_DATA_ERROR},
    };
    for (const Case &c : cases) {
        // The handler stays in the service after this function's locals are gone, so it is given
        // its own copy of the data.
        const QVariant data = c.data;
        // A download reply has the same outer shape as a search reply, a status and data, so this
        // helper can carry the broken data.
        service.on(QStringLiteral("DownloadSubtitles"), [data](const Call &) { return FakeSubtitleService::searchReply(data); });
        const auto result = download(entry());
        ASSERT_FALSE(result.value) << c.what;
        EXPECT_EQ(result.error.domain(), c.domain) << c.what;
        EXPECT_EQ(result.error.code(), c.code) << c.what;
    }
    // Checked once after all the cases, so a file left by any of them would show.
    EXPECT_TRUE(subtitleFiles().isEmpty());
}

TEST_F(OpenSubtitlesClientTest, AFormatThatIsNoPlainExtensionFailsWithoutARequest)
{
    // A path that would lead out of the folder, an empty format, capitals, and a nine-letter word.
    for (const QString &format : {QStringLiteral("srt/../../x"), QStringLiteral(""), QStringLiteral("SRT"),
                                  QStringLiteral("subtitles")}) {
        // A plain flag instead of the waiting helper: the failure has to arrive before
        // downloadSubtitles returns, and waiting would hide a late one.
        bool failed = false;
        const VLURLTaskPtr task = client->downloadSubtitles(
            entry(format), [](const QUrl &) {}, [&failed](const VLError &) { failed = true; });
        // No task is handed back, as there is nothing to cancel.
        EXPECT_FALSE(task);
        EXPECT_TRUE(failed) << format.toStdString(); // at once, on this thread
    }
    // Not even a login was sent: the format is checked before anything goes to the network.
    EXPECT_TRUE(service.server.requests().isEmpty());
}

TEST_F(OpenSubtitlesClientTest, CancellingACallWaitingForTheLoginEndsItAtOnce)
{
    // The login is answered only at the end, long after the wait below: only
    // the cancel can end the call in time.
    VLSettings::applicationSettings()->setValue(QStringLiteral("Services/TransferTimeout"), 60);
    std::promise<void> answerLogin;
    // Shared, because the handler is stored in a std::function and must be copyable, which a plain
    // future is not.
    const std::shared_future<void> loginAnswered = answerLogin.get_future().share();
    service.on(QStringLiteral("LogIn"), [loginAnswered](const Call &) {
        loginAnswered.wait();
        return FakeSubtitleService::reply(
            QVariantMap{{QStringLiteral("status"), QStringLiteral("200 OK")}, {QStringLiteral("token"), QStringLiteral("TOKEN-1")}});
    });
    // The login ends before the test does, also when a check fails: a login
    // left running at exit never answers the calls waiting for it, which
    // keep themselves and the client.
    struct LoginEnd {
        std::promise<void> &answer;
        VLOpenSubtitlesClient &client;
        ~LoginEnd()
        {
            // The order matters: token() waits for the login, and the login is answered only once
            // the promise is set.
            answer.set_value();
            client.token();
        }
    } loginEnd{answerLogin, *client};

    // Held by the callbacks as well, since one of them may still run after a failed check has left
    // this function.
    auto ended = std::make_shared<std::promise<VLError>>();
    const VLURLTaskPtr task = client->searchSubtitlesQuery(
        QStringLiteral("en"), QStringLiteral("Alien"), [ended](const Subtitles &) { ended->set_value({}); },
        [ended](const VLError &error) { ended->set_value(error); });
    // Once the login has reached the server, the search is known to be waiting for it. Cancelling
    // earlier would not test that state.
    ASSERT_TRUE(service.server.waitForRequests(1, vltest::remainingMs()));
    task->cancel();
    auto future = ended->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::milliseconds(vltest::remainingMs())), std::future_status::ready);
    // Had the search succeeded, this would be an empty error, and the checks of domain and code
    // would fail.
    const VLError error = future.get();
    EXPECT_EQ(error.domain(), QLatin1String(VLCocoaErrorDomain));
    EXPECT_EQ(error.code(), VLUserCancelledError);
    // The cancelled call must not send its search, neither before nor after the cancel.
    EXPECT_TRUE(service.calls(QStringLiteral("SearchSubtitles")).isEmpty());
}

// A lookup waits for its login and sends its search within one time limit in
// all: a service that does not answer, or answers the login late and then
// drips, ends it once, with the time-limit error, about one limit after it
// began (each request on its own limit, it took a limit more for each).
TEST_F(OpenSubtitlesClientTest, ALookupEndsOnceWithinOneTimeLimitForItsLoginAndItsCall)
{
    // In milliseconds for the comparisons below; the setting takes whole seconds.
    constexpr qint64 LimitMs = 2000;
    VLSettings::applicationSettings()->setValue(QStringLiteral("Services/TransferTimeout"), int(LimitMs / 1000));
    // Makes a login handler that answers properly, but only after the given delay. A delay of 1700
    // ms leaves about 300 ms of the limit for the next request.
    const auto loggedIn = [](int delayMs) {
        return [delayMs](const Call &) {
            Reply reply = FakeSubtitleService::reply(QVariantMap{{QStringLiteral("status"), QStringLiteral("200 OK")},
                                                                 {QStringLiteral("token"), QStringLiteral("TOKEN-1")}});
            reply.delayMs = delayMs;
            return reply;
        };
    };
    struct Case {
        const char *what;
        FakeSubtitleService::MethodHandler login;
        FakeSubtitleService::MethodHandler call;
        // The lookup: a search, or the download after a search that shares
        // its limit.
        bool download = false;
    };
    const QList<Case> cases = {
        {"a login and a search that are never answered", [](const Call &) { return Reply::stalled(); },
         [](const Call &) { return Reply::stalled(); }},
        {"a login answered late, then a search that drips", loggedIn(1700),
         [](const Call &) { return Reply::endlessChunks(100); }},
        {"a search answered late, then a download never answered", loggedIn(0),
         [](const Call &call) {
             // The same handler is set for the search and the download, so it has to tell them
             // apart by method.
             if (call.method == QStringLiteral("SearchSubtitles")) {
                 Reply reply = FakeSubtitleService::searchReply(QVariantList{vltest::subtitleEntry("7")});
                 reply.delayMs = 1700;
                 return reply;
             }
             return Reply::stalled();
         },
         true},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.what);
        // A new client for each case has no token, so each case begins with a login.
        auto lookupClient = std::make_shared<VLOpenSubtitlesClient>(service.server.url(QStringLiteral("/")));
        service.on(QStringLiteral("LogIn"), test.login);
        service.on(QStringLiteral("SearchSubtitles"), test.call);
        service.on(QStringLiteral("DownloadSubtitles"), test.call);
        auto ends = std::make_shared<std::atomic<int>>(0);
        auto ended = std::make_shared<std::promise<VLError>>();
        // Every end is counted, but only the first one sets the promise, as setting it twice would
        // throw. The count is checked at the end of the case.
        const auto failed = [ends, ended](const VLError &error) {
            if (ends->fetch_add(1) == 0)
                ended->set_value(error);
        };
        const auto answered = [ends, ended] {
            if (ends->fetch_add(1) == 0)
                ended->set_value({});
        };
        QElapsedTimer clock;
        clock.start();
        // Started before the first request and passed to both calls, so that the search and the
        // download draw on the same time.
        const VLOpenSubtitlesTimeLimitPtr limit = VLOpenSubtitlesTimeLimit::start();
        lookupClient->searchSubtitlesQuery(
            QStringLiteral("en"), QStringLiteral("Alien"),
            [=](const Subtitles &found) {
                // A result that should not have come ends the case with an empty error, which then
                // fails the domain check, instead of leaving the test waiting.
                if (!test.download || found.isEmpty())
                    return answered();
                lookupClient->downloadSubtitles(found.constFirst(), [answered](const QUrl &) { answered(); }, failed,
                                                limit);
            },
            failed, limit);
        auto future = ended->get_future();
        ASSERT_EQ(future.wait_for(std::chrono::milliseconds(vltest::remainingMs())), std::future_status::ready);
        const qint64 elapsed = clock.elapsed();
        const VLError error = future.get();
        EXPECT_EQ(error.domain(), QLatin1String(VLOpenSubtitlesClient::HTTPErrorDomain));
        EXPECT_TRUE(error.description().contains(QStringLiteral("did not answer in time")))
            << error.description().toStdString();
        // It must not give up early either, with 100 ms of tolerance. The 3.7 s below are 1.7 s
        // for the late answer plus a full 2 s for the next request, well above the 3.3 s allowed.
        EXPECT_GE(elapsed, LimitMs - 100);
        // One limit and a busy machine's delay; a limit for each request
        // would take 3.7 s or more.
        EXPECT_LT(elapsed, LimitMs + 1300);
        // The login ends (on its own limit) before the client goes; nothing
        // answers the lookup a second time meanwhile.
        lookupClient->token();
        // Gives a late second callback the time to arrive before the ends are counted.
        QThread::msleep(300);
        EXPECT_EQ(ends->load(), 1);
        service.server.clearRequests();
    }
    EXPECT_TRUE(subtitleFiles().isEmpty());
}

} // namespace
