#include "ControllerTestSupport.h"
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
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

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
// own name or its optimising folder, or the empty file that claimed a name:
// the user's folder and file named like the program's stay, as does a file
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
    const QString journalPath = VLTemporaryOutputCleanup::journalPath(state);
    ASSERT_TRUE(writeCleanupFixture(journalPath, endedEntry('f', folder + "/.vidlore-tmp-ab12cd34-Movie.m4v")
                                           + endedEntry('d', folder + "/.vidlore-optimize-Q1w2E3")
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
    EXPECT_EQ(leftEntries(folder), (QStringList{".vidlore-optimize-my-backup", ".vidlore-tmp-folder", ".vidlore-tmp-live-Movie.m4v",
                                            ".vidlore-tmp-notes.txt", "Movie.mkv", "Renamed over its claim.m4v", "precious.m4v"}));
    EXPECT_EQ(leftEntries(folder + "/.vidlore-optimize-my-backup"), QStringList{"notes.txt"});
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
QByteArray cleanupKillWriteBack(const QString &film, const QString &state, qint64 offset)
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
// either, nor one that does not name the optimiser's own copy.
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
    enum class Ends { FinishedThroughOtherName, CopyKept, CopyLeftWhereItIs, NothingWritten };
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
         Ends::CopyKept},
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
            EXPECT_EQ(vltest::fileHash(film), before);
            EXPECT_EQ(vltest::fileHash(place.path("videos/Other.mp4")), optimized);
            EXPECT_EQ(log.count(QStringLiteral("nothing is written")), 1) << qPrintable(log.text());
            // The film's own copy is not removed with the hidden folder.
            EXPECT_EQ(vltest::fileHash(kept), optimized);
            EXPECT_EQ(log.count(QStringLiteral("Film.mp4 may be incomplete: ")), 1) << qPrintable(log.text());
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

} // namespace
