// A video removed from the list on one machine, while another machine's
// list still holds it, stays removed where the removal is later than that
// entry's edit, and comes back where an edit is later than the removal;
// where neither is known to be later (within two seconds, a time in the
// future), the list's stands and the other is kept and told. A list of an
// older version carries no removals and removes nothing.
#include "core/controller/VLSavedListChoice.h"
#include "core/controller/VLSavedListEdits.h"
#include "core/controller/VLSavedListRecords.h"
#include "core/controller/VLSavedVideoList.h"
#include "SavedListLaunchFixture.h"
#include "TestSupport.h"

#include <QCborArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

QCborMap markedAt(const QString &file, const QString &title, qint64 at, const QString &by)
{
    QCborMap entry = entryOf(file, title);
    entry.insert(VLSavedListEdits::key(), QCborMap{{QStringLiteral("at"), at}, {QStringLiteral("by"), by}});
    return entry;
}

// A list of `entries` carrying `removals`.
QCborMap listRemoving(const QList<QCborMap> &entries, const VLSavedListEdits::Removals &removals)
{
    QCborMap state = listOf(entries);
    VLSavedListEdits::setRemovals(state, removals);
    return state;
}

QStringList sortedTitles(const QCborMap &state)
{
    QStringList titles = titlesOf(state);
    titles.sort();
    return titles;
}

