// The one rule by which a movie's later readers and writers decide whether
// its file is still the file opened, in the state it was read: by content,
// never by metadata alone.
#include "Ext4Drive.h"
#include "TestSupport.h"
#include "WholeSecondDrive.h"

#include <VLMedia/VLMovie.h>
#include <VLMedia/reading/VLFileFingerprint.h>
#include <VLMedia/reading/VLOpenedFile.h>

#include <QCborArray>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

namespace {

using Verdict = VLFileFingerprint::Verdict;

QByteArray fingerprintFixtureBytes()
{
    // Larger than the first and last 64 KiB together, with a middle part
    // the opening below does not read.
    QByteArray bytes(512 * 1024, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131) ^ (i >> 7));
    return bytes;
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The fingerprint of `path` after an opening that read its first 4 KiB and
// a stretch at 200 KiB, as a demuxer reads headers and a first packet.
std::shared_ptr<VLFileFingerprint> openingFingerprint(const QString &path)
{
    const std::shared_ptr<VLOpenedFile> opened = VLOpenedFile::open(path);
    if (!opened)
        return nullptr;
    char buffer[4096];
    if (opened->read(0, buffer, sizeof buffer) != int64_t(sizeof buffer)
        || opened->read(200 * 1024, buffer, sizeof buffer) != int64_t(sizeof buffer))
        return nullptr;
    return opened->takeFingerprint();
}

void setModificationTime(const QString &path, time_t seconds)
{
    const utimbuf times{seconds, seconds};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

} // namespace

// A change of metadata alone (what backup tools, file managers, indexers and
// sync tools do) leaves the file the one opened; a change of the bytes the
// opening read does not, also when its writer put the modification time
// back; another file at the name is told apart from one written in place.
TEST(FileFingerprint, OnlyAChangeOfTheBytesReadCounts)
{
    vltest::TempDir dir;
    const QByteArray bytes = fingerprintFixtureBytes();
    const struct {
        const char *what;
        std::function<void(const QString &path, const QString &folder)> change;
        Verdict expected;
    } cases[] = {
        {"a chmod", [](const QString &path, const QString &) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0); },
         Verdict::Unchanged},
        {"a hard link beside it",
         [](const QString &path, const QString &folder) {
             ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(folder + QStringLiteral("/backup")).constData()), 0);
         },
         Verdict::Unchanged},
        {"an extended attribute",
         [](const QString &path, const QString &) {
             ASSERT_EQ(::setxattr(QFile::encodeName(path).constData(), "user.xdg.tags", "red", 3, 0), 0);
         },
         Verdict::Unchanged},
        {"a touch", [](const QString &path, const QString &) { setModificationTime(path, ::time(nullptr) + 3600); },
         Verdict::Unchanged},
        {"a move away and back",
         [](const QString &path, const QString &folder) {
             ASSERT_TRUE(QFile::rename(path, folder + QStringLiteral("/away")));
             ASSERT_TRUE(QFile::rename(folder + QStringLiteral("/away"), path));
         },
         Verdict::Unchanged},
        {"the same bytes put back by rename",
         [&bytes](const QString &path, const QString &folder) {
             ASSERT_TRUE(writeBytes(folder + QStringLiteral("/synced"), bytes));
             ASSERT_EQ(::rename(QFile::encodeName(folder + QStringLiteral("/synced")).constData(), QFile::encodeName(path).constData()), 0);
         },
         Verdict::Unchanged},
        {"a change of bytes no reader read",
         [](const QString &path, const QString &) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.seek(300 * 1024) && file.write("x", 1) == 1);
         },
         Verdict::Unchanged},
        {"a rewrite in place, its time moved",
         [](const QString &path, const QString &) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.seek(100) && file.write("retitled") == 8);
             file.close();
             setModificationTime(path, ::time(nullptr) + 7200);
         },
         Verdict::Changed},
        {"a rewrite in place, its time put back",
         [](const QString &path, const QString &) {
             struct stat before = {};
             ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.seek(201 * 1024) && file.write("retitled") == 8);
             file.close();
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
         },
         Verdict::Changed},
        {"bytes appended",
         [](const QString &path, const QString &) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append) && file.write("more") == 4);
         },
         Verdict::Changed},
        {"another file renamed over it",
         [&bytes](const QString &path, const QString &folder) {
             QByteArray other = bytes;
             other[10] = 'o';
             ASSERT_TRUE(writeBytes(folder + QStringLiteral("/other"), other));
             ASSERT_EQ(::rename(QFile::encodeName(folder + QStringLiteral("/other")).constData(), QFile::encodeName(path).constData()), 0);
         },
         Verdict::Replaced},
        {"a FIFO at its name",
         [](const QString &path, const QString &) {
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         },
         Verdict::NotRegular},
        {"removed", [](const QString &path, const QString &) { ASSERT_TRUE(QFile::remove(path)); }, Verdict::Removed},
    };
    int round = 0;
    for (const auto &change : cases) {
        SCOPED_TRACE(change.what);
        const QString folder = dir.path(QString::number(++round));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/movie.mkv");
        ASSERT_TRUE(writeBytes(path, bytes));
        const std::shared_ptr<VLFileFingerprint> fingerprint = openingFingerprint(path);
        ASSERT_TRUE(fingerprint);
        // Saved at quit, before the change; an older program's form kept no
        // states proven to hold the bytes.
        const QCborMap savedAtQuit = fingerprint->toCbor();
        QCborMap savedByAnOlderProgram = savedAtQuit;
        savedByAnOlderProgram.remove(QStringLiteral("knownStates"));
        change.change(path, folder);
        for (const QCborMap &form : {savedAtQuit, savedByAnOlderProgram}) {
            const std::shared_ptr<VLFileFingerprint> restored = VLFileFingerprint::fromCbor(form);
            ASSERT_TRUE(restored);
            EXPECT_EQ(restored->checkPath(), change.expected);
        }
        EXPECT_EQ(fingerprint->checkPath(), change.expected) << VLFileFingerprint::describe(fingerprint->checkPath()).toStdString();
        // A reader after the opening gets the file exactly when it is unchanged
        // (a FIFO answers at once and is refused by its type).
        Verdict verdict = Verdict::Unchanged;
        const std::shared_ptr<VLOpenedFile> reopened = VLOpenedFile::reopen(fingerprint, &verdict);
        EXPECT_EQ(reopened != nullptr, change.expected == Verdict::Unchanged);
        EXPECT_EQ(verdict, change.expected);
        // So does the form saved after the change, with what this run proved.
        const std::shared_ptr<VLFileFingerprint> saved = VLFileFingerprint::fromCbor(fingerprint->toCbor());
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->checkPath(), change.expected);
    }
}

