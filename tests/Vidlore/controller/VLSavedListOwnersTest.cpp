// Who saved a list beside the list, as every launch meets it: each owner
// (another machine, another boot, another pid namespace of this boot, this
// process, an older version) told in one wording, and its later save
// standing; and saves beside the list that never replace a file, also of two
// launches that are both process 1 of pid namespaces of their own.
#include "SavedListLaunchFixture.h"

#include <VLMedia/files/VLRecordOwner.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

class SavedListOwnersTest : public SavedListLaunchTest {};

// Who saved beside the list, each as a later launch meets it: told as the
// lease and the marker tell their holders (the process named only where its
// number means something here), and its edit, saved after the list, standing
// over the list's while every other entry of both stays. A launch in another
// pid namespace of this machine and boot may have the very id and start of
// the list's writer: it is another session all the same.
TEST_F(SavedListOwnersTest, EachOwnerOfASaveBesideTheListIsToldAsItIsAndItsLaterEditStands)
{
    const VLSavedListStamp me = VLSavedListStamp::ofThisProcess();
    ASSERT_FALSE(me.boot.isEmpty() || me.pidSpace.isEmpty()) << "this process names its boot and pid namespace";
    const QMap<QString, qint64> sawFirst{{QStringLiteral("m0/1/1"), 2}};
    VLSavedListStamp listStamp = me;
    listStamp.generation = 5;
    listStamp.written = 1000;
    listStamp.basis = sawFirst;
    const auto ownerAs = [&](const std::function<void(VLSavedListStamp &)> &change) {
        VLSavedListStamp stamp = me;
        stamp.generation = 3;
        stamp.written = 2000;
        stamp.basis = sawFirst;
        change(stamp);
        return stamp;
    };
    const QString thisProcess = QStringLiteral("(process %1)").arg(me.pid);
    const QString otherMachine = QStringLiteral("0123456789abcdef0123456789abcdef");
    struct Row {
        const char *what;
        VLSavedListStamp owner;
        // Its file's name after "videos.added-20250101-120000-".
        QString name;
        QStringList told;
        bool namesProcess;
        // Started from the list: nothing of the list is set aside.
        bool descends;
    };
    const QString machineTag = QString(me.machine).remove(QLatin1Char('-')).left(12);
    const QString bootTag = QString(me.boot).remove(QLatin1Char('-')).left(8);
    const QList<Row> rows{
        {"another machine",
         ownerAs([&](VLSavedListStamp &s) {
             s.machine = otherMachine;
             s.boot = QStringLiteral("b2");
             s.pidSpace = QStringLiteral("4026531836");
             s.pid = 1;
         }),
         QStringLiteral("0123456789ab-b2.4026531836-1"),
         {QStringLiteral("another computer"), QStringLiteral("machine ") + otherMachine, QStringLiteral("boot b2"),
          QStringLiteral("pid namespace 4026531836")},
         false, false},
        {"this machine's id under another boot (an earlier one, or a copy of this machine)",
         ownerAs([](VLSavedListStamp &s) { s.boot = QStringLiteral("0ther-b00t"); }),
         QStringLiteral("%1-0therb00.%2-%3").arg(machineTag, me.pidSpace).arg(me.pid),
         {QStringLiteral("another start"), QStringLiteral("boot 0ther-b00t"), QStringLiteral("pid namespace ") + me.pidSpace},
         false, false},
        {"this boot in another pid namespace, with the list writer's id and start",
         ownerAs([](VLSavedListStamp &s) { s.pidSpace = QStringLiteral("4026539999"); }),
         QStringLiteral("%1-%2.4026539999-%3").arg(machineTag, bootTag).arg(me.pid),
         {QStringLiteral("in a process space of its own"), QStringLiteral("pid namespace 4026539999")}, false, false},
        {"the list's own process, saving after it",
         ownerAs([](VLSavedListStamp &s) {
             s.generation = 6;
             s.basis.clear();
         }),
         QStringLiteral("%1-%2.%3-%4").arg(machineTag, bootTag, me.pidSpace).arg(me.pid), {thisProcess}, true, true},
        {"an older version, naming no boot nor namespace (named as it named its files)",
         ownerAs([](VLSavedListStamp &s) {
             s.boot.clear();
             s.pidSpace.clear();
         }),
         QStringLiteral("%1-%2").arg(me.machine.left(8)).arg(me.pid), {QStringLiteral("this computer")}, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QString told = row.owner.description();
        for (const QString &text : row.told)
            EXPECT_TRUE(told.contains(text)) << told.toStdString();
        EXPECT_EQ(told.contains(thisProcess), row.namesProcess) << told.toStdString();
        EXPECT_EQ(row.owner.session() == listStamp.session(), row.descends) << "another session than the list's";

        for (const QString &name : folderFiles())
            QFile::remove(dir.path("state/vidlore/") + name);
        const QCborMap z = entryOf(QStringLiteral("/v/Z.mkv"), QStringLiteral("Z"));
        ASSERT_TRUE(write(listPath(), VLSavedListRecords::encode(listOf({x, y}), listStamp)));
        const QString addition = dir.path("state/vidlore/videos.added-20250101-120000-") + row.name + QStringLiteral(".cbor");
        ASSERT_TRUE(write(addition, VLSavedListRecords::encode(listOf({xEdited, y, z}), row.owner)));
        QCborMap next;
        VLSavedVideoList list(listPath(), [&] { return next; });
        const VLSavedVideoList::Launch launched = launch(list);
        QStringList titles = titlesOf(launched.state);
        titles.sort();
        EXPECT_EQ(titles, (QStringList{QStringLiteral("X edited"), QStringLiteral("Y"), QStringLiteral("Z")}));
        next = launched.state;
        ASSERT_TRUE(list.saveNow());
        list.waitForWrites();
        EXPECT_FALSE(QFile::exists(addition)) << "taken in, it goes once the list holds it";
        // The list as it was, where the later save did not start from it.
        EXPECT_EQ(setAsideTitles(launched).contains(QStringLiteral("X")), !row.descends)
            << folderFiles().join(QLatin1Char(' ')).toStdString();
    }
}

// A file at the name a save beside the list was to take, and was told to
// the user by (a process of this id that ended, in the same second or with
// the clock set back since; another machine's save): it is never written
// over, the save goes under another name, the session's later saves there
// too, and the user is told the name the videos really went to.
TEST_F(SavedListOwnersTest, ASaveBesideTheListNeverReplacesAFileAtItsName)
{
    const VLSavedListStamp me = VLSavedListStamp::ofThisProcess();
    struct Row {
        const char *what;
        VLSavedListStamp holder;
    };
    const QList<Row> rows{
        {"an earlier save of this process's id (the clock set back to its second)", me},
        {"another machine's save", stampOf(QStringLiteral("m2"), 1, 1)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        for (const QString &name : folderFiles())
            QFile::remove(dir.path("state/vidlore/") + name);
        QDir(listPath()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(listPath()));
        QCborMap next = listOf({xEdited});
        VLSavedVideoList blocked(listPath(), [&] { return next; });
        QStringList told;
        QObject::connect(&blocked, &VLSavedVideoList::folderClaimLost, [&](const QString &message) { told.append(message); });
        QString unreadable;
        blocked.loadKeepingDamagedFile(&unreadable);
        const QString named = blocked.writePath();
        ASSERT_NE(named, listPath());
        ASSERT_TRUE(unreadable.contains(named)) << "the launch tells the name it chose: " << unreadable.toStdString();
        const QByteArray theirs = VLSavedListRecords::encode(listOf({y}), row.holder);
        ASSERT_TRUE(write(named, theirs));
        ASSERT_TRUE(blocked.saveNow());
        QFile file(named);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), theirs) << "the file at the name is left as it is";
        const QString placed = blocked.writePath();
        ASSERT_NE(placed, named);
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the user to be told where the videos went"), [&] { return !told.isEmpty(); }));
        EXPECT_TRUE(told.last().contains(placed)) << told.last().toStdString();
        next = listOf({x});
        ASSERT_TRUE(blocked.saveNow());
        EXPECT_EQ(folderFiles().filter(QStringLiteral("videos.added-")).size(), 2) << folderFiles().join(QLatin1Char(' ')).toStdString();
        QFile ours(blocked.writePath());
        ASSERT_TRUE(ours.open(QIODevice::ReadOnly));
        EXPECT_EQ(titlesOf(VLSavedListRecords::decode(ours.readAll()).state), QStringList{QStringLiteral("X")});
        QCoreApplication::processEvents();
        EXPECT_EQ(told.size(), 1) << "told once: " << told.join(QLatin1Char('\n')).toStdString();
    }
}

