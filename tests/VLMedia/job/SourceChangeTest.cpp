// Every write and every later read of a movie's source goes to the file that
// was opened, in the state it was read; whether it changed is decided by its
// content. A change of metadata alone converts, at any moment of the run; a
// change of the bytes is refused by every route before anything of it, or of
// another file, is written, with the change (VLSourceChangedErrorKey) for the
// application to read the file again.
#include "LoopDrive.h"
#include "TestSupport.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLMuxer.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/conversion/VLAssetImageGenerator.h>
#include <VLMedia/job/VLJobMuxerWriter.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/mp4/Tags.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace sourcechangetest {

// Makes a four-second H.264 and AAC movie from generated picture and sound, so no sample file is
// needed. The title is the one thing callers vary, and it later tells which movie lies at a path.
// The pixel format is fixed because testsrc gives RGB, for which x264 could otherwise choose a
// 4:4:4 profile.
bool makeMovie(const QString &path, const QString &title)
{
    return vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc=size=160x120:rate=25:duration=4"), QStringLiteral("-f"),
                           QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=4"),
                           QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                           QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                           QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest"),
                           QStringLiteral("-metadata"), QStringLiteral("title=%1").arg(title), path});
}

// Reads the title afresh from disk. A file without a title gives an empty string and one that
// cannot be parsed gives a marker, so a failed comparison shows which of the two happened.
QString titleOf(const QString &path)
{
    const std::unique_ptr<vl::mp4::File> file = vl::mp4::File::read(path);
    return file ? vl::mp4::Tags::fetch(*file).name.value_or(QString()) : QStringLiteral("<unreadable>");
}

// SHA-256 of the whole content, read through the device instead of loaded at once. The result is
// empty when the file cannot be opened.
QByteArray digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// What ffprobe finds in a converted file: its streams and its length.
struct Probed {
    int videoStreams = 0;
    int audioStreams = 0;
    double seconds = 0;
};

// When ffprobe fails or the file is missing, the JSON is empty and all counts stay 0, so the
// caller's checks for one stream of each kind fail without separate error handling.
Probed probe(const QString &path)
{
    const vltest::ProcessResult result =
        vltest::run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                                                QStringLiteral("json"), QStringLiteral("-show_streams"),
                                                QStringLiteral("-show_format"), path});
    const QJsonObject json = QJsonDocument::fromJson(result.out).object();
    Probed probed;
    for (const QJsonValue &stream : json.value(QStringLiteral("streams")).toArray()) {
        const QString type = stream.toObject().value(QStringLiteral("codec_type")).toString();
        // The comparison adds 1 or 0; streams of other types count for neither.
        probed.videoStreams += type == QLatin1String("video");
        probed.audioStreams += type == QLatin1String("audio");
    }
    probed.seconds = json.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    return probed;
}

// The MP4 writer of a conversion, whose end is held until release(): the
// source has been read whole, and the job's end check has not run yet.
class HeldEndWriter : public VLJob::Writer {
public:
    // Everything but the end is passed on to a real muxer writer, so the conversion produces a
    // normal file.
    explicit HeldEndWriter(const QString &output) : m_inner(std::make_shared<VLJobMuxerWriter>(VLMuxer::initWithURL(QUrl::fromLocalFile(output))))
    {
        m_opened = m_open.get_future().share();
    }
    // A completion still waiting at the gate would block its thread for good if the writer went
    // away unreleased, as after a failed assertion in a test.
    ~HeldEndWriter() override { release(); }
    void addInput(const std::shared_ptr<VLMuxerInput> &input) override { m_inner->addInput(input); }
    // Hands the inner writer a completion of its own, which reports that the end was reached,
    // waits for the gate and then calls the job's. It captures this, so the writer has to live
    // until that completion has run.
    bool startWritingWithCompletionHandler(std::function<void()> completion, VLError *error) override
    {
        return m_inner->startWritingWithCompletionHandler(
            [this, completion = std::move(completion)] {
                // Set before the wait: the test polls this flag and opens the gate after seeing
                // it, so the other order would deadlock.
                reached = true;
                // Returns at once when release() came earlier, which is how the writer acts as a
                // plain one for the other moments.
                m_opened.wait();
                completion();
            },
            error);
    }
    bool hasFailed() const override { return m_inner->hasFailed(); }
    VLError error() const override { return m_inner->error(); }
    bool hasWrittenSamples() const override { return m_inner->hasWrittenSamples(); }
    bool hasWrittenSamples(const VLMuxerInput &input) const override { return m_inner->hasWrittenSamples(input); }
    void cancelWriting() override { m_inner->cancelWriting(); }
    // May be called repeatedly, and is: by the test and again by the destructor. The exchange lets
    // just the first call through, because setting a promise twice throws std::future_error.
    void release()
    {
        if (!m_released.exchange(true))
            m_open.set_value();
    }

