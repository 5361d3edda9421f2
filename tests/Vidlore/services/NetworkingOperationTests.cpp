/*
 * Tests the operation that groups network tasks and child operations, and the image that loads
 * itself from an address. A local server answers with a picture, a text, an error or no answer at
 * all, chosen by the path. The stalled replies keep a load in progress until a test cancels it,
 * which makes cancellation and the limit on parallel loads observable. Code that blocks until a
 * load ends runs on another thread, and the threads started here are joined before the locals they
 * refer to go away.
 */
#include "ServicesTestSupport.h"
#include "VLTestHTTPServer.h"
#include "../shared/SharedLogCapture.h"

#include "base/platform/VLOperationQueue.h"
#include "services/http/VLHTTPClient.h"
#include "services/operations/VLAsyncImage.h"
#include "services/operations/VLNetworkingOperation.h"
#include "TestSupport.h"

#include <VLMedia/platform/VLSemaphore.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QImage>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Makes a real PNG in memory, so no picture file is needed. Its size of 4 by 3 is what the loading
// test expects back after decoding.
QByteArray pngBytes()
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Serves a picture at /image*.png, 404 at /missing*, a non-image at /text and
// stalls at /stall*.
void serveImages(VLTestHTTPServer &server)
{
    // Encoded once and captured by value, because the handler goes on being called after this
    // function has returned.
    const QByteArray png = pngBytes();
    server.setHandler([png](const VLTestHTTPServer::Request &request) {
        // Matching by prefix lets each test use its own numbered address, such as /image3.png or
        // /stall-many7, and find its requests by it.
        if (request.path.startsWith(QStringLiteral("/image")))
            return VLTestHTTPServer::Reply::withStatus(200, png);
        if (request.path.startsWith(QStringLiteral("/stall")))
            return VLTestHTTPServer::Reply::stalled();
        if (request.path == QStringLiteral("/text"))
            return VLTestHTTPServer::Reply::withStatus(200, "hello");
        return VLTestHTTPServer::Reply::withStatus(404);
    });
}

// Once cancelled, the operation must take on no work of any kind: a task, a child operation, or an
// image by address or by record. Refused entries must not be listed either.
TEST(NetworkingOperation, RegistrationsAfterCancelAreRefused)
{
    VLNetworkingOperation operation;
    operation.cancel();
    auto task = std::make_shared<VLURLTask>();
    EXPECT_FALSE(operation.addTask(task));
    EXPECT_TRUE(task->isCancelled()); // it cannot write after the lookup gave up
    std::atomic<bool> ran = false;
    auto child = std::make_shared<VLOperation>([&](VLOperation &) { ran = true; });
    EXPECT_FALSE(operation.addOperation(child));
    EXPECT_EQ(operation.imageWithURL(QUrl(QStringLiteral("http://127.0.0.1:1/a.png")), 0), nullptr);
    EXPECT_EQ(operation.imageWithRecordID(QStringLiteral("r"), 0), nullptr);
    EXPECT_TRUE(operation.operations().isEmpty());
    EXPECT_TRUE(operation.tasks().isEmpty());
    EXPECT_FALSE(ran);
}

// A body on its own thread blocks on a semaphore until its task ends. The server never answers, so
// only the cancellation can end the task and release the body.
TEST(NetworkingOperation, CancelWakesABodyWaitingForAStalledTask)
{
    VLTestHTTPServer server;
    serveImages(server);
    VLHTTPClient client(server.url());
    auto operation = std::make_shared<VLNetworkingOperation>();
    std::atomic<bool> wroteResult = false;
    std::atomic<bool> bodyEnded = false;
    std::thread body([&] {
        VLSemaphore done;
        bool succeeded = false;
        // Both outcomes signal the semaphore, otherwise the body would wait forever on the other
        // one. The flag is set only on success, which lets the body tell a reply from a
        // cancellation.
        VLURLTaskPtr task = client.GET(
            QStringLiteral("stall"), {}, {},
            [&](const VLURLTaskPtr &, const VLHTTPClient::Response &) -> VLHTTPClient::Answer {
                return [&] {
                    succeeded = true;
                    done.signal();
                };
            },
            [&](const VLURLTaskPtr &, const VLServiceError &) { done.signal(); });
        if (operation->addTask(task)) {
            done.wait();
            if (succeeded)
                wroteResult = true;
        }
        bodyEnded = true;
    });
    // Waiting for the request to arrive makes sure that the cancellation hits a task that is
    // already in progress, not one that has yet to start.
    ASSERT_TRUE(server.waitForRequests(1, vltest::remainingMs()));
    operation->cancel();
    operation->cancel(); // again: nothing more happens
    // The thread refers to locals of this test, so it has to be joined before they are destroyed.
    // Checking for its end first reports a body that is still stuck before join() blocks on it.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the operation's body to end after the cancellation"), [&] { return bodyEnded.load(); }));
    body.join();
    EXPECT_FALSE(wroteResult);
    EXPECT_EQ(operation->tasks().size(), 1); // entries stay listed
}

