/*
 * Tests VLJob::optimize(), which puts a movie's moov box before its mdat box, and
 * VLJob::addToiTunes(), which enters a file in a library store, plus how a job records failed
 * library events. Apart from one test that runs the command-line tool, a job is made without a
 * movie and the step is called on it directly, with underJobProgress() supplying the current
 * progress. The checks then read the job's status and error and look at the disk: box order,
 * packet checksums, attributes, owners, inodes and leftover names. The library tests share a
 * fixture that points the store's default path into a temporary folder.
 */
#include "ExFatDrive.h"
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

#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {

// Gives an empty array both where the attribute is absent and where its value is longer than 256
// bytes, because getxattr then fails with ERANGE. Values used in these tests must stay below that
// size.
QByteArray readAttribute(const QString &path, const char *name)
{
    char value[256] = {};
    const ssize_t size = getxattr(QFile::encodeName(path).constData(), name, value, sizeof value);
    return size < 0 ? QByteArray() : QByteArray(value, int(size));
}

// Flag 0 creates the attribute or replaces an existing one. A false result is also how a test
// learns that the file system takes no user attributes.
bool writeAttribute(const QString &path, const char *name, const QByteArray &value)
{
    return setxattr(QFile::encodeName(path).constData(), name, value.constData(), size_t(value.size()), 0) == 0;
}

// Runs `step` with a job progress of 100 units made current, as the job's
// completion does, and returns that progress.
template <typename Step>
std::shared_ptr<VLProgress> underJobProgress(Step step)
{
    // The step is handed all 100 units, so a caller can expect a fraction of exactly 1.0 once it
    // has succeeded. The step has to return normally, since resignCurrent() runs only after it.
    const auto progress = VLProgress::discreteProgressWithTotalUnitCount(100);
    progress->becomeCurrentWithPendingUnitCount(100);
    step();
    progress->resignCurrent();
    return progress;
}

// Another user of a shared folder who, the moment the optimiser makes its
// hidden folder there, renames it away ("moved-away") and puts a folder of
// their own at its name holding `filmName`: a link to `linkTo`, or a file of
// theirs where `linkTo` is empty. A process of the user `planter`; its exit
// status is 0 once it has done so, PlanterTooLate where the optimiser was
// done first.
constexpr int PlanterTooLate = 7;

