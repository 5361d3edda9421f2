#include "UpdateTestSupport.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/library/VLMediaLibraryStore.h>
#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/mp4/Tags.h>
#include <VLMedia/platform/VLProgress.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <thread>

namespace {

QByteArray readAttribute(const QString &path, const char *name)
{
    char value[256] = {};
    const ssize_t size = getxattr(QFile::encodeName(path).constData(), name, value, sizeof value);
    return size < 0 ? QByteArray() : QByteArray(value, int(size));
}

bool writeAttribute(const QString &path, const char *name, const QByteArray &value)
{
    return setxattr(QFile::encodeName(path).constData(), name, value.constData(), size_t(value.size()), 0) == 0;
}

// Runs `step` with a job progress of 100 units made current, as the job's
// completion does, and returns that progress.
template <typename Step>
std::shared_ptr<VLProgress> underJobProgress(Step step)
{
    const auto progress = VLProgress::discreteProgressWithTotalUnitCount(100);
    progress->becomeCurrentWithPendingUnitCount(100);
    step();
    progress->resignCurrent();
    return progress;
}

} // namespace

TEST(OptimizeTest, MovesMoovFirstKeepsPacketsAttributesAndLeavesNoTemporary)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("movie.mp4"));
    ASSERT_TRUE(updatetest::makeMovie(path));
    const std::string before = updatetest::packetChecksums(path);
    ASSERT_FALSE(before.empty());
    ASSERT_LT(updatetest::topLevelBoxes(path).indexOf(QStringLiteral("mdat")),
              updatetest::topLevelBoxes(path).indexOf(QStringLiteral("moov")));
    if (!writeAttribute(path, "user.xdg.origin.url", "https://example.org/movie")
        || !writeAttribute(path, "user.xdg.tags", "red,blue"))
        GTEST_SKIP() << "no extended attributes on this file system";

    const auto job = VLJob::initWithMovie(nullptr, nullptr);
    bool optimized = false;
    const auto progress = underJobProgress([&] { optimized = job->optimize(QUrl::fromLocalFile(path)); });

    ASSERT_TRUE(optimized) << job->error().description().toStdString();
    EXPECT_EQ(job->status(), 3);
    const QStringList boxes = updatetest::topLevelBoxes(path);
    EXPECT_LT(boxes.indexOf(QStringLiteral("moov")), boxes.indexOf(QStringLiteral("mdat"))) << boxes.join(' ').toStdString();
    EXPECT_EQ(updatetest::packetChecksums(path), before);
    EXPECT_EQ(readAttribute(path, "user.xdg.origin.url"), QByteArray("https://example.org/movie"));
    EXPECT_EQ(readAttribute(path, "user.xdg.tags"), QByteArray("red,blue"));
    EXPECT_EQ(QDir(dir.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("movie.mp4")});
    EXPECT_DOUBLE_EQ(progress->fractionCompleted(), 1.0);
}

