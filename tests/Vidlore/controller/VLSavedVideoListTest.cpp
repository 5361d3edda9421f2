#include "ControllerTestSupport.h"

#include "core/controller/VLSavedListRecords.h"
#include "core/controller/VLSavedVideoList.h"
#include "TestSupport.h"

#include <QCborArray>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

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
        vltest::letRun(5);
    }
    const qint64 elapsed = timer.elapsed();
    // The last change's write is due one interval later.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the last change to be written"), [&] {
        list.waitForWrites();
        return list.load().value(QStringLiteral("videos")).toInteger() == counter;
    }));
    EXPECT_GE(list.writeCount(), 3);
    EXPECT_LE(list.writeCount(), elapsed / 200 + 2);
    EXPECT_EQ(list.load().value(QStringLiteral("videos")).toInteger(), counter);
    // Written through a temporary file that is gone afterwards.
    EXPECT_EQ(QDir(dir.path("state/vidlore")).entryList(QDir::Files), QStringList{"videos.cbor"});

    // No change, no write.
    const int written = list.writeCount();
    vltest::letRun(400);
    EXPECT_EQ(list.writeCount(), written);
    // Quit writes at once.
    counter = -1;
    ASSERT_TRUE(list.saveNow());
    EXPECT_EQ(list.writeCount(), written + 1);
    EXPECT_EQ(list.load().value(QStringLiteral("videos")).toInteger(), -1);
}

// An edit is written at once, also within the interval of the save before
// it, and whoever waits for it is answered once it is written. Edits made
// while a save runs go together in the next one: a list of 1,000 videos
// edited faster than it can be written never queues a save per edit.
TEST(SavedVideoListTest, EditsAreWrittenAtOnceAndThoseMadeDuringASaveGoInTheNext)
{
    vltest::TempDir dir;
    QCborArray videos;
    for (int i = 0; i < 1000; ++i)
        videos.append(QCborMap{{QStringLiteral("file"), QStringLiteral("/videos/Video %1.mkv").arg(i)},
                               {QStringLiteral("description"), QString(500, QLatin1Char('x'))}});
    int counter = 0;
    VLSavedVideoList list(dir.path("state/vidlore/videos.cbor"), [&] {
        QCborMap state;
        state.insert(QStringLiteral("videos"), videos);
        state.insert(QStringLiteral("counter"), counter);
        return state;
    });
    const auto savedCounter = [&] { return list.load().value(QStringLiteral("counter")).toInteger(-1); };
    const auto whenSaved = [&] {
        auto saved = std::make_shared<int>(0);
        list.whenEditsSaved(&list, [saved] { ++*saved; });
        return saved;
    };

    // A change after a quiet interval is written at once, the next one within
    // the interval only at its end.
    list.setNeedsSave();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the first write"), [&] { return list.writeCount() == 1; }));
    ++counter;
    list.setNeedsSave();
    vltest::letRun(300);
    list.waitForWrites();
    EXPECT_EQ(list.writeCount(), 1);
    // An edit is written at once, with the change before it.
    ++counter;
    list.setEdited();
    const auto edited = whenSaved();
    EXPECT_EQ(*edited, 0);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the edit to be written"), [&] { return *edited > 0; }));
    EXPECT_EQ(*edited, 1);
    EXPECT_EQ(savedCounter(), counter);
    EXPECT_EQ(list.writeCount(), 2);
    // Nothing waits: answered at once.
    EXPECT_EQ(*whenSaved(), 1);

    // A stream of edits, one every millisecond or so, for a second.
    const int before = list.writeCount();
    int edits = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1000) {
        ++counter;
        ++edits;
        list.setEdited();
        vltest::letRun(1);
    }
    const auto last = whenSaved();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the last edit to be written"), [&] { return *last > 0; }));
    EXPECT_EQ(savedCounter(), counter);
    const int writes = list.writeCount() - before;
    EXPECT_GE(writes, 2);
    EXPECT_LT(writes, edits / 2) << edits << " edits";
    // Nothing is written after the last edit's save.
    list.waitForWrites();
    const int after = list.writeCount();
    vltest::letRun(300);
    list.waitForWrites();
    EXPECT_EQ(list.writeCount(), after);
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

