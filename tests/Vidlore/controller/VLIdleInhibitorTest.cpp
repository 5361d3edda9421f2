#include "ControllerTestSupport.h"
#include "PrivateBus.h"
#include "../shared/SharedLogCapture.h"

#include "core/controller/VLIdleInhibitor.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusUnixFileDescriptor>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Stands in for login1's manager: hands out the write end of a pipe as the
// lock and keeps the read end, which sees its end once every copy is closed.
class FakeLogin1 : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeLogin1() override
    {
        if (readEnd >= 0)
            ::close(readEnd);
    }

    QStringList arguments;
    int calls = 0;
    int readEnd = -1;

    // True when every copy of the handed-out descriptor is closed.
    bool lockReleased() const
    {
        // The read end is non-blocking: while a write end is open, read() gives -1 (EAGAIN)
        // instead of hanging the test, and 0 only at end of file. Before the first Inhibit call
        // readEnd is -1 and the answer is false.
        char byte;
        return readEnd >= 0 && ::read(readEnd, &byte, 1) == 0;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why,
                                    const QString &mode)
    {
        ++calls;
        arguments = {what, who, why, mode};
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return {};
        readEnd = ends[0];
        // QDBusUnixFileDescriptor duplicates the number it is given, so our own write end has to
        // be closed too, or the pipe would never reach its end.
        QDBusUnixFileDescriptor lock(ends[1]); // a copy
        ::close(ends[1]);
        return lock;
    }
};

TEST(IdleInhibitorTest, HoldsLogin1sIdleLockWhileActive)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    PrivateBus bus;
    ASSERT_TRUE(bus.isValid());
    QDBusConnection service = bus.connect(QStringLiteral("fake-login1"));
    FakeLogin1 login1;
    // The object goes up before the name is claimed, so whoever sees the name finds the object
    // behind it.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/login1"), &login1,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.login1")));

    VLIdleInhibitor inhibitor(bus.connect(QStringLiteral("inhibitor-client")));
    inhibitor.acquire();
    inhibitor.acquire(); // asking twice asks once
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the inhibitor to hold the lock"), [&] { return inhibitor.holdsLock(); }));
    EXPECT_EQ(login1.calls, 1);
    EXPECT_EQ(login1.arguments, (QStringList{"idle", "Vidlore", "Processing videos", "block"}));
    EXPECT_FALSE(login1.lockReleased());

    inhibitor.release();
    EXPECT_FALSE(inhibitor.isActive());
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the lock to be released"), [&] { return login1.lockReleased(); }));

    // A release before the answer arrives: the lock is closed on arrival.
    inhibitor.acquire();
    inhibitor.release();
    // Until this call arrives, readEnd is still the first pipe's, which has already ended, and
    // lockReleased() would be true too early.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the second Inhibit call"), [&] { return login1.calls == 2; }));
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the second lock to be released"), [&] { return login1.lockReleased(); }));
    EXPECT_FALSE(inhibitor.holdsLock());
}

TEST(IdleInhibitorTest, WithoutLogin1ProcessingGoesOnWithoutALock)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    PrivateBus bus;
    ASSERT_TRUE(bus.isValid());
    // Capturing starts before acquire() so that the warning cannot be missed.
    SharedLogCapture log;
    VLIdleInhibitor inhibitor(bus.connect(QStringLiteral("inhibitor-alone")));
    inhibitor.acquire();
    // Active means that the lock is wanted, not that it is held.
    EXPECT_TRUE(inhibitor.isActive());
    // Its one warning says the failed answer has come.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the warning that login1 cannot be reached"),
                                [&] { return log.text().contains(QStringLiteral("Failed to prevent idle sleep")); }));
    EXPECT_FALSE(inhibitor.holdsLock());
    inhibitor.release();
    inhibitor.acquire();
    EXPECT_TRUE(inhibitor.isActive());

    // No connection was made under this name, so QDBusConnection yields a disconnected one.
    VLIdleInhibitor disconnected(QDBusConnection(QStringLiteral("no-such-connection")));
    disconnected.acquire();
    EXPECT_FALSE(disconnected.holdsLock());
}

} // namespace

#include "VLIdleInhibitorTest.moc"
