#include "VLTestHTTPServer.h"

#include "services/http/VLHTTPClient.h"
#include "services/http/VLNetworkThread.h"
#include "TestSupport.h"

#include <VLMedia/platform/VLSettings.h>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace {

// What the program does before it ends, in a process of its own (the tests
// that follow keep their network thread): a transfer still waiting for its
// server is aborted without calling back, nothing goes out afterwards, and the
// program then ends normally, its objects destroyed with no transfer left.
TEST(NetworkThreadStop, AbortsWaitingTransfersAndLetsTheProgramEnd)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            VLSettings::applicationSettings()->setValue(QStringLiteral("Services/TransferTimeout"), 60);
            VLTestHTTPServer server;
            server.setHandler([](const VLTestHTTPServer::Request &) { return VLTestHTTPServer::Reply::stalled(); });
            const auto client = std::make_shared<VLHTTPClient>(server.url());
            static std::atomic<int> ends{0};
            const auto succeeded = [](const VLURLTaskPtr &, const VLHTTPClient::Response &) -> VLHTTPClient::Answer {
                return [] { ++ends; };
            };
            const auto failed = [](const VLURLTaskPtr &, const VLServiceError &) { ++ends; };
            client->GET(QStringLiteral("/stalled"), {}, {}, succeeded, failed);
            if (!server.waitForRequests(1, vltest::remainingMs()))
                std::_Exit(2);
            QElapsedTimer stopping;
            stopping.start();
            if (!VLNetworkThread::sharedThread()->stop(10000) || stopping.elapsed() > 10000)
                std::_Exit(3);
            client->GET(QStringLiteral("/after"), {}, {}, succeeded, failed);
            if (server.waitForRequests(2, 300) || ends != 0)
                std::_Exit(4);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
