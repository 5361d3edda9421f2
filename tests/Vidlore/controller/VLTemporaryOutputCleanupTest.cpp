#include "ControllerTestSupport.h"
#include "LoopDrive.h"
#include "StoppedCalls.h"
#include "WithoutPermissionOverride.h"
#include "../shared/SharedLogCapture.h"

#include "core/controller/VLTemporaryOutputCleanup.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/files/VLTemporaryFileJournal.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The shared logger's lines (SharedLogCapture) with the framework's, which
// does the clean-up, as the program has them.
class CleanupLogCapture : public SharedLogCapture {
public:
    explicit CleanupLogCapture(int mask) : SharedLogCapture(mask)
    {
        VLMedia::sharedMedia()->setLogCallback([](const VLLogRecord &record) {
            if (VLLogger::isLogging(record.flag))
                VLLogger::sharedLogger()->log(record.flag, record.message);
        });
    }
    ~CleanupLogCapture() { VLMedia::sharedMedia()->setLogCallback({}); }
};

// An owner that runs no more: no process has this id.
constexpr const char *EndedOwner = "999999999:1";

QStringList leftEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool writeCleanupFixture(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readCleanupFixture(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A journal line of an ended session.
QByteArray endedEntry(char kind, const QString &path, const QByteArray &rest = {})
{
    QByteArray line = QByteArray("+ ") + kind + ' ' + EndedOwner + ' ' + QFile::encodeName(path).toPercentEncoding();
    if (!rest.isEmpty())
        line += ' ' + rest;
    return line + '\n';
}

// The journal's text with each line's checksum made again, as a planted
// journal would have them.
QByteArray withChecksums(const QByteArray &text)
{
    QByteArray lines;
    for (QByteArray line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        line.truncate(line.lastIndexOf(" c="));
        const uLong checksum = crc32_z(0, reinterpret_cast<const Bytef *>(line.constData()), z_size_t(line.size()));
        lines += line + " c=" + QByteArray::number(qulonglong(checksum), 16).rightJustified(8, '0') + '\n';
    }
    return lines;
}

// Of everything beside a listed video, only what the journal of an ended
// session lists goes, and only while it is still a file of the program's
// own name or its optimising folder (the very folder made, where its inode
// was recorded), or the empty file that claimed a name: the user's folders
// and file named like the program's stay, as does a file
// renamed over a claim, and a running session's temporaries. Each removal
// is logged.
TEST(TemporaryOutputCleanupTest, OnlyWhatEndedSessionsRecordedIsRemoved)
{
    vltest::TempDir dir;
    const QString state = dir.path("state");
    const QString folder = dir.path("videos");
    for (const char *name : {"Movie.mkv", ".vidlore-tmp-notes.txt", ".vidlore-optimize-my-backup/notes.txt",
                             ".vidlore-tmp-ab12cd34-Movie.m4v", ".vidlore-optimize-Q1w2E3/Movie.m4v",
                             ".vidlore-optimize-Q1w2E3/.vidlore-tmp-zz99yy88-Movie.m4v", ".vidlore-tmp-folder/inside.txt",
                             "precious.m4v", ".vidlore-tmp-live-Movie.m4v", "Renamed over its claim.m4v"})
        ASSERT_TRUE(writeCleanupFixture(folder + QLatin1Char('/') + QString::fromLatin1(name), "content"));
    ASSERT_TRUE(writeCleanupFixture(folder + "/Claimed.m4v", {}));
    // The optimiser's folder was renamed away, and another folder of the
    // user's put at its name (a shared folder lets others do both).
    ASSERT_TRUE(writeCleanupFixture(folder + "/moved-away/.vidlore-tmp-xx11yy22-Movie.m4v", "content"));
    ASSERT_TRUE(writeCleanupFixture(folder + "/.vidlore-optimize-R4t5Y6/Episode 1.m4v", "content"));
    const auto inodeOf = [](const QString &path) {
        struct stat info = {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        return "dir=" + QByteArray::number(qulonglong(info.st_ino));
    };
    const QString journalPath = VLTemporaryOutputCleanup::journalPath(state);
    ASSERT_TRUE(writeCleanupFixture(journalPath, endedEntry('f', folder + "/.vidlore-tmp-ab12cd34-Movie.m4v")
                                           + endedEntry('d', folder + "/.vidlore-optimize-Q1w2E3",
                                                        inodeOf(folder + "/.vidlore-optimize-Q1w2E3"))
                                           + endedEntry('d', folder + "/.vidlore-optimize-R4t5Y6", inodeOf(folder + "/moved-away"))
                                           + endedEntry('f', folder + "/.vidlore-optimize-Q1w2E3/.vidlore-tmp-zz99yy88-Movie.m4v")
                                           // Not what was recorded any more, or never the program's name.
                                           + endedEntry('f', folder + "/.vidlore-tmp-folder")
                                           + endedEntry('f', folder + "/precious.m4v")
                                           // Gone already; on a folder that is away.
                                           + endedEntry('f', folder + "/.vidlore-tmp-gone-Movie.m4v")
                                           + endedEntry('f', dir.path("unplugged/.vidlore-tmp-away-Movie.m4v"))
                                           + endedEntry('c', folder + "/Claimed.m4v")
                                           + endedEntry('c', folder + "/Renamed over its claim.m4v")));
    VLTemporaryFileJournal running(journalPath);
    ASSERT_TRUE(running.record(VLTemporaryFileJournal::Kind::File, folder + "/.vidlore-tmp-live-Movie.m4v"));

    CleanupLogCapture log(3);
    EXPECT_EQ(VLTemporaryOutputCleanup::removeLeftovers(state), 2);
    EXPECT_EQ(leftEntries(folder), (QStringList{".vidlore-optimize-R4t5Y6", ".vidlore-optimize-my-backup", ".vidlore-tmp-folder",
                                            ".vidlore-tmp-live-Movie.m4v", ".vidlore-tmp-notes.txt", "Movie.mkv", "Renamed over its claim.m4v",
                                            "moved-away", "precious.m4v"}));
    EXPECT_EQ(leftEntries(folder + "/.vidlore-optimize-my-backup"), QStringList{"notes.txt"});
    EXPECT_EQ(leftEntries(folder + "/.vidlore-optimize-R4t5Y6"), QStringList{"Episode 1.m4v"});
    EXPECT_EQ(log.count(QStringLiteral("Not removed, it is not the folder the program made: ") + folder + "/.vidlore-optimize-R4t5Y6"), 1);
    QStringList left;
    for (const VLTemporaryFileJournal::Entry &entry : running.entries())
        left.append(entry.path);
    EXPECT_EQ(left, (QStringList{dir.path("unplugged/.vidlore-tmp-away-Movie.m4v"), folder + "/.vidlore-tmp-live-Movie.m4v"}));
    EXPECT_EQ(log.count(QStringLiteral("Removed the leftover temporary file ") + folder + "/.vidlore-tmp-ab12cd34-Movie.m4v"), 1);
    EXPECT_EQ(log.count(QStringLiteral("Removed the leftover temporary folder ") + folder + "/.vidlore-optimize-Q1w2E3"), 1);
    EXPECT_EQ(log.count(QStringLiteral("Removed the empty file ") + folder + "/Claimed.m4v"), 1);
}

struct stat cleanupStatus(const QString &path)
{
    struct stat info = {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

// A film of noise (it does not compress) that optimising rewrites whole:
// `seconds` of it make about 12 MB a second.
QString cleanupNoiseFilm(const QString &path, int seconds)
{
    const bool made = vltest::ffmpegShared(
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc2=size=640x360:rate=25:duration=%1,noise=alls=100:allf=t").arg(seconds), QStringLiteral("-c:v"),
         QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-qp"), QStringLiteral("0")},
        QStringLiteral("mp4"), path);
    return made ? path : QString();
}

// The optimised copy of a write-back the journal in `state` lists.
QString cleanupListedCopy(const QString &state)
{
    for (const VLTemporaryFileJournal::Entry &entry : VLTemporaryFileJournal(VLTemporaryOutputCleanup::journalPath(state)).entries()) {
        if (entry.kind == VLTemporaryFileJournal::Kind::WriteBack)
            return entry.path;
    }
    return {};
}

// `film`, which has a second name, optimised in place by the framework's
// tool as the application does it (the optimised copy written back into the
// file), recording in the journal in `state`; killed right after its write
// into the film at `offset` returned. The hash of the optimised copy, which
// the film must end up as; empty when the tool ended first.
QByteArray cleanupKillWriteBack(const QString &film, const QString &state, qint64 offset,
                                const std::function<void(qint64 at)> &atWrite = {})
{
    vltest::StoppedCalls writes;
    if (!writes.start({film}, QStringLiteral(VLMEDIA_TOOL_PATH),
                      {QStringLiteral("update"), QStringLiteral("--preset"), QStringLiteral("VLPresetUpdate"), QStringLiteral("--optimize"),
                       QStringLiteral("--journal"), VLTemporaryOutputCleanup::journalPath(state), film}))
        return {};
    // The update's own writes come first; those of the write-back go from
    // the start, a MiB at a time.
    for (std::optional<QString> call = writes.next(); call; call = writes.next()) {
        if (const auto write = vltest::StoppedCalls::writeOf(*call); write && write->offset == offset && write->size > 0) {
            writes.kill();
            const QString copy = cleanupListedCopy(state);
            return copy.isEmpty() ? QByteArray() : vltest::fileHash(copy);
        }
        if (const auto write = vltest::StoppedCalls::writeOf(*call); write && atWrite)
            atWrite(write->offset);
        writes.resume();
    }
    return {};
}

// A kill at any write of a write-back: the clean-up finishes it into the
// file, both names of which then hold the optimised copy; the hidden folder
// and the journal's entries go. One clean-up stopped half-way (the program
// quits) leaves the rest for the next, which finishes it.
TEST(TemporaryOutputCleanupTest, AWriteBackCutShortAtAnyWriteIsFinished)
{
    if (!vltest::haveProgram(QStringLiteral("strace")))
        GTEST_SKIP() << "strace is not installed";
    vltest::TempDir dir;
    const QString original = cleanupNoiseFilm(dir.path("noise.mp4"), 3);
    ASSERT_FALSE(original.isEmpty());
    ASSERT_GT(QFileInfo(original).size(), 33 << 20) << "three steps of the write-back";
    const qint64 mib = 1 << 20;
    // The first write, one inside the first step, the first of the second
    // step, and the last whole one.
    for (const qint64 offset : {qint64(0), 7 * mib, 16 * mib, (QFileInfo(original).size() / mib - 1) * mib}) {
        SCOPED_TRACE(offset);
        const QString state = dir.path(QStringLiteral("state-%1").arg(offset));
        const QString film = dir.path(QStringLiteral("videos-%1/Film.mp4").arg(offset));
        const QString second = QFileInfo(film).absolutePath() + QStringLiteral("/Film (second name).mp4");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(film).absolutePath()) && QFile::copy(original, film));
        ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(second).constData()), 0);
        const ino_t inode = cleanupStatus(film).st_ino;
        const QByteArray optimized = cleanupKillWriteBack(film, state, offset);
        ASSERT_FALSE(optimized.isEmpty()) << "the write-back was not killed at that write";
        ASSERT_NE(vltest::fileHash(film), optimized);

        if (offset == 7 * mib) {
            int asked = 0;
            VLTemporaryOutputCleanup::removeLeftovers(state, [&asked] { return ++asked > 3; });
            EXPECT_FALSE(cleanupListedCopy(state).isEmpty()) << "a stopped write-back stays listed";
            EXPECT_NE(vltest::fileHash(film), optimized);
        }
        CleanupLogCapture log(3);
        VLTemporaryOutputCleanup::removeLeftovers(state);
        EXPECT_EQ(vltest::fileHash(film), optimized) << qPrintable(log.text());
        EXPECT_EQ(vltest::fileHash(second), optimized);
        EXPECT_EQ(cleanupStatus(film).st_ino, inode);
        EXPECT_EQ(cleanupStatus(film).st_nlink, 2u);
        EXPECT_EQ(leftEntries(QFileInfo(film).absolutePath()), (QStringList{"Film (second name).mp4", "Film.mp4"}));
        EXPECT_TRUE(VLTemporaryFileJournal(VLTemporaryOutputCleanup::journalPath(state)).entries().isEmpty());
        EXPECT_EQ(log.count(QStringLiteral("Finished writing the optimized copy")), 1);
    }
}

// A write-back cut short goes only into the very file it came from while
// nobody else wrote to it since: through its name, or through the second
// name it has in the hidden folder when its own was deleted or given to
// another file. A file edited after the kill, wherever (where the copy was
// written already or where its own content still was), or one without
// names left, is never written; the copy is kept beside it under a free
// name and the user told where, or, where it cannot be kept (a read-only
// folder), told where it is. A line of an older record writes nothing
// either, nor one that does not name the optimiser's own copy; where the
// write-back's own line is damaged or planted over, its hidden folder is the
// evidence, and the film is finished where the pieces prove it.
TEST(TemporaryOutputCleanupTest, AWriteBackCutShortGoesOnlyIntoTheFileItCameFrom)
{
    if (!vltest::haveProgram(QStringLiteral("strace")))
        GTEST_SKIP() << "strace is not installed";
    vltest::TempDir dir;
    const QString original = cleanupNoiseFilm(dir.path("noise.mp4"), 1);
    ASSERT_FALSE(original.isEmpty());
    const auto edit = [](const QString &path, qint64 at) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(at);
        file.write("edited by another program after the kill");
    };
    enum class Ends { FinishedThroughOtherName, FinishedFromFolder, CopyKept, CopyLeftWhereItIs, NothingWritten };
    const struct {
        const char *what;
        std::function<void(const QString &film, const QString &second, const QString &state)> meanwhile;
        Ends ends;
    } cases[] = {
        {"an edit where the copy was written", [&](const QString &film, const QString &, const QString &) { edit(film, 64); },
         Ends::CopyKept},
        {"an edit where its own content still was",
         [&](const QString &film, const QString &, const QString &) { edit(film, QFileInfo(film).size() - 4000); }, Ends::CopyKept},
        {"another film saved at its name",
         [&](const QString &film, const QString &, const QString &) {
             ASSERT_TRUE(QFile::remove(film));
             ASSERT_TRUE(writeCleanupFixture(film, "another film"));
         },
         Ends::FinishedThroughOtherName},
        {"its name deleted", [&](const QString &film, const QString &, const QString &) { ASSERT_TRUE(QFile::remove(film)); },
         Ends::FinishedThroughOtherName},
        {"every name deleted",
         [&](const QString &film, const QString &second, const QString &) {
             ASSERT_TRUE(QFile::remove(film));
             ASSERT_TRUE(QFile::remove(second));
         },
         Ends::CopyKept},
        {"an edit, and its folder read-only",
         [&](const QString &film, const QString &, const QString &) {
             edit(film, 64);
             ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(film).absolutePath()).constData(), 0555), 0);
         },
         Ends::CopyLeftWhereItIs},
        {"lines of an older record (no checksums)",
         [&](const QString &, const QString &, const QString &state) {
             const QString journal = VLTemporaryOutputCleanup::journalPath(state);
             QString text = QString::fromLatin1(readCleanupFixture(journal));
             text.remove(QRegularExpression(QStringLiteral(" c=[0-9a-f]+")));
             ASSERT_TRUE(writeCleanupFixture(journal, text.toLatin1()));
         },
         Ends::CopyKept},
        {"a line of an older record that does not say the size before",
         [&](const QString &, const QString &, const QString &state) {
             const QString journal = VLTemporaryOutputCleanup::journalPath(state);
             QString text = QString::fromLatin1(readCleanupFixture(journal));
             text.remove(QRegularExpression(QStringLiteral(" orig=\\d+"))).remove(QRegularExpression(QStringLiteral(" c=[0-9a-f]+")));
             ASSERT_TRUE(writeCleanupFixture(journal, text.toLatin1()));
         },
         Ends::CopyKept},
        {"the write-back's line damaged (its folder's line whole)",
         [&](const QString &, const QString &, const QString &state) {
             const QString journal = VLTemporaryOutputCleanup::journalPath(state);
             QByteArray text = readCleanupFixture(journal);
             const qsizetype line = text.indexOf("\n+ w ");
             ASSERT_GE(line, 0);
             text[line + 7] = text[line + 7] == '1' ? '2' : '1';
             ASSERT_TRUE(writeCleanupFixture(journal, text));
         },
         Ends::FinishedFromFolder},
        {"the side file of the former content missing",
         [&](const QString &, const QString &, const QString &state) {
             ASSERT_TRUE(QFile::remove(QFileInfo(cleanupListedCopy(state)).absolutePath()
                                       + QStringLiteral("/.vidlore-writeback-original")));
         },
         Ends::CopyKept},
        {"a planted line",
         [&](const QString &film, const QString &, const QString &state) {
             // The copy the line names is a user's file beside the film.
             const QString journal = VLTemporaryOutputCleanup::journalPath(state);
             const QString copy = cleanupListedCopy(state);
             const QString other = QFileInfo(film).absolutePath() + QStringLiteral("/Other.mp4");
             ASSERT_TRUE(QFile::copy(copy, other));
             QByteArray text = readCleanupFixture(journal);
             text.replace(QFile::encodeName(copy).toPercentEncoding(), QFile::encodeName(other).toPercentEncoding());
             ASSERT_TRUE(writeCleanupFixture(journal, withChecksums(text)));
         },
         Ends::NothingWritten},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vltest::TempDir place;
        const QString state = place.path("state");
        const QString film = place.path("videos/Film.mp4");
        const QString second = place.path("videos/Film (second name).mp4");
        ASSERT_TRUE(QDir().mkpath(place.path("videos")) && QFile::copy(original, film));
        ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(second).constData()), 0);
        const ino_t inode = cleanupStatus(film).st_ino;
        const QByteArray optimized = cleanupKillWriteBack(film, state, 4 << 20);
        ASSERT_FALSE(optimized.isEmpty()) << "the write-back was not killed at that write";
        const QString copy = cleanupListedCopy(state);
        c.meanwhile(film, second, state);
        const QByteArray before = QFileInfo::exists(film) ? vltest::fileHash(film) : QByteArray();

        CleanupLogCapture log(3);
        ASSERT_TRUE(vltest::runWithoutPermissionOverride([&] { VLTemporaryOutputCleanup::removeLeftovers(state); }));
        const QString kept = place.path("videos/Film-1.mp4");
        const bool listed = !VLTemporaryFileJournal(VLTemporaryOutputCleanup::journalPath(state)).entries().isEmpty();
        switch (c.ends) {
        case Ends::FinishedThroughOtherName:
            EXPECT_EQ(vltest::fileHash(second), optimized) << qPrintable(log.text());
            EXPECT_EQ(cleanupStatus(second).st_ino, inode);
            EXPECT_EQ(cleanupStatus(second).st_nlink, 1u) << "the hidden name is gone";
            EXPECT_EQ(vltest::fileHash(film), before);
            EXPECT_FALSE(QFileInfo::exists(kept));
            EXPECT_FALSE(listed);
            break;
        case Ends::FinishedFromFolder:
            // The hidden folder proves it by the pieces: finished, and said.
            EXPECT_EQ(vltest::fileHash(film), optimized) << qPrintable(log.text());
            EXPECT_EQ(vltest::fileHash(second), optimized);
            EXPECT_EQ(cleanupStatus(film).st_ino, inode);
            EXPECT_EQ(log.count(QStringLiteral("its optimized copy is now written into it whole")), 1) << qPrintable(log.text());
            EXPECT_FALSE(QFileInfo::exists(kept));
            EXPECT_FALSE(listed);
            break;
        case Ends::CopyKept:
            EXPECT_EQ(vltest::fileHash(kept), optimized) << qPrintable(log.text());
            EXPECT_EQ(vltest::fileHash(film), before);
            EXPECT_NE(vltest::fileHash(second), optimized);
            EXPECT_EQ(log.count(QStringLiteral("The whole optimized copy is kept as ") + kept), 1) << qPrintable(log.text());
            // Named incomplete, unless it is gone.
            EXPECT_EQ(log.count(QStringLiteral(" is incomplete: ")) + log.count(QStringLiteral(" may be incomplete: ")),
                      QFileInfo::exists(second) ? 1 : 0)
                << qPrintable(log.text());
            EXPECT_FALSE(listed);
            break;
        case Ends::CopyLeftWhereItIs:
            EXPECT_EQ(vltest::fileHash(film), before);
            EXPECT_EQ(vltest::fileHash(copy), optimized);
            EXPECT_EQ(log.count(QStringLiteral("; it is at ") + copy), 1) << qPrintable(log.text());
            EXPECT_TRUE(listed) << "tried again at the next launch";
            ::chmod(QFile::encodeName(place.path("videos")).constData(), 0755);
            break;
        case Ends::NothingWritten:
            // Nothing goes into the file the planted line names; the film's
            // own write-back is proven by its hidden folder and finished.
            EXPECT_EQ(vltest::fileHash(place.path("videos/Other.mp4")), optimized);
            EXPECT_EQ(log.count(QStringLiteral("nothing is written")), 1) << qPrintable(log.text());
            EXPECT_EQ(vltest::fileHash(film), optimized) << qPrintable(log.text());
            EXPECT_FALSE(QFileInfo::exists(kept));
            break;
        }
        if (c.ends != Ends::CopyLeftWhereItIs) {
            EXPECT_FALSE(QFileInfo::exists(QFileInfo(copy).absolutePath()));
        }
    }
}

