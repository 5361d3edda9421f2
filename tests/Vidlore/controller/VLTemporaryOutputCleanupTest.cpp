#include "ControllerTestSupport.h"
#include "../shared/SharedLogCapture.h"

#include "core/controller/VLTemporaryOutputCleanup.h"

#include <VLMedia/VLTemporaryFileJournal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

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

// A kill while an optimised copy was written back into a file with a second
// hard link: the next launch finishes the write-back from the kept copy,
// in the same inode, before the copy's folder goes.
TEST(TemporaryOutputCleanupTest, AWriteBackCutShortIsFinishedFromTheKeptCopy)
{
    vltest::TempDir dir;
    const QString state = dir.path("state");
    const QString film = dir.path("videos/Film.m4v");
    const QString second = dir.path("videos/Film (second name).m4v");
    const QString optimizing = dir.path("videos/.vidlore-optimize-Ab12Cd");
    const QString copy = optimizing + "/Film.m4v";
    const QByteArray optimized = "moov first, then the media data";
    ASSERT_TRUE(writeCleanupFixture(copy, optimized));
    // Cut short: the start of the copy over the old bytes, which were longer.
    ASSERT_TRUE(writeCleanupFixture(film, "moov first, old media data and the old moov at the end"));
    ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(second).constData()), 0);
    struct stat before = {};
    ASSERT_EQ(::stat(QFile::encodeName(film).constData(), &before), 0);
    ASSERT_TRUE(writeCleanupFixture(VLTemporaryOutputCleanup::journalPath(state),
                          endedEntry('d', optimizing)
                              + endedEntry('w', copy,
                                           QFile::encodeName(film).toPercentEncoding() + ' ' + QByteArray::number(optimized.size()))));

    EXPECT_EQ(VLTemporaryOutputCleanup::removeLeftovers(state), 1);
    EXPECT_EQ(readCleanupFixture(film), optimized);
    EXPECT_EQ(readCleanupFixture(second), optimized);
    struct stat after = {};
    ASSERT_EQ(::stat(QFile::encodeName(film).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(QFileInfo::exists(optimizing));
    EXPECT_TRUE(VLTemporaryFileJournal(VLTemporaryOutputCleanup::journalPath(state)).entries().isEmpty());
}

} // namespace
