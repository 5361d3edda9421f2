#include "ControllerTestSupport.h"
#include "../shared/SharedLogCapture.h"

#include "core/controller/VLTemporaryOutputCleanup.h"

#include <VLMedia/VLTemporaryFileJournal.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// Of everything beside a listed video, only what the journal of an ended
// session lists goes, and only while it is still a file of the program's
// own name or its optimising folder: the user's folder and file named like
// the program's stay, as do a running session's temporaries. Each removal
// is logged.
TEST(TemporaryOutputCleanupTest, OnlyWhatEndedSessionsRecordedIsRemoved)
{
    vltest::TempDir dir;
    const QString state = dir.path("state");
    const QString folder = dir.path("videos");
    for (const char *name : {"Movie.mkv", ".vidlore-tmp-notes.txt", ".vidlore-optimize-my-backup/notes.txt",
                             ".vidlore-tmp-ab12cd34-Movie.m4v", ".vidlore-optimize-Q1w2E3/Movie.m4v",
                             ".vidlore-optimize-Q1w2E3/.vidlore-tmp-zz99yy88-Movie.m4v", ".vidlore-tmp-folder/inside.txt",
                             "precious.m4v", ".vidlore-tmp-live-Movie.m4v"})
        ASSERT_TRUE(writeCleanupFixture(folder + QLatin1Char('/') + QString::fromLatin1(name), "content"));
    const QString journalPath = VLTemporaryOutputCleanup::journalPath(state);
    ASSERT_TRUE(writeCleanupFixture(journalPath, endedEntry('f', folder + "/.vidlore-tmp-ab12cd34-Movie.m4v")
                                           + endedEntry('d', folder + "/.vidlore-optimize-Q1w2E3")
                                           + endedEntry('f', folder + "/.vidlore-optimize-Q1w2E3/.vidlore-tmp-zz99yy88-Movie.m4v")
                                           // Not what was recorded any more, or never the program's name.
                                           + endedEntry('f', folder + "/.vidlore-tmp-folder")
                                           + endedEntry('f', folder + "/precious.m4v")
                                           // Gone already; on a folder that is away.
                                           + endedEntry('f', folder + "/.vidlore-tmp-gone-Movie.m4v")
                                           + endedEntry('f', dir.path("unplugged/.vidlore-tmp-away-Movie.m4v"))));
    VLTemporaryFileJournal running(journalPath);
    ASSERT_TRUE(running.record(VLTemporaryFileJournal::Kind::File, folder + "/.vidlore-tmp-live-Movie.m4v"));

    SharedLogCapture log(3);
    EXPECT_EQ(VLTemporaryOutputCleanup::removeLeftovers(state), 2);
    EXPECT_EQ(leftEntries(folder), (QStringList{".vidlore-optimize-my-backup", ".vidlore-tmp-folder", ".vidlore-tmp-live-Movie.m4v",
                                            ".vidlore-tmp-notes.txt", "Movie.mkv", "precious.m4v"}));
    EXPECT_EQ(leftEntries(folder + "/.vidlore-optimize-my-backup"), QStringList{"notes.txt"});
    QStringList left;
    for (const VLTemporaryFileJournal::Entry &entry : running.entries())
        left.append(entry.path);
    EXPECT_EQ(left, (QStringList{dir.path("unplugged/.vidlore-tmp-away-Movie.m4v"), folder + "/.vidlore-tmp-live-Movie.m4v"}));
    EXPECT_EQ(log.count(QStringLiteral("Removed the leftover temporary file ") + folder + "/.vidlore-tmp-ab12cd34-Movie.m4v"), 1);
    EXPECT_EQ(log.count(QStringLiteral("Removed the leftover temporary folder ") + folder + "/.vidlore-optimize-Q1w2E3"), 1);
}