TEST(NetworkingOperation, ChildrenRunOnTheNetworkingQueueAfterTheirDependencies)
{
    VLNetworkingOperation parent;
    std::atomic<int> order = 0;
    std::atomic<int> firstAt = -1;
    std::atomic<int> secondAt = -1;
    // The pause gives the second operation time to overtake. If it did not wait for its
    // dependency, it would take number 0 and the first would get 1. A value left at -1 means that
    // the operation did not run.
    auto first = std::make_shared<VLOperation>([&](VLOperation &) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        firstAt = order++;
    });
    // Overrides main() and calls waitForDependencies() itself before the work; that call is what
    // holds the work back until the first operation has ended.
    class Dependent : public VLNetworkingOperation {
    public:
        explicit Dependent(std::function<void()> work) : m_work(std::move(work)) {}
        void main() override
        {
            waitForDependencies();
            m_work();
        }
        std::function<void()> m_work;
    };
    auto second = std::make_shared<Dependent>([&] { secondAt = order++; });
    // The dependency has to be in place before the operations are handed over, since the second
    // may start as soon as it is added.
    second->addDependency(first);
    ASSERT_TRUE(parent.addOperation(first));
    ASSERT_TRUE(parent.addOperation(second));
    second->waitUntilFinished();
    EXPECT_EQ(firstAt, 0);
    EXPECT_EQ(secondAt, 1);
    EXPECT_EQ(VLNetworkingOperation::networkingQueue()->name(), QStringLiteral("Networking Queue"));
    EXPECT_EQ(VLNetworkingOperation::networkingQueue()->maxConcurrentOperationCount(), 25);
}

// The two images differ in priority only, and that must not affect equality or the hash. An image
// made from a record identifier has no address, so it is unequal even to itself and its hash is 0.
TEST(AsyncImage, EqualByAddressBeforeLoading)
{
    const QUrl url(QStringLiteral("http://127.0.0.1:1/a.png"));
    auto a = VLAsyncImage::withURL(url);
    auto b = VLAsyncImage::withURL(url, 4);
    EXPECT_TRUE(*a == *b);
    EXPECT_EQ(a->hash(), b->hash());
    auto none = VLAsyncImage::withRecordID(QStringLiteral("r"), 0);
    EXPECT_FALSE(*none == *none); // no address: equal to nothing
    EXPECT_EQ(none->hash(), 0u);
}

// Starting twice and then waiting must lead to a single request. The other two images are never
// started explicitly: waiting for them starts the load.
TEST(AsyncImage, LoadsOnceAndEndsWithoutPictureOnFailure)
{
    VLTestHTTPServer server;
    serveImages(server);
    SharedLogCapture log;
    auto image = VLAsyncImage::withURL(server.url(QStringLiteral("/image1.png")));
    auto text = VLAsyncImage::withURL(server.url(QStringLiteral("/text")));
    auto missing = VLAsyncImage::withURL(server.url(QStringLiteral("/missing.png")));
    ASSERT_TRUE(vltest::runOffMainThread([&] {
        image->startLoading();
        image->startLoading();
        image->waitUntilLoaded();
        text->waitUntilLoaded();
        missing->waitUntilLoaded();
    }));
    EXPECT_TRUE(image->isLoaded());
    EXPECT_TRUE(image->isValid());
    EXPECT_EQ(image->image().size(), QSize(4, 3));
    EXPECT_EQ(server.requests(QStringLiteral("/image1.png")).size(), 1);
    // isLoaded() means that loading has ended, not that it worked; isValid() tells whether there
    // is a picture. A reply that is no image and a 404 end the same way.
    for (const auto &failed : {text, missing}) {
        EXPECT_TRUE(failed->isLoaded());
        EXPECT_FALSE(failed->isValid());
    }
    // One message for the text and one for the missing picture. The words must match the logged
    // message letter by letter, including its spelling.
    EXPECT_EQ(log.count(QStringLiteral("failed to downlod image")), 2);

    // An address of another kind than the web is never read.
    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("local.png"));
    QFile file(picture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file holds a proper picture, so the image can stay invalid only because of the kind of
    // address, not because of the content.
    file.write(pngBytes());
    file.close();
    auto local = VLAsyncImage::withURL(QUrl::fromLocalFile(picture));
    ASSERT_TRUE(vltest::runOffMainThread([&] { local->waitUntilLoaded(); }));
    EXPECT_TRUE(local->isLoaded());
    EXPECT_FALSE(local->isValid());
}