    // Atomic because it is set in the writer's completion while the test's thread polls it.
    std::atomic<bool> reached{false};

private:
    std::shared_ptr<VLJobMuxerWriter> m_inner;
    std::promise<void> m_open;
    std::shared_future<void> m_opened;
    std::atomic<bool> m_released{false};
};

// An ext4 image mounted read-only that can be mounted again through another
// loop device: the same files, under another device number, as a share that
// reconnected. The file system is mounted twice only read-only.
class RemountableDrive : public vltest::LoopDrive {
public:
    // Makes a 64 MiB image, attaches it and mounts it writable so that take() can copy a file in.
    // A step runs only if the one before it succeeded; the caller checks mounted() before using
    // the drive. mkfs needs -F to accept a plain file without asking.
    explicit RemountableDrive(const QString &mountPoint) : LoopDrive(mountPoint)
    {
        if (makeImage(64ll << 20, QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F")}) && attachImage())
            mount(QStringLiteral("mount"), {m_device, m_mountPoint});
    }
    // Copies `file` onto the drive, which then stays read-only.
    bool take(const QString &file, const QString &name)
    {
        // The copy comes first because it needs the writable mount. Unmounting then flushes it to
        // the image, and the read-only mount is what later allows a second mount of the same file
        // system.
        return QFile::copy(file, path(name)) && step(QStringLiteral("umount"), {m_mountPoint})
               && step(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("ro"), m_device, m_mountPoint});
    }
    // Mounted again at the same place from another loop device; what the
    // old mount holds open stays readable through it.
    bool remount()
    {
        // Kept because attachImage() puts the new loop device into m_device, and the old one still
        // has to be detached at the end.
        const QString old = m_device;
        // The lazy unmount takes the path away at once but leaves the old mount alive for files
        // still open, such as the movie being converted; a plain unmount would fail as busy. For
        // the same reason the old loop device is detached last: Linux puts that off until its last
        // user is gone.
        return step(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint}) && attachImage()
               && step(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("ro"), m_device, m_mountPoint})
               && step(QStringLiteral("losetup"), {QStringLiteral("-d"), old});
    }
};

// When the change hits the source, relative to the job. In all three cases the movie has been
// opened before.
enum class Moment { BeforeStart, DuringTheConversion, AtTheEndCheck };

const char *momentName(Moment moment)
{
    // There is no default case, so a compiler can warn when a new moment is left out here.
    switch (moment) {
    case Moment::BeforeStart: return "before Start";
    case Moment::DuringTheConversion: return "during the conversion";
    case Moment::AtTheEndCheck: return "at the end check";
    }
    return "";
}

} // namespace sourcechangetest

using namespace sourcechangetest;

