#include "ControllerTestSupport.h"

#include "core/controller/VLSavedVideoList.h"

#include <QCborArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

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

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QStringList titles(const QCborMap &state)
{
    QStringList result;
    for (const QCborValue &entry : state.value(QStringLiteral("videos")).toArray())
        result.append(entry.toMap().value(QStringLiteral("title")).toString());
    return result;
}

// A damaged list gives what is whole of it, is kept beside the list under
// another name, and the next save leaves that copy alone.
TEST(SavedVideoListTest, ADamagedListIsReadAsFarAsItIsWholeAndKeptAside)
{
    QCborArray entries;
    QStringList written;
    for (int i = 0; i < 40; ++i) {
        written.append(QStringLiteral("Title number %1").arg(i, 2, 10, QLatin1Char('0')));
        // About the size of a video's entry with its metadata.
        entries.append(QCborMap{{QStringLiteral("title"), written.last()},
                                {QStringLiteral("description"), QString(600, QLatin1Char('d'))},
                                {QStringLiteral("size"), i * 1000}});
    }
    QCborMap state;
    state.insert(QStringLiteral("videos"), entries);
    const auto flipByteIn = [](QByteArray bytes, const QByteArray &text) {
        const qsizetype at = bytes.indexOf(text);
        if (at >= 0)
            bytes[at + text.size() - 1] = static_cast<char>(bytes[at + text.size() - 1] ^ 0x01);
        return bytes;
    };
    struct Damage {
        const char *name;
        std::function<QByteArray(const QByteArray &)> apply;
        std::function<bool(const QStringList &)> readsBack;
    };
    const QList<Damage> damages = {
        {"cut to half its bytes", [](const QByteArray &bytes) { return bytes.left(bytes.size() / 2); },
         [&](const QStringList &read) { return read.size() >= 10 && read.size() < 40 && written.mid(0, read.size()) == read; }},
        // "Title number 17" becomes "Title number 16": still text, told by its digest.
        {"a flipped byte in a title", [&](const QByteArray &bytes) { return flipByteIn(bytes, "Title number 17"); },
         [&](const QStringList &read) {
             QStringList expected = written;
             expected.removeAt(17);
             return read == expected;
         }},
        {"a flipped byte that breaks the text", [&](const QByteArray &bytes) {
             QByteArray damaged = bytes;
             damaged[damaged.indexOf("Title number 30") + 3] = static_cast<char>(0xff);
             return damaged;
         },
         [&](const QStringList &read) {
             // What comes before the damage at least, never the damaged entry.
             QStringList expected = written;
             expected.removeAt(30);
             return read.size() >= 30 && expected.mid(0, read.size()) == read;
         }},
        {"not CBOR at all", [](const QByteArray &) { return QByteArray("\xff\x00 not cbor", 11); },
         [](const QStringList &read) { return read.isEmpty(); }},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.name);
        vltest::TempDir dir;
        const QString path = dir.path("vidlore/videos.cbor");
        QCborMap next;
        VLSavedVideoList list(path, [&] { return next; });
        next = state;
        ASSERT_TRUE(list.saveNow());
        bool damaged = true;
        ASSERT_EQ(titles(list.load(&damaged)), written);
        EXPECT_FALSE(damaged);

        const QByteArray bad = damage.apply(readAll(path));
        ASSERT_TRUE(writeAll(path, bad));
        EXPECT_TRUE(damage.readsBack(titles(list.load(&damaged)))) << titles(list.load()).join(", ").toStdString();
        EXPECT_TRUE(damaged);

        const QCborMap read = list.loadKeepingDamagedFile();
        EXPECT_EQ(titles(read), titles(list.load()));
        const QStringList files = QDir(dir.path("vidlore")).entryList(QDir::Files, QDir::Name);
        ASSERT_EQ(files.size(), 2) << files.join(", ").toStdString();
        const QString kept = dir.path("vidlore/") + files.at(1);
        EXPECT_TRUE(files.at(1).startsWith(QStringLiteral("videos.damaged-")) && files.at(1).endsWith(QStringLiteral(".cbor")))
            << files.at(1).toStdString();
        EXPECT_EQ(readAll(kept), bad);

        // The next clean save writes the list and leaves the kept copy.
        next = read;
        ASSERT_TRUE(list.saveNow());
        EXPECT_EQ(titles(list.load(&damaged)), titles(read));
        EXPECT_FALSE(damaged);
        EXPECT_EQ(readAll(kept), bad);
        // A list kept once is not kept again.
        list.loadKeepingDamagedFile();
        EXPECT_EQ(QDir(dir.path("vidlore")).entryList(QDir::Files).size(), 2);
    }
}

TEST(SavedVideoListTest, AListWrittenWithoutDigestsIsReadWhole)
{
    vltest::TempDir dir;
    QCborMap state;
    state.insert(QStringLiteral("videos"), QCborArray{QCborMap{{QStringLiteral("title"), QStringLiteral("Old")}}});
    ASSERT_TRUE(writeAll(dir.path("videos.cbor"), QCborValue(state).toCbor()));
    VLSavedVideoList list(dir.path("videos.cbor"), [] { return QCborMap(); });
    bool damaged = true;
    EXPECT_EQ(titles(list.load(&damaged)), QStringList{QStringLiteral("Old")});
    EXPECT_FALSE(damaged);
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