TEST(AsyncImage, CancelReleasesWaitersWhetherOrNotTheLoadStarted)
{
    VLTestHTTPServer server;
    serveImages(server);
    SharedLogCapture log;
    auto notStarted = VLAsyncImage::withURL(server.url(QStringLiteral("/image2.png")));
    // Cancelling before the start counts as the end of loading, so a later wait returns at once
    // and no request is ever sent for this picture.
    notStarted->cancelLoading();
    EXPECT_TRUE(notStarted->isLoaded());
    auto stalled = VLAsyncImage::withURL(server.url(QStringLiteral("/stall1.png")));
    std::atomic<bool> released = false;
    // The waiter first passes the image that is already cancelled, then starts the stalled load by
    // waiting for it. The single request awaited below is therefore the stalled one.
    std::thread waiter([&] {
        notStarted->waitUntilLoaded();
        stalled->waitUntilLoaded();
        released = true;
    });
    ASSERT_TRUE(server.waitForRequests(1, vltest::remainingMs()));
    stalled->cancelLoading();
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the waiter to be released by the cancellation"), [&] { return released.load(); }));
    waiter.join();
    EXPECT_FALSE(stalled->isValid());
    EXPECT_EQ(log.count(QStringLiteral("failed to downlod image")), 0); // cancellations are not failures
    EXPECT_TRUE(server.requests(QStringLiteral("/image2.png")).isEmpty());
}

// Fifteen loads are started on addresses that never answer, so no place becomes free by itself and
// exactly ten requests may reach the server.
TEST(AsyncImage, AtMostTenLoadsAtOnce)
{
    VLTestHTTPServer server;
    serveImages(server);
    QList<std::shared_ptr<VLAsyncImage>> images;
    for (int i = 0; i < 15; ++i) {
        images.append(VLAsyncImage::withURL(server.url(QStringLiteral("/stall-many%1").arg(i))));
        images.last()->startLoading();
    }
    EXPECT_TRUE(server.waitForRequests(10, vltest::remainingMs()));
    // Ten requests have arrived by now; the pause gives an eleventh the time to show up if the
    // limit did not hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.requests().size(), 10);
    // Cancels the ten loads in progress as well as the five still waiting for a place. All fifteen
    // have to report their end.
    for (const auto &image : images)
        image->cancelLoading();
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("every image to end loading after the cancellation"), [&] {
        for (const auto &image : images)
            if (!image->isLoaded())
                return false;
        return true;
    }));
}

TEST(AsyncImage, ArchiveKeepsALoadedPictureAndRearmsAnUnloadedAddress)
{
    VLTestHTTPServer server;
    serveImages(server);
    auto loaded = VLAsyncImage::withURL(server.url(QStringLiteral("/image3.png")));
    ASSERT_TRUE(vltest::runOffMainThread([&] { loaded->waitUntilLoaded(); }));
    // Forgets the request for the original picture, so the count at the end covers only what the
    // restored images ask for.
    server.clearRequests();
    auto restored = VLAsyncImage::fromArchive(loaded->archived());
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->isLoaded());
    EXPECT_TRUE(restored->isValid());
    EXPECT_TRUE(*restored == *loaded);

    // Archived before any loading, so there is an address but no picture. The image restored from
    // it is not loaded, and waiting for it fetches the picture. That is the one request expected
    // in total, which also shows that the first restored image needed none.
    auto unloaded = VLAsyncImage::withURL(server.url(QStringLiteral("/image4.png")));
    auto rearmed = VLAsyncImage::fromArchive(unloaded->archived());
    EXPECT_FALSE(rearmed->isLoaded());
    ASSERT_TRUE(vltest::runOffMainThread([&] { rearmed->waitUntilLoaded(); }));
    EXPECT_TRUE(rearmed->isValid());
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].path, QStringLiteral("/image4.png"));
}

} // namespace