// What backup tools, file managers, indexers and sync tools do to a film, and
// a share that reconnects, before Start, while it converts and while the job
// checks its sources at the end: every conversion finishes whole.
TEST(SourceChangeTest, AChangeOfMetadataAloneConvertsAtEveryMoment)
{
    vltest::TempDir dir;
    const QString sample = dir.path(QStringLiteral("sample.mp4"));
    // Made once and copied into each cell, which saves encoding it again and gives all cells the
    // same bytes.
    ASSERT_TRUE(makeMovie(sample, QStringLiteral("Film")));
    // Seven changes at three moments make 21 cells. A fatal assertion inside one of these
    // functions leaves that function only; the cell goes on, but the test is already marked as
    // failed.
    const struct {
        const char *what;
        bool onDrive;
        std::function<void(const QString &source, const QString &folder, RemountableDrive *drive)> change;
    } changes[] = {
        {"chmod", false,
         [](const QString &source, const QString &, RemountableDrive *) {
             // Alters the mode and the change time, while content, inode and modification time
             // stay.
             ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0640), 0);
         }},
        {"rename and back", false,
         [](const QString &source, const QString &folder, RemountableDrive *) {
             // The path names nothing for a moment, then the same inode again.
             ASSERT_TRUE(QFile::rename(source, folder + QStringLiteral("/away.mp4")));
             ASSERT_TRUE(QFile::rename(folder + QStringLiteral("/away.mp4"), source));
         }},
        {"a hard link", false,
         [](const QString &source, const QString &folder, RemountableDrive *) {
             // Raises the link count and with it the change time, as a backup by hard links does.
             ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(folder + QStringLiteral("/backup.mp4")).constData()), 0);
         }},
        {"an extended attribute", false,
         [](const QString &source, const QString &, RemountableDrive *) {
             // The value is three bytes long, without the terminating zero; flags of 0 create the
             // attribute or replace it.
             ASSERT_EQ(::setxattr(QFile::encodeName(source).constData(), "user.xdg.tags", "red", 3, 0), 0);
         }},
        {"touch", false,
         [](const QString &source, const QString &, RemountableDrive *) {
             QFile file(source);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // An hour ahead, so the time differs from the old one however coarse the file
             // system's timestamps are.
             ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime));
         }},
        {"the same bytes by rename", false,
         [](const QString &source, const QString &folder, RemountableDrive *) {
             ASSERT_TRUE(QFile::copy(source, folder + QStringLiteral("/synced.mp4")));
             // Uses the system call because QFile::rename refuses to replace an existing file. The
             // path now leads to a new inode with equal bytes, while the opened movie may still
             // hold the old one.
             ASSERT_EQ(::rename(QFile::encodeName(folder + QStringLiteral("/synced.mp4")).constData(), QFile::encodeName(source).constData()), 0);
         }},
        {"a remount under a new device number", true,
         [](const QString &source, const QString &, RemountableDrive *drive) {
             struct stat before = {};
             struct stat after = {};
             ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &before), 0);
             ASSERT_TRUE(drive->remount()) << drive->skipReason().toStdString();
             ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &after), 0);
             // Proves that the remount had the intended effect; under an unchanged device number
             // this cell would test nothing.
             ASSERT_NE(before.st_dev, after.st_dev);
         }},
    };
    int cell = 0;
    for (const auto &change : changes) {
        for (const Moment moment : {Moment::BeforeStart, Moment::DuringTheConversion, Moment::AtTheEndCheck}) {
            SCOPED_TRACE(std::string(change.what) + ", " + momentName(moment));
            // A folder of its own per cell keeps the leftovers of a change, such as the hard link,
            // out of the next one.
            const QString folder = dir.path(QStringLiteral("cell-%1").arg(++cell));
            ASSERT_TRUE(QDir().mkpath(folder));
            std::unique_ptr<RemountableDrive> drive;
            QString source = folder + QStringLiteral("/film.mp4");
            if (change.onDrive) {
                drive = std::make_unique<RemountableDrive>(dir.path(QStringLiteral("drive-%1").arg(cell)));
                // A machine that cannot mount images skips these cells with a message. It
                // continues instead of skipping the test, so the results of the other changes
                // count.
                if (!drive->mounted()) {
                    std::cout << "skipping: " << drive->skipReason().toStdString() << std::endl;
                    continue;
                }
                ASSERT_TRUE(drive->take(sample, QStringLiteral("film.mp4"))) << drive->skipReason().toStdString();
                // The source lies on the read-only drive, while the output still goes to the
                // cell's folder, where it can be written.
                source = drive->path(QStringLiteral("film.mp4"));
            } else {
                ASSERT_TRUE(QFile::copy(sample, source));
            }
            // The movie is opened before any change; this is the state the job later compares the
            // source with.
            const auto movie = VLMovie::initWithURL(QUrl::fromLocalFile(source), nullptr);
            ASSERT_TRUE(movie);
            const QString output = folder + QStringLiteral("/film.m4v");
            const auto job = VLJob::initWithMovie(movie, std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough)));
            job->setDestination(QUrl::fromLocalFile(output));
            // Created here and not inside the factory, so the test can watch and release the very
            // writer the job uses.
            auto writer = std::make_shared<HeldEndWriter>(output);
            job->setWriterFactory([writer](const VLJob &) { return writer; });
            // For the other two moments the gate is opened in advance and the writer never holds
            // the end.
            if (moment != Moment::AtTheEndCheck)
                writer->release();

            if (moment == Moment::BeforeStart)
                change.change(source, folder, drive.get());
            job->start();
            if (moment == Moment::DuringTheConversion) {
                // The reading waits at its pause gate while the file changes.
                job->togglePause();
                change.change(source, folder, drive.get());
                job->togglePause();
            } else if (moment == Moment::AtTheEndCheck) {
                // Once the flag is set the writer has all its samples and the job has not been
                // told yet, so the change falls between the last read and the end check.
                ASSERT_TRUE(vltest::waitFor(QStringLiteral("the source to be read whole"), [&] { return writer->reached.load(); }));
                change.change(source, folder, drive.get());
                writer->release();
            }
            bool timedOut = false;
            // A wait that runs out and a job that fails both give false; timedOut tells them
            // apart. The limit is 120 seconds.
            EXPECT_TRUE(job->waitUntilFinished(120000, &timedOut)) << job->error().description().toStdString();
            ASSERT_FALSE(timedOut);
            const Probed probed = probe(output);
            EXPECT_EQ(probed.videoStreams, 1);
            EXPECT_EQ(probed.audioStreams, 1);
            // The source is four seconds long. The tolerance allows for audio and video frames not
            // ending together, yet a conversion cut short by the change would fall outside it.
            EXPECT_NEAR(probed.seconds, 4.0, 0.3);
        }
    }
}