// The launch of SavedListOwnersTest.LaunchesInPidNamespacesOfTheirOwnSavingInOneSecondKeepBothSaves:
// run by it in a pid namespace of its own, never on its own.
TEST(SavedListBesideChild, DISABLED_SavesBesideTheUnreadableList)
{
    const QString path = qEnvironmentVariable("VL_BESIDE_LIST");
    if (path.isEmpty())
        GTEST_SKIP() << "run by LaunchesInPidNamespacesOfTheirOwnSavingInOneSecondKeepBothSaves";
    const QString title = qEnvironmentVariable("VL_BESIDE_TITLE");
    const QCborMap state = listOf({entryOf(QStringLiteral("/v/X.mkv"), QStringLiteral("X by ") + title),
                                   entryOf(QStringLiteral("/v/") + title + QStringLiteral(".mkv"), title)});
    // Both at the start of one second.
    const qint64 at = qEnvironmentVariable("VL_BESIDE_AT").toLongLong();
    while (QDateTime::currentMSecsSinceEpoch() < at)
        ::usleep(1000);
    VLSavedVideoList blocked(path, [&] { return state; });
    blocked.loadKeepingDamagedFile();
    ASSERT_TRUE(blocked.saveNow());
    ASSERT_EQ(::getpid(), 1) << "process 1 of its own namespace";
    std::printf("saved-beside=%s\n", qPrintable(blocked.writePath()));
}