// Must be called as root and before the optimiser starts. Returns the child's process id, which
// the caller has to wait for, or -1 where the watch or the fork failed. The exit status tells
// where the child stopped: 2 for dropping its rights, 3 for reading the watch, 4 for swapping the
// folders, 5 for the link and 6 for the file.
pid_t startPlanterAsOptimizingFolderIsMade(const QString &folder, const QString &filmName, const QString &linkTo,
                                           const passwd &planter)
{
    // The names are encoded before the fork, so the child needs no memory allocation: in the copy
    // of a process with several threads, the allocator's lock could be held by a thread that no
    // longer exists.
    const QByteArray shared = QFile::encodeName(folder);
    const QByteArray film = QFile::encodeName(filmName);
    const QByteArray target = QFile::encodeName(linkTo);
    // The watch is set up in the parent, before the fork. Once this function returns, a folder
    // made in the shared one is queued as an event even if the child has not run yet.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, shared.constData(), IN_CREATE) < 0)
        return -1;
    const pid_t child = ::fork();
    // Taken by the parent and also on a failed fork, where child is -1. Closing the descriptor
    // here leaves the child's own copy open. The alarm set after this block belongs to the child
    // alone: if no matching folder ever appears, SIGALRM ends it after 60 seconds and the caller's
    // waitpid comes back with a status that is no normal exit.
    if (child != 0) {
        ::close(watch);
        return child;
    }
    ::alarm(60);
    // Groups go first and the user id last, because a process that has given up root may no longer
    // change its groups. Setting the real, effective and saved ids together leaves no way back to
    // root. The child leaves through _exit throughout, so it never runs the exit handlers or
    // flushes the buffers it copied from the test process.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(planter.pw_gid, planter.pw_gid, planter.pw_gid) != 0
        || ::setresuid(planter.pw_uid, planter.pw_uid, planter.pw_uid) != 0)
        ::_exit(2);
    // Later calls name their entries relative to this descriptor, so they need no path building
    // and stay in the same shared folder.
    const int folderFd = ::open(shared.constData(), O_RDONLY | O_DIRECTORY);
    // Events are read in place through a cast, hence the alignment of inotify_event. One read may
    // deliver several events, and 4096 bytes hold at least one with the longest possible name.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t size = ::read(watch, buffer, sizeof buffer);
        if (size <= 0)
            ::_exit(3);
        for (ssize_t at = 0; at < size;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // An event is its 16-byte header plus len bytes of padded name, so len 32 moves on by
            // 48. Stepping before the filter keeps a skipped event from being looked at again;
            // event still points into the buffer.
            at += ssize_t(sizeof(inotify_event) + event->len);
            // 18 is the length of the prefix, so whatever follows it in the name is accepted.
            // Files with that prefix are passed over; only a folder counts.
            if (event->len == 0 || (event->mask & IN_ISDIR) == 0
                || std::strncmp(event->name, ".vidlore-optimize-", 18) != 0)
                continue;
            // ENOENT means that the folder was removed between the event and this call: the
            // optimiser has finished, and the caller should try again rather than fail.
            if (::renameat(folderFd, event->name, folderFd, "moved-away") != 0)
                ::_exit(errno == ENOENT ? PlanterTooLate : 4);
            if (::mkdirat(folderFd, event->name, 0777) != 0)
                ::_exit(4);
            // The umask may have trimmed the mode given to mkdirat; fchmod sets the full 0777.
            const int planted = ::openat(folderFd, event->name, O_RDONLY | O_DIRECTORY);
            ::fchmod(planted, 0777);
            if (!target.isEmpty()) {
                ::_exit(::symlinkat(target.constData(), planted, film.constData()) == 0 ? 0 : 5);
            }
            // O_EXCL makes sure the file is one this user created. Its seven bytes are what the
            // test later looks for to see that nobody wrote to it.
            const int file = ::openat(planted, film.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ::_exit(file >= 0 && ::write(file, "planted", 7) == 7 ? 0 : 6);
        }
    }
}

} // namespace

// The job is called without a movie of its own; the file to optimise comes from the URL alone.
TEST(OptimizeTest, MovesMoovFirstKeepsPacketsAttributesAndLeavesNoTemporary)
{
    vltest::TempDir dir;
    const QString path = dir.path(QStringLiteral("movie.mp4"));
    ASSERT_TRUE(updatetest::makeMovie(path));
    const std::string before = updatetest::packetChecksums(path);
    ASSERT_FALSE(before.empty());
    // The movie has to start with its media data ahead of moov, or the check after optimising
    // would pass without anything having been moved.
    ASSERT_LT(updatetest::topLevelBoxes(path).indexOf(QStringLiteral("mdat")),
              updatetest::topLevelBoxes(path).indexOf(QStringLiteral("moov")));
    // Attributes belong to the inode, not to the name, so a file put in the old one's place has
    // them only if they were copied over.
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
    // The Hidden filter matters: the optimiser's working folder has a name starting with a dot and
    // would otherwise be missed.
    EXPECT_EQ(QDir(dir.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("movie.mp4")});
    EXPECT_DOUBLE_EQ(progress->fractionCompleted(), 1.0);
}