TEST(OptimizeTest, FileTheOptimiserRefusesFailsWith13004AndStaysAsItWas)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("notes.m4v"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is no movie at all");
    file.close();

    const auto job = VLJob::initWithMovie(nullptr, nullptr);
    bool optimized = true;
    underJobProgress([&] { optimized = job->optimize(QUrl::fromLocalFile(path)); });

    EXPECT_FALSE(optimized);
    EXPECT_EQ(job->status(), 6);
    EXPECT_EQ(job->error().domain(), QLatin1String(VLMediaErrorDomain));
    EXPECT_EQ(job->error().code(), VLMediaErrorOptimizeFailed);
    EXPECT_EQ(job->error().userInfo().value(QStringLiteral("NSURL")).toUrl(), QUrl::fromLocalFile(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("this is no movie at all"));
    EXPECT_EQ(QDir(dir.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("notes.m4v")});
}

// An update with optimising through a symbolic link optimises the file the
// link points to and leaves the link a link; a file with a second hard link
// is written back into its own inode, so that both names show the optimised
// file with the new title.
TEST(OptimizeTest, UpdateThroughALinkOptimisesTheFileItPointsToAndKeepsItsLinks)
{
    for (const bool secondName : {false, true}) {
        SCOPED_TRACE(secondName ? "with a second hard link" : "one name");
        vltest::TempDir dir;
        ASSERT_TRUE(QDir().mkpath(dir.path(QStringLiteral("real"))));
        ASSERT_TRUE(QDir().mkpath(dir.path(QStringLiteral("shelf"))));
        const QString real = dir.path(QStringLiteral("real/movie.mp4"));
        const QString second = dir.path(QStringLiteral("real/second.mp4"));
        const QString link = dir.path(QStringLiteral("shelf/movie.mp4"));
        ASSERT_TRUE(updatetest::makeMovie(real));
        const std::string packets = updatetest::packetChecksums(real);
        if (secondName) {
            ASSERT_EQ(::link(QFile::encodeName(real).constData(), QFile::encodeName(second).constData()), 0);
        }
        ASSERT_TRUE(QFile::link(real, link));
        struct stat before = {};
        ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &before), 0);

        const vltest::ProcessResult result =
            vltest::runTool({QStringLiteral("update"), QStringLiteral("--preset"), QStringLiteral("VLPresetUpdate"),
                             QStringLiteral("--title"), QStringLiteral("Linked"), QStringLiteral("--optimize"), link});
        ASSERT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();

        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), real);
        const QStringList boxes = updatetest::topLevelBoxes(real);
        EXPECT_LT(boxes.indexOf(QStringLiteral("moov")), boxes.indexOf(QStringLiteral("mdat"))) << boxes.join(' ').toStdString();
        EXPECT_EQ(updatetest::packetChecksums(real), packets);
        const std::unique_ptr<vl::mp4::File> file = vl::mp4::File::read(real);
        ASSERT_TRUE(file);
        EXPECT_EQ(vl::mp4::Tags::fetch(*file).name.value_or(QString()), QStringLiteral("Linked"));
        struct stat after = {};
        ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &after), 0);
        if (secondName) {
            struct stat other = {};
            ASSERT_EQ(::stat(QFile::encodeName(second).constData(), &other), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(other.st_ino, after.st_ino);
            EXPECT_EQ(after.st_nlink, 2u);
        }
        EXPECT_EQ(QDir(dir.path(QStringLiteral("shelf"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
                  QStringList{QStringLiteral("movie.mp4")});
        EXPECT_EQ(QDir(dir.path(QStringLiteral("real"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                  secondName ? 2 : 1);
    }
}

class UpdateLibraryTest : public testing::Test {
protected:
    void SetUp() override { VLMediaLibraryStore::setDefaultPath(m_dir.path(QStringLiteral("library/Library.sqlite"))); }
    void TearDown() override { VLMediaLibraryStore::setDefaultPath({}); }

    QString makeFile(const QString &name) const
    {
        const QString path = m_dir.path(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("library content");
        return path;
    }

    std::shared_ptr<VLJob> jobWithTitle(const QString &title, int64_t videoKind) const
    {
        const auto job = VLJob::initWithMovie(nullptr, nullptr);
        auto record = std::make_shared<VLMetaData>();
        record->setValue(QStringLiteral("name"), title);
        record->setVideoKind(videoKind);
        job->setMetadata(record);
        return job;
    }

    vltest::TempDir m_dir;
};

TEST_F(UpdateLibraryTest, AddsToTheApplicationOfTheKindAndWritesTheTags)
{
    const QString path = makeFile(QStringLiteral("clip.m4v"));
    const auto job = jobWithTitle(QStringLiteral("Library Title"), 6);

    std::shared_ptr<VLMediaManagerTrack> track;
    underJobProgress([&] { track = job->addToiTunes(QUrl::fromLocalFile(path)); });

    ASSERT_TRUE(track);
    EXPECT_EQ(job->status(), 4);
    EXPECT_TRUE(job->error().isNull());
    EXPECT_EQ(track->identifier(), QStringLiteral("com.apple.Music"));
    EXPECT_EQ(track->location(), QUrl::fromLocalFile(QFileInfo(path).canonicalFilePath()));
    EXPECT_EQ(track->metadata()->value(QStringLiteral("name")).toString(), QStringLiteral("Library Title"));
    EXPECT_TRUE(QFile::exists(path));
}

TEST_F(UpdateLibraryTest, SecondAddOfTheSameFileGives13005AndKeepsTheFile)
{
    const QString path = makeFile(QStringLiteral("twice.m4v"));
    const auto first = jobWithTitle(QStringLiteral("First"), 9);
    std::shared_ptr<VLMediaManagerTrack> firstTrack;
    underJobProgress([&] { firstTrack = first->addToiTunes(QUrl::fromLocalFile(path)); });
    ASSERT_TRUE(firstTrack);

    // The library keeps dates in whole seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const auto second = jobWithTitle(QStringLiteral("Second"), 9);
    std::shared_ptr<VLMediaManagerTrack> secondTrack;
    underJobProgress([&] { secondTrack = second->addToiTunes(QUrl::fromLocalFile(path)); });

    ASSERT_TRUE(secondTrack);
    EXPECT_EQ(second->status(), 4);
    EXPECT_EQ(second->error().code(), VLMediaErrorLibraryReturnedOtherItem);
    EXPECT_EQ(secondTrack->persistentID(), firstTrack->persistentID());
    EXPECT_EQ(secondTrack->metadata()->value(QStringLiteral("name")).toString(), QStringLiteral("Second"));
    EXPECT_TRUE(QFile::exists(path));
}

TEST_F(UpdateLibraryTest, LocationThatIsTheSameFileUnderAnotherPathKeepsTheOutput)
{
    const QString target = makeFile(QStringLiteral("real.m4v"));
    const QString link = m_dir.path(QStringLiteral("link.m4v"));
    ASSERT_TRUE(QFile::link(target, link));
    const auto job = jobWithTitle(QStringLiteral("Linked"), 9);

    std::shared_ptr<VLMediaManagerTrack> track;
    underJobProgress([&] { track = job->addToiTunes(QUrl::fromLocalFile(link)); });

    ASSERT_TRUE(track);
    EXPECT_EQ(track->location(), QUrl::fromLocalFile(QFileInfo(target).canonicalFilePath()));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(target));
}

TEST_F(UpdateLibraryTest, RefusedFileFailsWith13006CarryingTheReason)
{
    const auto job = jobWithTitle(QStringLiteral("Missing"), 9);
    const QUrl url = QUrl::fromLocalFile(m_dir.path(QStringLiteral("missing.m4v")));

    std::shared_ptr<VLMediaManagerTrack> track;
    underJobProgress([&] { track = job->addToiTunes(url); });

    EXPECT_FALSE(track);
    EXPECT_EQ(job->status(), 6);
    EXPECT_EQ(job->error().code(), VLMediaErrorLibraryRejectedFile);
    EXPECT_EQ(job->error().userInfo().value(QStringLiteral("NSURL")).toUrl(), url);
    EXPECT_TRUE(job->error().userInfo().contains(QLatin1String(VLUnderlyingErrorKey)));
}

TEST(UpdateLibraryEventTest, FailedRequestsAreKeptExceptPermissionStatus)
{
    const auto job = VLJob::initWithMovie(nullptr, nullptr);
    vltest::LogCapture log;
    job->eventDidFail(0x636f7265, VLMedia::errorWithDomain(QLatin1String(VLOSStatusErrorDomain), -54));
    EXPECT_TRUE(job->iTunesError().isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("iTunes eventDidFail for core"), VLLogFlagWarning));

    job->eventDidFail(0x636f7265, VLMedia::errorWithDomain(QLatin1String(VLOSStatusErrorDomain), -1743));
    EXPECT_EQ(job->iTunesError().code(), -1743);
}
