// A file's name is its bytes: the in-process ways in (a drop's URI list, a
// saved list's entry) refuse a name that is no UTF-8 with its reason and never
// take its neighbour, whose name is the replacement character's UTF-8. The
// session test NameBytesSessionTest covers the command line, D-Bus and the
// tool.
#include "ControllerTestSupport.h"

#include "base/files/VLOpenablePath.h"
#include "core/controller/VLVideoController.h"
#include "core/video/VLVideo.h"

#include <VLMedia/files/VLFileName.h>
#include <VLMedia/platform/VLArchive.h>
#include <VLMedia/platform/VLError.h>

#include <QFile>
#include <QMimeData>

#include <cstdio>

#include <gtest/gtest.h>

namespace {

QUrl fileURI(const QByteArray &path)
{
    return QUrl(QStringLiteral("file://") + QString::fromLatin1(path.toPercentEncoding("/")));
}

TEST(FileName, ANameIsCarriedOnlyWhenItComesBackAsTheSameBytes)
{
    const struct {
        const char *name;
        QByteArray bytes;
        bool carried;
        const char *shown;
    } cases[] = {
        {"ASCII", "/v/plain.mp4", true, "/v/plain.mp4"},
        {"UTF-8", "/v/caf\xC3\xA9.mp4", true, "/v/caf\xC3\xA9.mp4"},
        {"the replacement character itself", "/v/bad\xEF\xBF\xBD.mp4", true, "/v/bad\xEF\xBF\xBD.mp4"},
        {"a byte that is no UTF-8", "/v/bad\xFF.mp4", false, "/v/bad\\xFF.mp4"},
        {"Latin-1", "/v/caf\xE9.mp4", false, "/v/caf\\xE9.mp4"},
        {"a cut sequence", "/v/\xE2\x82.mp4", false, "/v/\\xE2\\x82.mp4"},
        {"an overlong slash", "/v/a\xC0\xAF" "b.mp4", false, "/v/a\\xC0\\xAFb.mp4"},
        {"a surrogate", "/v/\xED\xA0\x80.mp4", false, "/v/\\xED\\xA0\\x80.mp4"},
        {"a NUL byte", QByteArray("/v/a.mp4\0.txt", 13), false, "/v/a.mp4\\x00.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VLFileName::canCarry(c.bytes), c.carried);
        QString bytesReason, urlReason;
        const std::optional<QString> fromBytes = VLFileName::pathFromBytes(c.bytes, &bytesReason);
        const std::optional<QString> fromURL = VLFileName::pathFromURL(fileURI(c.bytes), &urlReason);
        EXPECT_EQ(fromBytes.has_value(), c.carried);
        EXPECT_EQ(fromURL.has_value(), c.carried);
        if (c.carried) {
            EXPECT_EQ(QFile::encodeName(*fromBytes), c.bytes);
            EXPECT_EQ(QFile::encodeName(*fromURL), c.bytes);
        } else {
            EXPECT_EQ(bytesReason, urlReason);
            EXPECT_TRUE(bytesReason.contains(QString::fromUtf8(c.shown))) << bytesReason.toStdString();
        }
        EXPECT_EQ(VLFileName::displayName(c.bytes), QString::fromUtf8(c.shown));
    }
    // A URI that names no local file is no file name.
    QString reason;
    EXPECT_FALSE(VLFileName::pathFromURL(QUrl(QStringLiteral("https://example.invalid/a.mp4")), &reason));
    EXPECT_FALSE(reason.isEmpty());
}

TEST(FileName, DropsAndSavedEntriesRefuseANameThatIsNoUTF8AndNeverTakeItsNeighbour)
{
    vltest::TempDir dir;
    const QByteArray folder = QFile::encodeName(dir.root());
    const QByteArray bad = folder + "/bad\xFF.mp4";
    const QByteArray neighbour = folder + "/bad\xEF\xBF\xBD.mp4";
    // Made by their bytes: Qt could not name the first.
    for (const QByteArray &path : {bad, neighbour}) {
        FILE *file = std::fopen(path.constData(), "wb");
        ASSERT_TRUE(file) << path.constData();
        std::fputs("not a video, only a name\n", file);
        std::fclose(file);
    }

    // A drop: the URI list as a file manager writes it.
    QMimeData drop;
    drop.setData(QStringLiteral("text/uri-list"), fileURI(bad).toEncoded() + "\r\n");
    ASSERT_EQ(drop.urls().size(), 1);
    QList<QPair<QUrl, QString>> failures;
    EXPECT_TRUE(VLVideoController::supportedURLsFromArray(drop.urls(), &failures).isEmpty());
    ASSERT_EQ(failures.size(), 1);
    // Named by its bytes, refused in the program's words.
    EXPECT_TRUE(VLOpenablePath::shownName(failures[0].first).endsWith(QStringLiteral("/bad\\xFF.mp4")))
        << VLOpenablePath::shownName(failures[0].first).toStdString();
    EXPECT_EQ(failures[0].second, VLOpenablePath::uncarriedNameReason());

    // A saved list's entry.
    VLArchive entry;
    entry.setUrl(QStringLiteral("fileURL"), fileURI(bad));
    VLError error;
    EXPECT_EQ(VLVideo::initWithCoder(entry.map(), &error), nullptr);
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("bad\\xFF.mp4")))
        << error.localizedDescription().toStdString();
}

} // namespace
