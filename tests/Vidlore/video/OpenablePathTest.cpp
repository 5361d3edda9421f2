// Which paths may be handed to the media framework: regular files and
// folders only, decided without opening anything.
#include "TestSupport.h"

#include "base/files/VLOpenablePath.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>

#include <sys/stat.h>

namespace {

// Builds one example of each kind of path in a temporary folder and compares the refusal texts.
TEST(OpenablePathTest, OnlyRegularFilesAndFoldersAreOpened)
{
    vltest::TempDir dir;
    QFile file(dir.path(QStringLiteral("movie.mkv")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Opening a named pipe for reading waits until a writer comes, so a check that opened its path
    // would hang on this one.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.path(QStringLiteral("pipe.mkv"))).constData(), 0600), 0);
    QLocalServer socket;
    // The socket file exists only while the server listens, so the server has to outlive the
    // checks below.
    ASSERT_TRUE(socket.listen(dir.path(QStringLiteral("socket.mkv"))));
    ASSERT_TRUE(QFile::link(dir.path(QStringLiteral("pipe.mkv")), dir.path(QStringLiteral("link.mkv"))));

    const struct {
        QString path;
        const char *refusalMentions; // nullptr: opened
    } cases[] = {
        {dir.path(QStringLiteral("movie.mkv")), nullptr},
        {dir.root(), nullptr},
        {dir.path(QStringLiteral("pipe.mkv")), "named pipe"},
        {dir.path(QStringLiteral("link.mkv")), "named pipe"}, // the link's target counts
        {dir.path(QStringLiteral("socket.mkv")), "socket"},
        {QStringLiteral("/dev/zero"), "device"},
        {dir.path(QStringLiteral("missing.mkv")), "No such file"},
        {dir.path(QStringLiteral("bad\uFFFDname.mkv")), "UTF-8"},
        {QString(), "No file"},
    };
    for (const auto &c : cases) {
        const QString refusal = VLOpenablePath::refusal(c.path);
        if (!c.refusalMentions) {
            // An empty refusal is the answer for a path that may be opened.
            EXPECT_EQ(refusal, QString()) << c.path.toStdString();
            continue;
        }
        EXPECT_TRUE(refusal.contains(QString::fromLatin1(c.refusalMentions))) << refusal.toStdString();
        // The message has to name the path it refuses; for the empty path this holds for any text,
        // so only "No file" counts there.
        EXPECT_TRUE(refusal.contains(c.path)) << refusal.toStdString();
    }
}

} // namespace