struct stat cleanupStatus(const QString &path)
{
    struct stat info = {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

// A kill while an optimised copy was written back into a file with a second
// hard link. The next launch finishes the write-back from the kept copy only
// into the very file it came from, as the write-back left it (same inode,
// the write-back's mark as its modification time): through its name, or
// through the second name it has in the hidden folder when its own name was
// deleted or taken by another file. Otherwise nothing is written, the copy
// is kept beside the file under a free name and the user is told; a journal
// line that does not name the optimiser's own copy writes nothing at all.
TEST(TemporaryOutputCleanupTest, AWriteBackCutShortGoesOnlyIntoTheFileItCameFrom)
{
    const QByteArray optimized = "moov first, then the media data";
    const QByteArray cut = "moov first, old media data and the old moov at the end";
    enum class Ends { Finished, FinishedThroughOtherName, CopyKept, NothingWritten };
    const struct {
        const char *what;
        // Changes after the kill.
        std::function<void(const QString &film, const QString &second)> meanwhile;
        Ends ends;
        bool lineNamesTheFile = true;
        bool planted = false;
    } cases[] = {
        {"as the kill left it", [](const QString &, const QString &) {}, Ends::Finished},
        {"a tag edit after the kill",
         [&](const QString &film, const QString &) {
             QFile file(film);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.seek(5);
             file.write("EDIT");
         },
         Ends::CopyKept},
        {"another film saved at its name",
         [&](const QString &film, const QString &) {
             ASSERT_TRUE(QFile::remove(film));
             ASSERT_TRUE(writeCleanupFixture(film, "another film"));
         },
         Ends::FinishedThroughOtherName},
        {"its name deleted", [&](const QString &film, const QString &) { ASSERT_TRUE(QFile::remove(film)); },
         Ends::FinishedThroughOtherName},
        {"every name deleted",
         [&](const QString &film, const QString &second) {
             ASSERT_TRUE(QFile::remove(film));
             ASSERT_TRUE(QFile::remove(second));
         },
         Ends::CopyKept},
        {"a line of an older record", [](const QString &, const QString &) {}, Ends::CopyKept, false},
        {"a planted line", [](const QString &, const QString &) {}, Ends::NothingWritten, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vltest::TempDir dir;
        const QString state = dir.path("state");
        const QString film = dir.path("videos/Film.m4v");
        const QString second = dir.path("videos/Film (second name).m4v");
        const QString optimizing = dir.path("videos/.vidlore-optimize-Ab12Cd");
        const QString other = dir.path("videos/Other.m4v");
        const QString copy = c.planted ? other : optimizing + "/Film.m4v";
        ASSERT_TRUE(writeCleanupFixture(copy, optimized));
        ASSERT_TRUE(writeCleanupFixture(film, cut));
        ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(second).constData()), 0);
        ASSERT_TRUE(QDir().mkpath(optimizing));
        ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(optimizing + "/.vidlore-writeback-target").constData()), 0);
        // The mark the write-back keeps on the file while it writes.
        const timespec mark[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(film).constData(), mark, 0), 0);
        const struct stat before = cleanupStatus(film);
        QByteArray writeBack = QFile::encodeName(film).toPercentEncoding() + ' ' + QByteArray::number(optimized.size());
        if (c.lineNamesTheFile)
            writeBack += " dev=" + QByteArray::number(qulonglong(before.st_dev)) + " ino=" + QByteArray::number(qulonglong(before.st_ino))
                         + " mark=1700000000123456789";
        ASSERT_TRUE(writeCleanupFixture(VLTemporaryOutputCleanup::journalPath(state),
                                        endedEntry('d', optimizing) + endedEntry('w', copy, writeBack)));
        c.meanwhile(film, second);

        SharedLogCapture log(3);
        VLTemporaryOutputCleanup::removeLeftovers(state);
        EXPECT_TRUE(VLTemporaryFileJournal(VLTemporaryOutputCleanup::journalPath(state)).entries().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(optimizing));
        const QString kept = dir.path("videos/Film-1.m4v");
        switch (c.ends) {
        case Ends::Finished:
            EXPECT_EQ(readCleanupFixture(film), optimized);
            EXPECT_EQ(readCleanupFixture(second), optimized);
            EXPECT_EQ(cleanupStatus(film).st_ino, before.st_ino);
            EXPECT_FALSE(QFileInfo::exists(kept));
            break;
        case Ends::FinishedThroughOtherName:
            EXPECT_EQ(readCleanupFixture(second), optimized);
            EXPECT_EQ(cleanupStatus(second).st_ino, before.st_ino);
            EXPECT_EQ(cleanupStatus(second).st_nlink, 1u) << "the hidden name is gone";
            EXPECT_NE(readCleanupFixture(film), optimized);
            EXPECT_FALSE(QFileInfo::exists(kept));
            break;
        case Ends::CopyKept:
            EXPECT_EQ(readCleanupFixture(kept), optimized);
            EXPECT_NE(readCleanupFixture(film), optimized);
            EXPECT_NE(readCleanupFixture(second), optimized);
            EXPECT_EQ(log.count(QStringLiteral("The optimized copy is kept as ") + kept), 1) << qPrintable(log.text());
            break;
        case Ends::NothingWritten:
            EXPECT_EQ(readCleanupFixture(film), cut);
            EXPECT_EQ(readCleanupFixture(other), optimized);
            EXPECT_FALSE(QFileInfo::exists(kept));
            EXPECT_EQ(log.count(QStringLiteral("nothing is written")), 1) << qPrintable(log.text());
            break;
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
