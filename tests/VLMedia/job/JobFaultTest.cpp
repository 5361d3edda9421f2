// Faults a job must come through without a crash, a false success or a
// partial file under the final name: a full disk, a source changed while it
// is read, a destination folder removed, and a kill at any write (through
// strace's fault injection, which stops the process at the N-th pwrite).

#include "ExFatDrive.h"
#include "TestSupport.h"
#include "UpdateTestSupport.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/conversion/VLAssetImageGenerator.h>
#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/mp4/Tags.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Writes a filler file until the file system of `folder` has no byte left.
bool fillToTheLastByte(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/filler")).constData(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    while (::write(fd, "f", 1) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

bool makeSource(const QString &path, int seconds)
{
    return vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc=size=320x240:rate=25:duration=%1").arg(seconds), QStringLiteral("-f"),
                           QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=%1").arg(seconds),
                           QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                           QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                           QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest"), path});
}

QString title(const QString &path)
{
    const std::unique_ptr<vl::mp4::File> file = vl::mp4::File::read(path);
    return file ? vl::mp4::Tags::fetch(*file).name.value_or(QString()) : QStringLiteral("<unreadable>");
}

QString jobError(const vltest::ProcessResult &result)
{
    return QJsonDocument::fromJson(result.out).object().value(QStringLiteral("error")).toString();
}

// strace stopping the tool with SIGKILL at its `when`-th pwrite (counted
// per thread; the writes of a save come from one thread).
vltest::ProcessResult killedAtWrite(int when, const QStringList &toolArguments)
{
    return vltest::run(QStringLiteral("strace"),
                       QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                   QStringLiteral("-e"), QStringLiteral("trace=pwrite64"), QStringLiteral("-e"),
                                   QStringLiteral("inject=pwrite64:signal=KILL:when=%1").arg(when),
                                   QStringLiteral(VLMEDIA_TOOL_PATH)}
                           + toolArguments);
}

TEST(JobFaultTest, FullDiskEndsEachWriterWithAnErrorAndNoNewFile)
{
    vltest::TempDir dir;
    const QString source = dir.path(QStringLiteral("source.mkv"));
    const QString movie = dir.path(QStringLiteral("movie.mp4"));
    ASSERT_TRUE(makeSource(source, 2));
    ASSERT_TRUE(updatetest::makeMovie(movie));
    const QString disk = dir.path(QStringLiteral("disk"));
    const updatetest::SmallDisk small(disk, 2 * 1024 * 1024);
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (mounting needs root)";
    const QString onDisk = disk + QStringLiteral("/on-disk.mp4");
    ASSERT_TRUE(QFile::copy(movie, onDisk));
    ASSERT_TRUE(fillToTheLastByte(disk));
    const QStringList before = entries(disk);
    const QByteArray hash = vltest::fileHash(onDisk);

    struct Case {
        const char *name;
        QStringList arguments;
    };
    const QString renamed = dir.path(QStringLiteral("to-move.mp4"));
    ASSERT_TRUE(QFile::copy(movie, renamed));
    const Case cases[] = {
        {"convert", {QStringLiteral("convert"), QStringLiteral("--preset"), QStringLiteral("VLPresetPassthrough"), source,
                     disk + QStringLiteral("/out.m4v")}},
        {"update to a destination there",
         {QStringLiteral("update"), QStringLiteral("--preset"), QStringLiteral("VLPresetUpdateRename"), QStringLiteral("--title"),
          QStringLiteral("Moved"), renamed, disk + QStringLiteral("/moved.mp4")}},
        {"update in place there",
         {QStringLiteral("update"), QStringLiteral("--preset"), QStringLiteral("VLPresetUpdate"), QStringLiteral("--title"),
          QString(3000, QLatin1Char('t')), onDisk}},
        {"mp4 optimise", {QStringLiteral("mp4"), QStringLiteral("optimise"), onDisk}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const vltest::ProcessResult result = vltest::runTool(c.arguments);
        // -1 is a signal.
        EXPECT_GT(result.exitCode, 0) << result.err.toStdString();
        const QString said = jobError(result) + QString::fromUtf8(result.err);
        EXPECT_TRUE(said.contains(QLatin1String("Disk is Full")) || said.contains(QLatin1String("No space left on device")))
            << said.toStdString();
        EXPECT_EQ(entries(disk), before);
        EXPECT_EQ(vltest::fileHash(onDisk), hash);
    }
    EXPECT_TRUE(QFile::exists(renamed));
}

// A destination that cannot be written (a read-only file system): the run
// fails naming the reason, and nothing is left.
TEST(JobFaultTest, ReadOnlyDestinationFailsTheRunWithTheReason)
{
    vltest::TempDir dir;
    const QString source = dir.path(QStringLiteral("source.mkv"));
    ASSERT_TRUE(makeSource(source, 1));
    const QString disk = dir.path(QStringLiteral("read-only"));
    const updatetest::SmallDisk small(disk, 1024 * 1024);
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (mounting needs root)";
    ASSERT_EQ(vltest::run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), disk}).exitCode, 0);
    const vltest::ProcessResult result = vltest::runTool(
        {QStringLiteral("convert"), QStringLiteral("--preset"), QStringLiteral("VLPresetPassthrough"), source, disk + QStringLiteral("/out.m4v")});
    EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
    EXPECT_TRUE(jobError(result).contains(QLatin1String("Read-only file system"))) << result.out.toStdString();
    EXPECT_TRUE(entries(disk).isEmpty());
}