// An entry whose folder is missing (a drive away) waits for it, but not for
// ever: once recorded more than 30 days ago it goes. An entry of an older
// record without a time gets the present one.
TEST(TemporaryOutputCleanupTest, AnEntryOfAMissingFolderIsWaitedForThirtyDays)
{
    vltest::TempDir dir;
    const QString state = dir.path("state");
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString recent = dir.path("unplugged/.vidlore-tmp-recent-Movie.m4v");
    const QString old = dir.path("unplugged/.vidlore-tmp-old-Movie.m4v");
    const QString untimed = dir.path("unplugged/.vidlore-tmp-untimed-Movie.m4v");
    ASSERT_TRUE(writeCleanupFixture(VLTemporaryOutputCleanup::journalPath(state),
                                    endedEntry('f', recent, "t=" + QByteArray::number(now - 86400))
                                        + endedEntry('f', old, "t=" + QByteArray::number(now - 31 * 86400))
                                        + endedEntry('f', untimed)));
    VLTemporaryOutputCleanup::removeLeftovers(state);
    const QList<VLTemporaryFileJournal::Entry> left = VLTemporaryFileJournal(VLTemporaryOutputCleanup::journalPath(state)).entries();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[0].path, recent);
    EXPECT_EQ(left[1].path, untimed);
    EXPECT_GE(left[1].recorded, now);
}

