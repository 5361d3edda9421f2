#include "PrivateBus.h"
#include "../video/VideoTestSupport.h"
#include "LauncherListener.h"

#include "core/controller/VLVideoController.h"
#include "core/launcher/VLDockTileController.h"

namespace {

class DockTileTest : public VideoFixture {};

} // namespace

TEST_F(DockTileTest, BarFollowsTheJobsStatus)
{
    struct Case {
        int64_t status;
        double progress;
        double bar;
        bool visible;
    };
    for (const Case &c : {Case{0, 0.5, 0.0, false}, Case{1, 0.5, 0.0, false}, Case{2, 0.4, 0.4, true},
                          Case{3, 0.7, 0.7, true}, Case{4, 0.2, 1.0, true}, Case{5, 1.0, 0.0, false},
                          Case{7, 0.3, 0.0, false}}) {
        const QVariantMap properties = VLDockTileController::progressProperties(c.status, c.progress);
        EXPECT_DOUBLE_EQ(properties.value(QStringLiteral("progress")).toDouble(), c.bar) << c.status;
        EXPECT_EQ(properties.value(QStringLiteral("progress-visible")).toBool(), c.visible) << c.status;
    }
}

TEST_F(DockTileTest, UpdatesReachTheLauncherEntrySignal)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    PrivateBus bus;
    ASSERT_TRUE(bus.isValid());
    QDBusConnection listening = bus.connect(QStringLiteral("launcher"));
    LauncherListener listener;
    ASSERT_TRUE(listening.connect(QString(), QString::fromLatin1(VLDockTileController::ObjectPath),
                                  QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"),
                                  &listener, SLOT(update(QString, QVariantMap))));

    // A controller of the test's own: the shared one would stay the one that
    // lists videos for the rest of the run, and the videos of later tests,
    // listed by none, would never be processed.
    VLVideoController ownController{QString()};
    VLVideoController *controller = &ownController;
    VLDockTileController tile(controller, bus.connect(QStringLiteral("launcher-app")));
    tile.updateBadge();
    tile.updateProgressIndicator();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("listener.updates.size() == 2"), [&] { return listener.updates.size() == 2; }));
    EXPECT_EQ(listener.updates[0].value(QStringLiteral("count")).toLongLong(),
              static_cast<qlonglong>(controller->completedVideos().size()));
    EXPECT_EQ(listener.updates[0].value(QStringLiteral("count-visible")).toBool(), !controller->completedVideos().isEmpty());
    EXPECT_FALSE(listener.updates[1].value(QStringLiteral("progress-visible")).toBool());
}

// A folder's opening tells the completed videos again for each video listed:
// the count goes out once for a burst, and not again while it is the same.
TEST_F(DockTileTest, CountIsSentOncePerBurstAndOnlyWhenItChanges)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    PrivateBus bus;
    ASSERT_TRUE(bus.isValid());
    QDBusConnection listening = bus.connect(QStringLiteral("launcher"));
    LauncherListener listener;
    ASSERT_TRUE(listening.connect(QString(), QString::fromLatin1(VLDockTileController::ObjectPath),
                                  QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"),
                                  &listener, SLOT(update(QString, QVariantMap))));
    VLVideoController controller{QString()};
    VLDockTileController tile(&controller, bus.connect(QStringLiteral("launcher-app")));

    for (int i = 0; i < 5; ++i)
        emit controller.completedVideosChanged();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("one update"), [&] { return listener.updates.size() == 1; }));
    EXPECT_EQ(listener.updates[0].value(QStringLiteral("count")).toLongLong(), 0);
    EXPECT_FALSE(listener.updates[0].value(QStringLiteral("count-visible")).toBool());

    // The same count again sends nothing; a progress update sent after it
    // arrives alone, so nothing was sent before it.
    for (int i = 0; i < 3; ++i)
        emit controller.completedVideosChanged();
    QCoreApplication::processEvents();
    tile.updateProgressIndicator();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the progress update"), [&] { return listener.updates.size() >= 2; }));
    EXPECT_EQ(listener.updates.size(), 2);
    EXPECT_TRUE(listener.updates[1].contains(QStringLiteral("progress")));
}