// The content is plain text under a movie's extension, so the refusal has to come from reading the
// file. The job must report status 6 and name the file under the NSURL key of its error.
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
    // Opening again goes by path, so this reads whatever file now has the name, even if it had
    // been replaced.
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
            // Both names now share one inode with a link count of 2. The symbolic link made next
            // is an inode of its own and adds nothing to that count.
            ASSERT_EQ(::link(QFile::encodeName(real).constData(), QFile::encodeName(second).constData()), 0);
        }
        ASSERT_TRUE(QFile::link(real, link));
        struct stat before = {};
        ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &before), 0);

        // The tool is given the symbolic link, never the real path, so it has to find the target
        // itself.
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
        // Renaming a new file over movie.mp4 would leave second.mp4 on the old inode, each with a
        // count of 1. With a single name the inode may change, so it is not checked there.
        if (secondName) {
            struct stat other = {};
            ASSERT_EQ(::stat(QFile::encodeName(second).constData(), &other), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(other.st_ino, after.st_ino);
            EXPECT_EQ(after.st_nlink, 2u);
        }
        // The System filter also lists broken symbolic links, so one left behind on the shelf
        // would show up.
        EXPECT_EQ(QDir(dir.path(QStringLiteral("shelf"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
                  QStringList{QStringLiteral("movie.mp4")});
        EXPECT_EQ(QDir(dir.path(QStringLiteral("real"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                  secondName ? 2 : 1);
    }
}

// In a folder others may write, another user renames the optimiser's hidden
// folder away as it is made and puts one of theirs at its name. The
// optimiser goes on in its own folder (or, planted before it opened it,
// stops): the film stays a file of its own with its packets, nothing of the
// planted folder is written, moved or followed, and the other file the link
// names is left as it was.
TEST(OptimizeTest, AFolderPutAtTheHiddenFolderNameGetsNothingOfTheOptimising)
{
    const passwd *nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "another user needs root and the user nobody";
    // getpwnam returns static storage that a later lookup may overwrite, so the entry is copied.
    // Only its numeric ids are used; the strings in it still point into that storage.
    const passwd planter = *nobody;
    struct Row {
        const char *name;
        bool plantLink;
        bool secondName;
    };
    // The third row gives the film a second hard link, which makes the optimiser write back into
    // the existing inode instead of replacing the file, so both ways of finishing meet the planted
    // folder.
    for (const Row &row : {Row{"a link to another file of the user's", true, false},
                           Row{"a file of the other user's", false, false},
                           Row{"a link, the film with a second name", true, true}}) {
        SCOPED_TRACE(row.name);
        // A busy machine may let the optimiser finish before the other user
        // moves: that run proves nothing, and the row runs again.
        for (int attempt = 0;; ++attempt) {
            // Attempts 0 to 9 may run, each with a new folder, film and planter; the tenth late
            // planter fails the test.
            ASSERT_LT(attempt, 10) << "the other user never came in time";
            vltest::TempDir dir;
            const QString shared = dir.path(QStringLiteral("shared"));
            ASSERT_TRUE(QDir().mkpath(shared));
            // The other user must be able to pass through the root to reach the shared folder.
            // That one gets 0777 without the sticky bit, which would forbid renaming a folder
            // owned by somebody else.
            ASSERT_EQ(::chmod(QFile::encodeName(dir.root()).constData(), 0755), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
            const QString film = shared + QStringLiteral("/movie.mp4");
            // The notes lie outside the shared folder and belong to root, as the optimiser does
            // here: if it wrote through the planted link, nothing in the permissions would stop
            // it.
            const QString notes = dir.path(QStringLiteral("notes.txt"));
            ASSERT_TRUE(updatetest::makeMovie(film));
            if (row.secondName) {
                ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(dir.path(QStringLiteral("second.mp4"))).constData()), 0);
            }
            {
                QFile file(notes);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("the user's notes");
            }
            const std::string packets = updatetest::packetChecksums(film);
            const pid_t other = startPlanterAsOptimizingFolderIsMade(shared, QStringLiteral("movie.mp4"),
                                                                     row.plantLink ? notes : QString(), planter);
            ASSERT_GT(other, 0);

            const auto job = VLJob::initWithMovie(nullptr, nullptr);
            bool optimized = false;
            underJobProgress([&] { optimized = job->optimize(QUrl::fromLocalFile(film)); });
            int status = -1;
            // Waiting before any look at the disk makes sure that the planter has finished its
            // changes, and leaves no zombie process.
            ASSERT_EQ(::waitpid(other, &status, 0), other);
            if (WIFEXITED(status) && WEXITSTATUS(status) == PlanterTooLate)
                continue;
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user could not plant: " << status;

            // Planted between the making and the opening, the folder is not
            // taken for the optimiser's: nothing is optimised, and the film stays.
            if (!optimized) {
                EXPECT_TRUE(job->error().description().contains(QStringLiteral("another folder was put at the name")))
                    << job->error().description().toStdString();
            }
            EXPECT_FALSE(QFileInfo(film).isSymLink());
            // The test runs as root, so the film's owner is 0. A planted file moved over the film
            // would bring the other user's id with it.
            EXPECT_EQ(QFileInfo(film).ownerId(), 0u);
            EXPECT_EQ(updatetest::packetChecksums(film), packets);
            QFile notesFile(notes);
            ASSERT_TRUE(notesFile.open(QIODevice::ReadOnly));
            EXPECT_EQ(notesFile.readAll(), QByteArray("the user's notes"));
            const QStringList planted = QDir(shared).entryList({QStringLiteral(".vidlore-optimize-*")},
                                                               QDir::Dirs | QDir::Hidden | QDir::System);
            // The optimiser's own folder was renamed to a name outside this pattern, so the single
            // match must be the planted one.
            ASSERT_EQ(planted.size(), 1);
            const QString plantedFolder = shared + QLatin1Char('/') + planted.first();
            const QString plantedFilm = plantedFolder + QStringLiteral("/movie.mp4");
            const QFileInfo plantedInfo(plantedFilm);
            struct stat plantedStatus = {};
            // lstat looks at the link itself. A link or file put there by the optimiser would
            // belong to root rather than to the planter.
            ASSERT_EQ(::lstat(QFile::encodeName(plantedFilm).constData(), &plantedStatus), 0);
            EXPECT_EQ(plantedStatus.st_uid, planter.pw_uid);
            if (row.plantLink) {
                EXPECT_EQ(plantedInfo.symLinkTarget(), notes);
            } else {
                QFile plantedFile(plantedFilm);
                ASSERT_TRUE(plantedFile.open(QIODevice::ReadOnly));
                EXPECT_EQ(plantedFile.readAll(), QByteArray("planted"));
            }
            EXPECT_EQ(QDir(plantedFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(), 1);
            // The optimiser's own folder, wherever it was moved, is gone.
            if (optimized) {
                EXPECT_FALSE(QFileInfo::exists(shared + QStringLiteral("/moved-away")));
            }
            break;
        }
    }
}

// On a stick that gives the user every file (exFAT, as a desktop mounts
// it), the optimiser's folder is the user's and closed to others with the
// usual umask=022, and the film is optimised; where the stick lets every
// user write every file (umask=0) the copy could be changed by others
// before it replaces the film: nothing is optimised, the reason says so,
// and nothing is left beside the film.
TEST(OptimizeTest, OnAStickOptimisingWorksWhereOthersCannotWriteAndOtherwiseSaysWhy)
{
    // exFAT stores no permissions per file, so the mount option decides for all of them: 022 gives
    // folders 0755, 0 gives them 0777.
    for (const char *umask : {"022", "0"}) {
        SCOPED_TRACE(umask);
        vltest::TempDir dir;
        // Declared after dir and so destroyed before it, since the stick is mounted inside that
        // folder.
        const vltest::ExFatDrive drive(dir.path(QStringLiteral("stick")), 64ll << 20,
                                       QStringLiteral("uid=%1,gid=%2,umask=%3").arg(::geteuid()).arg(::getegid()).arg(QLatin1String(umask)));
        if (!drive.mounted())
            GTEST_SKIP() << drive.skipReason().toStdString();
        const QString film = drive.path(QStringLiteral("movie.mp4"));
        ASSERT_TRUE(updatetest::makeMovie(film));
        const std::string packets = updatetest::packetChecksums(film);
        // The packet checksums would also match after a successful optimisation. Only a hash of
        // the whole file shows that the refused one was not rewritten.
        const QByteArray before = vltest::fileHash(film);

        const auto job = VLJob::initWithMovie(nullptr, nullptr);
        bool optimized = false;
        underJobProgress([&] { optimized = job->optimize(QUrl::fromLocalFile(film)); });

        const bool openToAll = QLatin1String(umask) == QLatin1String("0");
        EXPECT_EQ(optimized, !openToAll) << job->error().description().toStdString();
        EXPECT_EQ(updatetest::packetChecksums(film), packets);
        if (openToAll) {
            EXPECT_TRUE(job->error().description().contains(QStringLiteral("its drive lets every user write")))
                << job->error().description().toStdString();
            EXPECT_EQ(vltest::fileHash(film), before);
        } else {
            const QStringList boxes = updatetest::topLevelBoxes(film);
            EXPECT_LT(boxes.indexOf(QStringLiteral("moov")), boxes.indexOf(QStringLiteral("mdat"))) << boxes.join(' ').toStdString();
        }
        EXPECT_EQ(QDir(QFileInfo(film).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("movie.mp4")});
    }
}

// Each test gets a new fixture object and with it a new folder, so the library starts empty. The
// path has to be set before the first addToiTunes() call, and TearDown resets it while m_dir still
// exists.
class UpdateLibraryTest : public testing::Test {
protected:
    void SetUp() override { VLMediaLibraryStore::setDefaultPath(m_dir.path(QStringLiteral("library/Library.sqlite"))); }
    void TearDown() override { VLMediaLibraryStore::setDefaultPath({}); }

    // The bytes are no movie, so tests using this rely on the library taking a file without
    // parsing it. EXPECT is used because ASSERT cannot leave a function that returns a value.
    QString makeFile(const QString &name) const
    {
        const QString path = m_dir.path(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("library content");
        return path;
    }

    // The title is what tests look for in the track's metadata afterwards; the video kind decides
    // which application identifier the track gets.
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
    // The library reports the canonical path, which differs from the given one if the temporary
    // folder is itself reached through a link.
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
    // The pause exceeds one second, so the two adds fall into different whole seconds: 10.0 and
    // 11.1 are kept as 10 and 11.
    const auto second = jobWithTitle(QStringLiteral("Second"), 9);
    std::shared_ptr<VLMediaManagerTrack> secondTrack;
    underJobProgress([&] { secondTrack = second->addToiTunes(QUrl::fromLocalFile(path)); });

    ASSERT_TRUE(secondTrack);
    // Getting the existing item back counts as success with a remark: the status is the same as
    // after a first add, the track is returned, and the error is set as well. The new title still
    // reaches the old item.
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
    // The returned location differs from the URL passed in although both are one file. Removing
    // the output as a spare copy would lose the user's only one, so link and target must both
    // survive.
    EXPECT_EQ(track->location(), QUrl::fromLocalFile(QFileInfo(target).canonicalFilePath()));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(target));
}

TEST_F(UpdateLibraryTest, RefusedFileFailsWith13006CarryingTheReason)
{
    const auto job = jobWithTitle(QStringLiteral("Missing"), 9);
    // No file is made at this path, which is what the library refuses. The error carries the URL
    // as it was passed in, and the library's own error under the underlying key.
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
    // The four bytes 63 6f 72 65 are the characters "core", the form in which the log line shows
    // the event. Status -54 is only logged as a warning and leaves iTunesError() null.
    job->eventDidFail(0x636f7265, VLMedia::errorWithDomain(QLatin1String(VLOSStatusErrorDomain), -54));
    EXPECT_TRUE(job->iTunesError().isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("iTunes eventDidFail for core"), VLLogFlagWarning));

    // The same event with status -1743 is stored on the job, where iTunesError() returns it.
    job->eventDidFail(0x636f7265, VLMedia::errorWithDomain(QLatin1String(VLOSStatusErrorDomain), -1743));
    EXPECT_EQ(job->iTunesError().code(), -1743);
}