// An ext4 drive image at a fixed mount point, as fstab or a desktop mounts
// a USB drive: it can be unmounted (its mount point left empty), and another
// image mounted at its place: another drive with the same label, or a
// block-for-block clone of it (same identity, same inodes).
class CleanupSwappableDrive : public vltest::LoopDrive {
public:
    explicit CleanupSwappableDrive(const QString &mountPoint) : LoopDrive(mountPoint)
    {
        if (makeImage(160ll << 20, QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-L"), QStringLiteral("FILMS")})
            && mount(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), m_image, m_mountPoint}))
            ::chmod(QFile::encodeName(m_mountPoint).constData(), 01777);
    }
    ~CleanupSwappableDrive() override
    {
        vltest::run(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint});
        for (const QString &image : std::as_const(m_others))
            QFile::remove(image);
    }
    QString image() const { return m_image; }
    bool unmount() { return vltest::run(QStringLiteral("umount"), {m_mountPoint}).exitCode == 0; }
    bool mountImage(const QString &image)
    {
        return vltest::run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, m_mountPoint}).exitCode == 0;
    }
    // A block-for-block copy of the image as it is on the disk now.
    QString clone(const QString &name)
    {
        const QString clone = m_mountPoint + QStringLiteral("-") + name + QStringLiteral(".img");
        m_others.append(clone);
        vltest::run(QStringLiteral("sync"), {});
        return vltest::run(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), m_image, clone}).exitCode == 0 ? clone : QString();
    }
    // Another drive, with the same label.
    QString another(const QString &name)
    {
        const QString other = m_mountPoint + QStringLiteral("-") + name + QStringLiteral(".img");
        m_others.append(other);
        QFile file(other);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(64ll << 20))
            return {};
        file.close();
        return vltest::run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-L"), QStringLiteral("FILMS"), other})
                           .exitCode == 0
                   ? other
                   : QString();
    }

