// The mark of the program's own writes holds only for the file at the place
// it was written to; where no mark can be stored the record stands in.
#include "StalledFsMount.h"
#include "TestSupport.h"

#include <VLMedia/files/VLWritingInPlace.h>
#include <VLMedia/files/VLWrittenFileMark.h>
#include <VLMedia/files/VLWrittenFileRecord.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/xattr.h>
#include <unistd.h>

namespace {

void writeMarkTestFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

bool takesUserAttributes(const QString &folder)
{
    const QString probe = folder + QStringLiteral("/.probe");
    writeMarkTestFile(probe, "p");
    const bool taken = ::setxattr(QFile::encodeName(probe).constData(), "user.probe", "1", 1, 0) == 0;
    QFile::remove(probe);
    return taken;
}

// A file system without user attributes (ramfs) for one test, where it can
// be mounted (as root).
class MarklessMount {
public:
    explicit MarklessMount(const QString &path)
        : m_path(path)
    {
        m_mounted = ::geteuid() == 0 && QDir().mkpath(path)
                    && vltest::run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("ramfs"),
                                                             QStringLiteral("ramfs"), path})
                               .exitCode
                           == 0;
    }
    ~MarklessMount()
    {
        if (m_mounted)
            vltest::run(QStringLiteral("umount"), {QStringLiteral("-l"), m_path});
    }
    MarklessMount(const MarklessMount &) = delete;
    MarklessMount &operator=(const MarklessMount &) = delete;
    bool mounted() const { return m_mounted; }

private:
    QString m_path;
    bool m_mounted = false;
};

// Sets the shared record for one test.
class SharedRecordForTest {
public:
    explicit SharedRecordForTest(const QString &path)
        : record(std::make_shared<VLWrittenFileRecord>(path))
    {
        VLWrittenFileRecord::setShared(record);
    }
    ~SharedRecordForTest() { VLWrittenFileRecord::setShared(nullptr); }
    std::shared_ptr<VLWrittenFileRecord> record;
};

} // namespace