QCborMap fiveVideos(QStringList *titlesWritten)
{
    QCborArray entries;
    for (int i = 0; i < 5; ++i) {
        titlesWritten->append(QStringLiteral("Video %1").arg(i));
        // About the size and shape of a video's entry.
        entries.append(QCborMap{{QStringLiteral("title"), titlesWritten->last()},
                                {QStringLiteral("fileURL"), QStringLiteral("file:///videos/v%1.mkv").arg(i)},
                                {QStringLiteral("description"), QString(400, QLatin1Char('a' + i))},
                                {QStringLiteral("chapters"), QCborArray{1, 2, 3, i}},
                                {QStringLiteral("size"), i * 100000}});
    }
    QCborMap state;
    state.insert(QStringLiteral("videos"), entries);
    return state;
}

// Whatever byte is changed (in an entry's text, its length, its digest, a
// record marker, the header), that entry at most is lost: the others are
// read, whole and in order.
TEST(SavedVideoListTest, EachDamagedByteCostsOneEntryAtMost)
{
    vltest::TempDir dir;
    QStringList written;
    const QCborMap state = fiveVideos(&written);
    const QString path = dir.path("videos.cbor");
    VLSavedVideoList list(path, [&] { return state; });
    ASSERT_TRUE(list.saveNow());
    const QByteArray whole = readAll(path);
    bool damaged = true;
    ASSERT_EQ(titles(list.load(&damaged)), written);
    ASSERT_FALSE(damaged);

    for (qsizetype at = 0; at < whole.size(); ++at) {
        for (const char mask : {'\x01', '\xff'}) {
            QByteArray bad = whole;
            bad[at] = static_cast<char>(bad[at] ^ mask);
            const VLSavedListRecords::Reading reading = VLSavedListRecords::decode(bad);
            const QStringList read = titles(reading.state);
            ASSERT_TRUE(reading.damaged) << "byte " << at;
            // The written entries with one left out, or all of them.
            bool oneLeftOut = read == written;
            for (qsizetype lost = 0; lost < written.size() && !oneLeftOut; ++lost) {
                QStringList expected = written;
                expected.removeAt(lost);
                oneLeftOut = read == expected;
            }
            ASSERT_TRUE(oneLeftOut) << "byte " << at << " of " << whole.size() << ": " << read.join(", ").toStdString();
        }
    }
    // Cut at any record boundary or inside one: what comes before is read,
    // and the cut is told.
    for (qsizetype size = whole.size() - 1; size > 0; size -= 97) {
        const VLSavedListRecords::Reading reading = VLSavedListRecords::decode(whole.left(size));
        EXPECT_TRUE(reading.damaged) << size;
        EXPECT_EQ(titles(reading.state), written.mid(0, titles(reading.state).size())) << size;
    }
}

// A list is encoded into a buffer sized from the one encoded before it:
// whether that was far longer or far shorter, the bytes are the same, and
// every record reads back whole with the state's keys, arrays and stamp.
TEST(SavedVideoListTest, AListsBytesDoNotDependOnTheListEncodedBeforeIt)
{
    QStringList written;
    QCborMap small = fiveVideos(&written);
    small.insert(QStringLiteral("empty"), QCborArray());
    small.insert(QStringLiteral("paused"), true);
    QCborArray many;
    for (int i = 0; i < 2000; ++i)
        many.append(QCborMap{{QStringLiteral("title"), QStringLiteral("Video %1").arg(i)},
                             {QStringLiteral("description"), QString(300 + i % 700, QLatin1Char('x'))}});
    const QCborMap large{{QStringLiteral("videos"), many}};
    VLSavedListStamp stamp = VLSavedListStamp::ofThisProcess();
    stamp.generation = 7;

    const QByteArray first = VLSavedListRecords::encode(small, stamp);
    const QByteArray largeBytes = VLSavedListRecords::encode(large);
    EXPECT_EQ(VLSavedListRecords::encode(small, stamp), first) << "after a far longer list";
    EXPECT_EQ(VLSavedListRecords::encode(large), largeBytes) << "after a far shorter list";

    for (const auto &[state, bytes] : {std::pair{small, first}, std::pair{large, largeBytes}}) {
        const VLSavedListRecords::Reading reading = VLSavedListRecords::decode(bytes);
        EXPECT_FALSE(reading.damaged) << reading.problem.toStdString();
        EXPECT_EQ(reading.state, state);
    }
    EXPECT_EQ(VLSavedListRecords::decode(first).stamp.generation, 7);
}

