// Which saved list a launch restores: the newest by the generation each
// records about itself, wherever it was found; what holds changes the newest
// lacks is set aside and told, what it covers goes once a newer list is saved.
#include "core/controller/VLKeptListFolder.h"
#include "core/controller/VLSavedListChoice.h"
#include "core/controller/VLSavedListRecords.h"
#include "core/controller/VLSavedVideoList.h"
#include "TestSupport.h"

#include <VLMedia/platform/VLArchive.h>

#include <QCborArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

namespace {

VLSavedListStamp stampOf(const QString &machine, qint64 pid, qint64 generation, qint64 written = 1000,
                         const QMap<QString, qint64> &basis = {}, bool blind = false)
{
    VLSavedListStamp stamp;
    stamp.machine = machine;
    stamp.pid = pid;
    stamp.started = 1;
    stamp.generation = generation;
    stamp.written = written;
    stamp.basis = basis;
    stamp.blind = blind;
    return stamp;
}

// A saved entry of the video at `file` with `title`.
QCborMap entryOf(const QString &file, const QString &title)
{
    VLArchive archive(QStringLiteral("VLVideo"), 1);
    archive.setUrl(QStringLiteral("fileURL"), QUrl::fromLocalFile(file));
    archive.setString(QStringLiteral("title"), title);
    return archive.map();
}

QCborMap listOf(const QList<QCborMap> &entries)
{
    QCborArray videos;
    for (const QCborMap &entry : entries)
        videos.append(entry);
    return QCborMap{{QStringLiteral("videos"), videos}};
}

QStringList titlesOf(const QCborMap &state)
{
    QStringList titles;
    for (const QCborValue &entry : state.value(QStringLiteral("videos")).toArray())
        titles.append(VLArchive::fromMap(entry.toMap()).stringValue(QStringLiteral("title")));
    return titles;
}

TEST(SavedListStampTest, DescentAndOrderDecideWithoutLookingAtTheFiles)
{
    const VLSavedListStamp a5 = stampOf(QStringLiteral("m1"), 10, 5);
    const QString a = a5.session();
    const VLSavedListStamp a7 = stampOf(QStringLiteral("m1"), 10, 7);
    const VLSavedListStamp b9 = stampOf(QStringLiteral("m2"), 20, 9, 1000, {{a, 5}});
    const VLSavedListStamp b9Older = stampOf(QStringLiteral("m2"), 20, 9, 1000, {{a, 4}});
    const VLSavedListStamp unstamped;
    const VLSavedListStamp c1 = stampOf(QStringLiteral("m1"), 30, 1, 1000, {{QString(), 0}});
    struct Case {
        const char *what;
        VLSavedListStamp older;
        VLSavedListStamp newer;
        bool ancestor;
    };
    for (const Case &c : {Case{"the same session, earlier", a5, a7, true}, Case{"the same session, later", a7, a5, false},
                          Case{"taken in by another machine", a5, b9, true},
                          Case{"taken in at an earlier generation", a5, b9Older, false},
                          Case{"a list the other never read", a7, b9, false},
                          Case{"an unstamped list, taken in", unstamped, c1, true},
                          Case{"an unstamped list, never read", unstamped, a5, false}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.older.isAncestorOf(c.newer), c.ancestor);
    }
    EXPECT_TRUE(b9.winsOver(a7)) << "a higher generation";
    EXPECT_TRUE(stampOf(QStringLiteral("m2"), 20, 7, 2000).winsOver(a7)) << "a tie goes to the one written last";
    EXPECT_FALSE(a7.winsOver(stampOf(QStringLiteral("m2"), 20, 7, 2000)));

    // Kept inside the list, under its digest; an earlier version's reader
    // takes it for a value it does not use.
    VLSavedListStamp written = b9;
    written.blind = true;
    const QByteArray bytes = VLSavedListRecords::encode(listOf({entryOf(QStringLiteral("/v/A.mkv"), QStringLiteral("A"))}), written);
    const VLSavedListRecords::Reading read = VLSavedListRecords::decode(bytes);
    EXPECT_FALSE(read.damaged);
    EXPECT_EQ(read.stamp.session(), written.session());
    EXPECT_EQ(read.stamp.generation, 9);
    EXPECT_EQ(read.stamp.basis, written.basis);
    EXPECT_TRUE(read.stamp.blind);
    EXPECT_EQ(read.state.keys(), QList<QCborValue>{QStringLiteral("videos")});
    // A damaged stamp costs the stamp: the list reads as generation 0.
    QByteArray damaged = bytes;
    const qsizetype at = damaged.indexOf("machine");
    ASSERT_GT(at, 0);
    damaged[at] = 'M';
    const VLSavedListRecords::Reading hurt = VLSavedListRecords::decode(damaged);
    EXPECT_TRUE(hurt.damaged);
    EXPECT_EQ(hurt.stamp.generation, 0);
    EXPECT_EQ(titlesOf(hurt.state), QStringList{QStringLiteral("A")});
}

TEST(SavedListChoiceTest, TheNewestWinsAndWhatItLacksIsToldNeverWhatItCovers)
{
    using Candidate = VLSavedListChoice::Candidate;
    using Place = VLSavedListChoice::Place;
    using Verdict = VLSavedListChoice::Verdict;
    const VLSavedListStamp a5 = stampOf(QStringLiteral("m1"), 10, 5);
    const QCborMap x = entryOf(QStringLiteral("/v/X.mkv"), QStringLiteral("X"));
    const QCborMap xEdited = entryOf(QStringLiteral("/v/X.mkv"), QStringLiteral("X edited"));
    QCborMap xElsewhere = x;
    xElsewhere.insert(QStringLiteral("volume"), QStringLiteral("/media/other"));
    struct Case {
        const char *what;
        QList<Candidate> candidates;
        int winner;
        QList<Verdict> verdicts;
        bool tie;
    };
    const QList<Case> cases{
        {"a kept copy newer than the state folder's list, of its line",
         {{"list", Place::StateFolder, a5, listOf({x})}, {"kept", Place::Kept, stampOf(QStringLiteral("m1"), 10, 6), listOf({xEdited})}},
         1, {Verdict::Covered, Verdict::Winner}, false},
        {"another machine's newer list over a kept copy it never read",
         {{"list", Place::StateFolder, stampOf(QStringLiteral("m2"), 20, 9, 1000, {{a5.session(), 5}}), listOf({x})},
          {"kept", Place::Kept, stampOf(QStringLiteral("m1"), 10, 6), listOf({xEdited})}},
         0, {Verdict::Winner, Verdict::Diverged}, false},
        {"a list not read, each of whose videos the newest holds as it is",
         {{"list", Place::StateFolder, stampOf(QStringLiteral("m2"), 20, 9), listOf({x})},
          {"kept", Place::Kept, stampOf(QStringLiteral("m1"), 10, 6), listOf({xElsewhere})}},
         0, {Verdict::Winner, Verdict::Covered}, false},
        {"a save that never ended, written whole, is the newest",
         {{"list", Place::StateFolder, a5, listOf({x})}, {"saving", Place::Temporary, stampOf(QStringLiteral("m1"), 10, 7), listOf({xEdited})}},
         1, {Verdict::Covered, Verdict::Winner}, false},
        {"two sessions at one generation: the one written last, told",
         {{"list", Place::StateFolder, stampOf(QStringLiteral("m1"), 10, 5, 100), listOf({x})},
          {"kept", Place::Kept, stampOf(QStringLiteral("m2"), 20, 5, 200), listOf({xEdited})}},
         1, {Verdict::Diverged, Verdict::Winner}, true},
        {"a damaged kept copy of the line, a video of it lost, covers no list that holds the video",
         {{"list", Place::StateFolder, a5, listOf({x})}, {"kept", Place::Kept, stampOf(QStringLiteral("m1"), 10, 6), {}, true}},
         1, {Verdict::Diverged, Verdict::Winner}, false},
        {"an empty list holds nothing the newest lacks",
         {{"list", Place::StateFolder, stampOf(QStringLiteral("m2"), 20, 9), listOf({x})}, {"kept", Place::Kept, stampOf(QStringLiteral("m1"), 10, 3), {}}},
         0, {Verdict::Winner, Verdict::Covered}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const VLSavedListChoice::Outcome outcome = VLSavedListChoice::choose(c.candidates);
        EXPECT_EQ(outcome.winner, c.winner);
        EXPECT_EQ(outcome.verdicts, c.verdicts);
        EXPECT_EQ(outcome.tie, c.tie);
    }
    EXPECT_EQ(VLSavedListChoice::choose({}).winner, -1);

    // One of two never saw the other: the videos missing from the newer are
    // listed, and where both hold a video the newer's stands.
    const QCborMap y = entryOf(QStringLiteral("/v/Y.mkv"), QStringLiteral("Y"));
    bool conflicts = true;
    EXPECT_EQ(titlesOf(VLSavedListChoice::withMissingVideos(listOf({x}), listOf({y}), &conflicts)), (QStringList{"X", "Y"}));
    EXPECT_FALSE(conflicts);
    EXPECT_EQ(titlesOf(VLSavedListChoice::withMissingVideos(listOf({xEdited}), listOf({x, y}), &conflicts)),
              (QStringList{"X edited", "Y"}));
    EXPECT_TRUE(conflicts);
}

// The launch reads every list where it may be and restores the newest,
// through the files: the state folder's list, a save's temporary written
// whole, one cut short, and copies kept in the user's folder.
class SavedListLaunchTest : public testing::Test {
protected:
    QString listPath() const { return dir.path("state/vidlore/videos.cbor"); }
    QString keptRoot() const { return dir.path("tmp"); }
    QString keptFolder() const { return keptRoot() + QStringLiteral("/vidlore-%1").arg(::geteuid()); }
    QString keptCopy() const { return keptFolder() + QLatin1Char('/') + VLKeptListFolder::keptName(listPath()); }

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(dir.path("state/vidlore")));
        ASSERT_TRUE(QDir().mkpath(keptFolder()));
        ASSERT_TRUE(QFile::setPermissions(keptFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    static bool write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }
    // Launches a list that saves `next`; the launch as the program has it.
    VLSavedVideoList::Launch launch(VLSavedVideoList &list)
    {
        list.setKeptFolderRoot(keptRoot());
        std::optional<VLSavedVideoList::Launch> launched;
        list.loadAtLaunch(std::chrono::seconds(30), [&](const VLSavedVideoList::Launch &read) { launched = read; });
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the launch's lists to be read"), [&] { return launched.has_value(); }));
        return launched.value_or(VLSavedVideoList::Launch{});
    }
    QStringList folderFiles() const { return QDir(dir.path("state/vidlore")).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    QStringList keptFiles() const { return QDir(keptFolder()).entryList(QDir::Files, QDir::Name); }

    vltest::TempDir dir;
    const VLSavedListStamp a5 = stampOf(QStringLiteral("m1"), 10, 5);
    const QCborMap x = entryOf(QStringLiteral("/v/X.mkv"), QStringLiteral("X"));
    const QCborMap xEdited = entryOf(QStringLiteral("/v/X.mkv"), QStringLiteral("X edited"));
    const QCborMap y = entryOf(QStringLiteral("/v/Y.mkv"), QStringLiteral("Y"));
};

TEST_F(SavedListLaunchTest, ASaveThatNeverEndedWinsAndGoesOnceANewerListIsSaved)
{
    ASSERT_TRUE(write(listPath(), VLSavedListRecords::encode(listOf({x}), a5)));
    const QByteArray whole = VLSavedListRecords::encode(listOf({xEdited}), stampOf(QStringLiteral("m1"), 10, 7));
    ASSERT_TRUE(write(listPath() + QStringLiteral(".saving-10-3"), whole));
    ASSERT_TRUE(write(listPath() + QStringLiteral(".saving-10-4"), whole.left(whole.size() / 2)));
    ASSERT_TRUE(write(keptCopy(), VLSavedListRecords::encode(listOf({x}), stampOf(QStringLiteral("m1"), 10, 6))));

    QCborMap next;
    VLSavedVideoList list(listPath(), [&] { return next; });
    const VLSavedVideoList::Launch launched = launch(list);
    EXPECT_EQ(titlesOf(launched.state), QStringList{QStringLiteral("X edited")});
    ASSERT_EQ(launched.told.size(), 1) << launched.told.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(launched.told.first().contains(QStringLiteral("videos.cbor.saving-10-3"))) << launched.told.first().toStdString();
    // Gone once a newer list is saved, which holds the newest.
    next = launched.state;
    ASSERT_TRUE(list.saveNow());
    EXPECT_EQ(folderFiles(), QStringList{QStringLiteral("videos.cbor")});
    list.waitForWrites();
    EXPECT_FALSE(QFile::exists(keptCopy())) << "the kept copy it covers goes too";
    QFile file(listPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const VLSavedListRecords::Reading reading = VLSavedListRecords::decode(file.readAll());
    EXPECT_GE(reading.stamp.generation, 8) << "above the largest read";
    EXPECT_EQ(titlesOf(reading.state), QStringList{QStringLiteral("X edited")});
    EXPECT_TRUE(reading.stamp.basis.contains(a5.session()));
}

// A kept copy's write killed between its sync and its rename: the newest
// list, read through the kept folder like its copy; it and the one cut short
// go once a newer list is saved in the state folder.
TEST_F(SavedListLaunchTest, AKeptCopysSaveThatNeverEndedWinsAndGoesOnceANewerListIsSaved)
{
    ASSERT_TRUE(write(listPath(), VLSavedListRecords::encode(listOf({x}), a5)));
    ASSERT_TRUE(write(keptCopy(), VLSavedListRecords::encode(listOf({x, y}), stampOf(QStringLiteral("m1"), 10, 6))));
    const QByteArray whole = VLSavedListRecords::encode(listOf({xEdited, y}), stampOf(QStringLiteral("m1"), 10, 7));
    const QString finished = keptCopy() + QStringLiteral(".saving-10-3");
    const QString cutShort = keptCopy() + QStringLiteral(".saving-10-4");
    ASSERT_TRUE(write(finished, whole));
    ASSERT_TRUE(write(cutShort, whole.left(whole.size() / 2)));

    QCborMap next;
    VLSavedVideoList list(listPath(), [&] { return next; });
    const VLSavedVideoList::Launch launched = launch(list);
    EXPECT_EQ(titlesOf(launched.state), (QStringList{"X edited", "Y"}));
    ASSERT_EQ(launched.told.size(), 1) << launched.told.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(launched.told.first().contains(finished)) << launched.told.first().toStdString();

    next = launched.state;
    ASSERT_TRUE(list.saveNow());
    list.waitForWrites();
    EXPECT_EQ(keptFiles().filter(QStringLiteral(".cbor")), QStringList{}) << "the copy and the temporaries go";
    QFile file(listPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const VLSavedListRecords::Reading reading = VLSavedListRecords::decode(file.readAll());
    EXPECT_GE(reading.stamp.generation, 8) << "above the largest read";
    EXPECT_EQ(titlesOf(reading.state), (QStringList{"X edited", "Y"}));
}

TEST_F(SavedListLaunchTest, AListThatLostHoldingChangesIsSetAsideAndTold)
{
    // Another machine saved the newest list after reading generation 5; this
    // machine's kept copy (6) was never read by it.
    ASSERT_TRUE(write(listPath(), VLSavedListRecords::encode(listOf({x}), stampOf(QStringLiteral("m2"), 20, 9, 1000, {{a5.session(), 5}}))));
    ASSERT_TRUE(write(keptCopy(), VLSavedListRecords::encode(listOf({xEdited}), stampOf(QStringLiteral("m1"), 10, 6))));
    QCborMap next;
    VLSavedVideoList list(listPath(), [&] { return next; });
    const VLSavedVideoList::Launch launched = launch(list);
    EXPECT_EQ(titlesOf(launched.state), QStringList{QStringLiteral("X")});
    list.waitForWrites();
    const QStringList aside = keptFiles().filter(QStringLiteral(".not-restored-"));
    ASSERT_EQ(aside.size(), 1) << keptFiles().join(QLatin1Char(' ')).toStdString();
    ASSERT_EQ(launched.told.size(), 1);
    EXPECT_TRUE(launched.told.first().contains(keptFolder() + QLatin1Char('/') + aside.first())) << launched.told.first().toStdString();
    EXPECT_TRUE(launched.told.first().contains(QStringLiteral("holds changes")));
    next = launched.state;
    ASSERT_TRUE(list.saveNow());
    list.waitForWrites();
    EXPECT_EQ(keptFiles().filter(QStringLiteral(".not-restored-")), aside) << "kept, never deleted";
}

// Lists that lost at one launch, each holding changes the winner lacks: each
// is kept under a name of its own, none over another, in the kept folder as in
// the state folder.
TEST_F(SavedListLaunchTest, EveryListThatLostHoldingChangesIsKeptUnderItsOwnName)
{
    const QCborMap xAgain = entryOf(QStringLiteral("/v/X.mkv"), QStringLiteral("X again"));
    const QCborMap xOnceMore = entryOf(QStringLiteral("/v/X.mkv"), QStringLiteral("X once more"));
    const QCborMap xLast = entryOf(QStringLiteral("/v/X.mkv"), QStringLiteral("X last"));
    // Another machine's newest list never saw this machine's lists: its kept
    // copy, its copy's save killed before its rename, and (in the state
    // folder) a save killed before its rename.
    ASSERT_TRUE(write(keptCopy(), VLSavedListRecords::encode(listOf({xEdited}), stampOf(QStringLiteral("m1"), 10, 6))));
    ASSERT_TRUE(write(keptCopy() + QStringLiteral(".saving-11-1"),
                      VLSavedListRecords::encode(listOf({xAgain}), stampOf(QStringLiteral("m1"), 11, 7))));
    ASSERT_TRUE(write(listPath(), VLSavedListRecords::encode(listOf({xOnceMore}), stampOf(QStringLiteral("m1"), 12, 8))));
    ASSERT_TRUE(write(listPath() + QStringLiteral(".saving-12-2"),
                      VLSavedListRecords::encode(listOf({xLast}), stampOf(QStringLiteral("m1"), 13, 9))));
    // The winner, kept in a second folder of the user's.
    const QString second = keptFolder() + QStringLiteral("-second");
    ASSERT_TRUE(QDir().mkpath(second));
    ASSERT_TRUE(QFile::setPermissions(second, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    ASSERT_TRUE(write(second + QLatin1Char('/') + VLKeptListFolder::keptName(listPath()),
                      VLSavedListRecords::encode(listOf({x}), stampOf(QStringLiteral("m2"), 20, 30))));

    QCborMap next;
    VLSavedVideoList list(listPath(), [&] { return next; });
    const VLSavedVideoList::Launch launched = launch(list);
    EXPECT_EQ(titlesOf(launched.state), QStringList{QStringLiteral("X")});
    // Saved after they are set aside (on the state folder's thread), and
    // never over them.
    next = launched.state;
    ASSERT_TRUE(list.saveNow());
    list.waitForWrites();
    const QString told = launched.told.join(QLatin1Char('\n'));
    QStringList keptTitles;
    for (const auto &[folder, names] : {std::pair{keptFolder(), keptFiles()},
                                        std::pair{dir.path("state/vidlore"), folderFiles()}}) {
        for (const QString &name : names.filter(QStringLiteral(".not-restored-"))) {
            QFile file(folder + QLatin1Char('/') + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            keptTitles.append(titlesOf(VLSavedListRecords::decode(file.readAll()).state));
            EXPECT_TRUE(told.contains(folder + QLatin1Char('/') + name)) << name.toStdString() << ": " << told.toStdString();
        }
    }
    keptTitles.sort();
    EXPECT_EQ(keptTitles.join(QLatin1String(", ")), QStringLiteral("X again, X edited, X last, X once more")) << told.toStdString();
}

TEST_F(SavedListLaunchTest, ABlindSessionsListTakesInTheVideosItNeverSaw)
{
    // Started while the state folder did not answer, the session listed X
    // again and edited it; Y it never saw.
    ASSERT_TRUE(write(listPath(), VLSavedListRecords::encode(listOf({x, y}), a5)));
    ASSERT_TRUE(write(keptCopy(), VLSavedListRecords::encode(listOf({xEdited}), stampOf(QStringLiteral("m1"), 11, 8, 1000, {}, true))));
    QCborMap next;
    VLSavedVideoList list(listPath(), [&] { return next; });
    const VLSavedVideoList::Launch launched = launch(list);
    EXPECT_EQ(titlesOf(launched.state), (QStringList{"X edited", "Y"}));
    // X differed: the state folder's list is kept beside it (on the state
    // folder's own thread), and told.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the state folder's list kept beside it"),
                                [&] { return !folderFiles().filter(QStringLiteral("not-restored")).isEmpty(); }));
    const QStringList aside = folderFiles().filter(QStringLiteral("not-restored"));
    ASSERT_EQ(aside.size(), 1) << folderFiles().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(launched.told.join(QLatin1Char('\n')).contains(aside.first())) << launched.told.join(QLatin1Char('\n')).toStdString();
}

} // namespace