TEST(WrittenFileMarkTest, ReadsOnlyWholeMarks)
{
    const struct {
        QByteArray text;
        bool parses;
        QString location;
    } cases[] = {
        {"96:1000:42:/v/out.m4v", true, QStringLiteral("/v/out.m4v")},
        {"96:1000:42:/v/a:b.m4v", true, QStringLiteral("/v/a:b.m4v")},
        // The form of earlier versions names no place: it matches nothing.
        {"96:1000", false, {}},
        {"96:1000:42:", false, {}},
        {"96:1000:42:out.m4v", false, {}},
        {"-1:1000:42:/v/out.m4v", false, {}},
        {"x:1000:42:/v/out.m4v", false, {}},
        {"96:1000:-42:/v/out.m4v", false, {}},
        {"", false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const std::optional<VLWrittenFileMark::Value> value = VLWrittenFileMark::parse(c.text);
        ASSERT_EQ(bool(value), c.parses);
        if (value) {
            EXPECT_EQ(value->location, c.location);
            EXPECT_EQ(VLWrittenFileMark::format(*value), c.text);
        }
    }
}

// A copy carries the attribute along (cp -a), and a moved output keeps its
// inode: neither is the program's write where it lies now.
TEST(WrittenFileMarkTest, MarkHoldsForTheFileWhereItWasWritten)
{
    vltest::TempDir dir;
    if (!takesUserAttributes(dir.root()))
        GTEST_SKIP() << "no user extended attributes here";
    QDir().mkpath(dir.path(QStringLiteral("elsewhere")));
    const QString temporary = dir.path(QStringLiteral(".vidlore-tmp-1-film.m4v"));
    const QString output = dir.path(QStringLiteral("film.m4v"));
    writeMarkTestFile(temporary, QByteArray(100, 'o'));
    ASSERT_TRUE(VLWrittenFileMark::mark(temporary, output));
    EXPECT_FALSE(VLWrittenFileMark::isOwnWrite(temporary)) << "marked for the name it takes next";
    ASSERT_TRUE(QFile::rename(temporary, output));
    EXPECT_TRUE(VLWrittenFileMark::isOwnWrite(output));

    const QString copy = dir.path(QStringLiteral("copy.m4v"));
    ASSERT_EQ(vltest::run(QStringLiteral("cp"), {QStringLiteral("-a"), output, copy}).exitCode, 0);
    ASSERT_TRUE(VLWrittenFileMark::storedValue(copy)) << "cp -a copies the mark";
    EXPECT_FALSE(VLWrittenFileMark::isOwnWrite(copy));

    const QString moved = dir.path(QStringLiteral("elsewhere/film.m4v"));
    ASSERT_TRUE(QFile::rename(output, moved));
    EXPECT_FALSE(VLWrittenFileMark::isOwnWrite(moved));
    // A copy put where the output was is another file.
    ASSERT_TRUE(QFile::rename(copy, output));
    EXPECT_FALSE(VLWrittenFileMark::isOwnWrite(output));
    ASSERT_TRUE(QFile::remove(output));
    ASSERT_TRUE(QFile::rename(moved, output));
    EXPECT_TRUE(VLWrittenFileMark::isOwnWrite(output)) << "back at its place, unchanged";

    {
        QFile file(output);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("more");
    }
    EXPECT_FALSE(VLWrittenFileMark::isOwnWrite(output));
}

// A file written where it lies is the program's under every name from
// before its first byte changes; at the end it is marked, unless the write
// was given up or another file has its name by then.
TEST(WrittenFileMarkTest, WritingInPlaceHoldsEveryNameUntilTheFileIsMarked)
{
    vltest::TempDir dir;
    if (!takesUserAttributes(dir.root()))
        GTEST_SKIP() << "no user extended attributes here";
    const QString film = dir.path(QStringLiteral("film.m4v"));
    const QString second = dir.path(QStringLiteral("second.m4v"));
    const auto append = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::Append) && file.write("more") == 4;
    };
    const struct {
        const char *what;
        bool givenUp;
        bool nameTaken;
        bool markedAtTheEnd;
    } endings[] = {
        {"written", false, false, true},
        {"given up", true, false, false},
        {"its name taken by another file meanwhile", false, true, false},
    };
    for (const auto &ending : endings) {
        SCOPED_TRACE(ending.what);
        QFile::remove(film);
        QFile::remove(second);
        writeMarkTestFile(film, QByteArray(100, 'f'));
        ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(second).constData()), 0);
        {
            VLWritingInPlace writing(film);
            ASSERT_TRUE(append(film));
            EXPECT_TRUE(VLWrittenFileMark::isOwnWrite(film));
            EXPECT_TRUE(VLWrittenFileMark::isOwnWrite(second));
            {
                // Held twice (an update and its write-back): the inner end
                // does not let it go.
                const VLWritingInPlace inner(second);
            }
            ASSERT_TRUE(append(film));
            EXPECT_TRUE(VLWrittenFileMark::isOwnWrite(second));
            if (ending.givenUp)
                writing.leaveUnmarked();
            if (ending.nameTaken) {
                ASSERT_TRUE(QFile::remove(film));
                writeMarkTestFile(film, QByteArray(10, 'o'));
            }
        }
        EXPECT_EQ(VLWrittenFileMark::isOwnWrite(film), ending.markedAtTheEnd);
        EXPECT_FALSE(VLWrittenFileMark::isOwnWrite(second)) << "marked for its own place only";
        EXPECT_FALSE(VLWritingInPlace::isHeld(second));
        if (ending.markedAtTheEnd) {
            ASSERT_TRUE(append(film));
            EXPECT_FALSE(VLWrittenFileMark::isOwnWrite(film)) << "a change after the write is another's";
        }
    }
}

