#include "ControllerTestSupport.h"

#include "base/files/VLSupportedTypes.h"
#include "core/controller/VLFailureReport.h"
#include "core/controller/VLVideoController.h"

#include <QDir>
#include <QFile>
#include <QMimeDatabase>

#include <gtest/gtest.h>

using vltest::touch;

namespace {

class SupportedURLsTest : public testing::Test {
protected:
    QString path(const QString &name) const { return m_dir.path(name); }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }
    // The result as paths relative to the test folder.
    // Joined, so a failure prints readable paths.
    std::string walk(const QStringList &names, QList<QPair<QUrl, QString>> *failures = nullptr) const
    {
        QList<QUrl> urls;
        for (const QString &name : names)
            urls.append(url(name));
        QStringList result;
        for (const QUrl &found : VLVideoController::supportedURLsFromArray(urls, failures))
            result.append(QDir(m_dir.root()).relativeFilePath(found.toLocalFile()));
        return result.join(QLatin1Char('|')).toStdString();
    }

    vltest::TempDir m_dir;
};

TEST_F(SupportedURLsTest, DVDFoldersGiveTheFirstPartOfEachTitleSet)
{
    // Title set 3 has no menu: its title is its first part.
    for (const char *name : {"A/VIDEO_TS/VIDEO_TS.VOB", "A/VIDEO_TS/VTS_01_0.VOB", "A/VIDEO_TS/VTS_01_1.VOB",
                             "A/VIDEO_TS/VTS_02_0.VOB", "A/VIDEO_TS/VTS_02_0.IFO", "A/VIDEO_TS/VTS_03_0.IFO",
                             "A/VIDEO_TS/VTS_03_2.VOB", "A/VIDEO_TS/VTS_03_1.VOB", "A/VIDEO_TS/x_0.vob"})
        ASSERT_TRUE(touch(path(QString::fromLatin1(name))));
    QList<QPair<QUrl, QString>> failures;
    EXPECT_EQ(walk({"A"}, &failures), std::string("A/VIDEO_TS/VTS_01_0.VOB|A/VIDEO_TS/VTS_02_0.VOB|A/VIDEO_TS/VTS_03_1.VOB"));
    EXPECT_TRUE(failures.isEmpty());

    // A disc folder without any title is told, by its name, given or found.
    for (const char *name : {"D/VIDEO_TS/VIDEO_TS.IFO", "D/VIDEO_TS/VIDEO_TS.VOB", "D/VIDEO_TS/VTS_01_0.IFO"})
        ASSERT_TRUE(touch(path(QString::fromLatin1(name))));
    EXPECT_EQ(walk({"D", "D/VIDEO_TS"}, &failures), std::string());
    ASSERT_EQ(failures.size(), 2);
    for (const auto &[folder, reason] : std::as_const(failures)) {
        EXPECT_EQ(folder, url("D/VIDEO_TS"));
        EXPECT_TRUE(reason.contains(QLatin1String("no title"))) << reason.toStdString();
    }

    // A lower-case folder is an ordinary folder: every VOB passes the type test.
    for (const char *name : {"B/video_ts/VTS_01_0.VOB", "B/video_ts/VTS_01_1.VOB", "B/video_ts/VTS_01_0.IFO"})
        ASSERT_TRUE(touch(path(QString::fromLatin1(name))));
    EXPECT_EQ(walk({"B"}), std::string("B/video_ts/VTS_01_0.VOB|B/video_ts/VTS_01_1.VOB"));
}

TEST_F(SupportedURLsTest, EyeTVPackagesGiveTheirMPGFilesUntested)
{
    for (const char *name : {"Rec.eyetv/a.mpg", "Rec.eyetv/b.MPG", "Rec.eyetv/c.mkv", "Rec.eyetv/Info.plist"})
        ASSERT_TRUE(touch(path(QString::fromLatin1(name))));
    EXPECT_EQ(walk({"Rec.eyetv"}), std::string("Rec.eyetv/a.mpg|Rec.eyetv/b.MPG"));
    // The package's extension in any case; one without a recording is told.
    ASSERT_TRUE(touch(path("Rec.EyeTV/c.mkv")));
    QList<QPair<QUrl, QString>> failures;
    EXPECT_EQ(walk({"Rec.EyeTV"}, &failures), std::string());
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.first().second, QStringLiteral("the folder holds no videos."));
}

TEST_F(SupportedURLsTest, FoldersComeBeforeTheGivenFilesAndNestingIsWalked)
{
    for (const char *name : {"x.mkv", "y.mkv", "F/b.mp4", "F/.hidden.mkv", "F/notes.txt", "F/Sub/Deeper/c.m4v",
                             "G/d.avi"})
        ASSERT_TRUE(touch(path(QString::fromLatin1(name))));
    // Inside a folder its subfolders' videos come first, then its own files.
    EXPECT_EQ(walk({"x.mkv", "F", "y.mkv", "G"}),
              std::string("F/Sub/Deeper/c.m4v|F/.hidden.mkv|F/b.mp4|G/d.avi|x.mkv|y.mkv"));
}