// The list as written before records: one CBOR map with the digests of its
// elements first; still read, and one changed entry is left out.
TEST(SavedVideoListTest, AListOfTheEarlierFormIsReadWithItsDigests)
{
    QStringList written;
    const QCborMap state = fiveVideos(&written);
    QCborArray digests;
    for (const QCborValue &entry : state.value(QStringLiteral("videos")).toArray())
        digests.append(QCryptographicHash::hash(entry.toCbor(), QCryptographicHash::Sha256));
    QCborMap file;
    file.insert(QStringLiteral("checksums"), QCborMap{{QStringLiteral("videos"), digests}});
    file.insert(QStringLiteral("videos"), state.value(QStringLiteral("videos")));
    const QByteArray bytes = QCborValue(file).toCbor();

    VLSavedListRecords::Reading reading = VLSavedListRecords::decode(bytes);
    EXPECT_EQ(titles(reading.state), written);
    EXPECT_FALSE(reading.damaged);

    QByteArray changed = bytes;
    changed[changed.indexOf("Video 3") + 6] = '9';
    reading = VLSavedListRecords::decode(changed);
    QStringList expected = written;
    expected.removeAt(3);
    EXPECT_EQ(titles(reading.state), expected);
    EXPECT_TRUE(reading.damaged);
}

// A list that cannot be read (here a folder where the file should be; for
// root every file can be read) is not damaged: it stays as it is, the
// session saves beside it, and a later launch that can read the list gets
// those additions, whose file goes once the list is written.
TEST(SavedVideoListTest, AListThatCannotBeReadIsLeftAloneAndTheSessionSavesBesideIt)
{
    vltest::TempDir dir;
    const QString path = dir.path("vidlore/videos.cbor");
    ASSERT_TRUE(QDir().mkpath(path));
    QCborMap next{{QStringLiteral("videos"), QCborArray{QCborMap{{QStringLiteral("title"), QStringLiteral("Added")}}}}};
    VLSavedVideoList blocked(path, [&] { return next; });
    QString unreadable;
    EXPECT_TRUE(blocked.loadKeepingDamagedFile(&unreadable).isEmpty());
    EXPECT_TRUE(unreadable.contains(path)) << unreadable.toStdString();
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_NE(blocked.writePath(), path);
    ASSERT_TRUE(blocked.saveNow());
    EXPECT_TRUE(QFileInfo(path).isDir()) << "never written over";
    const QStringList beside = QDir(dir.path("vidlore")).entryList({QStringLiteral("videos.added-*.cbor")}, QDir::Files);
    ASSERT_EQ(beside.size(), 1);
    EXPECT_EQ(dir.path("vidlore/") + beside.first(), blocked.writePath());

    // Still unreadable at the next launch: the videos saved beside it are
    // listed, even from a file with damage after them, and their file stays
    // (no copy of it is made either) while the saves go beside it again.
    {
        QFile file(blocked.writePath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write("damage"), 6);
    }
    VLSavedVideoList stillBlocked(path, [&] { return next; });
    EXPECT_EQ(titles(stillBlocked.loadKeepingDamagedFile(&unreadable)), QStringList{QStringLiteral("Added")});
    ASSERT_TRUE(stillBlocked.saveNow());
    EXPECT_TRUE(QFile::exists(blocked.writePath()));
    EXPECT_EQ(QDir(dir.path("vidlore")).entryList({QStringLiteral("videos.damaged-*")}, QDir::Files), QStringList{});
    EXPECT_TRUE(QFileInfo(path).isDir()) << "never written over";

    // Readable again: the launch takes the additions in, whose file goes
    // once the list holds them.
    ASSERT_TRUE(QDir().rmdir(path));
    next = stateWith(8);
    VLSavedVideoList list(path, [&] { return next; });
    unreadable.clear();
    const QCborMap read = list.loadKeepingDamagedFile(&unreadable);
    EXPECT_TRUE(unreadable.isEmpty());
    EXPECT_EQ(titles(read), QStringList{QStringLiteral("Added")}) << "an addition's entries are taken in";
    EXPECT_TRUE(QFile::exists(blocked.writePath())) << "kept until the list holds its entries";
    ASSERT_TRUE(list.saveNow());
    EXPECT_FALSE(QFile::exists(blocked.writePath()));
    EXPECT_EQ(list.load().value(QStringLiteral("videos")).toInteger(), 8);
}

