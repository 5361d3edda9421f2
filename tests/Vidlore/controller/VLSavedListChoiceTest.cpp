// Which saved list a launch restores: the newest by what each records about
// itself (descent first, then when it was saved), wherever it was found; what
// holds changes the newest lacks is set aside and told, what it covers goes
// once a newer list is saved.
#include "core/controller/VLKeptListFolder.h"
#include "core/controller/VLSavedListChoice.h"
#include "core/controller/VLSavedListEdits.h"
#include "core/controller/VLSavedListRecords.h"
#include "core/controller/VLSavedVideoList.h"
#include "../HostileSavedLists.h"
#include "SavedListLaunchFixture.h"
#include "TestSupport.h"

#include <VLMedia/platform/VLArchive.h>

#include <QCborArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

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
    EXPECT_TRUE(stampOf(QStringLiteral("m2"), 20, 3, 2000).winsOver(a7)) << "saved later, of fewer saves";
    EXPECT_FALSE(a7.winsOver(stampOf(QStringLiteral("m2"), 20, 3, 2000)));
    EXPECT_TRUE(b9.winsOver(a7)) << "saved at the same moment: a higher generation";

    // The time of a save is the state folder drive's, as this machine saw
    // its clock stand to it, and later than every list read or written.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 hour = 3600 * 1000;
    struct Clock {
        const char *what;
        qint64 fileTime;
        qint64 latest;
        qint64 low;
        qint64 high;
    };
    for (const Clock &c : {Clock{"the drive's clock an hour ahead", now + hour, 0, now + hour - 1000, now + hour + 60000},
                           Clock{"an hour behind", now - hour, 0, now - hour - 1000, now - hour + 60000},
                           Clock{"within what a drive keeps of file times", now - 1500, 0, now - 1000, now + 60000},
                           Clock{"a list read that was saved later still", now, now + 10 * hour, now + 10 * hour + 1,
                                 now + 10 * hour + 1}}) {
        SCOPED_TRACE(c.what);
        VLSavedListStamp::noteFolderClock(c.fileTime, now, now + 20);
        const qint64 written = VLSavedListStamp::writtenAfter(c.latest);
        EXPECT_GE(written, c.low);
        EXPECT_LE(written, c.high);
    }
    // A file time of a write the drive held for long tells nothing.
    VLSavedListStamp::noteFolderClock(now + hour, now, now + 20);
    VLSavedListStamp::noteFolderClock(now, now, now + 5000);
    EXPECT_NEAR(double(VLSavedListStamp::folderClockOffset()), double(hour), 100.0);
    VLSavedListStamp::noteFolderClock(now, now, now);
    EXPECT_EQ(VLSavedListStamp::folderClockOffset(), 0);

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
    const QMap<QString, qint64> sawA5{{a5.session(), 5}};
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 future = now + VLSavedListStamp::ClockAllowance + 3600 * 1000;
    const qint64 nearlyNow = now + VLSavedListStamp::ClockAllowance / 2;
    const QList<Case> cases{
        {"a kept copy newer than the state folder's list, of its line",
         {{"list", Place::StateFolder, a5, listOf({x})}, {"kept", Place::Kept, stampOf(QStringLiteral("m1"), 10, 6, 2000), listOf({xEdited})}},
         1, {Verdict::Covered, Verdict::Winner}, false},
        {"another machine's list saved later over a kept copy it never read",
         {{"list", Place::StateFolder, stampOf(QStringLiteral("m2"), 20, 9, 3000, sawA5), listOf({x})},
          {"kept", Place::Kept, stampOf(QStringLiteral("m1"), 10, 6, 2000), listOf({xEdited})}},
         0, {Verdict::Winner, Verdict::Diverged}, false},
        {"a list not read, each of whose videos the newest holds as it is",
         {{"list", Place::StateFolder, stampOf(QStringLiteral("m2"), 20, 9, 3000), listOf({x})},
          {"kept", Place::Kept, stampOf(QStringLiteral("m1"), 10, 6, 2000), listOf({xElsewhere})}},
         0, {Verdict::Winner, Verdict::Covered}, false},
        {"a save that never ended, written whole, is the newest",
         {{"list", Place::StateFolder, a5, listOf({x})}, {"saving", Place::Temporary, stampOf(QStringLiteral("m1"), 10, 7, 2000), listOf({xEdited})}},
         1, {Verdict::Covered, Verdict::Winner}, false},
        {"two sessions' lists saved at one moment: the one of more saves, told",
         {{"list", Place::StateFolder, stampOf(QStringLiteral("m1"), 10, 5, 200), listOf({x})},
          {"kept", Place::Kept, stampOf(QStringLiteral("m2"), 20, 6, 200), listOf({xEdited})}},
         1, {Verdict::Diverged, Verdict::Winner}, true},
        {"a damaged kept copy of the line, a video of it lost, covers no list that holds the video",
         {{"list", Place::StateFolder, a5, listOf({x})}, {"kept", Place::Kept, stampOf(QStringLiteral("m1"), 10, 6, 2000), {}, true}},
         1, {Verdict::Diverged, Verdict::Winner}, false},
        {"an empty list holds nothing the newest lacks",
         {{"list", Place::StateFolder, stampOf(QStringLiteral("m2"), 20, 9, 3000), listOf({x})}, {"kept", Place::Kept, stampOf(QStringLiteral("m1"), 10, 3, 500), {}}},
         0, {Verdict::Winner, Verdict::Covered}, false},
        {"of two lists that diverged, the one saved later wins over the one of more saves",
         {{"kept", Place::Kept, stampOf(QStringLiteral("m1"), 10, 29, 1000, sawA5), listOf({x})},
          {"list", Place::StateFolder, stampOf(QStringLiteral("m2"), 20, 12, 5000, sawA5), listOf({xEdited})}},
         1, {Verdict::Diverged, Verdict::Winner}, false},
        {"a list that took another in wins over it whatever the clocks said",
         {{"list", Place::StateFolder, stampOf(QStringLiteral("m2"), 20, 3, 100, {{stampOf(QStringLiteral("m1"), 10, 6).session(), 6}}), listOf({xEdited})},
          {"kept", Place::Kept, stampOf(QStringLiteral("m1"), 10, 6, 9000), listOf({x})}},
         0, {Verdict::Winner, Verdict::Covered}, false},
        {"a list saved in the future (beyond the clocks' allowance) never wins by its time",
         {{"planted", Place::StateFolder, stampOf(QStringLiteral("m9"), 20, 99, future), listOf({xEdited})},
          {"kept", Place::Kept, stampOf(QStringLiteral("m1"), 10, 6, 2000), listOf({x})}},
         1, {Verdict::Diverged, Verdict::Winner}, false},
        {"within the allowance a list a little ahead is later as any",
         {{"ahead", Place::StateFolder, stampOf(QStringLiteral("m9"), 20, 1, nearlyNow), listOf({xEdited})},
          {"kept", Place::Kept, stampOf(QStringLiteral("m1"), 10, 6, 2000), listOf({x})}},
         0, {Verdict::Winner, Verdict::Diverged}, false},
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

// Lists saved beside the list (while it could not be written) are taken in
// without ever replacing an entry with an older one: of a session that
// started from the list, what it saved otherwise than the list has it; of two
// that changed one video, the one saved later, the other kept aside; of one
// that did not start from the list, the later save's entries (the other list
// kept aside). Videos the list lacks are taken from every one.
TEST(SavedListChoiceTest, AdditionsAreTakenInNeverReplacingAnEntryWithAnOlderOne)
{
    using Candidate = VLSavedListChoice::Candidate;
    using Place = VLSavedListChoice::Place;
    const VLSavedListStamp list = stampOf(QStringLiteral("m0"), 5, 4, 500);
    const QMap<QString, qint64> sawList{{list.session(), 4}};
    const QCborMap x = entryOf(QStringLiteral("/v/X.mkv"), QStringLiteral("X"));
    const QCborMap xA = entryOf(QStringLiteral("/v/X.mkv"), QStringLiteral("X by A"));
    const QCborMap xB = entryOf(QStringLiteral("/v/X.mkv"), QStringLiteral("X by B"));
    const QCborMap y = entryOf(QStringLiteral("/v/Y.mkv"), QStringLiteral("Y"));
    const auto addition = [&](const char *path, const QString &machine, qint64 written, const QMap<QString, qint64> &basis,
                              const QList<QCborMap> &entries) {
        return Candidate{QString::fromLatin1(path), Place::StateFolder, stampOf(machine, 7, 9, written, basis), listOf(entries)};
    };
    struct Case {
        const char *what;
        QList<Candidate> additions;
        QStringList titles;
        QList<int> keptAside;
        bool listKeptAside = false;
    };
    const QList<Case> cases{
        {"A retitled, B (saved later) left it as the list had it",
         {addition("A", QStringLiteral("mA"), 1000, sawList, {xA}), addition("B", QStringLiteral("mB"), 2000, sawList, {x})},
         {"X by A"}, {}},
        {"the same, found in the other order",
         {addition("B", QStringLiteral("mB"), 2000, sawList, {x}), addition("A", QStringLiteral("mA"), 1000, sawList, {xA})},
         {"X by A"}, {}},
        {"both retitled: the later stands, the other is kept aside",
         {addition("A", QStringLiteral("mA"), 1000, sawList, {xA, y}), addition("B", QStringLiteral("mB"), 2000, sawList, {xB})},
         {"X by B", "Y"}, {0}},
        {"one that never read the list, saved before it: the list's entry stands, it is kept aside",
         {addition("A", QStringLiteral("mA"), 100, {}, {xA, y})},
         {"X", "Y"}, {0}},
        {"one that never read the list, saved after it: its entry stands, the list is kept aside",
         {addition("A", QStringLiteral("mA"), 9000, {}, {xA, y})},
         {"X by A", "Y"}, {}, true},
        {"one that never read the list, saved 'in the future': which is newer cannot be told, both kept, told",
         {addition("planted", QStringLiteral("mA"), QDateTime::currentMSecsSinceEpoch() + VLSavedListStamp::ClockAllowance + 60000, {}, {xA, y})},
         {"X", "Y"}, {0}},
        {"of two that changed one video, one saved 'in the future' never stands over the other",
         {addition("planted", QStringLiteral("mA"), QDateTime::currentMSecsSinceEpoch() + 365LL * 24 * 3600 * 1000, sawList, {xA}),
          addition("B", QStringLiteral("mB"), 2000, sawList, {xB})},
         {"X by B"}, {0}},
        {"one the list took in already changes nothing",
         {Candidate{QStringLiteral("old"), Place::StateFolder, stampOf(QStringLiteral("m0"), 5, 3, 400), listOf({xA})}},
         {"X"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QCborMap state = listOf({x});
        VLSavedListStamp stamp = list;
        const VLSavedListChoice::TakenIn taken = VLSavedListChoice::takeInAdditions(state, stamp, c.additions);
        EXPECT_EQ(titlesOf(state), c.titles);
        EXPECT_EQ(taken.merged.size(), c.additions.size());
        EXPECT_EQ(taken.keptAside, c.keptAside);
        EXPECT_EQ(taken.listKeptAside, c.listKeptAside);
        EXPECT_EQ(taken.told.isEmpty(), c.keptAside.isEmpty()) << taken.told.join(QLatin1Char('\n')).toStdString();
        for (int index = 0; index < c.additions.size(); ++index) {
            if (!c.keptAside.contains(index)) {
                EXPECT_TRUE(c.additions.at(index).stamp.isAncestorOf(stamp)) << "its session is in the basis";
            }
        }
    }
}


// An entry edited at `at` by the session `by`.
QCborMap editedEntry(const QString &file, const QString &title, qint64 at, const QString &by)
{
    QCborMap entry = entryOf(file, title);
    entry.insert(VLSavedListEdits::key(), QCborMap{{QStringLiteral("at"), at}, {QStringLiteral("by"), by}});
    return entry;
}

// Between a list and a save beside it that diverged, each video is decided
// by which of its entries was edited later, never by which file was saved
// later: a save that only repeats an older edit replaces nothing, and the
// edit that loses is kept aside and told. An entry without a mark (of an
// older version) counts as edited when its list was saved.
TEST(SavedListChoiceTest, EachVideoOfListsThatDivergedTakesItsLaterEdit)
{
    using Candidate = VLSavedListChoice::Candidate;
    using Place = VLSavedListChoice::Place;
    const QString file = QStringLiteral("/v/X.mkv");
    const VLSavedListStamp list = stampOf(QStringLiteral("mB"), 5, 4, 5000);
    const QCborMap y = editedEntry(QStringLiteral("/v/Y.mkv"), QStringLiteral("Y"), 100, QStringLiteral("m0"));
    // Saved beside the list by a session that never saw its last save.
    const auto beside = [&](const char *path, qint64 written, const QList<QCborMap> &entries) {
        return Candidate{QString::fromLatin1(path), Place::StateFolder, stampOf(QStringLiteral("mA"), 7, 9, written),
                         listOf(entries)};
    };
    struct Case {
        const char *what;
        QCborMap listed;
        QList<Candidate> additions;
        QStringList titles;
        QList<int> keptAside;
        bool listKeptAside = false;
        const char *told = "";
    };
    const QList<Case> cases{
        {"edited in the list later: the save beside, saved later, repeats an older edit",
         editedEntry(file, QStringLiteral("B last"), 4000, QStringLiteral("B")),
         {beside("A", 9000, {editedEntry(file, QStringLiteral("A"), 3000, QStringLiteral("A")), y})},
         {"B last", "Y"}, {0}, false, "edited again later"},
        {"edited in the save beside later",
         editedEntry(file, QStringLiteral("B"), 4000, QStringLiteral("B")),
         {beside("A", 9000, {editedEntry(file, QStringLiteral("A last"), 4500, QStringLiteral("A")), y})},
         {"A last", "Y"}, {}, true},
        {"edited in the save beside later, though saved before the list",
         editedEntry(file, QStringLiteral("B"), 3000, QStringLiteral("B")),
         {beside("A", 4800, {editedEntry(file, QStringLiteral("A last"), 4500, QStringLiteral("A"))})},
         {"A last", "Y"}, {}, true},
        {"neither edited since the edit both hold",
         editedEntry(file, QStringLiteral("X"), 1000, QStringLiteral("m0")),
         {beside("A", 9000, {editedEntry(file, QStringLiteral("X"), 1000, QStringLiteral("m0")), y})},
         {"X", "Y"}, {}},
        {"neither marked (older versions): the later save's entry, as before",
         entryOf(file, QStringLiteral("B")), {beside("A", 9000, {entryOf(file, QStringLiteral("A last"))})},
         {"A last", "Y"}, {}, true},
        {"the list's unmarked, the other edited before the list was saved",
         entryOf(file, QStringLiteral("B")),
         {beside("A", 9000, {editedEntry(file, QStringLiteral("A"), 4000, QStringLiteral("A"))})},
         {"B", "Y"}, {0}, false, "changed otherwise"},
        {"a video only beside the list, edited long before: listed",
         editedEntry(file, QStringLiteral("X"), 1000, QStringLiteral("m0")),
         {beside("A", 9000, {editedEntry(QStringLiteral("/v/Z.mkv"), QStringLiteral("Z"), 10, QStringLiteral("A"))})},
         {"X", "Y", "Z"}, {}},
        {"two saves beside: the one saved earlier holds the later edit",
         editedEntry(file, QStringLiteral("X"), 1000, QStringLiteral("m0")),
         {beside("A", 9000, {editedEntry(file, QStringLiteral("A"), 3000, QStringLiteral("A"))}),
          Candidate{QStringLiteral("C"), Place::StateFolder, stampOf(QStringLiteral("mC"), 8, 2, 8000),
                    listOf({editedEntry(file, QStringLiteral("C last"), 4500, QStringLiteral("C"))})}},
         {"C last", "Y"}, {0}, true, "the later edit, in C, stands"},
        {"an edit dated beyond the clocks' allowance orders nothing",
         editedEntry(file, QStringLiteral("B"), 4000, QStringLiteral("B")),
         {beside("planted", 9000,
                 {editedEntry(file, QStringLiteral("A"),
                              QDateTime::currentMSecsSinceEpoch() + VLSavedListStamp::ClockAllowance + 60000,
                              QStringLiteral("A"))})},
         {"B", "Y"}, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QCborMap state = listOf({c.listed, y});
        VLSavedListStamp stamp = list;
        const VLSavedListChoice::TakenIn taken = VLSavedListChoice::takeInAdditions(state, stamp, c.additions);
        QStringList titles = titlesOf(state);
        titles.sort();
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(taken.keptAside, c.keptAside);
        EXPECT_EQ(taken.listKeptAside, c.listKeptAside);
        const QString told = taken.told.join(QLatin1Char('\n'));
        EXPECT_EQ(told.isEmpty(), c.keptAside.isEmpty()) << told.toStdString();
        EXPECT_TRUE(told.contains(QLatin1String(c.told))) << told.toStdString();
    }
}

// A list taken in (one set aside, or the state folder's answering late) meets
// the running list video by video by the launch's rule: the later edit
// stands, what gives way is answered to be kept, a video only one of them
// holds is listed, and taking the same list in again changes nothing.
TEST(SavedListChoiceTest, AListTakenInMeetsTheRunningOneVideoByVideo)
{
    using Candidate = VLSavedListChoice::Candidate;
    using Place = VLSavedListChoice::Place;
    const QString x = QStringLiteral("/v/X.mkv");
    const QString z = QStringLiteral("/v/Z.mkv");
    const VLSavedListStamp running = stampOf(QStringLiteral("mA"), 5, 4, 5000);
    const VLSavedListStamp asideStamp = stampOf(QStringLiteral("mB"), 7, 9, 6000);
    const QString other = asideStamp.session();
    const QCborMap y = editedEntry(QStringLiteral("/v/Y.mkv"), QStringLiteral("Y"), 100, QStringLiteral("m0"));
    struct Case {
        const char *what;
        QList<QCborMap> ours;
        QList<QCborMap> theirs;
        QStringList titles;
        QStringList taken;
        QStringList added;
        QStringList replaced;
        QStringList keptOver;
    };
    const QList<Case> cases{
        {"edited here later", {editedEntry(x, QStringLiteral("here"), 4000, QStringLiteral("A")), y},
         {editedEntry(x, QStringLiteral("there"), 3000, other), y},
         {"Y", "here"}, {}, {}, {}, {x}},
        {"edited there later", {editedEntry(x, QStringLiteral("here"), 3000, QStringLiteral("A")), y},
         {editedEntry(x, QStringLiteral("there"), 4000, other), y},
         {"Y", "there"}, {x}, {}, {"here"}, {}},
        {"edited there later, by the session whose edit it replaces",
         {editedEntry(x, QStringLiteral("there, earlier"), 3000, other), y},
         {editedEntry(x, QStringLiteral("there"), 4000, other), y},
         {"Y", "there"}, {x}, {}, {}, {}},
        {"a video only there is listed; one only here stays",
         {editedEntry(x, QStringLiteral("here"), 3000, QStringLiteral("A")), y},
         {editedEntry(z, QStringLiteral("Z"), 10, other)},
         {"Y", "Z", "here"}, {}, {z}, {}, {}},
        {"both of one time: the running list's stands",
         {editedEntry(x, QStringLiteral("here"), 4000, QStringLiteral("A")), y},
         {editedEntry(x, QStringLiteral("there"), 4000, other), y},
         {"Y", "here"}, {}, {}, {}, {x}},
        {"there without a mark (an older version's): not known to be later",
         {editedEntry(x, QStringLiteral("here"), 3000, QStringLiteral("A")), y},
         {entryOf(x, QStringLiteral("there")), y},
         {"Y", "here"}, {}, {}, {}, {x}},
        {"edited there at a time beyond the clocks' allowance",
         {editedEntry(x, QStringLiteral("here"), 3000, QStringLiteral("A")), y},
         {editedEntry(x, QStringLiteral("there"),
                      QDateTime::currentMSecsSinceEpoch() + VLSavedListStamp::ClockAllowance + 60000, other), y},
         {"Y", "here"}, {}, {}, {}, {x}},
    };
    const auto sorted = [](QStringList list) {
        list.sort();
        return list;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Candidate taken{QStringLiteral("aside"), Place::StateFolder, asideStamp, listOf(c.theirs)};
        QCborMap state = listOf(c.ours);
        const VLSavedListChoice::LaterEdits first = VLSavedListChoice::takeLaterEdits(state, running, taken, true);
        EXPECT_EQ(sorted(titlesOf(state)), c.titles);
        EXPECT_EQ(first.taken, c.taken);
        EXPECT_EQ(first.added, c.added);
        EXPECT_EQ(titlesOf(listOf(first.replaced)), c.replaced);
        EXPECT_EQ(first.keptOver, c.keptOver);
        // Taken in again: nothing more changes, what gave way still does.
        const QCborMap once = state;
        const VLSavedListChoice::LaterEdits again = VLSavedListChoice::takeLaterEdits(state, running, taken, true);
        EXPECT_EQ(state, once);
        EXPECT_TRUE(again.taken.isEmpty() && again.added.isEmpty() && again.replaced.isEmpty());
        EXPECT_EQ(again.keptOver, c.keptOver);
    }
}

// A session's saves mark what it edited, and only that: an entry saved
// again as it was keeps the mark it was read with, so the session's later
// saves (its quit's too) never make an old edit newer.
TEST_F(SavedListLaunchTest, SavesMarkOnlyWhatTheSessionEdited)
{
    const QCborMap yMarked = editedEntry(QStringLiteral("/v/Y.mkv"), QStringLiteral("Y"), 100, QStringLiteral("m0"));
    ASSERT_TRUE(write(listPath(), VLSavedListRecords::encode(listOf({x, yMarked}), a5)));
    QCborMap next;
    VLSavedVideoList list(listPath(), [&] { return next; });
    const VLSavedVideoList::Launch launched = launch(list);
    const auto savedMarks = [&] {
        QFile file(listPath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QHash<QString, VLSavedListEdits::Mark> marks;
        for (const QCborValue &entry : VLSavedListRecords::decode(file.readAll()).state.value(QStringLiteral("videos")).toArray())
            marks.insert(VLSavedListChoice::entryFile(entry), VLSavedListEdits::markOf(entry));
        return marks;
    };
    // As the controller writes its videos: without marks.
    next = listOf({x, entryOf(QStringLiteral("/v/Y.mkv"), QStringLiteral("Y"))});
    ASSERT_TRUE(list.saveNow());
    list.waitForWrites();
    QHash<QString, VLSavedListEdits::Mark> marks = savedMarks();
    EXPECT_FALSE(marks.value(QStringLiteral("/v/X.mkv")).isKnown()) << "unmarked as read, unedited";
    EXPECT_EQ(marks.value(QStringLiteral("/v/Y.mkv")).at, 100);

    const qint64 before = QDateTime::currentMSecsSinceEpoch() - VLSavedListStamp::ClockAllowance;
    next = listOf({xEdited, entryOf(QStringLiteral("/v/Y.mkv"), QStringLiteral("Y")),
                   entryOf(QStringLiteral("/v/Z.mkv"), QStringLiteral("Z"))});
    ASSERT_TRUE(list.saveNow());
    list.waitForWrites();
    marks = savedMarks();
    const QString session = VLSavedListStamp::ofThisProcess().session();
    for (const QString &edited : {QStringLiteral("/v/X.mkv"), QStringLiteral("/v/Z.mkv")}) {
        EXPECT_GT(marks.value(edited).at, before) << edited.toStdString();
        EXPECT_EQ(marks.value(edited).by, session);
    }
    EXPECT_EQ(marks.value(QStringLiteral("/v/Y.mkv")).at, 100);
    const qint64 xEditedAt = marks.value(QStringLiteral("/v/X.mkv")).at;

    // Saved again, unchanged: the marks stay.
    ASSERT_TRUE(list.saveNow());
    list.waitForWrites();
    EXPECT_EQ(savedMarks().value(QStringLiteral("/v/X.mkv")).at, xEditedAt);

    // A conversion of the restored Y ends (finished, failed, stopped): the
    // program's work, never an edit, so it keeps the mark it was read with.
    for (const int status : {1, 5, 6, 7}) {
        SCOPED_TRACE(status);
        QCborMap converted = entryOf(QStringLiteral("/v/Y.mkv"), QStringLiteral("Y"));
        converted.insert(QStringLiteral("job"), QCborMap{{QStringLiteral("status"), status}});
        next = listOf({xEdited, converted, entryOf(QStringLiteral("/v/Z.mkv"), QStringLiteral("Z"))});
        ASSERT_TRUE(list.saveNow());
        list.waitForWrites();
        EXPECT_EQ(savedMarks().value(QStringLiteral("/v/Y.mkv")).at, 100);
        EXPECT_EQ(savedMarks().value(QStringLiteral("/v/Y.mkv")).by, QStringLiteral("m0"));
    }
    Q_UNUSED(launched);
}

// What a take-in replaces is kept as a list set aside in the state folder
// (told by the launch's list of them), and an entry taken in keeps the mark
// of its edit in the saves that follow: taking it in never makes it newer.
TEST_F(SavedListLaunchTest, WhatATakeInReplacesIsKeptAsideAndWhatItTakesKeepsItsMark)
{
    const QString file = QStringLiteral("/v/X.mkv");
    const QCborMap here = editedEntry(file, QStringLiteral("X here"), 3000, QStringLiteral("A"));
    ASSERT_TRUE(write(listPath(), VLSavedListRecords::encode(listOf({here, y}), a5)));
    // As the controller writes its videos: without marks.
    QCborMap next = listOf({entryOf(file, QStringLiteral("X here")), y});
    VLSavedVideoList list(listPath(), [&] { return next; });
    launch(list);
    const auto markIn = [&](const QCborMap &state) {
        for (const QCborValue &entry : state.value(QStringLiteral("videos")).toArray()) {
            if (VLSavedListChoice::entryFile(entry) == file)
                return VLSavedListEdits::markOf(entry);
        }
        return VLSavedListEdits::Mark{};
    };
    EXPECT_EQ(markIn(list.runningList().state).at, 3000) << "the running list's entries carry their marks";

    std::optional<QString> kept;
    QString why;
    list.keepAside(listOf({here}), [&](const QString &path, const QString &reason) {
        kept = path;
        why = reason;
    });
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the entries kept"), [&] { return kept.has_value(); }));
    ASSERT_FALSE(kept->isEmpty()) << why.toStdString();
    EXPECT_TRUE(kept->startsWith(dir.path("state/vidlore/videos.not-restored-"))) << kept->toStdString();
    bool listed = false;
    for (const VLSavedVideoList::SetAside &aside : list.setAsideLists())
        listed = listed || (aside.path == *kept && aside.videos == 1);
    EXPECT_TRUE(listed) << "not among the lists set aside";

    list.adoptTakenIn({editedEntry(file, QStringLiteral("X there"), 4000, QStringLiteral("B"))});
    next = listOf({entryOf(file, QStringLiteral("X there")), y});
    ASSERT_TRUE(list.saveNow());
    list.waitForWrites();
    QFile saved(listPath());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const VLSavedListEdits::Mark mark = markIn(VLSavedListRecords::decode(saved.readAll()).state);
    EXPECT_EQ(mark.at, 4000);
    EXPECT_EQ(mark.by, QStringLiteral("B"));
}

// A copy kept in /var/tmp while the share stalled, saved after the list but
// holding an older edit of a video the list's session edited later: the
// later edit is restored, and the copy as it was is kept aside and told;
// the list, then holding nothing the restored one lacks, is not.
TEST_F(SavedListLaunchTest, AListSavedLaterNeverRestoresAnOlderEditOverALaterOne)
{
    const QCborMap yOld = editedEntry(QStringLiteral("/v/Y.mkv"), QStringLiteral("Y"), 100, QStringLiteral("m0"));
    ASSERT_TRUE(write(listPath(),
                      VLSavedListRecords::encode(listOf({editedEntry(QStringLiteral("/v/X.mkv"), QStringLiteral("X by A, later"),
                                                                     4000, QStringLiteral("A")),
                                                         yOld}),
                                                 stampOf(QStringLiteral("mA"), 20, 3, 5000))));
    ASSERT_TRUE(write(keptCopy(),
                      VLSavedListRecords::encode(listOf({editedEntry(QStringLiteral("/v/X.mkv"), QStringLiteral("X by B"),
                                                                     3000, QStringLiteral("B")),
                                                         yOld}),
                                                 stampOf(QStringLiteral("mB"), 30, 9, 8000))));
    QCborMap next;
    VLSavedVideoList list(listPath(), [&] { return next; });
    const VLSavedVideoList::Launch launched = launch(list);
    QStringList titles = titlesOf(launched.state);
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("X by A, later"), QStringLiteral("Y")}));
    const QString told = launched.told.join(QLatin1Char('\n'));
    EXPECT_TRUE(told.contains(QStringLiteral("holds later edits of 1 of the videos"))) << told.toStdString();
    // Set aside on the state folder's thread, before the list is saved.
    next = launched.state;
    ASSERT_TRUE(list.saveNow());
    list.waitForWrites();
    EXPECT_EQ(setAsideTitles(launched), (QStringList{QStringLiteral("X by B"), QStringLiteral("Y")}))
        << "the copy as it was, told";
    EXPECT_TRUE(told.contains(launched.setAside.value(0).path)) << told.toStdString();
}

TEST_F(SavedListLaunchTest, ASaveThatNeverEndedWinsAndGoesOnceANewerListIsSaved)
{
    ASSERT_TRUE(write(listPath(), VLSavedListRecords::encode(listOf({x}), a5)));
    const QByteArray whole = VLSavedListRecords::encode(listOf({xEdited}), stampOf(QStringLiteral("m1"), 10, 7));
    // Left by a process of this machine that ended (no process has so
    // high an id), named as older versions name them.
    ASSERT_TRUE(write(listPath() + QStringLiteral(".saving-99999999-3"), whole));
    ASSERT_TRUE(write(listPath() + QStringLiteral(".saving-99999999-4"), whole.left(whole.size() / 2)));
    ASSERT_TRUE(write(keptCopy(), VLSavedListRecords::encode(listOf({x}), stampOf(QStringLiteral("m1"), 10, 6))));

    QCborMap next;
    VLSavedVideoList list(listPath(), [&] { return next; });
    const VLSavedVideoList::Launch launched = launch(list);
    EXPECT_EQ(titlesOf(launched.state), QStringList{QStringLiteral("X edited")});
    ASSERT_EQ(launched.told.size(), 1) << launched.told.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(launched.told.first().contains(QStringLiteral("videos.cbor.saving-99999999-3"))) << launched.told.first().toStdString();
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

// A list that lost holding changes is kept in the state folder, where every
// machine sharing it sees it (a kept copy is moved there from /var/tmp), and
// is told at every launch until it is taken in or dismissed; a path that is
// not a list set aside is neither read nor moved.
TEST_F(SavedListLaunchTest, AListThatLostIsToldAtEveryLaunchUntilTakenInOrDismissed)
{
    // Another machine saved the newest list after reading generation 5; this
    // machine's kept copy (6) was never read by it.
    ASSERT_TRUE(write(listPath(), VLSavedListRecords::encode(listOf({x}), stampOf(QStringLiteral("m2"), 20, 9, 3000, {{a5.session(), 5}}))));
    ASSERT_TRUE(write(keptCopy(), VLSavedListRecords::encode(listOf({xEdited}), stampOf(QStringLiteral("m1"), 10, 6, 2000))));
    QCborMap next;
    auto list = std::make_unique<VLSavedVideoList>(listPath(), [&] { return next; });
    const VLSavedVideoList::Launch launched = launch(*list);
    EXPECT_EQ(titlesOf(launched.state), QStringList{QStringLiteral("X")});
    next = launched.state;
    ASSERT_TRUE(list->saveNow());
    list->waitForWrites();
    const QStringList aside = folderFiles().filter(QStringLiteral(".not-restored-"));
    ASSERT_EQ(aside.size(), 1) << folderFiles().join(QLatin1Char(' ')).toStdString();
    const QString asidePath = dir.path("state/vidlore/") + aside.first();
    EXPECT_FALSE(QFile::exists(keptCopy())) << "moved into the state folder";
    ASSERT_EQ(launched.told.size(), 1) << launched.told.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(launched.told.first().contains(asidePath) && launched.told.first().contains(QStringLiteral("holds changes")))
        << launched.told.first().toStdString();
    ASSERT_EQ(launched.setAside.size(), 1);
    EXPECT_EQ(launched.setAside.first().path, asidePath);

    // Told again at the next launch, as at every launch until settled.
    list = std::make_unique<VLSavedVideoList>(listPath(), [&] { return next; });
    const VLSavedVideoList::Launch again = launch(*list);
    ASSERT_EQ(again.setAside.size(), 1);
    EXPECT_EQ(again.setAside.first().path, asidePath);
    EXPECT_EQ(again.setAside.first().videos, 1);
    EXPECT_TRUE(VLSavedVideoList::setAsideText(again.setAside).contains(asidePath));

    // Only a list set aside is read or moved.
    QCborMap read;
    VLSavedListStamp stamp;
    QString why;
    for (const QString &other : {listPath(), keptCopy(), dir.path("state/vidlore/../elsewhere.not-restored-1.cbor"),
                                 QStringLiteral("videos.not-restored-1.cbor")}) {
        SCOPED_TRACE(other.toStdString());
        EXPECT_FALSE(list->readSetAside(other, &read, &stamp, &why));
        EXPECT_FALSE(list->dismissSetAside(other, &why));
    }
    EXPECT_TRUE(QFile::exists(listPath()));

    // Taken in: it goes once the list holding its videos is saved.
    ASSERT_TRUE(list->readSetAside(asidePath, &read, &stamp, &why)) << why.toStdString();
    EXPECT_EQ(titlesOf(read), QStringList{QStringLiteral("X edited")});
    list->takenIn(asidePath, stamp);
    next = read;
    ASSERT_TRUE(list->saveNow());
    EXPECT_FALSE(QFile::exists(asidePath));
    EXPECT_TRUE(list->setAsideLists().isEmpty());

    // Dismissed: never told again, and kept in the Trash.
    ASSERT_TRUE(write(asidePath, VLSavedListRecords::encode(listOf({y}), stampOf(QStringLiteral("m3"), 30, 2, 100))));
    EXPECT_EQ(list->setAsideLists().size(), 1);
    ASSERT_TRUE(list->dismissSetAside(asidePath, &why)) << why.toStdString();
    EXPECT_FALSE(QFile::exists(asidePath));
    EXPECT_TRUE(list->setAsideLists().isEmpty());
}

// A list set aside that cannot be read whole is told with its damage at
// every launch, and reading it to take it in answers its whole entries only
// and says so: it is never taken for a list with nothing newer.
TEST_F(SavedListLaunchTest, AListSetAsideThatCannotBeReadWholeIsToldWithItsDamage)
{
    const QByteArray real = VLSavedListRecords::encode(listOf({x, y}), stampOf(QStringLiteral("m2"), 20, 9, 3000));
    QCborMap z = entryOf(QStringLiteral("/v/Z.mkv"), QStringLiteral("Z"));
    z.insert(VLSavedListEdits::key(), QCborMap{{QStringLiteral("at"), 2500}, {QStringLiteral("by"), QStringLiteral("B")}});
    ASSERT_TRUE(write(listPath(), VLSavedListRecords::encode(listOf({x}), a5)));
    const QString aside = dir.path("state/vidlore/videos.not-restored-hostile.cbor");
    for (const HostileSavedList &hostile : hostileSavedLists(real, z)) {
        SCOPED_TRACE(hostile.what);
        ASSERT_TRUE(write(aside, hostile.bytes));
        VLSavedVideoList list(listPath(), [] { return QCborMap(); });
        const VLSavedVideoList::Launch launched = launch(list);
        ASSERT_EQ(launched.setAside.size(), 1);
        EXPECT_GT(launched.setAside.first().damaged, 0);
        const QString told = VLSavedVideoList::setAsideText(launched.setAside);
        EXPECT_TRUE(told.contains(aside + QStringLiteral(" could not be read whole (")) && told.contains(QStringLiteral("it is kept at ") + aside))
            << told.toStdString();

        QCborMap read;
        VLSavedListStamp stamp;
        QString why;
        QString damage;
        ASSERT_TRUE(list.readSetAside(aside, &read, &stamp, &why, &damage)) << why.toStdString();
        EXPECT_TRUE(damage.contains(QStringLiteral("could not be read whole"))) << damage.toStdString();
        for (const QCborValue &entry : read.value(QStringLiteral("videos")).toArray())
            EXPECT_FALSE(VLSavedListChoice::entryFile(entry).isEmpty()) << "an entry that cannot be read whole is answered";
        EXPECT_TRUE(QFile::exists(aside));
    }
    // A list read whole says nothing of damage.
    ASSERT_TRUE(write(aside, real));
    VLSavedVideoList list(listPath(), [] { return QCborMap(); });
    list.setKeptFolderRoot(keptRoot());
    QCborMap read;
    VLSavedListStamp stamp;
    QString why;
    QString damage = QStringLiteral("unset");
    ASSERT_TRUE(list.readSetAside(aside, &read, &stamp, &why, &damage)) << why.toStdString();
    EXPECT_EQ(damage, QString());
    EXPECT_EQ(titlesOf(read), (QStringList{QStringLiteral("X"), QStringLiteral("Y")}));
}

// A list set aside past the bounds a list is read with (of bytes, of
// entries) is refused with why and kept, at the launch without holding it
// (the state folder answers within the program's patience) and when taken
// in; a list of 10000 videos is read.
TEST_F(SavedListLaunchTest, AListSetAsidePastTheBoundsIsRefusedAndKept)
{
    ASSERT_TRUE(write(listPath(), VLSavedListRecords::encode(listOf({x}), a5)));
    const auto manyEntries = [](int count) {
        QList<QCborMap> entries;
        for (int i = 0; i < count; ++i)
            entries.append(entryOf(QStringLiteral("/v/N%1.mkv").arg(i), QStringLiteral("N%1").arg(i)));
        return VLSavedListRecords::encode(listOf(entries), stampOf(QStringLiteral("m2"), 20, 9, 3000));
    };
    const QString many = dir.path("state/vidlore/videos.not-restored-many.cbor");
    ASSERT_TRUE(write(many, manyEntries(200000)));
    const QString huge = dir.path("state/vidlore/videos.not-restored-huge.cbor");
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(VLSavedVideoList::SetAsideMaxBytes + 1));
    }
    const QString real = dir.path("state/vidlore/videos.not-restored-real.cbor");
    ASSERT_TRUE(write(real, manyEntries(10000)));

    VLSavedVideoList list(listPath(), [] { return QCborMap(); });
    list.setKeptFolderRoot(keptRoot());
    std::optional<VLSavedVideoList::Launch> launched;
    list.loadAtLaunch(std::chrono::milliseconds(1000), [&](const VLSavedVideoList::Launch &read) { launched = read; });
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the launch"), [&] { return launched.has_value(); }));
    EXPECT_EQ(titlesOf(launched->state), QStringList{QStringLiteral("X")});
    for (const QString &told : std::as_const(launched->told))
        EXPECT_FALSE(told.contains(QStringLiteral("does not answer"))) << told.toStdString();
    QHash<QString, VLSavedVideoList::SetAside> aside;
    for (const VLSavedVideoList::SetAside &one : std::as_const(launched->setAside))
        aside.insert(one.path, one);
    ASSERT_EQ(aside.size(), 3);
    EXPECT_TRUE(aside.value(many).refused.contains(QStringLiteral("it holds 200000 entries, more than the")))
        << aside.value(many).refused.toStdString();
    EXPECT_TRUE(aside.value(huge).refused.contains(QStringLiteral("MB, more than the 256 MB")))
        << aside.value(huge).refused.toStdString();
    EXPECT_EQ(aside.value(real).refused, QString());
    EXPECT_EQ(aside.value(real).videos, 10000);
    const QString told = VLSavedVideoList::setAsideText(launched->setAside);
    EXPECT_TRUE(told.contains(many + QStringLiteral(" is not read: it holds 200000 entries"))) << told.toStdString();

    QCborMap read;
    VLSavedListStamp stamp;
    QString why;
    for (const QString &path : {many, huge}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(list.readSetAside(path, &read, &stamp, &why));
        EXPECT_TRUE(why.startsWith(path + QStringLiteral(" is not read: it "))) << why.toStdString();
        EXPECT_TRUE(QFile::exists(path));
    }
    ASSERT_TRUE(list.readSetAside(real, &read, &stamp, &why)) << why.toStdString();
    EXPECT_EQ(read.value(QStringLiteral("videos")).toArray().size(), 10000);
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

// A program on another machine sharing the state folder (whose locks do not
// reach this one) saved its list at the list's place while this session ran:
// before this session's later save goes there, that list is kept aside and
// the user told, once; then the saves go on as before.
TEST_F(SavedListLaunchTest, AListAnotherProgramSavedMeanwhileIsKeptAsideBeforeItIsWrittenOver)
{
    ASSERT_TRUE(write(listPath(), VLSavedListRecords::encode(listOf({x}), a5)));
    QCborMap next;
    VLSavedVideoList list(listPath(), [&] { return next; });
    QStringList told;
    QObject::connect(&list, &VLSavedVideoList::otherListKeptAside, [&](const QString &message) { told.append(message); });
    next = launch(list).state;
    ASSERT_TRUE(list.saveNow());
    EXPECT_TRUE(folderFiles().filter(QStringLiteral(".not-restored-")).isEmpty()) << "its own list, read at launch";

    ASSERT_TRUE(write(listPath(), VLSavedListRecords::encode(listOf({y}), stampOf(QStringLiteral("m9"), 90, 2, 100))));
    next = listOf({xEdited});
    ASSERT_TRUE(list.saveNow());
    ASSERT_TRUE(list.saveNow());
    const QStringList aside = folderFiles().filter(QStringLiteral(".not-restored-"));
    ASSERT_EQ(aside.size(), 1) << folderFiles().join(QLatin1Char(' ')).toStdString();
    QFile kept(dir.path("state/vidlore/") + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(titlesOf(VLSavedListRecords::decode(kept.readAll()).state), QStringList{QStringLiteral("Y")});
    EXPECT_EQ(titlesOf(list.load()), QStringList{QStringLiteral("X edited")});
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the user to be told"), [&] { return !told.isEmpty(); }));
    EXPECT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().contains(aside.first())) << told.first().toStdString();

    // One saved later than this session's save (as the drive's clock has
    // it) stands: this session's videos go beside it from then on, told.
    QStringList lost;
    QObject::connect(&list, &VLSavedVideoList::folderClaimLost, [&](const QString &message) { lost.append(message); });
    const QByteArray later = VLSavedListRecords::encode(
        listOf({y}), stampOf(QStringLiteral("m9"), 91, 1, QDateTime::currentMSecsSinceEpoch() + 60 * 1000));
    ASSERT_TRUE(write(listPath(), later));
    next = listOf({xEdited, y});
    ASSERT_TRUE(list.saveNow());
    EXPECT_EQ(titlesOf(list.load()), QStringList{QStringLiteral("Y")});
    const QStringList beside = folderFiles().filter(QStringLiteral("videos.added-"));
    ASSERT_EQ(beside.size(), 1) << folderFiles().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(list.writePath(), dir.path("state/vidlore/") + beside.first());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the user to be told"), [&] { return !lost.isEmpty(); }));
    EXPECT_TRUE(lost.first().contains(beside.first())) << lost.first().toStdString();
}

// An addition taken in at launch goes once the list holds it, but only while
// it is what was taken in: saved again meanwhile (by its program, still
// running on another machine), it stays for the next launch, which cannot
// tell which of the two changed the video since and keeps it aside, told.
TEST_F(SavedListLaunchTest, AnAdditionSavedAgainAfterItWasTakenInStays)
{
    ASSERT_TRUE(write(listPath(), VLSavedListRecords::encode(listOf({x}), a5)));
    const QString addition = dir.path("state/vidlore/videos.added-20250101-120000-other-77.cbor");
    const QMap<QString, qint64> sawA5{{a5.session(), 5}};
    ASSERT_TRUE(write(addition, VLSavedListRecords::encode(listOf({xEdited}), stampOf(QStringLiteral("m2"), 77, 6, 2000, sawA5))));
    QCborMap next;
    auto list = std::make_unique<VLSavedVideoList>(listPath(), [&] { return next; });
    next = launch(*list).state;
    EXPECT_EQ(titlesOf(next), QStringList{QStringLiteral("X edited")});
    const QCborMap xAgain = entryOf(QStringLiteral("/v/X.mkv"), QStringLiteral("X again"));
    ASSERT_TRUE(write(addition, VLSavedListRecords::encode(listOf({xAgain}), stampOf(QStringLiteral("m2"), 77, 7, 3000, sawA5))));
    ASSERT_TRUE(list->saveNow());
    const QStringList additions = folderFiles().filter(QStringLiteral("videos.added-"));
    ASSERT_EQ(additions.size(), 1) << folderFiles().join(QLatin1Char(' ')).toStdString();

    list = std::make_unique<VLSavedVideoList>(listPath(), [&] { return next; });
    const VLSavedVideoList::Launch again = launch(*list);
    EXPECT_EQ(titlesOf(again.state), QStringList{QStringLiteral("X edited")});
    next = again.state;
    ASSERT_TRUE(list->saveNow());
    EXPECT_TRUE(folderFiles().filter(QStringLiteral("videos.added-")).isEmpty()) << folderFiles().join(QLatin1Char(' ')).toStdString();
    ASSERT_EQ(again.setAside.size(), 1);
    QFile aside(again.setAside.first().path);
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly)) << again.setAside.first().path.toStdString();
    EXPECT_EQ(titlesOf(VLSavedListRecords::decode(aside.readAll()).state), QStringList{QStringLiteral("X again")});
}