// A source that may be read but not written fails its update with that
// reason; it is the file that was opened, so it is never taken for one
// another program changed (which the application would read again).
TEST(JobFaultTest, AnUpdateOfASourceThatMayOnlyBeReadFailsWithThatReason)
{
    vltest::TempDir dir;
    const QString disk = dir.path(QStringLiteral("read-only"));
    const updatetest::SmallDisk small(disk, 8 * 1024 * 1024);
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (mounting needs root)";
    const QString source = disk + QStringLiteral("/movie.mp4");
    ASSERT_TRUE(updatetest::makeMovie(source, 2));
    const auto movie = VLMovie::initWithURL(QUrl::fromLocalFile(source), nullptr);
    ASSERT_TRUE(movie);
    ASSERT_EQ(vltest::run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), disk}).exitCode, 0);
    const auto job = VLJob::initWithMovie(movie, std::make_shared<VLPreset>(QString::fromLatin1(VLPresetUpdate)));
    job->start();
    bool timedOut = false;
    EXPECT_FALSE(job->waitUntilFinished(120000, &timedOut));
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(job->status(), VLJobStatusFailed);
    EXPECT_TRUE(job->error().localizedDescription().contains(QLatin1String("can be read but not written")))
        << job->error().localizedDescription().toStdString();
    EXPECT_FALSE(job->error().userInfo().contains(QLatin1String(VLSourceChangedErrorKey)));
}

enum class Change { DestinationFolderRemoved, DestinationFolderRenamed, SourceTruncated, SourceOverwritten };

class JobSourceChangeTest : public testing::TestWithParam<Change> {};

// With "move to the Trash" on, a run whose source changes or whose output
// folder goes away (removed, or renamed with the temporary output in it)
// while it reads fails with an error, keeps the source where it was and
// leaves nothing under the final name nor in the moved folder. The change is
// made while the run is held paused at the start of its reading, so that the
// rest of the source is read after it.
TEST_P(JobSourceChangeTest, RunFailsKeepsTheSourceAndLeavesNoOutput)
{
    vltest::TempDir dir;
    const QString source = dir.path(QStringLiteral("changing-source-%1.mkv").arg(int(GetParam())));
    ASSERT_TRUE(makeSource(source, 10));
    const QString folder = dir.path(QStringLiteral("out"));
    const QString output = folder + QStringLiteral("/out.m4v");
    const QString moved = dir.path(QStringLiteral("moved"));
    ASSERT_TRUE(QDir().mkpath(folder));

    const auto movie = VLMovie::initWithURL(QUrl::fromLocalFile(source), nullptr);
    ASSERT_TRUE(movie);
    const auto job = VLJob::initWithMovie(movie, std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough)));
    job->setDestination(QUrl::fromLocalFile(output));
    job->setMoveToTrash(true);
    job->togglePause();
    job->start();

    QFile file(source);
    const qint64 cut = file.size() * 4 / 10;
    switch (GetParam()) {
    case Change::DestinationFolderRemoved:
        ASSERT_TRUE(QDir(folder).removeRecursively());
        break;
    case Change::DestinationFolderRenamed:
        ASSERT_TRUE(QDir().rename(folder, moved));
        break;
    case Change::SourceTruncated:
        ASSERT_TRUE(file.resize(cut));
        break;
    case Change::SourceOverwritten:
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(cut);
        file.write(QByteArray(int(file.size() - cut), '\x5a'));
        file.close();
        break;
    }
    const QByteArray changed = vltest::fileHash(source);
    job->togglePause();
    bool timedOut = false;
    EXPECT_FALSE(job->waitUntilFinished(120000, &timedOut));
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(job->status(), VLJobStatusFailed);
    EXPECT_FALSE(job->error().localizedDescription().isEmpty());
    EXPECT_EQ(vltest::fileHash(source), changed);
    EXPECT_FALSE(QFile::exists(output));
    for (const QString &left : {folder, moved}) {
        if (QFileInfo::exists(left)) {
            EXPECT_TRUE(entries(left).isEmpty()) << entries(left).join(QLatin1Char(' ')).toStdString();
        }
    }
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");
    EXPECT_FALSE(QFileInfo::exists(trash + QLatin1Char('/') + QFileInfo(source).fileName()));
}

INSTANTIATE_TEST_SUITE_P(JobFaultTest, JobSourceChangeTest,
                         testing::Values(Change::DestinationFolderRemoved, Change::DestinationFolderRenamed,
                                         Change::SourceTruncated, Change::SourceOverwritten));