// A file read through a descriptor opened again after the opening: its
// metadata may change while it is read, its bytes may not.
TEST(FileFingerprint, AReaderReadsOnThroughMetadataChangesAndStopsAtAChangeOfBytes)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("movie.mkv"));
    ASSERT_TRUE(writeBytes(path, fingerprintFixtureBytes()));
    const std::shared_ptr<VLFileFingerprint> fingerprint = openingFingerprint(path);
    ASSERT_TRUE(fingerprint);
    const std::shared_ptr<VLOpenedFile> file = VLOpenedFile::reopen(fingerprint, nullptr);
    ASSERT_TRUE(file);
    char buffer[16];
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    setModificationTime(path, ::time(nullptr) - 60);
    EXPECT_EQ(file->read(0, buffer, sizeof buffer), int64_t(sizeof buffer));
    {
        QFile writer(path);
        ASSERT_TRUE(writer.open(QIODevice::ReadWrite) && writer.seek(1) && writer.write("z", 1) == 1);
    }
    EXPECT_EQ(file->read(0, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(file->verdict(), Verdict::Changed);
}

// Metadata that moves while the bytes are compared (a move away and back
// landing in the middle of a reader's check) is no change: the bytes are
// compared again for the state it left.
TEST(FileFingerprint, MetadataMovingWhileTheBytesAreComparedIsNoChange)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("movie.mkv"));
    const QString away = dir.path(QStringLiteral("away.mkv"));
    // An opening that read 16 MiB: each comparison takes a while.
    QByteArray bytes = fingerprintFixtureBytes().repeated(48);
    ASSERT_TRUE(writeBytes(path, bytes));
    const std::shared_ptr<VLOpenedFile> opened = VLOpenedFile::open(path);
    ASSERT_TRUE(opened);
    for (int64_t offset = 0; offset < 16 << 20; offset += 1 << 20)
        ASSERT_EQ(opened->read(offset, bytes.data(), 1 << 20), int64_t(1) << 20);
    const std::shared_ptr<VLFileFingerprint> fingerprint = opened->takeFingerprint();
    ASSERT_TRUE(fingerprint);

    // Each check begins on a state not met before, so it compares the
    // bytes; the move lands once the check has begun.
    constexpr int kChecks = 20;
    std::mutex mutex;
    std::condition_variable begun;
    int checks = 0;
    std::thread mover([&] {
        for (int moved = 1; moved <= kChecks; ++moved) {
            {
                std::unique_lock lock(mutex);
                begun.wait(lock, [&] { return checks >= moved; });
            }
            ::rename(QFile::encodeName(path).constData(), QFile::encodeName(away).constData());
            ::rename(QFile::encodeName(away).constData(), QFile::encodeName(path).constData());
        }
    });
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    for (int check = 1; check <= kChecks; ++check) {
        setModificationTime(path, ::time(nullptr) - 60 * check);
        {
            std::lock_guard lock(mutex);
            checks = check;
        }
        begun.notify_one();
        EXPECT_EQ(fingerprint->check(descriptor), Verdict::Unchanged) << "check " << check;
    }
    mover.join();
    ::close(descriptor);
}