private:
    QStringList m_others;
};

// The clean-up at a launch, as an ordinary user; its messages in `told`.
void cleanupLaunch(const QString &state, QString *told)
{
    CleanupLogCapture log(3);
    ASSERT_TRUE(vltest::runWithoutPermissionOverride([&] { VLTemporaryOutputCleanup::removeLeftovers(state); }));
    *told = log.text();
}

// A table of drives and instants: a write-back killed (after its first
// write, or past its first recorded step), then a launch while its drive is
// not at its place (the mount point empty, another drive of the same label
// there, a clone of the drive made before or after the kill, a FUSE share
// unmounted), then the drive back. While the drive is away the entry stays
// and nothing is decided: never "missing" or "not written back". A clone
// is finished only where its pieces prove it is the same half-written file,
// and the user is told the original still needs finishing. Once the drive is
// back (the look again after the mounts changed), the film is finished, both
// its names hold the optimised copy and the entry ends.
TEST(TemporaryOutputCleanupTest, AWriteBackWaitsForItsDriveWhateverStandsAtItsPlace)
{
    if (!vltest::haveProgram(QStringLiteral("strace")))
        GTEST_SKIP() << "strace is not installed";
    vltest::TempDir dir;
    const QString original = cleanupNoiseFilm(dir.path("noise.mp4"), 2);
    ASSERT_FALSE(original.isEmpty());
    const qint64 mib = 1 << 20;
    ASSERT_GT(QFileInfo(original).size(), 18 * mib) << "a recorded step of the write-back";
    enum class AtLaunch { Away, AnotherDrive, CloneBeforeKill, CloneAfterKill, FuseAway };
    const struct {
        const char *what;
        AtLaunch atLaunch;
        qint64 killAt;
    } routes[] = {
        {"the mount point empty, killed after the first write", AtLaunch::Away, 0},
        {"the mount point empty, killed past a recorded step", AtLaunch::Away, 17 * mib},
        {"another drive with the same label at the mount point", AtLaunch::AnotherDrive, 17 * mib},
        {"a clone made before the kill", AtLaunch::CloneBeforeKill, 17 * mib},
        {"a clone made after the kill", AtLaunch::CloneAfterKill, 17 * mib},
        {"a FUSE share not mounted again yet", AtLaunch::FuseAway, 17 * mib},
    };
    for (const auto &route : routes) {
        SCOPED_TRACE(route.what);
        vltest::TempDir place;
        const QString state = place.path("state");
        const QString point = place.path("drive");
        std::unique_ptr<CleanupSwappableDrive> drive;
        const QString source = place.path("share-source");
        const auto mountShare = [&] {
            return vltest::run(QStringLiteral("bindfs"), {QStringLiteral("-o"), QStringLiteral("allow_other"), source, point}).exitCode == 0;
        };
        if (route.atLaunch == AtLaunch::FuseAway) {
            if (!vltest::haveProgram(QStringLiteral("bindfs")) || !QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
                std::fprintf(stderr, "no FUSE share here\n");
                continue;
            }
            ASSERT_TRUE(QDir().mkpath(source) && QDir().mkpath(point) && mountShare());
        } else {
            drive = std::make_unique<CleanupSwappableDrive>(point);
            if (!drive->mounted()) {
                std::fprintf(stderr, "no drive image: %s\n", qPrintable(drive->skipReason()));
                continue;
            }
        }
        const QString film = point + QStringLiteral("/Film.mp4");
        const QString second = point + QStringLiteral("/Film (second name).mp4");
        ASSERT_TRUE(QFile::copy(original, film));
        ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(second).constData()), 0);
        QString clone;
        const QByteArray optimized = cleanupKillWriteBack(film, state, route.killAt, [&](qint64 at) {
            // Once the write-back has written its first MiB.
            if (route.atLaunch == AtLaunch::CloneBeforeKill && at == 0 && clone.isEmpty() && !cleanupListedCopy(state).isEmpty())
                clone = drive->clone(QStringLiteral("clone"));
        });
        ASSERT_FALSE(optimized.isEmpty()) << "the write-back was not killed at that write";
        const QByteArray halfWritten = vltest::fileHash(film);
        if (route.atLaunch == AtLaunch::CloneAfterKill)
            clone = drive->clone(QStringLiteral("clone"));
        if (route.atLaunch == AtLaunch::CloneBeforeKill || route.atLaunch == AtLaunch::CloneAfterKill) {
            ASSERT_FALSE(clone.isEmpty());
        }

        // The launch, the drive not at its place.
        if (route.atLaunch == AtLaunch::FuseAway) {
            ASSERT_EQ(vltest::run(QStringLiteral("umount"), {point}).exitCode, 0);
        } else {
            ASSERT_TRUE(drive->unmount());
            if (route.atLaunch == AtLaunch::AnotherDrive) {
                ASSERT_TRUE(drive->mountImage(drive->another(QStringLiteral("other"))));
            }
            if (!clone.isEmpty()) {
                ASSERT_TRUE(drive->mountImage(clone));
            }
        }
        const QByteArray cloneBefore = clone.isEmpty() ? QByteArray() : vltest::fileHash(film);
        QString told;
        cleanupLaunch(state, &told);
        EXPECT_FALSE(cleanupListedCopy(state).isEmpty()) << "the entry waits for its drive\n" << qPrintable(told);
        for (const char *never : {"missing or incomplete", "not written back", "is not found on its drive", "kept as"})
            EXPECT_FALSE(told.contains(QLatin1String(never))) << qPrintable(told);
        switch (route.atLaunch) {
        case AtLaunch::CloneBeforeKill:
            // Its pieces are those of an earlier moment: not written into.
            EXPECT_EQ(vltest::fileHash(film), cloneBefore);
            EXPECT_NE(cloneBefore, halfWritten);
            EXPECT_TRUE(told.contains(QLatin1String("still needs finishing"))) << qPrintable(told);
            break;
        case AtLaunch::CloneAfterKill:
            // The same half-written file: finished on the clone too.
            EXPECT_EQ(vltest::fileHash(film), optimized);
            EXPECT_TRUE(told.contains(QLatin1String("still needs finishing"))) << qPrintable(told);
            break;
        default:
            EXPECT_FALSE(QFileInfo::exists(film) && vltest::fileHash(film) == optimized);
            break;
        }

        // The drive back: the look again after the mounts changed.
        if (route.atLaunch == AtLaunch::FuseAway) {
            ASSERT_TRUE(mountShare());
        } else {
            if (route.atLaunch != AtLaunch::Away) {
                ASSERT_TRUE(drive->unmount());
            }
            ASSERT_TRUE(drive->mountImage(drive->image()));
        }
        ASSERT_EQ(vltest::fileHash(film), halfWritten) << "the drive it was written on";
        cleanupLaunch(state, &told);
        EXPECT_EQ(vltest::fileHash(film), optimized) << qPrintable(told);
        EXPECT_EQ(vltest::fileHash(second), optimized);
        EXPECT_EQ(leftEntries(point).filter(QStringLiteral(".vidlore")), QStringList());
        EXPECT_TRUE(cleanupListedCopy(state).isEmpty()) << qPrintable(told);
        if (route.atLaunch == AtLaunch::FuseAway)
            vltest::run(QStringLiteral("umount"), {point});
    }
}