// A list saved beside the list is taken in only where it is a file of the
// user's that no other user may write, and only by what its stamp can
// prove: one that says it was saved in the future is kept aside and told,
// never let stand over the list nor put a later save's time after it. What
// is not taken in stays where it is and is told at every launch.
TEST_F(SavedListLaunchTest, AnAdditionIsTakenInOnlyWhereItIsTheUsersAndItsTimeCanBeTrusted)
{
    const QMap<QString, qint64> sawA5{{a5.session(), 5}};
    const qint64 farAhead = QDateTime::currentMSecsSinceEpoch() + 365LL * 24 * 3600 * 1000;
    const QByteArray planted = VLSavedListRecords::encode(listOf({xEdited, y}), stampOf(QStringLiteral("m9"), 9, 99, farAhead));
    // A save that never ended, as if it descended from the list: restored
    // over it, were it read.
    const QByteArray descending =
        VLSavedListRecords::encode(listOf({xEdited, y}), stampOf(QStringLiteral("m9"), 9, 99, 3000, sawA5));
    enum class Plant { OthersMayWrite, GroupMayWrite, Link, Fifo, SavedInTheFuture, TemporaryOthersMayWrite, TemporaryInTheFuture };
    struct Case {
        const char *what;
        Plant plant;
        const char *told;
        const char *name;
    };
    const char *added = "videos.added-20991231-000000-cccccccc-1.cbor";
    const QList<Case> cases{
        {"a file others may write", Plant::OthersMayWrite, "others may write it", added},
        {"a file its group may write (a group mate could have)", Plant::GroupMayWrite, "others may write it", added},
        {"a symbolic link to a list", Plant::Link, "symbolic link", added},
        {"a FIFO", Plant::Fifo, "not a file", added},
        {"a file of the user's, saved 'in the future'", Plant::SavedInTheFuture, "later than this computer's clock allows", added},
        {"a save's temporary others may write", Plant::TemporaryOthersMayWrite, "others may write it",
         "videos.cbor.saving-cccccccccccc-cccccccc-1-1"},
        {"another machine's save under way, saved 'in the future'", Plant::TemporaryInTheFuture,
         "later than this computer's clock allows", "videos.cbor.saving-cccccccccccc-cccccccc-1-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString &name : folderFiles())
            QFile::remove(dir.path("state/vidlore/") + name);
        ASSERT_TRUE(write(listPath(), VLSavedListRecords::encode(listOf({x}), a5)));
        const QString addition = dir.path("state/vidlore/") + QLatin1String(c.name);
        if (c.plant == Plant::Link) {
            ASSERT_TRUE(write(dir.path("elsewhere.cbor"), planted));
            ASSERT_TRUE(QFile::link(dir.path("elsewhere.cbor"), addition));
        } else if (c.plant == Plant::Fifo) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(addition).constData(), 0600), 0);
        } else {
            // A save that would be taken in, were it read.
            const bool readable = c.plant == Plant::TemporaryOthersMayWrite || c.plant == Plant::GroupMayWrite;
            ASSERT_TRUE(write(addition, readable ? descending : planted));
            if (c.plant == Plant::OthersMayWrite || c.plant == Plant::TemporaryOthersMayWrite) {
                ASSERT_EQ(::chmod(QFile::encodeName(addition).constData(), 0646), 0);
            }
            if (c.plant == Plant::GroupMayWrite) {
                ASSERT_EQ(::chmod(QFile::encodeName(addition).constData(), 0664), 0);
            }
        }
        for (int launchIndex = 0; launchIndex < 3; ++launchIndex) {
            QCborMap next;
            VLSavedVideoList list(listPath(), [&] { return next; });
            const VLSavedVideoList::Launch launched = launch(list);
            const QString told = launched.told.join(QLatin1Char('\n'));
            // Told at the first launch; at the next, again, or as a list
            // set aside (told at every launch until taken in or dismissed).
            const bool toldAgain = launchIndex > 0 && (told.contains(QLatin1String(c.told)) || !launched.setAside.isEmpty());
            EXPECT_TRUE(toldAgain || (told.contains(QLatin1String(c.told)) && told.contains(QLatin1String(c.name))))
                << "launch " << launchIndex << ": " << told.toStdString();
            // The list's entry stands; a video only the other holds is
            // listed where it was taken in.
            EXPECT_TRUE(titlesOf(launched.state).contains(QStringLiteral("X"))) << titlesOf(launched.state).join(QLatin1Char(',')).toStdString();
            next = launched.state;
            ASSERT_TRUE(list.saveNow());
            list.waitForWrites();
            QFile file(listPath());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const VLSavedListRecords::Reading saved = VLSavedListRecords::decode(file.readAll());
            EXPECT_LT(saved.stamp.written, farAhead) << "a later save's time is not put after it";
            EXPECT_TRUE(titlesOf(saved.state).contains(QStringLiteral("X")));
        }
        // Kept: where it was, or set aside under a name of its own.
        const QStringList kept = folderFiles().filter(QRegularExpression(QStringLiteral("^videos\\.(added|not-restored|cbor\\.saving)-")));
        EXPECT_FALSE(kept.isEmpty()) << folderFiles().join(QLatin1Char(' ')).toStdString();
        // Set aside once, however often it is met.
        EXPECT_LE(kept.filter(QStringLiteral("not-restored")).size(), 1) << kept.join(QLatin1Char(' ')).toStdString();
        QFile list(listPath());
        ASSERT_TRUE(list.open(QIODevice::ReadOnly));
        EXPECT_FALSE(titlesOf(VLSavedListRecords::decode(list.readAll()).state).contains(QStringLiteral("X edited")));
    }
}

} // namespace