// Two launches on one machine and boot, each process 1 of a pid namespace of
// its own (sandboxes, containers), that save beside the list in the same
// second: neither file replaces the other, and the next launch takes both
// in, the later save standing for the video both changed.
TEST_F(SavedListOwnersTest, LaunchesInPidNamespacesOfTheirOwnSavingInOneSecondKeepBothSaves)
{
    if (!vltest::haveProgram(QStringLiteral("unshare")))
        GTEST_SKIP() << "unshare is not installed";
    ASSERT_TRUE(QDir().mkpath(listPath()));
    // The second after next begins: both wait for it.
    const qint64 at = (QDateTime::currentMSecsSinceEpoch() / 1000 + 2) * 1000;
    QStringList arguments{QStringLiteral("--pid"), QStringLiteral("--fork")};
    if (::geteuid() != 0)
        arguments.append(QStringLiteral("--map-root-user"));
    arguments += {QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_also_run_disabled_tests"),
                  QStringLiteral("--gtest_filter=SavedListBesideChild.DISABLED_SavesBesideTheUnreadableList")};
    std::vector<std::unique_ptr<QProcess>> launches;
    for (const char *title : {"A", "B"}) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A shard's share of the tests is not the child's: it runs its one.
        environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
        environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
        // The child, process 1 of a namespace of its own, ends with its
        // save's threads still running, which a leak check there can neither
        // stop nor tell from leaks.
        const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), sanitizer.isEmpty() ? QStringLiteral("detect_leaks=0")
                                                                                : sanitizer + QStringLiteral(":detect_leaks=0"));
        environment.insert(QStringLiteral("VL_BESIDE_LIST"), listPath());
        environment.insert(QStringLiteral("VL_BESIDE_TITLE"), QString::fromLatin1(title));
        environment.insert(QStringLiteral("VL_BESIDE_AT"), QString::number(at));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral("unshare"), arguments);
        launches.push_back(std::move(process));
    }
    QStringList saved;
    for (const auto &process : launches) {
        ASSERT_TRUE(process->waitForFinished(120000));
        const QString said = QString::fromLocal8Bit(process->readAll());
        if (process->exitCode() != 0 && said.contains(QStringLiteral("unshare failed")))
            GTEST_SKIP() << "no pid namespace of its own here: " << said.toStdString();
        ASSERT_EQ(process->exitCode(), 0) << said.toStdString();
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("saved-beside=(\\S+)")).match(said);
        ASSERT_TRUE(match.hasMatch()) << said.toStdString();
        saved.append(match.captured(1));
    }
    ASSERT_FALSE(saved.first() == saved.last()) << "one name for both saves: " << saved.first().toStdString();
    const QStringList beside = folderFiles().filter(QStringLiteral("videos.added-"));
    EXPECT_EQ(beside.size(), 2) << beside.join(QLatin1Char(' ')).toStdString();
    // The same second in both names: what made them one name before.
    const QRegularExpression second(QStringLiteral("added-(\\d{8}-\\d{6})-"));
    EXPECT_EQ(second.match(saved.first()).captured(1), second.match(saved.last()).captured(1));

    // One edit of X stands at the next launch (the later one, by the rule
    // the choice's own tests prove); the other is kept and told.
    ASSERT_TRUE(QDir().rmdir(listPath()));
    QCborMap next;
    VLSavedVideoList list(listPath(), [&] { return next; });
    const VLSavedVideoList::Launch launched = launch(list);
    QStringList titles = titlesOf(launched.state);
    titles.sort();
    ASSERT_EQ(titles.size(), 3) << titles.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(titles.mid(0, 2), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    const bool bStands = titles.last() == QStringLiteral("X by B");
    EXPECT_TRUE(bStands || titles.last() == QStringLiteral("X by A")) << titles.last().toStdString();
    next = launched.state;
    ASSERT_TRUE(list.saveNow());
    list.waitForWrites();
    EXPECT_TRUE(setAsideTitles(launched).contains(bStands ? QStringLiteral("X by A") : QStringLiteral("X by B")))
        << launched.told.join(QLatin1Char('\n')).toStdString();
}

} // namespace