// Another program's in-place edit (with the modification time moved, and put
// back), and another movie renamed over the path, met by each route that
// reads or writes the source after its opening: the in-place update, the
// conversion (the change comes while it runs) and the chapter pictures. Each
// refuses with the change; nothing of the run is written, into this file or
// another, and the other program's edit stays.
TEST(SourceChangeTest, AChangeOfBytesIsRefusedByEveryRouteWithoutWritingAnything)
{
    // Three routes with three changes each make nine cells. Two routes run a job, the third reads
    // pictures straight from the movie.
    enum class Route { Update, Conversion, ChapterPictures };
    vltest::TempDir dir;
    const QString sample = dir.path(QStringLiteral("sample.mp4"));
    const QString otherSample = dir.path(QStringLiteral("other-sample.mp4"));
    ASSERT_TRUE(makeMovie(sample, QStringLiteral("Film")));
    ASSERT_TRUE(makeMovie(otherSample, QStringLiteral("Another film")));
    // Plays the other program: rewrites the title in the file itself, so the path and inode stay
    // and the bytes differ. With keepTime the modification time is put back, so a check that
    // relied on this time would miss the edit.
    const auto retitle = [](const QString &path, bool keepTime) {
        struct stat before = {};
        // Taken before the edit, as the edit moves the times.
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
        std::unique_ptr<vl::mp4::File> file = vl::mp4::File::modify(path);
        ASSERT_TRUE(file);
        vl::mp4::Tags tags = vl::mp4::Tags::fetch(*file);
        tags.name = QStringLiteral("Retitled elsewhere");
        ASSERT_TRUE(tags.store(*file));
        // Has to come before the times are restored, because a write after that would move the
        // modification time again.
        ASSERT_TRUE(file->close());
        if (keepTime) {
            // Access time first, then modification time, the order utimensat expects. The change
            // time cannot be set this way and still moves.
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        }
    };
    const struct {
        const char *what;
        std::function<void(const QString &source, const QString &other)> change;
        // What the source must be titled afterwards. It differs from the title the job is given,
        // so a write by the job would show.
        QString titleAfter;
    } changes[] = {
        {"an in-place edit, its time moved", [&](const QString &source, const QString &) { retitle(source, false); },
         QStringLiteral("Retitled elsewhere")},
        {"an in-place edit, its time put back", [&](const QString &source, const QString &) { retitle(source, true); },
         QStringLiteral("Retitled elsewhere")},
        {"another movie renamed over it",
         [](const QString &source, const QString &other) {
             // Replaces the path in one step; the opened movie's inode loses this name.
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(source).constData()), 0);
         },
         QStringLiteral("Another film")},
    };
    int cell = 0;
    for (const Route route : {Route::Update, Route::Conversion, Route::ChapterPictures}) {
        for (const auto &change : changes) {
            SCOPED_TRACE(std::string(route == Route::Update ? "update, " : route == Route::Conversion ? "conversion, " : "chapter pictures, ")
                         + change.what);
            const QString folder = dir.path(QStringLiteral("cell-%1").arg(++cell));
            ASSERT_TRUE(QDir().mkpath(folder));
            const QString source = folder + QStringLiteral("/film.mp4");
            const QString other = folder + QStringLiteral("/other.mp4");
            ASSERT_TRUE(QFile::copy(sample, source));
            // A copy per cell, since the rename uses it up; otherSample stays whole for the digest
            // comparison at the end.
            ASSERT_TRUE(QFile::copy(otherSample, other));
            const auto movie = VLMovie::initWithURL(QUrl::fromLocalFile(source), nullptr);
            ASSERT_TRUE(movie);
            const QString output = folder + QStringLiteral("/out.m4v");
            VLError failure;
            if (route == Route::ChapterPictures) {
                change.change(source, other);
                VLAssetImageGenerator generator(movie);
                // One second lies well inside the four-second movie, so a missing picture comes
                // from the changed source and not from a time out of range.
                EXPECT_TRUE(generator.copyCGImageAtTime(VLTime::makeWithSeconds(1, 1000), nullptr, &failure).isNull());
            } else {
                const auto job = VLJob::initWithMovie(
                    movie, std::make_shared<VLPreset>(QString::fromLatin1(route == Route::Update ? VLPresetUpdate : VLPresetPassthrough)));
                // Confirms that the job kept the preset it was given; with another one the cell
                // would run a different route than its trace says.
                ASSERT_EQ(job->preset()->identifier(), QLatin1String(route == Route::Update ? VLPresetUpdate : VLPresetPassthrough));
                // Works on a copy, so the movie's own metadata stays as read. The new title gives
                // the update route something to write, and its absence afterwards proves that
                // nothing was written.
                job->setMetadata(movie->metadata()->copy());
                job->metadata()->setName(QStringLiteral("The user's title"));
                job->setDestination(QUrl::fromLocalFile(output));
                // The update is met by a change made before Start. The conversion is paused right
                // after Start, and the file changes while the reading is held.
                if (route == Route::Update) {
                    change.change(source, other);
                    job->start();
                } else {
                    job->start();
                    job->togglePause();
                    change.change(source, other);
                    job->togglePause();
                }
                bool timedOut = false;
                // False alone could also mean that the time ran out, so the next two lines make
                // sure the job ended by itself, and as failed.
                EXPECT_FALSE(job->waitUntilFinished(120000, &timedOut));
                ASSERT_FALSE(timedOut);
                EXPECT_EQ(job->status(), VLJobStatusFailed);
                failure = job->error();
            }
            // The error carries the source's path under this key, which is how the application
            // knows which file to read again.
            EXPECT_EQ(failure.userInfo().value(QLatin1String(VLSourceChangedErrorKey)).toString(), source)
                << failure.description().toStdString();
            EXPECT_TRUE(failure.localizedDescription().contains(QLatin1String("after it was opened")))
                << failure.localizedDescription().toStdString();
            // For the in-place edits the surviving title shows that the other program's work was
            // neither overwritten nor rolled back.
            EXPECT_EQ(titleOf(source), change.titleAfter);
            // A refused run leaves no partial output behind, in the conversion route as in the
            // others.
            EXPECT_FALSE(QFile::exists(output));
            // Here the expected bytes are known in full, so the whole file is compared, which is
            // stricter than the title. The in-place edits have no reference copy to compare with.
            if (QString(change.what).startsWith(QLatin1String("another movie"))) {
                EXPECT_EQ(digestOf(source), digestOf(otherSample));
            }
        }
    }
}
