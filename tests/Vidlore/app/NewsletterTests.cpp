// The newsletter's launch rule and its sign-up request against a local
// stand-in for the mailing-list service.
#include "../services/ServicesTestSupport.h"
#include "../shared/SharedLogCapture.h"

#include "base/platform/VLUserDefaults.h"
#include "core/application/VLNewsletter.h"
#include "services/VLServiceSettings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <VLMedia/platform/VLSettings.h>

#include <atomic>


namespace {

// Used twice over: the join test builds the expected Authorization header from it, and the log
// tests search the captured text for it, so it has to be a string that would not turn up in a log
// by chance.
const QString ApiKey = QStringLiteral("0123456789abcdef0123456789abcdef-us7");
const QString ListID = QStringLiteral("list42");

VLUserDefaults *defaults()
{
    return VLUserDefaults::standardUserDefaults();
}

// Writes all three settings on each call, so a later call fully replaces an earlier one. The
// defaults make a complete configuration from a base URL alone; a test that wants one setting
// missing passes an empty string for it.
void configure(const QString &baseURL, const QString &listID = ListID, const QString &apiKey = ApiKey)
{
    VLServiceSettings::setValue("Newsletter", "BaseURL", baseURL);
    VLServiceSettings::setValue("Newsletter", "ListID", listID);
    VLServiceSettings::setValue("Newsletter", "ApiKey", apiKey);
}

// The state under test lives in the process-wide user defaults and application settings, not in
// the fixture, so it is wiped on both sides of each test: before, against leftovers, and after, so
// that nothing reaches other tests.
class NewsletterTest : public testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override
    {
        clear();
        VLSettings::applicationSettings()->remove(QStringLiteral("Services"));
    }
    // Removes just the two stored answers and leaves the service settings alone. The table of
    // service answers relies on this: it configures the server once and calls clear() before each
    // row.
    static void clear()
    {
        defaults()->removeObjectForKey(QString::fromLatin1(VLNewsletter::AskedForMailKey));
        defaults()->removeObjectForKey(QString::fromLatin1(VLNewsletter::MailKey));
    }

    // Sends the sign-up and waits until its answer has been stored.
    static bool signUp(const QString &address)
    {
        // The callback holds its own reference to the flag, so an answer that comes after the wait
        // has given up still writes to live memory. The flag is atomic so that it may be set from
        // another thread.
        auto done = std::make_shared<std::atomic<bool>>(false);
        // A null result means no request was started and the callback cannot be counted on, so
        // waiting would be pointless.
        if (!VLNewsletter::subscribe(address, [done] { *done = true; }))
            return false;
        return vltest::waitFor(QStringLiteral("the sign-up to end"), [done] { return done->load(); });
    }

    static bool asked() { return defaults()->boolForKey(QString::fromLatin1(VLNewsletter::AskedForMailKey)); }
    // Returned as a QVariant so that a test can tell "nothing stored" (invalid) from a stored
    // empty string.
    static QVariant mail() { return defaults()->objectForKey(QString::fromLatin1(VLNewsletter::MailKey)); }
};

TEST_F(NewsletterTest, AsksAtTheTwentiethLaunchAndEveryTenthAfterUntilSettled)
{
    struct Case {
        // The count before the current launch, so launch n is passed as n - 1: 19 stands for the
        // twentieth launch, 29 for the thirtieth.
        qint64 previousLaunchCount;
        bool crashed;
        bool settled;
        bool configured;
        bool asks;
    };
    const Case cases[] = {
        {19, false, false, true, true},   // launch 20
        {29, false, false, true, true},   // launch 30
        {9, false, false, true, false},   // launch 10: the previous count is below 10
        {20, false, false, true, false},  // launch 21
        {18, false, false, true, false},  // launch 19
        {19, true, false, true, false},   // after a crash
        {19, false, true, true, false},   // settled
        {19, false, false, false, false}, // the service is not configured
    };
    for (const Case &c : cases) {
        // Rows must not inherit from each other. Without these two removals the last row would
        // still see the settings written by the row before it, and also that row's settled flag,
        // and would pass or fail for the wrong reason.
        clear();
        VLSettings::applicationSettings()->remove(QStringLiteral("Services"));
        if (c.configured)
            configure(QStringLiteral("http://127.0.0.1:9/"));
        if (c.settled)
            defaults()->setObject(true, QString::fromLatin1(VLNewsletter::AskedForMailKey));
        EXPECT_EQ(VLNewsletter::shouldAsk(c.previousLaunchCount, c.crashed), c.asks)
            << "previous " << c.previousLaunchCount << " crashed " << c.crashed << " settled " << c.settled
            << " configured " << c.configured;
    }
}