// A full state folder refuses the save: the list is kept in the user's
// folder (told once, with the reason and where), the list written before
// stays whole, and once the folder takes it again the kept copy goes. With
// no folder to keep it in either, the save fails naming both.
TEST(SavedVideoListTest, ASaveTheFullStateFolderRefusesIsKeptLocallyUntilItTakesItAgain)
{
    vltest::TempDir dir;
    const QString mountPoint = dir.path("state");
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    if (::geteuid() != 0 || !vltest::haveProgram(QStringLiteral("mount"))
        || vltest::run(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=64k", "tmpfs", mountPoint}).exitCode != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    struct Unmount {
        QString path;
        ~Unmount() { vltest::run(QStringLiteral("umount"), {QStringLiteral("-l"), path}); }
    } unmount{mountPoint};
    ASSERT_TRUE(QDir().mkpath(dir.path("tmp")));

    QCborMap next = stateWith(1);
    VLSavedVideoList list(mountPoint + QStringLiteral("/videos.cbor"), [&] { return next; }, 50);
    list.setKeptFolderRoot(dir.path("tmp"));
    QStringList kept;
    QStringList again;
    QStringList failures;
    QObject::connect(&list, &VLSavedVideoList::keptLocally, [&](const QString &message) { kept.append(message); });
    QObject::connect(&list, &VLSavedVideoList::savedToFolderAgain, [&](const QString &message) { again.append(message); });
    QObject::connect(&list, &VLSavedVideoList::writeFailed, [&](const QString &message) { failures.append(message); });
    ASSERT_TRUE(list.saveNow());
    // Fill what is left.
    QFile filler(mountPoint + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();

    // Fits the folder once the filler is gone.
    QCborArray large;
    for (int i = 0; i < 40; ++i)
        large.append(QString(1000, QLatin1Char('v')));
    next.insert(QStringLiteral("videos"), large);
    QString error;
    QString keptMessage;
    ASSERT_TRUE(list.saveNow(&error, &keptMessage)) << error.toStdString();
    const QString copy = list.keptCopyPath();
    ASSERT_TRUE(copy.startsWith(dir.path("tmp/vidlore-"))) << copy.toStdString();
    EXPECT_TRUE(keptMessage.contains(mountPoint) && keptMessage.contains(QStringLiteral("space")) && keptMessage.contains(copy))
        << keptMessage.toStdString();
    EXPECT_EQ(kept, QStringList{keptMessage}) << "told once";
    EXPECT_EQ(VLSavedListRecords::decode(readAll(copy)).state.value(QStringLiteral("videos")).toArray().size(), 40);
    EXPECT_EQ(list.load().value(QStringLiteral("videos")).toInteger(), 1);
    EXPECT_EQ(QDir(mountPoint).entryList(QDir::Files | QDir::Hidden), (QStringList{"filler", "videos.cbor"}));
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(copy).absolutePath()).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // A later save in the background: kept again, not told again.
    list.setNeedsSave();
    vltest::letRun(300);
    list.waitForWrites();
    EXPECT_EQ(kept.size(), 1);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();

    // Room again: the list takes the newest, and the kept copy goes.
    ASSERT_TRUE(QFile::remove(mountPoint + QStringLiteral("/filler")));
    list.setNeedsSave();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the list saved into the state folder again"), [&] { return !again.isEmpty(); }));
    EXPECT_EQ(list.load().value(QStringLiteral("videos")).toArray().size(), 40);
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_TRUE(list.keptCopyPath().isEmpty());

    // Nowhere to keep it either.
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    ASSERT_TRUE(vltest::touch(dir.path("not-a-folder")));
    list.setKeptFolderRoot(dir.path("not-a-folder"));
    next.insert(QStringLiteral("videos"), QCborArray{large, large});
    error.clear();
    EXPECT_FALSE(list.saveNow(&error));
    EXPECT_TRUE(error.contains(mountPoint) && error.contains(dir.path("not-a-folder"))) << error.toStdString();
    EXPECT_EQ(list.load().value(QStringLiteral("videos")).toArray().size(), 40);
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
