#include "services/http/VLTokenSession.h"

#include <gtest/gtest.h>

namespace {

using Grant = VLTokenSession::Grant;

// A session whose logins the test ends by hand, on a clock it sets.
struct SessionFixture {
    explicit SessionFixture(VLTokenSession::FailedLogin failedLogin = VLTokenSession::FailedLogin::ForgetsToken)
        : session(std::make_shared<VLTokenSession>(
              60, failedLogin, [this](VLTokenSession::LoginDone done) { logins.append(std::move(done)); },
              [this] { return now; }))
    {
    }

    // Queues a waiter that records what it was given.
    void wait() { session->withToken([this](const Grant &grant) { answers.append(grant); }); }
    void succeed(const QString &token) { logins.takeFirst()(VLSecret(token), {}); }
    void fail(const QString &error) { logins.takeFirst()(std::nullopt, error); }

    QDateTime now = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    QList<VLTokenSession::LoginDone> logins; // the logins still running
    QList<Grant> answers;
    VLTokenSessionPtr session;
};

TEST(TokenSession, WaitersShareOneLoginAndTheTokenServesUntilItsExpiry)
{
    SessionFixture f;
    for (int i = 0; i < 3; ++i)
        f.wait();
    ASSERT_EQ(f.logins.size(), 1);
    EXPECT_TRUE(f.answers.isEmpty());
    f.succeed(QStringLiteral("A"));
    ASSERT_EQ(f.answers.size(), 3);
    for (const Grant &grant : f.answers) {
        EXPECT_EQ(grant.token.reveal(), QStringLiteral("A"));
        EXPECT_TRUE(grant.loginError.isEmpty());
    }

    // The last moment of the lifetime still counts as valid.
    f.now = f.now.addSecs(60);
    f.wait();
    EXPECT_TRUE(f.logins.isEmpty());
    EXPECT_EQ(f.answers.size(), 4);

    // Past it, the next request logs in again; the same token renews the time.
    f.now = f.now.addMSecs(1);
    f.wait();
    ASSERT_EQ(f.logins.size(), 1);
    f.succeed(QStringLiteral("A"));
    f.now = f.now.addSecs(30);
    f.wait();
    EXPECT_TRUE(f.logins.isEmpty());
    EXPECT_EQ(f.answers.size(), 6);
}

TEST(TokenSession, FailedLoginAnswersEveryWaiterWithItsErrorAndTheNextRequestLogsInAgain)
{
    struct Case {
        VLTokenSession::FailedLogin failedLogin;
        QString tokenAfterFailure;
    };
    for (const Case &c : {Case{VLTokenSession::FailedLogin::KeepsLastToken, QStringLiteral("A")},
                          Case{VLTokenSession::FailedLogin::ForgetsToken, QString()}}) {
        SessionFixture f(c.failedLogin);
        f.wait();
        f.succeed(QStringLiteral("A"));
        f.now = f.now.addSecs(61);
        f.wait();
        f.wait();
        ASSERT_EQ(f.logins.size(), 1);
        f.fail(QStringLiteral("503 Service Unavailable"));
        ASSERT_EQ(f.answers.size(), 3);
        for (const Grant &grant : f.answers.mid(1)) {
            EXPECT_EQ(grant.loginError, QStringLiteral("503 Service Unavailable"));
            EXPECT_EQ(grant.token.reveal(), c.tokenAfterFailure);
        }
        f.wait();
        EXPECT_EQ(f.logins.size(), 1);
    }
}

TEST(TokenSession, RefusedTokenIsReplacedOnceAndACancelledWaiterIsSkipped)
{
    SessionFixture f;
    QStringList sent;
    QList<VLTokenSession::Retry> retries;
    auto attempt = [&](const VLSecret &token, const VLTokenSession::Retry &retry) {
        sent.append(token.reveal());
        retries.append(retry);
    };
    int cancellations = 0;
    const VLURLTaskPtr refused = std::make_shared<VLURLTask>();
    const VLURLTaskPtr cancelled = std::make_shared<VLURLTask>();
    f.session->send(refused, [] {}, attempt);
    f.session->send(cancelled, [&] { ++cancellations; }, attempt);
    cancelled->cancel();
    EXPECT_EQ(cancellations, 1); // at once, not when the login ends
    f.succeed(QStringLiteral("OLD"));
    EXPECT_EQ(sent, QStringList{QStringLiteral("OLD")});

    // The refusal drops the token: a new login, then the one repetition.
    ASSERT_TRUE(retries.takeFirst()());
    ASSERT_EQ(f.logins.size(), 1);
    f.succeed(QStringLiteral("NEW"));
    EXPECT_EQ(sent, (QStringList{QStringLiteral("OLD"), QStringLiteral("NEW")}));
    EXPECT_FALSE(retries.takeFirst()());
    EXPECT_TRUE(f.logins.isEmpty());

    // A late refusal of the old token leaves the new one in place.
    f.session->dropToken(VLSecret(QStringLiteral("OLD")));
    f.wait();
    EXPECT_TRUE(f.logins.isEmpty());
    EXPECT_EQ(f.answers.value(0).token.reveal(), QStringLiteral("NEW"));
}

} // namespace