// The hidden temporary output removed while the run writes it (a cleaning
// tool): the run fails saying so of the source the user converted, and the
// temporary's own name goes to the log only.
TEST(JobFaultTest, OutputRemovedWhileWrittenFailsNamingTheSource)
{
    vltest::TempDir dir;
    const QString source = dir.path(QStringLiteral("Holiday.mkv"));
    ASSERT_TRUE(makeSource(source, 4));
    const QString folder = dir.path(QStringLiteral("out"));
    const auto movie = VLMovie::initWithURL(QUrl::fromLocalFile(source), nullptr);
    ASSERT_TRUE(movie);
    const auto job = VLJob::initWithMovie(movie, std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough)));
    job->setDestination(QUrl::fromLocalFile(folder + QStringLiteral("/Holiday.m4v")));
    vltest::LogCapture log;
    job->togglePause();
    job->start();
    const QStringList written = entries(folder);
    ASSERT_EQ(written.size(), 1);
    ASSERT_TRUE(VLJob::isTemporaryOutputName(written.first()));
    ASSERT_TRUE(QFile::remove(folder + QLatin1Char('/') + written.first()));
    job->togglePause();
    bool timedOut = false;
    EXPECT_FALSE(job->waitUntilFinished(120000, &timedOut));
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(job->status(), VLJobStatusFailed);
    const QString said = job->error().localizedDescription();
    EXPECT_TRUE(said.contains(source)) << said.toStdString();
    EXPECT_TRUE(said.contains(QLatin1String("missing"))) << said.toStdString();
    EXPECT_FALSE(said.contains(VLJob::temporaryOutputPrefix())) << said.toStdString();
    EXPECT_FALSE(log.messages().filter(written.first()).isEmpty());
    EXPECT_TRUE(entries(folder).isEmpty());
}

// Files the user saves under the output's name (and the next numbered one)
// while the run writes are never replaced: the output takes the next free
// name of the numbering and the job's destination says which. The shared
// journal lists the temporary output from before it is made until it has
// its name.
TEST(JobFaultTest, FilesSavedAtTheOutputsNameDuringTheRunAreKept)
{
    vltest::TempDir dir;
    const QString source = dir.path(QStringLiteral("source.mkv"));
    ASSERT_TRUE(makeSource(source, 2));
    const QString folder = dir.path(QStringLiteral("out"));
    const auto journal = std::make_shared<VLTemporaryFileJournal>(dir.path(QStringLiteral("state/temporaries.journal")));
    VLTemporaryFileJournal::setShared(journal);
    const auto unsetJournal = qScopeGuard([] { VLTemporaryFileJournal::setShared(nullptr); });

    const auto movie = VLMovie::initWithURL(QUrl::fromLocalFile(source), nullptr);
    ASSERT_TRUE(movie);
    const auto job = VLJob::initWithMovie(movie, std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough)));
    job->setDestination(QUrl::fromLocalFile(folder + QStringLiteral("/Film.m4v")));
    job->togglePause();
    job->start();
    const QList<VLTemporaryFileJournal::Entry> recorded = journal->entries();
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(QFileInfo(recorded.first().path).absolutePath(), folder);
    EXPECT_TRUE(VLJob::isTemporaryOutputName(QFileInfo(recorded.first().path).fileName()));

    QMap<QString, QByteArray> saved;
    for (const QString &name : {QStringLiteral("Film.m4v"), QStringLiteral("Film-1.m4v")}) {
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's own " + name.toUtf8());
        file.close();
        saved.insert(file.fileName(), vltest::fileHash(file.fileName()));
    }
    job->togglePause();
    bool timedOut = false;
    EXPECT_TRUE(job->waitUntilFinished(120000, &timedOut)) << job->error().description().toStdString();
    ASSERT_FALSE(timedOut);
    for (auto it = saved.cbegin(); it != saved.cend(); ++it)
        EXPECT_EQ(vltest::fileHash(it.key()), it.value()) << it.key().toStdString();
    const QString written = folder + QStringLiteral("/Film-2.m4v");
    EXPECT_EQ(job->destination(), QUrl::fromLocalFile(written));
    VLError error;
    EXPECT_TRUE(VLJob::checkOutputFile(QUrl::fromLocalFile(written), 2.0, &error)) << error.description().toStdString();
    EXPECT_EQ(entries(folder), (QStringList{QStringLiteral("Film-1.m4v"), QStringLiteral("Film-2.m4v"), QStringLiteral("Film.m4v")}));
    EXPECT_TRUE(journal->entries().isEmpty());
}