// exFAT, FAT and some shares keep no attributes: the record lists the write
// by place, size and time, and a copy or a moved output is not in it.
TEST(WrittenFileMarkTest, RecordStandsInWhereNoMarkIsKept)
{
    vltest::TempDir dir;
    const MarklessMount mount(dir.path(QStringLiteral("ram")));
    if (!mount.mounted())
        GTEST_SKIP() << "no ramfs can be mounted here (it needs root)";
    const QString drive = dir.path(QStringLiteral("ram"));
    ASSERT_FALSE(takesUserAttributes(drive));
    const SharedRecordForTest shared(dir.path(QString::fromLatin1(VLWrittenFileRecord::FileName)));

    const QString temporary = drive + QStringLiteral("/.vidlore-tmp-2-film.m4v");
    const QString output = drive + QStringLiteral("/film.m4v");
    writeMarkTestFile(temporary, QByteArray(100, 'o'));
    EXPECT_FALSE(VLWrittenFileMark::isOwnWrite(temporary));
    ASSERT_TRUE(VLWrittenFileMark::mark(temporary, output));
    ASSERT_TRUE(QFile::rename(temporary, output));
    EXPECT_TRUE(VLWrittenFileMark::isOwnWrite(output));

    // A copy with the same time, at another place.
    const QString copy = drive + QStringLiteral("/copy.m4v");
    ASSERT_EQ(vltest::run(QStringLiteral("cp"), {QStringLiteral("-p"), output, copy}).exitCode, 0);
    EXPECT_FALSE(VLWrittenFileMark::isOwnWrite(copy));
    QDir().mkpath(drive + QStringLiteral("/in"));
    ASSERT_TRUE(QFile::rename(output, drive + QStringLiteral("/in/film.m4v")));
    EXPECT_FALSE(VLWrittenFileMark::isOwnWrite(drive + QStringLiteral("/in/film.m4v")));

    // The next write drops what no longer stands for its file, and keeps
    // what lies in a folder that is away (a drive unplugged).
    const VLWrittenFileRecord::Entry away{QStringLiteral("/nonexistent-drive/x.m4v"), 5, 5};
    ASSERT_TRUE(shared.record->add(away));
    const QString second = drive + QStringLiteral("/second.m4v");
    writeMarkTestFile(second, QByteArray(50, 's'));
    ASSERT_TRUE(VLWrittenFileMark::mark(second));
    QFile record(shared.record->path());
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QList<VLWrittenFileRecord::Entry> entries = VLWrittenFileRecord::parse(record.readAll());
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries.first(), away);
    EXPECT_EQ(entries.last().location, second);
    EXPECT_TRUE(VLWrittenFileMark::isOwnWrite(second));
}

TEST(WrittenFileMarkTest, RecordReadsPlacesOfAnyBytesAndSkipsDamagedLines)
{
    vltest::TempDir dir;
    VLWrittenFileRecord record(dir.path(QStringLiteral("record")));
    const VLWrittenFileRecord::Entry odd{QStringLiteral("/nonexistent/A film\n%20 \u00e9.m4v"), 7, 1700000000123};
    ASSERT_TRUE(record.add(odd));
    EXPECT_TRUE(record.contains(odd));
    EXPECT_FALSE(record.contains({odd.location, 8, odd.modifiedMs}));

    QFile file(record.path());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("garbage\n1 2\n-1 2 /x\n3 4 relative\n9 9 %2Fok\n");
    file.close();
    const VLWrittenFileRecord reader(record.path());
    EXPECT_TRUE(reader.contains(odd));
    EXPECT_TRUE(reader.contains({QStringLiteral("/ok"), 9, 9}));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(VLWrittenFileRecord::parse(file.readAll()).size(), 2);
}

