#include "ControllerTestSupport.h"

#include "core/controller/VLSavedVideoList.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

namespace {

QCborMap stateWith(int counter)
{
    QCborMap state;
    state.insert(QStringLiteral("videos"), counter);
    return state;
}

TEST(SavedVideoListTest, ChangesAreWrittenAtMostOncePerDebounceWithTheLatestState)
{
    vltest::TempDir dir;
    int counter = 0;
    VLSavedVideoList list(dir.path("state/vidlore/videos.cbor"), [&] { return stateWith(counter); }, 200);

    // A steady stream of changes for about a second.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1000) {
        ++counter;
        list.setNeedsSave();
        vltest::waitUntil([] { return false; }, 5);
    }
    const qint64 elapsed = timer.elapsed();
    vltest::waitUntil([] { return false; }, 400);
    list.waitForWrites();
    EXPECT_GE(list.writeCount(), 3);
    EXPECT_LE(list.writeCount(), elapsed / 200 + 2);
    EXPECT_EQ(list.load().value(QStringLiteral("videos")).toInteger(), counter);
    // Written through a temporary file that is gone afterwards.
    EXPECT_EQ(QDir(dir.path("state/vidlore")).entryList(QDir::Files), QStringList{"videos.cbor"});

    // No change, no write.
    const int written = list.writeCount();
    vltest::waitUntil([] { return false; }, 400);
    EXPECT_EQ(list.writeCount(), written);
    // Quit writes at once.
    counter = -1;
    ASSERT_TRUE(list.saveNow());
    EXPECT_EQ(list.writeCount(), written + 1);
    EXPECT_EQ(list.load().value(QStringLiteral("videos")).toInteger(), -1);
}

TEST(SavedVideoListTest, UnreadableAndUnwritableFiles)
{
    vltest::TempDir dir;
    VLSavedVideoList missing(dir.path("none.cbor"), [] { return stateWith(1); });
    EXPECT_TRUE(missing.load().isEmpty());

    QFile corrupt(dir.path("corrupt.cbor"));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("\xff\x00 not cbor", 11);
    corrupt.close();
    VLSavedVideoList damaged(dir.path("corrupt.cbor"), [] { return stateWith(1); });
    EXPECT_TRUE(damaged.load().isEmpty());

    // A file where the folder should be.
    ASSERT_TRUE(vltest::touch(dir.path("blocked")));
    VLSavedVideoList blocked(dir.path("blocked/videos.cbor"), [] { return stateWith(1); });
    QString error;
    EXPECT_FALSE(blocked.saveNow(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(blocked.writeCount(), 0);
}

TEST(SavedVideoListTest, TheDefaultPathFollowsXDGStateHome)
{
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/somewhere/state");
    EXPECT_EQ(VLSavedVideoList::defaultPath(), QStringLiteral("/somewhere/state/vidlore/videos.cbor"));
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(VLSavedVideoList::defaultPath(), QDir::homePath() + QStringLiteral("/.local/state/vidlore/videos.cbor"));
    if (!saved.isEmpty())
        qputenv("XDG_STATE_HOME", saved);
}

} // namespace