// A destination name longer than its file system takes fails the run at
// once, before anything is read or written.
TEST(JobFaultTest, OutputNameTooLongForTheFileSystemFailsBeforeConverting)
{
    vltest::TempDir dir;
    const QString source = dir.path(QStringLiteral("source.mkv"));
    ASSERT_TRUE(makeSource(source, 1));
    const QString folder = dir.path(QStringLiteral("out"));
    const QString output = folder + QLatin1Char('/') + QString(130, QChar(0x00e9)) + QStringLiteral(".m4v");
    const vltest::ProcessResult result = vltest::runTool(
        {QStringLiteral("convert"), QStringLiteral("--preset"), QStringLiteral("VLPresetPassthrough"), source, output});
    EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
    EXPECT_TRUE(jobError(result).contains(QLatin1String("264 bytes long"))) << result.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder)) << "nothing was made for the output";
}

// exFAT refuses '?', '*', '"' and the like: a name holding one failed at once
// as a missing file. It fails before the run and says what the drive refuses.
TEST(JobFaultTest, OutputNameTheFileSystemRefusesFailsBeforeConvertingAndSaysWhy)
{
    vltest::TempDir dir;
    const vltest::ExFatDrive drive(dir.path(QStringLiteral("stick")));
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason().toStdString();
    const QString source = dir.path(QStringLiteral("source.mkv"));
    ASSERT_TRUE(makeSource(source, 1));
    const struct {
        const char *name;
        const char *refusal;
    } cases[] = {
        {"Who? Me*.m4v", "does not take the characters ? *"},
        {"A \"B\" <C>.m4v", "does not take the characters \" < >"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString output = drive.path(QStringLiteral("Out/")) + QString::fromUtf8(c.name);
        const vltest::ProcessResult result = vltest::runTool(
            {QStringLiteral("convert"), QStringLiteral("--preset"), QStringLiteral("VLPresetPassthrough"), source, output});
        EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
        EXPECT_TRUE(jobError(result).contains(QLatin1String(c.refusal))) << result.out.toStdString();
        EXPECT_TRUE(jobError(result).contains(QLatin1String("(fuseblk)"))) << result.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(drive.path(QStringLiteral("Out")))) << "nothing was made for the output";
    }
    // The same name without them converts.
    const QString output = drive.path(QStringLiteral("Out/Who Me.m4v"));
    const vltest::ProcessResult result = vltest::runTool(
        {QStringLiteral("convert"), QStringLiteral("--preset"), QStringLiteral("VLPresetPassthrough"), source, output});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(output));
}