// The journal says too little or nothing, the file reads under another
// identity, or it moved: the content decides. The hidden folder beside the
// film is the evidence where the journal is emptied or removed (met when the
// film is opened) or rewritten with CR LF or cut in its last line; a film
// whose identity reads differently (a drive back under another device number
// where the identity is made of it) is finished where its pieces prove it,
// and, edited since, named incomplete with its other names and the place of
// the whole copy, never "not written back"; a film moved on its drive is
// finished through its second name, and one moved off it is named
// incomplete wherever it went.
TEST(TemporaryOutputCleanupTest, TheHiddenFolderAndThePiecesDecideWhateverTheJournalSays)
{
    if (!vltest::haveProgram(QStringLiteral("strace")))
        GTEST_SKIP() << "strace is not installed";
    vltest::TempDir dir;
    const QString original = cleanupNoiseFilm(dir.path("noise.mp4"), 2);
    ASSERT_FALSE(original.isEmpty());
    const qint64 mib = 1 << 20;
    const auto rewriteJournal = [](const QString &state, const std::function<QByteArray(QByteArray)> &change) {
        const QString journal = VLTemporaryOutputCleanup::journalPath(state);
        ASSERT_TRUE(writeCleanupFixture(journal, change(readCleanupFixture(journal))));
    };
    enum class Ends { Finished, FinishedWhenOpened, FinishedWhereMoved, FinishedWhenOpenedWhereMoved, IncompleteWithItsNames,
                      IncompleteWhereverItWent };
    const struct {
        const char *what;
        std::function<void(const QString &film, const QString &state)> meanwhile;
        Ends ends;
    } cases[] = {
        {"the journal removed",
         [](const QString &, const QString &state) { ASSERT_TRUE(QFile::remove(VLTemporaryOutputCleanup::journalPath(state))); },
         Ends::FinishedWhenOpened},
        {"the journal emptied", [&](const QString &, const QString &state) { rewriteJournal(state, [](QByteArray) { return QByteArray(); }); },
         Ends::FinishedWhenOpened},
        {"the journal rewritten with CR LF",
         [&](const QString &, const QString &state) { rewriteJournal(state, [](QByteArray text) { return text.replace("\n", "\r\n"); }); },
         Ends::Finished},
        {"the journal's last line cut",
         [&](const QString &, const QString &state) {
             rewriteJournal(state, [](QByteArray text) {
                 EXPECT_TRUE(text.contains("\np ")) << "the progress of a step is recorded";
                 text.chop(12);
                 return text;
             });
         },
         Ends::Finished},
        {"the identity reads differently",
         [&](const QString &, const QString &state) {
             rewriteJournal(state, [](QByteArray text) {
                 const qsizetype at = text.indexOf(" fs=");
                 EXPECT_GE(at, 0);
                 text.replace(at, text.indexOf(' ', at + 1) - at, " fs=fs%3A4d44%3A0000fe01%3A00000000");
                 return withChecksums(text);
             });
         },
         Ends::Finished},
        {"the identity reads differently and the film was edited since",
         [&](const QString &film, const QString &state) {
             rewriteJournal(state, [](QByteArray text) {
                 const qsizetype at = text.indexOf(" fs=");
                 text.replace(at, text.indexOf(' ', at + 1) - at, " fs=fs%3A4d44%3A0000fe01%3A00000000");
                 return withChecksums(text);
             });
             QFile file(film);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.seek(64);
             file.write("edited by another program after the kill");
         },
         Ends::IncompleteWithItsNames},
        {"the film moved to another folder of its drive",
         [](const QString &film, const QString &) {
             ASSERT_TRUE(QDir().mkpath(QFileInfo(film).absolutePath() + QStringLiteral("/moved")));
             ASSERT_TRUE(QFile::rename(film, QFileInfo(film).absolutePath() + QStringLiteral("/moved/Film.mp4")));
         },
         Ends::FinishedWhereMoved},
        {"the film's folder moved on its drive",
         [](const QString &film, const QString &) {
             const QString folder = QFileInfo(film).absolutePath();
             ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral("-moved")));
         },
         Ends::FinishedWhenOpenedWhereMoved},
        {"the film and its second name moved to another drive",
         [](const QString &film, const QString &) {
             const QString folder = QFileInfo(film).absolutePath();
             ASSERT_TRUE(QFile::copy(film, folder + QStringLiteral("-elsewhere.mp4")));
             ASSERT_TRUE(QFile::remove(film));
             ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/Film (second name).mp4")));
         },
         Ends::IncompleteWhereverItWent},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vltest::TempDir place;
        const QString state = place.path("state");
        const QString folder = place.path("videos");
        const QString film = folder + QStringLiteral("/Film.mp4");
        const QString second = folder + QStringLiteral("/Film (second name).mp4");
        ASSERT_TRUE(QDir().mkpath(folder) && QFile::copy(original, film));
        ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(second).constData()), 0);
        const QByteArray optimized = cleanupKillWriteBack(film, state, 17 * mib);
        ASSERT_FALSE(optimized.isEmpty()) << "the write-back was not killed at that write";
        const QByteArray halfWritten = vltest::fileHash(film);
        c.meanwhile(film, state);

        QString told;
        cleanupLaunch(state, &told);
        EXPECT_FALSE(told.contains(QLatin1String("not written back"))) << qPrintable(told);
        if (c.ends != Ends::IncompleteWithItsNames) {
            EXPECT_FALSE(told.contains(QLatin1String("was changed after the program stopped"))) << qPrintable(told);
        }
        const QString kept = folder + QStringLiteral("/Film-1.mp4");
        switch (c.ends) {
        case Ends::FinishedWhenOpened: {
            EXPECT_EQ(vltest::fileHash(film), halfWritten) << "nothing names it before the film is opened";
            CleanupLogCapture log(3);
            std::thread([&] { VLTemporaryOutputCleanup::meetFolderOf(film); }).join();
            told = log.text();
            EXPECT_TRUE(told.contains(QLatin1String("its optimized copy is now written into it whole"))) << qPrintable(told);
            [[fallthrough]];
        }
        case Ends::Finished:
            EXPECT_EQ(vltest::fileHash(film), optimized) << qPrintable(told);
            EXPECT_EQ(vltest::fileHash(second), optimized);
            EXPECT_FALSE(QFileInfo::exists(kept));
            break;
        case Ends::FinishedWhereMoved:
            EXPECT_EQ(vltest::fileHash(folder + QStringLiteral("/moved/Film.mp4")), optimized) << qPrintable(told);
            EXPECT_EQ(vltest::fileHash(second), optimized);
            break;
        case Ends::FinishedWhenOpenedWhereMoved: {
            // Told where the whole copy is; finished once the film is opened where it went.
            EXPECT_TRUE(told.contains(QLatin1String("its folder is not on its drive any more"))) << qPrintable(told);
            const QString moved = folder + QStringLiteral("-moved/Film.mp4");
            EXPECT_EQ(vltest::fileHash(moved), halfWritten);
            std::thread([&] { VLTemporaryOutputCleanup::meetFolderOf(moved); }).join();
            EXPECT_EQ(vltest::fileHash(moved), optimized);
            EXPECT_EQ(vltest::fileHash(folder + QStringLiteral("-moved/Film (second name).mp4")), optimized);
            EXPECT_EQ(leftEntries(folder + QStringLiteral("-moved")).filter(QStringLiteral(".vidlore")), QStringList());
            break;
        }
        case Ends::IncompleteWithItsNames:
            EXPECT_NE(vltest::fileHash(film), optimized);
            EXPECT_EQ(vltest::fileHash(kept), optimized);
            EXPECT_TRUE(told.contains(film + QStringLiteral(" is incomplete: "))) << qPrintable(told);
            EXPECT_TRUE(told.contains(QStringLiteral("Its other names hold the same: ") + second)) << qPrintable(told);
            EXPECT_TRUE(told.contains(QStringLiteral("kept as ") + kept)) << qPrintable(told);
            break;
        case Ends::IncompleteWhereverItWent:
            EXPECT_EQ(vltest::fileHash(kept), optimized);
            EXPECT_TRUE(told.contains(QLatin1String("wherever it went it is incomplete"))) << qPrintable(told);
            EXPECT_TRUE(told.contains(QStringLiteral("kept as ") + kept)) << qPrintable(told);
            break;
        }
        EXPECT_TRUE(cleanupListedCopy(state).isEmpty()) << qPrintable(told);
        EXPECT_EQ(leftEntries(folder).filter(QStringLiteral(".vidlore")), QStringList()) << qPrintable(told);
    }
}

