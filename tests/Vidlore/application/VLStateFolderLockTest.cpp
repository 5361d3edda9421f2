#include "TestSupport.h"
#include "WithoutPermissionOverride.h"

#include "core/application/VLStateFolderLock.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray markerContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// flock belongs to the open file, so two locks of one process stand for two
// programs on the same folder.
TEST(StateFolderLockTest, OneProgramHoldsTheFolderAndACrashIsToldFromARunningSession)
{
    vltest::TempDir dir;
    const QString folder = dir.path("state/vidlore");
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    QString error;

    auto first = std::make_unique<VLStateFolderLock>(folder);
    ASSERT_EQ(first->lock(&error), VLStateFolderLock::Result::Locked) << error.toStdString();
    EXPECT_FALSE(first->previousSessionEndedAbnormally());
    EXPECT_EQ(markerContents(first->markerPath()), pid);

    // A second program while the first runs: refused, and the marker (the
    // first one's) is left as it is.
    VLStateFolderLock second(folder);
    EXPECT_EQ(second.lock(&error), VLStateFolderLock::Result::HeldByAnother);
    EXPECT_TRUE(error.contains(folder) && error.contains(QString::fromLatin1(pid.trimmed()))) << error.toStdString();
    EXPECT_FALSE(second.isLocked());
    EXPECT_EQ(markerContents(first->markerPath()), pid);

    // A normal quit removes the marker: the next one starts clean.
    first->unlockAndRemoveMarker();
    EXPECT_FALSE(QFile::exists(first->markerPath()));
    auto third = std::make_unique<VLStateFolderLock>(folder);
    ASSERT_EQ(third->lock(&error), VLStateFolderLock::Result::Locked);
    EXPECT_FALSE(third->previousSessionEndedAbnormally());

    // Ended without quitting (the lock goes with the process, the marker
    // stays): the next one sees a crashed session.
    third.reset();
    ASSERT_TRUE(QFile::exists(first->markerPath()));
    VLStateFolderLock fourth(folder);
    ASSERT_EQ(fourth.lock(&error), VLStateFolderLock::Result::Locked);
    EXPECT_TRUE(fourth.previousSessionEndedAbnormally());
    EXPECT_EQ(markerContents(fourth.markerPath()), pid);
}

// The first program's claim does not live only in the folder: whatever
// happens to the folder, a second one is refused, naming the first.
TEST(StateFolderLockTest, TheClaimHoldsWhateverHappensToTheFolder)
{
    vltest::TempDir dir;
    const QString folder = dir.path("state/vidlore");
    const struct {
        const char *what;
        std::function<bool()> change;
    } cases[] = {
        {"its marker deleted", [&] { return QFile::remove(folder + QStringLiteral("/session.running")); }},
        {"moved away", [&] { return QDir().rename(folder, folder + QStringLiteral("-moved")); }},
        {"removed", [&] { return QDir(folder).removeRecursively(); }},
        {"read-only", [&] { return QDir().mkpath(folder) && ::chmod(QFile::encodeName(folder).constData(), 0555) == 0; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        VLStateFolderLock first(folder);
        QString error;
        ASSERT_EQ(first.lock(&error), VLStateFolderLock::Result::Locked) << error.toStdString();
        ASSERT_TRUE(c.change());
        VLStateFolderLock::Result second = VLStateFolderLock::Result::Locked;
        ASSERT_TRUE(vltest::runWithoutPermissionOverride([&] { second = VLStateFolderLock(folder).lock(&error); }));
        EXPECT_EQ(second, VLStateFolderLock::Result::HeldByAnother);
        EXPECT_TRUE(error.contains(folder) && error.contains(QString::number(::getpid()))) << error.toStdString();
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        QDir(folder + QStringLiteral("-moved")).removeRecursively();
    }
}

TEST(StateFolderLockTest, AFolderThatCannotHoldTheMarkerIsUnavailable)
{
    vltest::TempDir dir;
    // A file where the folder should be: not even root can make the marker.
    QFile file(dir.path("state"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    VLStateFolderLock lock(dir.path("state/vidlore"));
    QString error;
    EXPECT_EQ(lock.lock(&error), VLStateFolderLock::Result::Unavailable);
    EXPECT_TRUE(error.contains(dir.path("state/vidlore"))) << error.toStdString();
    EXPECT_FALSE(lock.isLocked());
}

} // namespace