// The rule by which a list taken in (or one that diverged, at the launch)
// meets the list, with removals on either side.
TEST(SavedListRemovalsTest, ARemovalMeetsTheOtherListsEntryByWhichIsLater)
{
    using Candidate = VLSavedListChoice::Candidate;
    using Place = VLSavedListChoice::Place;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString x = QStringLiteral("/v/X.mkv");
    const VLSavedListStamp running = stampOf(QStringLiteral("mA"), 5, 4, now - 60000);
    const VLSavedListStamp theirStamp = stampOf(QStringLiteral("mB"), 7, 9, now - 30000);
    const QString here = running.session();
    const QString there = theirStamp.session();
    const QCborMap y = markedAt(QStringLiteral("/v/Y.mkv"), QStringLiteral("Y"), now - 90000, QStringLiteral("m0"));
    const QCborMap xHere = markedAt(x, QStringLiteral("here"), now - 20000, here);
    struct Case {
        const char *what;
        QCborMap ours;
        QCborMap theirs;
        QStringList titles;
        QStringList removed;
        QStringList replaced;
        QStringList added;
        QStringList keptOver;
        const char *told;
    };
    const qint64 future = now + VLSavedListStamp::ClockAllowance + 60000;
    const QList<Case> cases{
        {"removed there later than it was edited here: gone, its entry answered to be kept",
         listOf({xHere, y}), listRemoving({y}, {{x, {now - 10000, there}}}),
         {"Y"}, {x}, {"here"}, {}, {}, ""},
        {"edited here later than it was removed there: it stays, and that is said",
         listOf({xHere, y}), listRemoving({y}, {{x, {now - 30000, there}}}),
         {"Y", "here"}, {}, {}, {}, {}, "stays listed"},
        {"removed within two seconds of the edit: the list's stands, the other is kept",
         listOf({xHere, y}), listRemoving({y}, {{x, {now - 19000, there}}}),
         {"Y", "here"}, {}, {}, {}, {x}, "cannot be told"},
        {"removed at a time beyond the clocks' allowance: orders nothing",
         listOf({xHere, y}), listRemoving({y}, {{x, {future, there}}}),
         {"Y", "here"}, {}, {}, {}, {x}, "cannot be told"},
        {"an entry of an older version, without a mark, saved before the removal",
         listOf({entryOf(x, QStringLiteral("old")), y}), listRemoving({y}, {{x, {now - 10000, there}}}),
         {"Y"}, {x}, {"old"}, {}, {}, ""},
        {"a list of an older version carries no removals: nothing is removed",
         listOf({xHere, y}), listOf({y}),
         {"Y", "here"}, {}, {}, {}, {}, ""},
        {"removed here, edited there later: listed again, and that is said",
         listRemoving({y}, {{x, {now - 30000, here}}}), listOf({markedAt(x, QStringLiteral("there"), now - 10000, there), y}),
         {"Y", "there"}, {}, {}, {x}, {}, "listed again"},
        {"removed here later than it was edited there: it stays removed",
         listRemoving({y}, {{x, {now - 10000, here}}}), listOf({markedAt(x, QStringLiteral("there"), now - 30000, there), y}),
         {"Y"}, {}, {}, {}, {x}, "stays removed"},
        {"removed here, there without a mark: not known to be later, it stays removed",
         listRemoving({y}, {{x, {now - 50000, here}}}), listOf({entryOf(x, QStringLiteral("there")), y}),
         {"Y"}, {}, {}, {}, {x}, "stays removed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Candidate other{QStringLiteral("other"), Place::StateFolder, theirStamp, c.theirs};
        QCborMap state = c.ours;
        // As the launch meets a list that diverged: videos only it holds
        // are not listed but by an edit later than a removal here.
        const VLSavedListChoice::LaterEdits first = VLSavedListChoice::takeLaterEdits(state, running, other, false);
        EXPECT_EQ(sortedTitles(state), c.titles);
        EXPECT_EQ(first.removed.keys(), c.removed);
        EXPECT_EQ(titlesOf(listOf(first.replaced)), c.replaced);
        EXPECT_EQ(first.added, c.added);
        EXPECT_EQ(first.keptOver, c.keptOver);
        const QString told = first.told.join(QLatin1Char('\n'));
        EXPECT_TRUE(told.contains(QLatin1String(c.told))) << told.toStdString();
        // The list carries the removals that stand (never one of a video it
        // lists), and the other list, once met, holds nothing more.
        EXPECT_EQ(VLSavedListEdits::removalsOf(state).contains(x), c.titles == QStringList{QStringLiteral("Y")});
        EXPECT_EQ(VLSavedListChoice::holdsChangesLackedBy(other, {QString(), Place::Running, running, state}),
                  !c.keptOver.isEmpty());
        const QCborMap once = state;
        const VLSavedListChoice::LaterEdits again = VLSavedListChoice::takeLaterEdits(state, running, other, false);
        EXPECT_EQ(state, once);
        EXPECT_TRUE(again.removed.isEmpty() && again.added.isEmpty() && again.replaced.isEmpty());
    }
}

// Saves beside the list meet it and each other by the same rule.
TEST(SavedListRemovalsTest, ASaveBesideTheListRemovesOnlyWhatItRemovedLater)
{
    using Candidate = VLSavedListChoice::Candidate;
    using Place = VLSavedListChoice::Place;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString x = QStringLiteral("/v/X.mkv");
    const VLSavedListStamp list = stampOf(QStringLiteral("m0"), 5, 4, now - 60000);
    const QCborMap xListed = markedAt(x, QStringLiteral("X"), now - 40000, QStringLiteral("m0/5/1"));
    const QCborMap y = markedAt(QStringLiteral("/v/Y.mkv"), QStringLiteral("Y"), now - 90000, QStringLiteral("m0/5/1"));
    const auto beside = [&](const char *path, const QString &machine, const QCborMap &state) {
        const VLSavedListStamp stamp = stampOf(machine, 7, 9, now - 5000);
        return Candidate{QString::fromLatin1(path), Place::StateFolder, stamp, state};
    };
    const QString a = stampOf(QStringLiteral("mA"), 7, 9).session();
    const QString b = stampOf(QStringLiteral("mB"), 7, 9).session();
    struct Case {
        const char *what;
        QCborMap list;
        QList<Candidate> additions;
        QStringList titles;
        QList<int> keptAside;
        bool listKeptAside;
        // How many videos were removed, and whether each one's entry is kept.
        QList<bool> removedKept;
        const char *told;
    };
    const QList<Case> cases{
        {"removed beside the list later than the list's edit: gone, the list kept aside",
         listOf({xListed, y}), {beside("A", QStringLiteral("mA"), listRemoving({y}, {{x, {now - 10000, a}}}))},
         {"Y"}, {}, true, {true}, ""},
        {"removed beside the list before the list's edit: it stays, and that is said",
         listOf({xListed, y}), {beside("A", QStringLiteral("mA"), listRemoving({y}, {{x, {now - 50000, a}}}))},
         {"X", "Y"}, {}, false, {}, "stays listed"},
        {"removed within two seconds of the list's edit: it stays, the save beside is kept",
         listOf({xListed, y}), {beside("A", QStringLiteral("mA"), listRemoving({y}, {{x, {now - 39000, a}}}))},
         {"X", "Y"}, {0}, false, {}, "cannot be told"},
        {"the list removed it later than the save beside edited it: it stays removed, that save is kept",
         listRemoving({y}, {{x, {now - 10000, QStringLiteral("m0/5/1")}}}),
         {beside("A", QStringLiteral("mA"), listOf({markedAt(x, QStringLiteral("X by A"), now - 20000, a), y}))},
         {"Y"}, {0}, false, {}, "stays removed"},
        {"edited beside the list later than the list removed it: listed again, and that is said",
         listRemoving({y}, {{x, {now - 20000, QStringLiteral("m0/5/1")}}}),
         {beside("A", QStringLiteral("mA"), listOf({markedAt(x, QStringLiteral("X by A"), now - 10000, a), y}))},
         {"X by A", "Y"}, {}, false, {}, "listed again"},
        {"one save beside edits it, another removes it later: the removal stands, the edit is kept",
         listOf({xListed, y}),
         {beside("A", QStringLiteral("mA"), listOf({markedAt(x, QStringLiteral("X by A"), now - 20000, a), y})),
          beside("B", QStringLiteral("mB"), listRemoving({y}, {{x, {now - 10000, b}}}))},
         {"Y"}, {0}, true, {true}, ""},
        {"a save beside of an older version carries no removals: nothing is removed",
         listOf({xListed, y}), {beside("A", QStringLiteral("mA"), listOf({y}))},
         {"X", "Y"}, {}, false, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QCborMap state = c.list;
        VLSavedListStamp stamp = list;
        const VLSavedListChoice::TakenIn taken = VLSavedListChoice::takeInAdditions(state, stamp, c.additions);
        EXPECT_EQ(sortedTitles(state), c.titles);
        EXPECT_EQ(taken.keptAside, c.keptAside);
        EXPECT_EQ(taken.listKeptAside, c.listKeptAside);
        QList<bool> removedKept;
        for (const VLSavedListChoice::TakenIn::Removed &removed : taken.removed) {
            EXPECT_EQ(removed.file, x);
            removedKept.append(removed.kept);
        }
        EXPECT_EQ(removedKept, c.removedKept);
        const QString told = taken.told.join(QLatin1Char('\n'));
        EXPECT_TRUE(told.contains(QLatin1String(c.told))) << told.toStdString();
        // A removal that stands is carried on; none of a video listed.
        EXPECT_EQ(VLSavedListEdits::removalsOf(state).contains(x), !c.titles.contains(QStringLiteral("X"))
                                                                      && !c.titles.contains(QStringLiteral("X by A")));
    }
}

// The launch fixture under a name of its own (one fixture class per suite).
class SavedListRemovalLaunchTest : public SavedListLaunchTest {};

// A session's save records the videos it no longer lists, at that save, as
// removed by it; listed again, the removal ends. The list stays readable as
// it was: a reader that predates removals finds its videos as ever.
TEST_F(SavedListRemovalLaunchTest, ASaveRecordsWhatTheSessionRemovedAndAReaderOfBeforeStillReadsIt)
{
    ASSERT_TRUE(write(listPath(), VLSavedListRecords::encode(listOf({x, y}), a5)));
    QCborMap next;
    VLSavedVideoList list(listPath(), [&] { return next; });
    (void)launch(list);
    const auto saved = [&] {
        QFile file(listPath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return VLSavedListRecords::decode(file.readAll());
    };
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    next = listOf({y});
    ASSERT_TRUE(list.saveNow());
    list.waitForWrites();
    VLSavedListRecords::Reading read = saved();
    EXPECT_FALSE(read.damaged);
    EXPECT_EQ(titlesOf(read.state), QStringList{QStringLiteral("Y")});
    const VLSavedListEdits::Removals removals = VLSavedListEdits::removalsOf(read.state);
    ASSERT_EQ(removals.keys(), QStringList{QStringLiteral("/v/X.mkv")});
    const VLSavedListEdits::Mark removal = removals.value(QStringLiteral("/v/X.mkv"));
    EXPECT_GE(removal.at, before - VLSavedListEdits::OrderAllowance);
    EXPECT_EQ(removal.by, VLSavedListStamp::ofThisProcess().session());
    // Beside the videos, as a value of its own: what reads "videos" alone
    // (the restore of every version) reads the list as it is.
    EXPECT_EQ(read.state.size(), 2);
    EXPECT_TRUE(read.state.value(QStringLiteral("removed")).isArray());

    // Saved again unchanged: the removal keeps its time.
    ASSERT_TRUE(list.saveNow());
    list.waitForWrites();
    EXPECT_EQ(VLSavedListEdits::removalsOf(saved().state).value(QStringLiteral("/v/X.mkv")).at, removal.at);

    // Listed again: no removal, and the entry is marked as edited now.
    next = listOf({x, y});
    ASSERT_TRUE(list.saveNow());
    list.waitForWrites();
    read = saved();
    EXPECT_TRUE(VLSavedListEdits::removalsOf(read.state).isEmpty());
    EXPECT_FALSE(read.state.contains(QStringLiteral("removed")));
    for (const QCborValue &entry : read.state.value(QStringLiteral("videos")).toArray()) {
        if (VLSavedListChoice::entryFile(entry) == QStringLiteral("/v/X.mkv")) {
            EXPECT_GE(VLSavedListEdits::markOf(entry).at, removal.at);
        }
    }
    // Malformed removals are passed over, one by one.
    QCborMap hostile = listOf({y});
    hostile.insert(QStringLiteral("removed"),
                   QCborArray{QStringLiteral("not a map"), QCborMap{{QStringLiteral("file"), 5}},
                              QCborMap{{QStringLiteral("file"), QStringLiteral("/v/Z.mkv")}, {QStringLiteral("at"), -3}},
                              QCborMap{{QStringLiteral("file"), QStringLiteral("/v/Z.mkv")}, {QStringLiteral("at"), 7}}});
    EXPECT_EQ(VLSavedListEdits::removalsOf(hostile).keys(), QStringList{QStringLiteral("/v/Z.mkv")});
}

// At the launch: the list saved later (another machine's) still lists a
// video a list that diverged removed after its last edit: it is not
// restored, and the entry is kept in the list set aside that the user is
// told of.
TEST_F(SavedListRemovalLaunchTest, ALaunchDropsAVideoRemovedLaterAndKeepsItsEntryAside)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const VLSavedListStamp listStamp = stampOf(QStringLiteral("mB"), 20, 3, now - 5000);
    const QCborMap xB = markedAt(QStringLiteral("/v/X.mkv"), QStringLiteral("X as B had it"), now - 60000, listStamp.session());
    ASSERT_TRUE(write(listPath(), VLSavedListRecords::encode(listOf({xB, y}), listStamp)));
    // A's copy, kept while its share did not answer: saved earlier, X removed
    // after B's edit.
    const VLSavedListStamp keptStamp = stampOf(QStringLiteral("mA"), 10, 8, now - 10000);
    ASSERT_TRUE(write(keptCopy(), VLSavedListRecords::encode(
                                      listRemoving({y}, {{QStringLiteral("/v/X.mkv"), {now - 20000, keptStamp.session()}}}),
                                      keptStamp)));
    VLSavedVideoList list(listPath(), [] { return QCborMap(); });
    const VLSavedVideoList::Launch launched = launch(list);
    EXPECT_EQ(titlesOf(launched.state), QStringList{QStringLiteral("Y")});
    const QString told = launched.told.join(QLatin1Char('\n'));
    EXPECT_TRUE(told.contains(QStringLiteral("/v/X.mkv is no longer listed: it was removed on another computer (machine mA)")))
        << told.toStdString();
    ASSERT_FALSE(launched.setAside.isEmpty());
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the list restored to be kept as it was"), [&] {
        return setAsideTitles(launched).contains(QStringLiteral("X as B had it"));
    }));
    EXPECT_TRUE(told.contains(QStringLiteral("its entry as that computer had it is kept in ") + launched.setAside.first().path))
        << told.toStdString();
    EXPECT_TRUE(VLSavedListEdits::removalsOf(launched.state).contains(QStringLiteral("/v/X.mkv")));
}

// A list set aside that holds only removals (a computer that removed videos
// while another edited them about then) names what it would remove, not
// only "0 videos".
TEST_F(SavedListRemovalLaunchTest, AListSetAsideNamesTheRemovalsItHolds)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const VLSavedListStamp stamp = stampOf(QStringLiteral("mA"), 10, 8, now - 10000);
    const QFileInfo list(listPath());
    const QString aside = list.absolutePath() + QLatin1Char('/') + list.completeBaseName() + QStringLiteral(".not-restored-1.cbor");
    ASSERT_TRUE(write(aside, VLSavedListRecords::encode(listRemoving({}, {{QStringLiteral("/v/X.mkv"), {now - 20000, stamp.session()}},
                                                                          {QStringLiteral("/v/Y.mkv"), {now - 15000, stamp.session()}}}),
                                                        stamp)));
    const VLSavedVideoList saved(listPath(), [] { return QCborMap(); });
    const QString told = VLSavedVideoList::setAsideText(saved.setAsideLists());
    EXPECT_TRUE(told.contains(QStringLiteral("(0 videos, and the removal of 2 video(s): /v/X.mkv, /v/Y.mkv; ")))
        << told.toStdString();
}

} // namespace