// A second session beside an earlier process that lingers (its end asked,
// its write stalled) and still owns an unfinished write-back: the launch
// never writes beside it, and tells the user the film is incomplete until
// that process ends; once it has ended, the write-back is this session's
// and is finished.
TEST(TemporaryOutputCleanupTest, AWriteBackOfAnEarlierProcessStillRunningIsToldThenTakenOver)
{
    if (!vltest::haveProgram(QStringLiteral("strace")))
        GTEST_SKIP() << "strace is not installed";
    vltest::TempDir dir;
    const QString original = cleanupNoiseFilm(dir.path("noise.mp4"), 1);
    ASSERT_FALSE(original.isEmpty());
    const QString state = dir.path("state");
    const QString film = dir.path("videos/Film.mp4");
    ASSERT_TRUE(QDir().mkpath(dir.path("videos")) && QFile::copy(original, film));
    ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(dir.path("videos/Film (second name).mp4")).constData()), 0);
    const QByteArray optimized = cleanupKillWriteBack(film, state, 4 << 20);
    ASSERT_FALSE(optimized.isEmpty()) << "the write-back was not killed at that write";
    const QByteArray halfWritten = vltest::fileHash(film);

    // The lingering process: its entries name it by its id and start time.
    QProcess lingering;
    lingering.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(lingering.waitForStarted());
    QFile stat(QStringLiteral("/proc/%1/stat").arg(lingering.processId()));
    ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
    const QByteArray fields = stat.readAll();
    const QByteArray started = fields.mid(fields.lastIndexOf(')') + 2).split(' ').value(19);
    const QByteArray owner = QByteArray::number(lingering.processId()) + ':' + started;
    const QString journal = VLTemporaryOutputCleanup::journalPath(state);
    // Every line of the killed tool's becomes the lingering process's.
    QByteArray text = readCleanupFixture(journal);
    const QByteArray killedOwner = text.mid(text.indexOf("+ w ")).split(' ').value(2);
    ASSERT_FALSE(killedOwner.isEmpty());
    text.replace(killedOwner, owner);
    ASSERT_TRUE(writeCleanupFixture(journal, withChecksums(text)));

    QString told;
    cleanupLaunch(state, &told);
    EXPECT_EQ(vltest::fileHash(film), halfWritten) << "nothing is written beside the process that owns it";
    EXPECT_FALSE(cleanupListedCopy(state).isEmpty());
    EXPECT_TRUE(told.contains(film + QStringLiteral(" is being written back by an earlier Vidlore process (")
                              + QString::number(lingering.processId())))
        << qPrintable(told);

    lingering.kill();
    lingering.waitForFinished();
    cleanupLaunch(state, &told);
    EXPECT_EQ(vltest::fileHash(film), optimized) << qPrintable(told);
    EXPECT_TRUE(cleanupListedCopy(state).isEmpty()) << qPrintable(told);
}

} // namespace