TEST_F(SupportedURLsTest, TypeTestsAndMissingFiles)
{
    ASSERT_TRUE(touch(path("Upper.MKV")));
    ASSERT_TRUE(touch(path("notes.txt")));
    ASSERT_TRUE(touch(path("audio.m4a")));
    // No extension: the content tells it is a video.
    ASSERT_TRUE(vltest::ffmpeg({"-i", vltest::sampleMovie(), "-c", "copy", "-f", "mp4", path("movie-without-extension")}));
    EXPECT_EQ(walk({"Upper.MKV", "notes.txt", "missing.mkv", "audio.m4a", "movie-without-extension"}),
              std::string("Upper.MKV|audio.m4a|movie-without-extension"));

    // A file or folder the user named that is left out is told with its
    // reason; what a folder holds besides its videos, and a rule file
    // (imported, not opened), are left out without a word.
    {
        QFile text(path("letter.txt"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not a video");
    }
    ASSERT_TRUE(touch(path("empty-without-extension")));
    ASSERT_TRUE(touch(path("Folder/readme.txt")));
    ASSERT_TRUE(touch(path("Imported.rule")));
    QList<QPair<QUrl, QString>> failures;
    EXPECT_EQ(walk({"letter.txt", "Upper.MKV", "empty-without-extension", "missing.mkv", "Folder", "Imported.rule"},
                   &failures),
              std::string("Upper.MKV"));
    QStringList told;
    for (const auto &[file, reason] : std::as_const(failures))
        told.append(QDir(m_dir.root()).relativeFilePath(file.toLocalFile()) + QStringLiteral(": ") + reason);
    EXPECT_EQ(told, (QStringList{QStringLiteral("missing.mkv: it is no longer there."),
                                 QStringLiteral("Folder: the folder holds no videos."),
                                 QStringLiteral("letter.txt: it is not a video file."),
                                 QStringLiteral("empty-without-extension: the file is empty.")}));
}

TEST_F(SupportedURLsTest, AFileNamedTwiceInOneRequestIsOpenedAndToldOnce)
{
    for (const char *name : {"x.mkv", "F/b.mp4"})
        ASSERT_TRUE(touch(path(QString::fromLatin1(name))));
    // Itself twice, and itself and in its folder; the path spelt another way.
    EXPECT_EQ(walk({"x.mkv", "F", "F/b.mp4", "x.mkv", "F/../x.mkv"}), std::string("F/b.mp4|x.mkv"));

    // A refusal of the same file is told once in the request's message.
    VLFailureReport report(QStringLiteral("%1: %2"), QStringLiteral("several"));
    report.add(QStringLiteral("letter.txt"), QStringLiteral("it is not a video file."));
    report.add(QStringLiteral("letter.txt"), QStringLiteral("it is not a video file."));
    EXPECT_EQ(report.takeMessage(), QStringLiteral("letter.txt: it is not a video file."));
}

TEST(SupportedTypesTest, SideFilesAreToldByTheirExtensionInAnyCase)
{
    using Kind = VLSupportedTypes::SideFileKind;
    const struct {
        const char *path;
        Kind kind;
    } cases[] = {
        {"/d/Movie.srt", Kind::Subtitle},       {"/d/UPPER.CASE.SRT", Kind::Subtitle},
        {"/d/Movie.en.Ass", Kind::Subtitle},    {"/d/chapters.TXT", Kind::Chapter},
        {"/d/Movie.chapters", Kind::Chapter},   {"/d/CAMERA.JPG", Kind::Artwork},
        {"/d/cover.Png", Kind::Artwork},        {"/d/poster.tiff", Kind::Artwork},
        {"/d/poster.webp", Kind::OtherPicture}, {"/d/anim.GIF", Kind::OtherPicture},
        {"/d/Movie.mkv", Kind::None},           {"/d/Movie.vtt", Kind::None},
        {"/d/srt", Kind::None},                 {"/d.srt/movie", Kind::None},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VLSupportedTypes::sideFileKind(QString::fromLatin1(c.path)), c.kind) << c.path;
}

TEST_F(SupportedURLsTest, LinksKeepTheirOwnPathAndFolderLinksAreNotFollowed)
{
    ASSERT_TRUE(touch(path("Store/movie.mkv")));
    ASSERT_TRUE(QDir().mkpath(path("Links")));
    ASSERT_TRUE(QFile::link(path("Store/movie.mkv"), path("Links/link")));
    ASSERT_TRUE(QFile::link(path("Store/gone.mkv"), path("Links/dangling.mkv")));
    // A loop: the walk must end.
    ASSERT_TRUE(QFile::link(path("Links"), path("Links/loop")));
    ASSERT_TRUE(QFile::link(path("Store"), path("Links/store")));
    // The link's type is its target's; the result keeps the link.
    EXPECT_EQ(walk({"Links"}), std::string("Links/link"));
    // A link to a folder that is given itself is opened.
    EXPECT_EQ(walk({"Links/store"}), std::string("Links/store/movie.mkv"));
}

TEST(SupportedTypesTest, TheDesktopListNamesKnownTypesThatAreSupported)
{
    const QString value = VLSupportedTypes::desktopMimeTypeValue();
    EXPECT_TRUE(value.endsWith(QLatin1Char(';')));
    EXPECT_FALSE(value.contains(QLatin1Char(' ')));
    const QMimeDatabase database;
    for (const QString &name : VLSupportedTypes::mimeTypes()) {
        EXPECT_TRUE(database.mimeTypeForName(name).isValid()) << name.toStdString();
        EXPECT_TRUE(VLSupportedTypes::isSupportedMimeType(name)) << name.toStdString();
        EXPECT_TRUE(value.contains(name + QLatin1Char(';'))) << name.toStdString();
    }
    EXPECT_TRUE(VLSupportedTypes::isSupportedMimeType(QStringLiteral("video/x-theora+ogg")));
    EXPECT_FALSE(VLSupportedTypes::isSupportedMimeType(QStringLiteral("text/plain")));
    EXPECT_FALSE(VLSupportedTypes::isSupportedMimeType(QStringLiteral("audio/mpeg")));
}

} // namespace