// A full disk while optimising after an in-place update says so, and that
// the new tags are saved; the file keeps them and nothing is left beside it.
TEST(JobFaultTest, FullDiskWhileOptimizingAnUpdateSaysWhyAndThatTheTagsWereSaved)
{
    vltest::TempDir dir;
    const QString movie = dir.path(QStringLiteral("movie.mp4"));
    ASSERT_TRUE(updatetest::makeMovie(movie, 20, QStringLiteral("320x240"), 25));
    ASSERT_GT(QFileInfo(movie).size(), 256 * 1024);
    ASSERT_LT(QFileInfo(movie).size(), 3 * 1024 * 1024);
    const QString disk = dir.path(QStringLiteral("disk"));
    const updatetest::SmallDisk small(disk, 4 * 1024 * 1024);
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (mounting needs root)";
    const QString onDisk = disk + QStringLiteral("/movie.mp4");
    ASSERT_TRUE(QFile::copy(movie, onDisk));
    // Room for the new tags, none for an optimised copy.
    ASSERT_TRUE(fillToTheLastByte(disk));
    QFile filler(disk + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.resize(filler.size() - 64 * 1024));
    const QStringList before = entries(disk);

    const vltest::ProcessResult result = vltest::runTool({QStringLiteral("update"), QStringLiteral("--preset"),
                                                          QStringLiteral("VLPresetUpdate"), QStringLiteral("--title"),
                                                          QStringLiteral("Saved before the disk ran full"),
                                                          QStringLiteral("--optimize"), onDisk});
    EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
    const QString said = jobError(result);
    EXPECT_TRUE(said.contains(QLatin1String("no space left"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QLatin1String("The tags were saved"))) << said.toStdString();
    EXPECT_EQ(title(onDisk), QStringLiteral("Saved before the disk ran full"));
    EXPECT_FALSE(VLMedia::checkMP4FileForCorruption(onDisk));
    EXPECT_EQ(entries(disk), before);
}

// The written output is read back before it takes its final name; the check
// is open to the application too.
TEST(JobFaultTest, OutputCheckTellsWholeFromShortAndMissing)
{
    vltest::TempDir dir;
    const QString movie = dir.path(QStringLiteral("movie.mp4"));
    ASSERT_TRUE(updatetest::makeMovie(movie, 4));
    VLError error;
    EXPECT_TRUE(VLJob::checkOutputFile(QUrl::fromLocalFile(movie), 4.0, &error)) << error.description().toStdString();
    EXPECT_TRUE(VLJob::checkOutputFile(QUrl::fromLocalFile(movie), 0.0, &error));
    EXPECT_FALSE(VLJob::checkOutputFile(QUrl::fromLocalFile(movie), 10.0, &error));
    EXPECT_TRUE(error.localizedDescription().contains(QLatin1String("instead of 10.0 s"))) << error.localizedDescription().toStdString();
    // A track that starts later plays its empty edit too: the longest track
    // ends 2 s later than its media lasts.
    const QString late = dir.path(QStringLiteral("late.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-itsoffset"), QStringLiteral("2"), QStringLiteral("-i"), movie, QStringLiteral("-i"),
                                movie, QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a"),
                                QStringLiteral("-c"), QStringLiteral("copy"), late}));
    EXPECT_TRUE(VLJob::checkOutputFile(QUrl::fromLocalFile(late), 6.0, &error)) << error.description().toStdString();
    EXPECT_FALSE(VLJob::checkOutputFile(QUrl::fromLocalFile(late), 4.0, &error));
    EXPECT_FALSE(VLJob::checkOutputFile(QUrl::fromLocalFile(dir.path(QStringLiteral("none.mp4"))), 4.0, &error));
    EXPECT_TRUE(error.localizedDescription().contains(QLatin1String("missing")));
    // Cut inside its media data (moov first), the file no longer holds its samples.
    const QString cut = dir.path(QStringLiteral("cut.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-i"), movie, QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-movflags"),
                                QStringLiteral("+faststart"), cut}));
    QFile cutFile(cut);
    ASSERT_TRUE(cutFile.resize(cutFile.size() * 6 / 10));
    EXPECT_FALSE(VLJob::checkOutputFile(QUrl::fromLocalFile(cut), 4.0, &error));

    const QString temporary = VLJob::temporaryOutputURL(QUrl::fromLocalFile(dir.path(QStringLiteral("Film.m4v")))).toLocalFile();
    EXPECT_TRUE(VLJob::isTemporaryOutputName(QFileInfo(temporary).fileName()));
    EXPECT_TRUE(temporary.endsWith(QLatin1String("-Film.m4v")));
    EXPECT_EQ(QFileInfo(temporary).absolutePath(), QFileInfo(dir.path(QStringLiteral("Film.m4v"))).absolutePath());
    const QString longName = QString(300, QLatin1Char('n')) + QStringLiteral(".m4v");
    const QString shortened = VLJob::temporaryOutputURL(QUrl::fromLocalFile(dir.path(longName))).toLocalFile();
    EXPECT_LE(QFile::encodeName(QFileInfo(shortened).fileName()).size(), 255);
    EXPECT_TRUE(shortened.endsWith(QLatin1String(".m4v")));
    EXPECT_TRUE(VLJob::isTemporaryOutputName(QStringLiteral(".vidlore-optimize-Ab12Cd")));
    EXPECT_FALSE(VLJob::isTemporaryOutputName(QStringLiteral("Film.m4v")));
}

// The process ids of the children of `pid`.
QList<qint64> childrenOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    QList<qint64> children;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &id : file.readAll().split(' ')) {
            if (!id.trimmed().isEmpty())
                children.append(id.trimmed().toLongLong());
        }
    }
    return children;
}

// SIGKILL when the output has reached 20 %, 50 % and 90 % of its size (its
// writes slowed down by strace so that the kill lands there, and its taking
// the final name held back, so that a busy machine cannot let the whole run
// slip between two looks): nothing under the final name, only the hidden
// temporary output.
TEST(JobFaultTest, KilledConversionLeavesOnlyItsTemporaryOutput)
{
    if (!vltest::haveProgram(QStringLiteral("strace")))
        GTEST_SKIP() << "strace is not installed";
    vltest::TempDir dir;
    const QString source = dir.path(QStringLiteral("source.mkv"));
    ASSERT_TRUE(makeSource(source, 20));
    const QString whole = dir.path(QStringLiteral("whole.m4v"));
    const vltest::ProcessResult converted =
        vltest::runTool({QStringLiteral("convert"), QStringLiteral("--preset"), QStringLiteral("VLPresetPassthrough"), source, whole});
    ASSERT_EQ(converted.exitCode, 0) << converted.err.toStdString();
    const qint64 size = QFileInfo(whole).size();

    for (const int percent : {20, 50, 90}) {
        SCOPED_TRACE(percent);
        const QString folder = dir.path(QStringLiteral("killed-%1").arg(percent));
        ASSERT_TRUE(QDir().mkpath(folder));
        QProcess tracer;
        tracer.start(QStringLiteral("strace"),
                     {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
                      QStringLiteral("trace=pwrite64,rename,renameat,renameat2,link,linkat"), QStringLiteral("-e"),
                      QStringLiteral("inject=pwrite64:delay_exit=20000"), QStringLiteral("-e"),
                      QStringLiteral("inject=rename,renameat,renameat2,link,linkat:delay_enter=3000000"),
                      QStringLiteral(VLMEDIA_TOOL_PATH), QStringLiteral("convert"), QStringLiteral("--preset"),
                      QStringLiteral("VLPresetPassthrough"), source, folder + QStringLiteral("/out.m4v")});
        ASSERT_TRUE(tracer.waitForStarted(vltest::remainingMs()));
        bool killed = false;
        for (int waited = 0; waited < 120000 && tracer.state() == QProcess::Running && !killed; waited += 2) {
            for (const QString &name : entries(folder)) {
                if (QFileInfo(folder + QLatin1Char('/') + name).size() >= size * percent / 100) {
                    for (const qint64 child : childrenOf(tracer.processId()))
                        killed = ::kill(pid_t(child), SIGKILL) == 0 || killed;
                }
            }
            QThread::msleep(2);
        }
        tracer.waitForFinished(vltest::remainingMs());
        ASSERT_TRUE(killed) << tracer.readAllStandardError().toStdString();
        const QStringList left = entries(folder);
        ASSERT_EQ(left.size(), 1) << left.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(VLJob::isTemporaryOutputName(left.first())) << left.first().toStdString();
        EXPECT_TRUE(left.first().endsWith(QLatin1String("-out.m4v")));
    }
}