TEST_F(NewsletterTest, AnyEmptyServiceSettingMeansNothingIsAskedOrSent)
{
    const QString base = QStringLiteral("http://127.0.0.1:9/");
    // Each round blanks one setting and keeps the other two valid, so a failure points at the
    // setting whose check is missing.
    for (const auto &[url, list, key] : {std::tuple{QString(), ListID, ApiKey}, std::tuple{base, QString(), ApiKey},
                                         std::tuple{base, ListID, QString()}}) {
        configure(url, list, key);
        EXPECT_FALSE(VLNewsletter::isConfigured());
        // 19 without a crash is a launch that does ask when configured, so the missing setting is
        // the sole reason for the refusal.
        EXPECT_FALSE(VLNewsletter::shouldAsk(19, false));
        EXPECT_EQ(VLNewsletter::subscribe(QStringLiteral("x@y.z")), nullptr);
    }
}

TEST_F(NewsletterTest, JoinPostsTheMemberWithBasicAuthorizationAndSettlesOnSuccess)
{
    VLTestHTTPServer server;
    server.setHandler([](const VLTestHTTPServer::Request &) {
        return VLTestHTTPServer::Reply::json(R"({"id":"abc","email_address":"x@y.z","status":"subscribed"})");
    });
    configure(server.url(QStringLiteral("/")).toString());

    ASSERT_TRUE(signUp(QStringLiteral("x@y.z")));

    // Fatal on a mismatch, because constFirst() below needs a non-empty list.
    ASSERT_EQ(server.requests().size(), 1);
    const VLTestHTTPServer::Request request = server.requests().constFirst();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, QStringLiteral("/3.0/lists/list42/members/"));
    // Compares parsed objects, so key order and spacing are free, but an extra or missing member
    // fails.
    EXPECT_EQ(QJsonDocument::fromJson(request.body).object(),
              (QJsonObject{{QStringLiteral("email_address"), QStringLiteral("x@y.z")},
                           {QStringLiteral("status"), QStringLiteral("subscribed")}}));
    // Basic authorization is the Base64 form of "user:password"; here the user is "api" and the
    // key is the password.
    EXPECT_EQ(request.header("Authorization"), "Basic " + ("api:" + ApiKey.toUtf8()).toBase64());
    EXPECT_TRUE(asked());
    EXPECT_EQ(mail().toString(), QStringLiteral("x@y.z"));
}

