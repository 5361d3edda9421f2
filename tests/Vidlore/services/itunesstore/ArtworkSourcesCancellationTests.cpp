/*
 * Checks that cancelling ends a wait on the network promptly, for three artwork sources and for an
 * image loaded by record ID. A worker thread blocks in the operation, the test waits until its
 * request has reached the stalled server, then cancels from its own thread and waits for the
 * worker to finish. That order matters: cancelling before the request arrives would not exercise a
 * running transfer.
 */
#include "../../shared/SharedLogCapture.h"
#include "../ServicesTestSupport.h"

#include "services/appletv/VLAppleTVMetadataSource.h"
#include "services/cloud/VLCloudDatabase.h"
#include "services/itunesstore/VLITunesStoreMetadataSource.h"
#include "../RecordArtworkImages.h"
#include "services/squaredtvart/VLSquaredTVArtMetadataSource.h"
#include "TestSupport.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {

using Reply = VLTestHTTPServer::Reply;
using Request = VLTestHTTPServer::Request;

// Every service on one server that never answers, with a time limit far
// longer than a test: only the cancellation can end a wait.
class ArtworkSourcesCancellationTest : public testing::Test {
protected:
    ArtworkSourcesCancellationTest()
    {
        for (const char *service : {VLServiceSettings::ITunesStore, VLServiceSettings::AppleTV, VLServiceSettings::CloudDatabase})
            VLServiceSettings::setValue(service, "BaseURL", server.url().toString());
        // The cloud source sends nothing without a container, and the wait for its first request
        // would then fail.
        VLServiceSettings::setValue(VLServiceSettings::CloudDatabase, "Container", QStringLiteral("iCloud.test"));
        VLServiceSettings::setValue(VLServiceSettings::CloudDatabase, "ApiToken", QStringLiteral("T"));
        // Twice the 30000 ms allowed below, so a source that merely runs into the limit is told
        // apart from one that was cancelled.
        VLSettings::applicationSettings()->setValue(QStringLiteral("Services/TransferTimeout"), 60);
        server.setHandler([](const Request &) { return Reply::stalled(); });
    }
    ~ArtworkSourcesCancellationTest() override { VLSettings::applicationSettings()->remove(QStringLiteral("Services")); }

    VLTestHTTPServer server;
};

TEST_F(ArtworkSourcesCancellationTest, CancelledSourceReturnsAtOnceWithoutWriting)
{
    using Make = std::function<std::shared_ptr<VLMetadataSourceOperation>(std::shared_ptr<VLMetaData>)>;
    const std::pair<const char *, Make> sources[] = {
        {"store", [](auto r) { return std::make_shared<VLITunesStoreMetadataSource>(r); }},
        {"tv-app", [](auto r) { return std::make_shared<VLAppleTVMetadataSource>(r); }},
        {"square-art", [](auto r) { return std::make_shared<VLSquaredTVArtMetadataSource>(r); }},
    };
    for (const auto &[name, make] : sources) {
        server.clearRequests();
        // One record has to make all three sources send a request: the store wants English and a
        // show, the square artwork search goes by the series id, and the artwork type asks for
        // square pictures.
        auto record = std::make_shared<VLMetaData>();
        record->setLanguageCode(QStringLiteral("en"));
        record->setVideoKind(VLVideoKindTVShow);
        record->setShow(QStringLiteral("Lost"));
        record->setName(QStringLiteral("Pilot"));
        record->setTvdbSeriesId(QVariant::fromValue(qint64(73739)));
        record->setSeasonNumber(1);
        record->setArtworkType(VLArtworkTypeSquare);
        auto source = make(record);
        std::atomic<bool> ended = false;
        std::thread worker([&] {
            // Blocks the worker until the source has ended; the flag tells the test so without
            // joining a thread that might still hang.
            source->start();
            ended = true;
        });
        // An expectation rather than an assertion: leaving the function here would destroy a
        // thread that is still joinable, which terminates the process.
        EXPECT_TRUE(server.waitForRequests(1, vltest::remainingMs())) << name;
        QElapsedTimer timer;
        timer.start();
        source->cancel();
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the cancelled source to end"), [&] { return ended.load(); })) << name;
        worker.join();
        EXPECT_LT(timer.elapsed(), 30000) << name; // well before the transfer time limit
        // A cancelled source leaves the artworks unset, not set to an empty list.
        EXPECT_FALSE(vltest::asyncArtworks(*record).has_value()) << name;
    }
}

TEST_F(ArtworkSourcesCancellationTest, CancelledCloudRecordImageEndsWithoutPictureOrWarning)
{
    // Comes before the image is made, so that a record ID can be resolved through the cloud
    // database.
    VLCloudDatabase::installRecordLoader();
    auto image = VLAsyncImage::withRecordID(QStringLiteral("ART-1"), VLQueuePriorityHigh);
    SharedLogCapture log;
    std::atomic<bool> ended = false;
    std::thread waiter([&] {
        image->waitUntilLoaded();
        ended = true;
    });
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the image's request at the server"), [&] { return !server.requests().isEmpty(); }));
    image->cancelLoading();
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the cancelled image load to end"), [&] { return ended.load(); }));
    waiter.join();
    // A cancelled image counts as loaded so that waiters are released; only isValid() tells that
    // there is no picture.
    EXPECT_TRUE(image->isLoaded());
    EXPECT_FALSE(image->isValid());
    EXPECT_EQ(log.count(QStringLiteral("failed to downlod image")), 0);
}

} // namespace