// A record that cannot be written (here a folder in its place) was given up
// silently, and its outputs were taken for new videos. What it cannot write
// is kept in memory, so this process still knows its writes; the failure is
// told once, until a write succeeds again, which stores what was kept.
TEST(WrittenFileMarkTest, RecordThatCannotBeWrittenKeepsItsEntriesAndSaysSoOnce)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("record"));
    ASSERT_TRUE(QDir().mkpath(path));
    VLWrittenFileRecord record(path);
    QStringList told;
    record.setFailureHandler([&told](const QString &error) { told.append(error); });

    // On a drive that is away: entries that stand until it is back.
    const VLWrittenFileRecord::Entry first{QStringLiteral("/nonexistent-drive/first.m4v"), 1, 1};
    const VLWrittenFileRecord::Entry second{QStringLiteral("/nonexistent-drive/second.m4v"), 2, 2};
    QString error;
    EXPECT_FALSE(record.add(first, &error));
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_FALSE(record.add(second));
    EXPECT_EQ(told.size(), 1);
    EXPECT_TRUE(record.contains(first));
    EXPECT_TRUE(record.contains(second));
    EXPECT_FALSE(record.contains({first.location, 1, 2}));
    EXPECT_FALSE(VLWrittenFileRecord(path).contains(first)) << "only in this process's memory";

    ASSERT_TRUE(QDir(path).removeRecursively());
    const VLWrittenFileRecord::Entry third{QStringLiteral("/nonexistent-drive/third.m4v"), 3, 3};
    ASSERT_TRUE(record.add(third));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(VLWrittenFileRecord::parse(file.readAll()), (QList<VLWrittenFileRecord::Entry>{first, second, third}));
    file.close();

    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_FALSE(record.add(first));
    EXPECT_EQ(told.size(), 2) << "failing again after a success is told again";
}

#ifdef VL_STALLED_FS_PATH
// Every recorded write is looked at whenever one is added: a write recorded
// on a share that then stops answering holds no later write on another
// drive. The entry it cannot look at stands; the next write is recorded.
TEST(WrittenFileMarkTest, AWriteOnADriveThatStopsAnsweringHoldsNoWriteElsewhere)
{
    if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
        GTEST_SKIP() << "mounting a FUSE file system needs root and /dev/fuse";
    vltest::TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path(QStringLiteral("backing/films"))) && QDir().mkpath(dir.path(QStringLiteral("local"))));
    vltest::StalledFsMount share({QStringLiteral("--backing"), dir.path(QStringLiteral("backing")), QStringLiteral("--stall"),
                                  QStringLiteral("stat,open,read")},
                                 dir.path(QStringLiteral("share")));
    if (!share.mounted())
        GTEST_SKIP() << "stalled-fs could not mount here";
    const QString onShare = dir.path(QStringLiteral("share/films/Film.mp4"));
    writeMarkTestFile(onShare, QByteArray(100, 'f'));
    const auto record = std::make_shared<VLWrittenFileRecord>(dir.path(QStringLiteral("record")));
    const std::optional<VLWrittenFileMark::Value> written = VLWrittenFileMark::currentValue(onShare);
    ASSERT_TRUE(written);
    const VLWrittenFileRecord::Entry first{onShare, written->size, written->modifiedMs};
    ASSERT_TRUE(record->add(first));
    ASSERT_TRUE(share.armAndWait());

    const VLWrittenFileRecord::Entry local{dir.path(QStringLiteral("local/Other.mp4")), 5, 5};
    auto added = std::make_shared<std::atomic<int>>(-1);
    // Detached: a fault would hold it on the share until the share goes.
    std::thread([record, local, added] { *added = record->add(local) ? 1 : 0; }).detach();
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the write elsewhere to be recorded"), [&] { return *added >= 0; }));
    EXPECT_EQ(added->load(), 1);
    share.release();
    QFile file(record->path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<VLWrittenFileRecord::Entry> entries = VLWrittenFileRecord::parse(file.readAll());
    EXPECT_EQ(entries, (QList<VLWrittenFileRecord::Entry>{first, local})) << "the entry not looked at stands";
}
#endif