// Where the file system keeps whole seconds, a rewrite in the second the
// file was opened, with its modification time put back, leaves every time
// as it was: a state that recent is held to the bytes, not taken on sight,
// also by the form saved before the rewrite and restored at the next launch.
TEST(FileFingerprint, ARewriteInTheSecondOfTheOpeningIsSeenOnAFileSystemOfWholeSeconds)
{
    vltest::TempDir dir;
    vltest::WholeSecondDrive drive(dir.path(QStringLiteral("whole-seconds")));
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason().toStdString();
    const QString path = drive.path(QStringLiteral("movie.mkv"));
    const QByteArray name = QFile::encodeName(path);
    // Tried again where the second ended before the rewrite.
    for (int attempt = 0; attempt < 20; ++attempt) {
        ASSERT_TRUE(writeBytes(path, fingerprintFixtureBytes()));
        const std::shared_ptr<VLFileFingerprint> fingerprint = openingFingerprint(path);
        ASSERT_TRUE(fingerprint);
        const QCborMap savedAtQuit = fingerprint->toCbor();
        struct stat before = {};
        ASSERT_EQ(::stat(name.constData(), &before), 0);
        {
            QFile writer(path);
            ASSERT_TRUE(writer.open(QIODevice::ReadWrite) && writer.seek(1) && writer.write("z", 1) == 1);
        }
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
        struct stat after = {};
        ASSERT_EQ(::stat(name.constData(), &after), 0);
        if (after.st_ctim.tv_sec != before.st_ctim.tv_sec)
            continue;
        Verdict verdict = Verdict::Unchanged;
        EXPECT_FALSE(VLOpenedFile::reopen(fingerprint, &verdict));
        EXPECT_EQ(verdict, Verdict::Changed);
        EXPECT_EQ(fingerprint->checkPath(), Verdict::Changed);
        const std::shared_ptr<VLFileFingerprint> restored = VLFileFingerprint::fromCbor(savedAtQuit);
        ASSERT_TRUE(restored);
        EXPECT_EQ(restored->checkPath(), Verdict::Changed);
        return;
    }
    FAIL() << "no rewrite fell in the second of its opening";
}

// While a movie opens nothing of its file may move: what one opening read
// could be a mix of two states. The fingerprint is not taken then.
TEST(FileFingerprint, NoneIsTakenOfAFileThatChangedWhileItWasOpened)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("movie.mkv"));
    ASSERT_TRUE(writeBytes(path, fingerprintFixtureBytes()));
    const std::shared_ptr<VLOpenedFile> opened = VLOpenedFile::open(path);
    ASSERT_TRUE(opened);
    char buffer[64];
    ASSERT_EQ(opened->read(0, buffer, sizeof buffer), int64_t(sizeof buffer));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    QString problem;
    EXPECT_FALSE(opened->takeFingerprint(&problem));
    EXPECT_TRUE(problem.contains(QLatin1String("changed while it was being opened"))) << problem.toStdString();
}

// The saved form comes from a file the user can edit: one that would have a
// fingerprint read outside the file, or more than a fingerprint digests, is
// no fingerprint.
TEST(FileFingerprint, ASavedFormThatCannotBeOneIsRefused)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("movie.mkv"));
    ASSERT_TRUE(writeBytes(path, fingerprintFixtureBytes()));
    const std::shared_ptr<VLFileFingerprint> fingerprint = openingFingerprint(path);
    ASSERT_TRUE(fingerprint);
    const QCborMap saved = fingerprint->toCbor();
    // The one range is appended: clang takes a braced list of one array for
    // a copy of that array, GCC for a list holding it.
    const auto withRange = [&saved](const QCborArray &range) {
        QCborArray ranges;
        ranges.append(range);
        QCborMap map = saved;
        map.insert(QStringLiteral("ranges"), ranges);
        return map;
    };
    const qint64 size = fingerprint->size();
    EXPECT_FALSE(VLFileFingerprint::fromCbor(withRange(QCborArray{size - 10, 20})));
    EXPECT_FALSE(VLFileFingerprint::fromCbor(withRange(QCborArray{-1, 20})));
    EXPECT_FALSE(VLFileFingerprint::fromCbor(withRange(QCborArray{0, 0})));
    EXPECT_FALSE(VLFileFingerprint::fromCbor(withRange(QCborArray{0, 1, 2})));
    QCborMap huge = saved;
    huge.insert(QStringLiteral("size"), qint64(1) << 40);
    QCborArray many;
    for (qint64 offset = 0; offset < (qint64(1) << 30); offset += qint64(1) << 20)
        many.append(QCborArray{offset, qint64(1) << 20});
    huge.insert(QStringLiteral("ranges"), many);
    EXPECT_FALSE(VLFileFingerprint::fromCbor(huge));
    EXPECT_FALSE(VLFileFingerprint::fromCbor(QCborMap{}));
    EXPECT_TRUE(VLFileFingerprint::fromCbor(saved));
}