TEST_F(NewsletterTest, TheServiceAnswerDecidesWhatIsStoredAndNothingLogsTheAddressOrKey)
{
    struct Case {
        const char *name;
        QString address;
        int status;
        QByteArray contentType;
        QByteArray body;
        bool settles;
        bool keepsAddress;
        const char *warning;
        // Bytes of the body sent before the connection closes; -1: all.
        qsizetype cutAfter = -1;
    };
    // An answer whose first bytes are a whole answer too.
    const auto padded = [](const QByteArray &json) { return json + QByteArray(200, ' '); };
    // The cut rows stop exactly at the closing brace: 47 of 247 bytes and 38 of 238, the rest
    // being padding. What arrives parses as a full success or "Member Exists" answer, so only
    // noticing the broken transfer gives the expected result: not settled, address kept.
    const Case cases[] = {
        {"member exists", QStringLiteral("x@y.z"), 400, "application/problem+json",
         R"({"title":"Member Exists","status":400,"detail":"x@y.z is already a list member."})", true, true, nullptr},
        {"refused address", QStringLiteral("x@y.z"), 400, "application/problem+json",
         R"({"title":"Invalid Resource","status":400,"detail":"x@y.z looks fake or invalid"})", false, false,
         "Failed to subscribe to Newsletter (invalid mail): "},
        {"empty address", QString(), 400, "application/problem+json",
         R"({"title":"Invalid Resource","status":400,"detail":"Blank email address"})", false, false,
         "Failed to subscribe to Newsletter (invalid mail): "},
        {"another 2xx", QStringLiteral("x@y.z"), 202, "application/json", R"({"email_address":"x@y.z"})", false, false,
         "Failed to subscribe to Newsletter (invalid mail): "},
        {"server error", QStringLiteral("x@y.z"), 500, "application/json", R"({"title":"Internal"})", false, true,
         "Failed to subscribe to Newsletter: "},
        {"not JSON", QStringLiteral("x@y.z"), 200, "text/html", "<html>x@y.z</html>", false, true,
         "Failed to subscribe to Newsletter: "},
        {"subscribed, cut short", QStringLiteral("x@y.z"), 200, "application/json",
         padded(R"({"email_address":"x@y.z","status":"subscribed"})"), false, true, "Failed to subscribe to Newsletter: ", 47},
        {"member exists, cut short", QStringLiteral("x@y.z"), 400, "application/problem+json",
         padded(R"({"title":"Member Exists","status":400})"), false, true, "Failed to subscribe to Newsletter: ", 38},
    };
    VLTestHTTPServer server;
    configure(server.url(QStringLiteral("/")).toString());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        // Created anew for each row, so that a warning from an earlier row cannot satisfy a later
        // one.
        SharedLogCapture log;
        server.setHandler([&c](const VLTestHTTPServer::Request &) {
            VLTestHTTPServer::Reply reply = VLTestHTTPServer::Reply::withStatus(c.status, c.body);
            reply.headers.append({QByteArrayLiteral("Content-Type"), c.contentType});
            reply.cutAfter = c.cutAfter;
            return reply;
        });
        ASSERT_TRUE(signUp(c.address));
        EXPECT_EQ(asked(), c.settles);
        // Checks validity rather than text: for the empty address, toString() would look the same
        // whether or not something was stored.
        EXPECT_EQ(mail().isValid(), c.keepsAddress);
        if (c.keepsAddress) {
            EXPECT_EQ(mail().toString(), c.address);
        }
        const QString text = log.text();
        if (c.warning) {
            EXPECT_TRUE(text.contains(QLatin1String(c.warning))) << qPrintable(text);
        }
        // Several replies repeat the address in their body, so this also catches a warning that
        // quotes the service's answer.
        EXPECT_FALSE(text.contains(QStringLiteral("x@y.z"))) << qPrintable(text);
        EXPECT_FALSE(text.contains(ApiKey)) << qPrintable(text);
    }
}

TEST_F(NewsletterTest, WithoutNetworkOnlyTheAddressIsKeptForTheNextQuestion)
{
    // A port below the ephemeral range: a port freed by a server of this
    // test could be taken by another test's server running at the same time.
    configure(QStringLiteral("http://127.0.0.1:9/"));
    SharedLogCapture log;

    ASSERT_TRUE(signUp(QStringLiteral("x@y.z")));

    EXPECT_FALSE(asked());
    EXPECT_EQ(mail().toString(), QStringLiteral("x@y.z"));
    EXPECT_TRUE(log.text().contains(QStringLiteral("Failed to subscribe to Newsletter: ")));
    EXPECT_FALSE(log.text().contains(ApiKey));
    // A previous count of 29 is launch 30. The stored address alone does not settle the matter, so
    // the question comes up again.
    EXPECT_TRUE(VLNewsletter::shouldAsk(29, false));
}

TEST_F(NewsletterTest, TheQuestionPrefillsTheLastAddressAndOnlyDontAskAgainSettlesWithoutSending)
{
    VLTestHTTPServer server;
    configure(server.url(QStringLiteral("/")).toString());
    // Differs from the address typed in the answers below, so the final check shows which of the
    // two is stored.
    defaults()->setObject(QStringLiteral("old@y.z"), QString::fromLatin1(VLNewsletter::MailKey));
    QString prefilled;
    VLNewsletter::setQuestion([&prefilled](const QString &address) {
        prefilled = address;
        return VLNewsletter::Answer{VLNewsletter::Choice::Later, QStringLiteral("typed@y.z")};
    });
    VLNewsletter::askForNewsletter();
    EXPECT_EQ(prefilled, QStringLiteral("old@y.z"));
    EXPECT_FALSE(asked());

    VLNewsletter::setQuestion([](const QString &) {
        return VLNewsletter::Answer{VLNewsletter::Choice::DontAskAgain, QStringLiteral("typed@y.z")};
    });
    VLNewsletter::askForNewsletter();
    // The question is held outside the fixture and clear() does not touch it, so it is reset here
    // to keep later tests from getting this one's answer.
    VLNewsletter::setQuestion({});
    EXPECT_TRUE(asked());
    EXPECT_EQ(mail().toString(), QStringLiteral("old@y.z"));
    // The server is configured and reachable, so a sign-up sent for either choice would have been
    // recorded here.
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