// Update and Rename to another file system copies the file there under a
// temporary name first. A file the user saves at the new name meanwhile (here
// while the copy is being synced, held up by strace) is never replaced: the
// move fails saying so, and the user's file and the source stay.
TEST(JobFaultTest, UpdateAndRenameToAnotherFileSystemNeverReplacesAFileSavedAtTheName)
{
    if (!vltest::haveProgram(QStringLiteral("strace")))
        GTEST_SKIP() << "strace is not installed";
    vltest::TempDir dir;
    const QString source = dir.path(QStringLiteral("Movie.mp4"));
    ASSERT_TRUE(updatetest::makeMovie(source, 4));
    const QString disk = dir.path(QStringLiteral("disk"));
    const updatetest::SmallDisk other(disk, 64 * 1024 * 1024);
    if (!other.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (mounting needs root)";
    const QString target = disk + QStringLiteral("/Moved.mp4");

    QProcess tracer;
    tracer.start(QStringLiteral("strace"),
                 {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
                  QStringLiteral("trace=fdatasync,fsync"), QStringLiteral("-e"),
                  QStringLiteral("inject=fdatasync,fsync:delay_enter=1500000"), QStringLiteral(VLMEDIA_TOOL_PATH),
                  QStringLiteral("update"), QStringLiteral("--preset"), QStringLiteral("VLPresetUpdateRename"),
                  QStringLiteral("--title"), QStringLiteral("Moved"), source, target});
    ASSERT_TRUE(tracer.waitForStarted(10000));
    // The copy is whole and waits for its sync: the user saves a file at its name.
    bool saved = false;
    for (int waited = 0; waited < 120000 && tracer.state() == QProcess::Running && !saved; waited += 2) {
        for (const QString &name : entries(disk)) {
            if (name.startsWith(QLatin1String(".vidlore-tmp-"))
                && QFileInfo(disk + QLatin1Char('/') + name).size() == QFileInfo(source).size()) {
                QFile file(target);
                ASSERT_TRUE(file.open(QIODevice::NewOnly));
                file.write("the user's own file");
                saved = true;
            }
        }
        QThread::msleep(2);
    }
    ASSERT_TRUE(saved) << "the copy was never seen whole before the move ended";
    ASSERT_TRUE(tracer.waitForFinished(120000));
    const QString said = QString::fromUtf8(tracer.readAllStandardOutput() + tracer.readAllStandardError());
    EXPECT_NE(tracer.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.contains(QLatin1String("already exists"))) << said.toStdString();
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("the user's own file"));
    EXPECT_TRUE(QFile::exists(source));
    EXPECT_EQ(entries(disk), QStringList{QStringLiteral("Moved.mp4")});
}

