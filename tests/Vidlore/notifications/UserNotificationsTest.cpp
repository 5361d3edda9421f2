/*
 * Runs the notification delegate against a fake server on a private bus and checks both
 * directions: which notices go out and with what text, and what a click on one brings back. Each
 * test gives the fake the service name before it creates the delegate, so that the calls find it.
 * Calls and signals cross the bus and need the event loop, so the tests wait for the server's list
 * to grow, and run on a little where they must show that nothing more happens. Without dbus-daemon
 * they skip.
 */
#include "../video/VideoTestSupport.h"

#include "core/controller/VLVideoController.h"
#include "core/notifications/VLUserNotificationCenterDelegate.h"
#include "FakeNotifications.h"
#include "PrivateBus.h"

#include <VLMedia/VLMetaData.h>

#include <QDBusConnection>
#include <QDBusMessage>

namespace {

class UserNotificationsTest : public VideoFixture {
protected:
    // Makes `server` the bus's notification service.
    static bool serve(const PrivateBus &bus, QDBusConnection &service, FakeNotifications &server)
    {
        // The object is registered before the name is claimed, so whoever sees the name can
        // already call it. The chain stops at the first failure, and the caller's assertion then
        // ends the test.
        return bus.isValid()
            && service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                      QDBusConnection::ExportAllSlots)
            && service.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    static std::shared_ptr<VLVideo> episode()
    {
        const auto video = VLVideo::init();
        video->metaData()->setVideoKind(10);
        video->metaData()->setShow(QStringLiteral("Show"));
        video->metaData()->setSeasonNumber(2);
        video->metaData()->setEpisodeNumber(3);
        return video;
    }
};

} // namespace

// Of the five calls up to the first wait, three reach the server: statuses 5 and 6 notify even
// while the program is active, status 7 does not, and a loaded video notifies only once it is
// inactive.
TEST_F(UserNotificationsTest, ProcessedAndLoadedVideosReachTheNotificationServer)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    PrivateBus bus;
    FakeNotifications server;
    QDBusConnection service = bus.connect(QStringLiteral("fake-notifications"));
    ASSERT_TRUE(serve(bus, service, server));

    bool active = true;
    // The callback reads `active` by reference, so setting it to false below changes what the
    // delegate sees at its next call.
    VLUserNotificationCenterDelegate delegate(nullptr, bus.connect(QStringLiteral("notifying-app")),
                                              [&active] { return active; });
    const auto video = episode();
    delegate.videoProcessed(video, 5);
    delegate.videoProcessed(video, 7); // cancelled: nothing
    delegate.videoProcessed(video, 6);
    delegate.videoLoaded(video); // frontmost: nothing
    active = false;
    const auto home = VLVideo::init();
    home->metaData()->setName(QStringLiteral("Holiday"));
    delegate.videoLoaded(home);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("server.notices.size() >= 3"), [&] { return server.notices.size() >= 3; }));
    // The wait above is content with three notices; this gives an unwanted fourth time to arrive
    // before the exact count is checked.
    vltest::letRun(200);
    ASSERT_EQ(server.notices.size(), 3);
    EXPECT_EQ(server.notices[0].summary, QStringLiteral("Video Processed"));
    EXPECT_EQ(server.notices[0].body, QStringLiteral("Show | Season 2, Episode 3"));
    EXPECT_EQ(server.notices[0].appName, QStringLiteral("Vidlore"));
    // Actions come as pairs of key and label: "default" is the key a click sends back, and "Show"
    // is the button's text, not the episode's show.
    EXPECT_EQ(server.notices[0].actions, (QStringList{"default", "Show"}));
    EXPECT_EQ(server.notices[0].hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("org.vidlore.Vidlore"));
    EXPECT_EQ(server.notices[1].summary, QStringLiteral("Processing Video Failed"));
    EXPECT_EQ(server.notices[2].summary, QStringLiteral("Video Loaded"));
    EXPECT_EQ(server.notices[2].body, QStringLiteral("Holiday"));

    // A video with no title yet is named by its file, as the window names it.
    const auto untitled = openVideo(makeMovie(QStringLiteral("Summer Trip.mp4")));
    ASSERT_TRUE(untitled);
    // With the name empty, "Summer Trip.mp4" gives the body "Summer Trip", without the extension.
    untitled->metaData()->setName(QString());
    delegate.videoLoaded(untitled);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("server.notices.size() == 4"), [&] { return server.notices.size() == 4; }));
    EXPECT_EQ(server.notices[3].summary, QStringLiteral("Video Loaded"));
    EXPECT_EQ(server.notices[3].body, QStringLiteral("Summer Trip"));
}

TEST_F(UserNotificationsTest, ClickingAProcessedNoticeShowsTheQueue)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    PrivateBus bus;
    FakeNotifications server;
    QDBusConnection service = bus.connect(QStringLiteral("fake-notifications-2"));
    ASSERT_TRUE(serve(bus, service, server));

    // Not the shared controller, which would go on listing videos for the
    // tests that follow (see DockTileTest).
    VLVideoController ownController{QString()};
    VLVideoController *controller = &ownController;
    const int before = controller->queueVisible();
    VLUserNotificationCenterDelegate delegate(controller, bus.connect(QStringLiteral("notifying-app-2")),
                                              [] { return false; });
    // Sends the signal over the connection that owns the service name, so it comes from the same
    // sender that took the notice.
    const auto send = [&service](uint id, const char *action) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << QString::fromLatin1(action);
        service.send(signal);
    };
    // An unknown notice and another action leave the queue alone.
    send(42, "default");
    delegate.videoProcessed(episode(), 5);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("server.notices.size() == 1"), [&] { return server.notices.size() == 1; }));
    // The server records a notice before its reply, which carries the id, gets back to the
    // delegate. Without this pause the click on notice 1 could arrive while that id is still
    // unknown.
    vltest::letRun(200);
    send(1, "other");
    // Gives both signals that should be ignored, id 42 and the action "other", time to take effect
    // if they were going to; checking at once would prove nothing.
    vltest::letRun(200);
    EXPECT_EQ(controller->queueVisible(), before);
    send(1, "default");
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("controller->queueVisible() == 1"), [&] { return controller->queueVisible() == 1; }));
}