// A state proven to hold the bytes can lie: on a file system that keeps no
// status-change time of its own (exFAT), or in a saved list someone forged,
// a rewrite with its times put back leaves it as it was. A reader trusts it;
// the file opened to be written is proved by its bytes.
TEST(FileFingerprint, AFileOpenedToBeWrittenIsProvedByItsBytesNotByAProvenState)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("movie.mp4"));
    QByteArray bytes = fingerprintFixtureBytes();
    ASSERT_TRUE(writeBytes(path, bytes));
    const std::shared_ptr<VLFileFingerprint> fingerprint = openingFingerprint(path);
    ASSERT_TRUE(fingerprint);

    bytes[100] = char(bytes[100] ^ 0x5a);
    ASSERT_TRUE(writeBytes(path, bytes));
    const VLFileState now = VLFileState::ofDescriptor(VLOpenedFile::open(path)->descriptor(), path);
    QCborMap forged = fingerprint->toCbor();
    QCborArray knownStates; // appended, as the ranges above
    knownStates.append(QCborArray{qint64(now.device), qint64(now.inode), qint64(now.size), qint64(now.modifiedNs),
                                  qint64(now.statusChangedNs)});
    forged.insert(QStringLiteral("knownStates"), knownStates);
    const std::shared_ptr<VLFileFingerprint> lied = VLFileFingerprint::fromCbor(forged);
    ASSERT_TRUE(lied);

    VLFileFingerprint::Verdict verdict = VLFileFingerprint::Verdict::Unchanged;
    EXPECT_TRUE(VLOpenedFile::reopen(lied, &verdict, VLOpenedFile::Access::Read)) << "a reader trusts a proven state";
    EXPECT_FALSE(VLOpenedFile::reopen(lied, &verdict, VLOpenedFile::Access::ReadWrite));
    EXPECT_EQ(verdict, VLFileFingerprint::Verdict::Changed);

    // The same bytes put back: the writer gets the file.
    bytes[100] = char(bytes[100] ^ 0x5a);
    ASSERT_TRUE(writeBytes(path, bytes));
    EXPECT_TRUE(VLOpenedFile::reopen(fingerprint, &verdict, VLOpenedFile::Access::ReadWrite));
    EXPECT_EQ(verdict, VLFileFingerprint::Verdict::Unchanged);
}

// A file that may be read but not written is told as such to its writer,
// not as one that could no longer be read; its readers go on.
TEST(FileFingerprint, AFileThatMayOnlyBeReadIsToldSoToItsWriter)
{
    vltest::TempDir dir;
    vltest::Ext4Drive drive(dir.path(QStringLiteral("drive")));
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason().toStdString();
    const QString path = drive.path(QStringLiteral("movie.m4a"));
    ASSERT_TRUE(writeBytes(path, fingerprintFixtureBytes()));
    const std::shared_ptr<VLFileFingerprint> fingerprint = openingFingerprint(path);
    ASSERT_TRUE(fingerprint);
    ASSERT_TRUE(drive.setReadOnly());

    Verdict verdict = Verdict::Unchanged;
    EXPECT_FALSE(VLOpenedFile::reopen(fingerprint, &verdict, VLOpenedFile::Access::ReadWrite));
    EXPECT_EQ(verdict, Verdict::NotWritable);
    EXPECT_EQ(VLFileFingerprint::describe(verdict).toStdString(),
              "can be read but not written (its permissions or its drive allow only reading)");
    EXPECT_TRUE(VLOpenedFile::reopen(fingerprint, &verdict, VLOpenedFile::Access::Read));
    EXPECT_EQ(verdict, Verdict::Unchanged);
}

// A name swapped to a FIFO before the movie opens is refused by the type of
// the descriptor opened for it, at once; no reader opens it by name.
TEST(FileFingerprint, AMovieAtAFIFOIsRefusedAtOnce)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("movie.mkv"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    auto opened = std::make_shared<std::atomic<bool>>(false);
    auto refusal = std::make_shared<QString>();
    std::thread([path, opened, refusal] {
        VLError error;
        if (!VLMovie::initWithURL(QUrl::fromLocalFile(path), &error))
            *refusal = error.localizedDescription();
        *opened = true;
    }).detach();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the opening to answer"), [&] { return opened->load(); }));
    EXPECT_TRUE(refusal->contains(QLatin1String("not a regular file"))) << refusal->toStdString();
}