// Where the no-replace rename falls back to a hard link and the unlink of
// the old name (strace makes the rename refuse its flag and the unlink
// fail): the output never keeps its hidden name as a second one for good.
// The move is undone, the conversion fails saying why, and nothing of it is
// left in the folder.
TEST(JobFaultTest, AMoveThroughAHardLinkWhoseUnlinkFailsIsUndone)
{
    if (!vltest::haveProgram(QStringLiteral("strace")))
        GTEST_SKIP() << "strace is not installed";
    vltest::TempDir dir;
    const QString source = dir.path(QStringLiteral("source.mkv"));
    ASSERT_TRUE(makeSource(source, 2));
    const QString out = dir.path(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    const vltest::ProcessResult result = vltest::run(
        QStringLiteral("strace"),
        {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-P"), out,
         QStringLiteral("-e"), QStringLiteral("trace=renameat2,unlinkat"), QStringLiteral("-e"),
         QStringLiteral("inject=renameat2:error=EINVAL"), QStringLiteral("-e"), QStringLiteral("inject=unlinkat:error=EACCES:when=1"),
         QStringLiteral(VLMEDIA_TOOL_PATH), QStringLiteral("convert"), QStringLiteral("--preset"), QStringLiteral("VLPresetPassthrough"),
         source, out + QStringLiteral("/Film.m4v")});
    EXPECT_NE(result.exitCode, 0) << result.out.toStdString();
    EXPECT_TRUE(jobError(result).contains(QLatin1String("Permission denied"))) << result.out.toStdString();
    EXPECT_EQ(entries(out), QStringList());
}

// SIGKILL at each write of an in-place title update in turn, over the
// layouts a save meets (moov at the end, then beside free space on either
// side, moov in front of the media): the file always opens whole with the
// old title or the new one.
TEST(JobFaultTest, UpdateKilledAtAnyWriteLeavesTheOldOrTheNewTitle)
{
    if (!vltest::haveProgram(QStringLiteral("strace")))
        GTEST_SKIP() << "strace is not installed";
    vltest::TempDir dir;
    const QString atTheEnd = dir.path(QStringLiteral("moov-at-the-end.mp4"));
    const QString inFront = dir.path(QStringLiteral("moov-in-front.mp4"));
    ASSERT_TRUE(updatetest::makeMovie(atTheEnd, 4));
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-i"), atTheEnd, QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-movflags"),
                                QStringLiteral("+faststart"), inFront}));

    for (const QString &path : {atTheEnd, inFront}) {
        QString old = title(path);
        for (const QString &next : {QStringLiteral("First title"), QStringLiteral("A somewhat longer second title"),
                                    QStringLiteral("3")}) {
            SCOPED_TRACE((QFileInfo(path).fileName() + QStringLiteral(" -> ") + next).toStdString());
            const QStringList update{QStringLiteral("update"), QStringLiteral("--preset"), QStringLiteral("VLPresetUpdate"),
                                     QStringLiteral("--title"), next, path};
            int kills = 0;
            for (int when = 1; when < 20; ++when) {
                const vltest::ProcessResult result = killedAtWrite(when, update);
                if (result.exitCode == 0)
                    break;
                EXPECT_EQ(result.exitCode, -1) << result.err.toStdString();
                ++kills;
                EXPECT_FALSE(VLMedia::checkMP4FileForCorruption(path)) << "killed at write " << when;
                const QString now = title(path);
                EXPECT_TRUE(now == old || now == next) << "killed at write " << when << ": " << now.toStdString();
            }
            EXPECT_GE(kills, 2);
            EXPECT_EQ(title(path), next);
            old = next;
        }
        EXPECT_EQ(vltest::run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                                         QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")})
                      .err,
                  QByteArray());
    }
}

} // namespace

// A copy that paused long enough to look finished: the movie is opened from
// the part copied so far, and the copy goes on before the run starts. The run
// read the whole file with what the movie knew of the part (its tracks and
// length) and reported success for a source that is no longer what was
// opened; it fails as a changed source, and the output never takes its name.
TEST(JobFaultTest, SourceCompletedAfterItWasOpenedFailsTheRun)
{
    vltest::TempDir dir;
    const QString whole = dir.path(QStringLiteral("whole.mkv"));
    ASSERT_TRUE(makeSource(whole, 10));
    QFile wholeFile(whole);
    ASSERT_TRUE(wholeFile.open(QIODevice::ReadOnly));
    const QByteArray bytes = wholeFile.readAll();
    const QString source = dir.path(QStringLiteral("copied.mkv"));
    QFile copy(source);
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    ASSERT_EQ(copy.write(bytes.left(bytes.size() / 2)), bytes.size() / 2);
    ASSERT_TRUE(copy.flush());

    const auto movie = VLMovie::initWithURL(QUrl::fromLocalFile(source), nullptr);
    ASSERT_TRUE(movie);
    ASSERT_EQ(copy.write(bytes.mid(bytes.size() / 2)), bytes.size() - bytes.size() / 2);
    copy.close();

    const QString output = dir.path(QStringLiteral("out/copied.m4v"));
    const auto job = VLJob::initWithMovie(movie, std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough)));
    job->setDestination(QUrl::fromLocalFile(output));
    job->start();
    bool timedOut = false;
    EXPECT_FALSE(job->waitUntilFinished(120000, &timedOut));
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(job->status(), VLJobStatusFailed);
    EXPECT_TRUE(job->error().localizedDescription().contains(source)) << job->error().localizedDescription().toStdString();
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_TRUE(entries(dir.path(QStringLiteral("out"))).isEmpty());
}

// The same copy going on only after the run finished: the output stands for
// a part of the file. Asked once the file is handed over again, the run is
// reported failed, saying what its output holds, and the output stays.
TEST(JobFaultTest, SourceChangedAfterTheRunFinishedIsReportedOnItsOutput)
{
    vltest::TempDir dir;
    const QString source = dir.path(QStringLiteral("copied.mkv"));
    ASSERT_TRUE(makeSource(source, 2));
    const auto movie = VLMovie::initWithURL(QUrl::fromLocalFile(source), nullptr);
    ASSERT_TRUE(movie);
    const QString output = dir.path(QStringLiteral("copied.m4v"));
    const auto job = VLJob::initWithMovie(movie, std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough)));
    job->setDestination(QUrl::fromLocalFile(output));
    EXPECT_FALSE(job->reportSourceChangedSinceRun()) << "not run yet";
    job->start();
    ASSERT_TRUE(job->waitUntilFinished());
    EXPECT_FALSE(job->reportSourceChangedSinceRun()) << "the source is as it was";
    // Another file at its place (the source moved away, a new one saved) is
    // no change of what was converted.
    const QString away = dir.path(QStringLiteral("away.mkv"));
    ASSERT_TRUE(QFile::rename(source, away));
    ASSERT_TRUE(makeSource(source, 1));
    EXPECT_FALSE(job->reportSourceChangedSinceRun());
    ASSERT_TRUE(QFile::remove(source));
    ASSERT_TRUE(QFile::rename(away, source));
    EXPECT_EQ(job->status(), VLJobStatusFinished);

    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write(QByteArray(4096, '\0')), 4096);
    file.close();
    EXPECT_TRUE(job->reportSourceChangedSinceRun());
    EXPECT_EQ(job->status(), VLJobStatusFailed);
    const QString reason = job->error().localizedDescription();
    EXPECT_TRUE(reason.contains(source) && reason.contains(output)) << reason.toStdString();
    EXPECT_TRUE(QFile::exists(output));
    EXPECT_FALSE(job->reportSourceChangedSinceRun()) << "reported once";
}

// The structure check reads the file when the movie is opened; its
// conversion and chapter pictures read it again later. Another file put at
// its name meanwhile (a FIFO that would hold the reader for good, another
// movie), or the file written in place, is never read: each later reader
// fails at once, saying the source changed after it was opened.
TEST(JobFaultTest, AFileChangedAfterItWasOpenedIsNeverReadLater)
{
    enum class Reader { Conversion, ChapterPicture };
    const struct {
        const char *what;
        std::function<void(const QString &source, const QString &other)> change;
    } changes[] = {
        {"a FIFO at its name",
         [](const QString &source, const QString &) {
             ASSERT_TRUE(QFile::remove(source));
             ASSERT_EQ(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
         }},
        {"another movie at its name",
         [](const QString &source, const QString &other) {
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(source).constData()), 0);
         }},
        {"written in place, its size kept",
         [](const QString &source, const QString &) {
             QFile file(source);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.seek(file.size() / 2);
             file.write(QByteArray(4096, '\x5a'));
         }},
    };
    vltest::TempDir dir;
    const QString sample = dir.path(QStringLiteral("sample.mkv"));
    const QString otherSample = dir.path(QStringLiteral("other-sample.mkv"));
    ASSERT_TRUE(makeSource(sample, 2));
    ASSERT_TRUE(makeSource(otherSample, 3));
    int round = 0;
    for (const Reader reader : {Reader::Conversion, Reader::ChapterPicture}) {
        for (const auto &change : changes) {
            SCOPED_TRACE(std::string(reader == Reader::Conversion ? "conversion, " : "chapter picture, ") + change.what);
            ++round;
            const QString source = dir.path(QStringLiteral("source-%1.mkv").arg(round));
            const QString other = dir.path(QStringLiteral("other-%1.mkv").arg(round));
            ASSERT_TRUE(QFile::copy(sample, source));
            ASSERT_TRUE(QFile::copy(otherSample, other));
            const auto movie = VLMovie::initWithURL(QUrl::fromLocalFile(source), nullptr);
            ASSERT_TRUE(movie);
            change.change(source, other);

            // A reader caught in the FIFO would never come back: each runs
            // apart and is given up on after a while.
            auto told = std::make_shared<std::pair<std::atomic<bool>, QString>>();
            const QString output = dir.path(QStringLiteral("out/%1.m4v").arg(round));
            std::thread([movie, reader, told, output] {
                VLError error;
                if (reader == Reader::Conversion) {
                    const auto job = VLJob::initWithMovie(movie, std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough)));
                    job->setDestination(QUrl::fromLocalFile(output));
                    job->start();
                    job->waitUntilFinished();
                    if (job->status() == VLJobStatusFailed)
                        error = job->error();
                } else {
                    VLAssetImageGenerator generator(movie);
                    if (generator.copyCGImageAtTime(VLTime::makeWithSeconds(1, 1000), nullptr, &error).isNull()
                        && error.isNull())
                        error = VLMedia::errorWithCode(VLMediaErrorOpenFileFailed);
                }
                told->second = error.localizedDescription();
                told->first = true;
            }).detach();
            ASSERT_TRUE(vltest::waitFor(QStringLiteral("the reader to fail"), [&] { return told->first.load(); }));
            EXPECT_TRUE(told->second.contains(source) && told->second.contains(QLatin1String("after it was opened")))
                << told->second.toStdString();
            EXPECT_FALSE(QFile::exists(output));
        }
    }
}
