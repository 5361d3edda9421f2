/*
 * Checks how a video comes into being, from a file, a DVD title set, a library track or a saved
 * archive, and what it holds once loading is over: names, side subtitles, preset, destination and
 * tags. Most tests make small movies in the fixture's folder, open them and compare the video, its
 * job and its records with what was put on disk. Loading finishes through the event loop, so tests
 * that start it themselves wait until the video is editable. Stored defaults are read when a video
 * is made and therefore have to be set before that.
 */
#include "VideoTestSupport.h"

#include "base/files/VLFolderListing.h"
#include "core/video/VLVideo.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/library/VLMediaLibraryStore.h>
#include <VLMedia/VLMediaManagerApplication.h>
#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/platform/VLSettings.h>

#include <QCryptographicHash>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Keeps the order of the URLs, since the title set tests check the order in which the parts are
// joined.
QStringList fileNames(const QList<QUrl> &urls)
{
    QStringList names;
    for (const QUrl &url : urls)
        names.append(QFileInfo(url.toLocalFile()).fileName());
    return names;
}

QStringList attachedNames(const VLVideo &video)
{
    QStringList names;
    for (const auto &movie : video.job()->attachedMovies())
        names.append(QFileInfo(movie->fileURL().toLocalFile()).fileName());
    // Sorting makes the comparison independent of the order of attaching. It goes by character
    // code, so "Movie.SRT" comes before "Movie.en.srt" and that before "Movie.srt".
    names.sort();
    return names;
}

// "class language name enabled" of each track the job writes, in order.
QStringList trackChoices(const VLJob &job)
{
    // Written as text so that a failed comparison shows the whole track list. The enabled flag
    // prints as 1 or 0, and the order is kept because a changed order is a changed choice.
    QStringList tracks;
    for (const auto &trackJob : job.tracks()) {
        const auto track = trackJob->destination();
        tracks.append(QStringLiteral("%1 %2 %3 %4")
                          .arg(QString::fromLatin1(track->metaObject()->className()), track->language(), track->name())
                          .arg(track->enabled()));
    }
    return tracks;
}

QByteArray sha256(const QString &file)
{
    QFile in(file);
    // A file that cannot be read gives an empty array, which differs from any real hash, as those
    // have 32 bytes.
    return in.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha256)
                                        : QByteArray();
}

// An invalid value removes the key, which brings the built-in default back; TearDown relies on
// this by passing an empty QVariant.
void setDefault(const QString &key, const QVariant &value)
{
    auto settings = VLSettings::applicationSettings();
    if (value.isValid())
        settings->setValue(key, value);
    else
        settings->remove(key);
    settings->sync();
}

// The application settings outlive a single video, so the two keys these tests write are removed
// after each test. A preset or destination left behind would decide how the next test's video is
// made.
class VideoLoadingTest : public VideoFixture {
protected:
    void TearDown() override
    {
        for (const char *key : {"VLVideoPreset", "VLVideoDestination"})
            setDefault(QString::fromLatin1(key), {});
        VideoFixture::TearDown();
    }
};

} // namespace

// The container's extension is replaced and not appended to, and only the part after the last dot
// counts, as "My.Home.Movie.avi" shows. "Holiday.M4V" stays as written because the comparison
// ignores case.
TEST_F(VideoLoadingTest, OutputNameTakesTheM4vExtensionUnlessTheFileHasIt)
{
    const QString movie = makeMovie(QStringLiteral("source.mkv"));
    ASSERT_FALSE(movie.isEmpty());
    const std::pair<const char *, const char *> cases[] = {
        {"Movie.mkv", "Movie.m4v"},
        {"Holiday.MP4", "Holiday.m4v"},
        {"Holiday.M4V", "Holiday.M4V"},
        {"My.Home.Movie.avi", "My.Home.Movie.m4v"},
    };
    for (const auto &[source, expected] : cases) {
        const QString file = path(QString::fromLatin1(source));
        // Every case is a copy of the same Matroska file, so only the name can make a difference.
        // QFile::copy does not overwrite, which is why the sources need different names.
        ASSERT_TRUE(QFile::copy(movie, file));
        const auto video = openVideo(file);
        ASSERT_TRUE(video) << source;
        EXPECT_EQ(video->fileName(), QString::fromLatin1(expected)) << source;
        EXPECT_EQ(video->fileURL(), QUrl::fromLocalFile(file));
        EXPECT_EQ(video->status(), 0);
    }
}

TEST_F(VideoLoadingTest, LoadingEndsWithTheVideoEditableAndNothingFound)
{
    // Calls the initializer directly, because the state right after it returns is what the next
    // check needs: the video exists but is not yet editable.
    const auto video = VLVideo::initWithContentsOfURL(QUrl::fromLocalFile(makeMovie(QStringLiteral("Movie.mkv"))), nullptr);
    ASSERT_TRUE(video);
    EXPECT_FALSE(video->isEditable());
    bool loaded = false;
    // Connected before the event loop gets a chance to turn, so the signal cannot slip by. The
    // direct connection sets the flag within the emit itself.
    QObject::connect(video.get(), &VLVideo::loaded, video.get(), [&loaded] { loaded = true; }, Qt::DirectConnection);
    // The rules run on the main thread, so loading ends only while it turns.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("loaded && video->isEditable()"), [&] { return loaded && video->isEditable(); }));
    // Work that holds the video back enters this group and leaves it again; a count above zero
    // here would mean that something never reported its end.
    EXPECT_EQ(video->blockingGroup()->count(), 0);
    EXPECT_FALSE(video->metadataFound());

    bool completed = false;
    video->executeRulesForState(QStringLiteral("VideoMetadataDidChange"),
                                [&completed](bool ok, const VLError &error) { completed = ok && error.isNull(); });
    // Checked without turning the event loop, so with nothing to look up the completion has to be
    // called before executeRulesForState returns.
    EXPECT_TRUE(completed);
    EXPECT_EQ(video->blockingGroup()->count(), 0);
}

TEST_F(VideoLoadingTest, MissingFileGivesTheFrameworksError)
{
    VLError error;
    // Both halves of a failed opening matter: no video comes back, and the error passed in is
    // filled.
    EXPECT_FALSE(openVideo(path(QStringLiteral("gone.mkv")), &error));
    EXPECT_FALSE(error.isNull());
}

// Opening the "_0.VOB" part of a title set inside VIDEO_TS must bring in the numbered parts that
// belong to the same set, sorted by name whatever order the folder lists them in.
TEST_F(VideoLoadingTest, TitleSetPartsAreJoinedInNameOrder)
{
    const QString first = makeMovie(QStringLiteral("parts/a.vob"), 1, {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"});
    ASSERT_FALSE(first.isEmpty());
    // Made in an order that a directory listing may keep.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("DVD/VIDEO_TS"))));
    // The parts are created as 2, 0, 1. VTS_01_1.VOB belongs to another title set and the IFO file
    // is no part of the movie, so neither may turn up in the joined list.
    for (const char *name : {"VTS_02_2.VOB", "VTS_02_0.VOB", "VTS_02_1.VOB", "VTS_01_1.VOB", "VIDEO_TS.IFO"})
        ASSERT_TRUE(QFile::copy(first, path(QStringLiteral("DVD/VIDEO_TS/%1").arg(QLatin1String(name)))));

    const auto video = openVideo(path(QStringLiteral("DVD/VIDEO_TS/VTS_02_0.VOB")));
    ASSERT_TRUE(video);
    EXPECT_EQ(fileNames(video->job()->movie()->fileURLs()),
              (QStringList{"VTS_02_0.VOB", "VTS_02_1.VOB", "VTS_02_2.VOB"}));
    // The joined movie has three file URLs, yet the video itself still goes by the file that was
    // opened.
    EXPECT_EQ(video->fileURL(), QUrl::fromLocalFile(path(QStringLiteral("DVD/VIDEO_TS/VTS_02_0.VOB"))));

    // A later part, or a "_0.VOB" outside a VIDEO_TS folder, is one file.
    const auto part = openVideo(path(QStringLiteral("DVD/VIDEO_TS/VTS_02_1.VOB")));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->job()->movie()->fileURLs().size(), 1);
    ASSERT_TRUE(QFile::copy(first, path(QStringLiteral("parts/x_0.VOB"))));
    ASSERT_TRUE(QFile::copy(first, path(QStringLiteral("parts/x_1.VOB"))));
    const auto outside = openVideo(path(QStringLiteral("parts/x_0.VOB")));
    ASSERT_TRUE(outside);
    // x_1.VOB lies right beside it and would be joined if the name alone decided; the folder has
    // to be VIDEO_TS as well.
    EXPECT_EQ(outside->job()->movie()->fileURLs().size(), 1);

    // The saved list brings the whole title set back.
    const auto restored = VLVideo::initWithCoder(video->encodeWithCoder(), nullptr);
    ASSERT_TRUE(restored);
    // Restoring must not end up with the opened file alone, which would silently shorten the movie
    // to its first part.
    EXPECT_EQ(fileNames(restored->job()->movie()->fileURLs()),
              (QStringList{"VTS_02_0.VOB", "VTS_02_1.VOB", "VTS_02_2.VOB"}));
}

// Files in a title set have names like VTS_01_1, which say nothing about the film, so the output
// name follows the metadata until somebody sets a file name.
TEST_F(VideoLoadingTest, ADVDTitleSetIsNamedAfterTheTitleShown)
{
    const QString first = makeMovie(QStringLiteral("parts/a.vob"), 1, {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"});
    ASSERT_FALSE(first.isEmpty());
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("DVD MOVIE/VIDEO_TS"))));
    for (const char *name : {"VTS_01_1.VOB", "VTS_01_2.VOB"})
        ASSERT_TRUE(QFile::copy(first, path(QStringLiteral("DVD MOVIE/VIDEO_TS/%1").arg(QLatin1String(name)))));
    const auto video = openVideo(path(QStringLiteral("DVD MOVIE/VIDEO_TS/VTS_01_1.VOB")));
    ASSERT_TRUE(video);

    video->metaData()->setName(QStringLiteral("DVD MOVIE"));
    EXPECT_EQ(video->fileName(), QStringLiteral("DVD MOVIE.m4v"));
    // The output URL has to follow the title as well, not just the file name.
    EXPECT_EQ(QFileInfo(video->outputURL().toLocalFile()).fileName(), QStringLiteral("DVD MOVIE.m4v"));
    // A disc of episodes: each named as the window shows it.
    video->metaData()->setVideoKind(VLVideoKindTVShow);
    video->metaData()->setShow(QStringLiteral("Some Show: Live"));
    video->metaData()->setSeasonNumber(1);
    video->metaData()->setEpisodeNumber(2);
    // Show, season and episode now make up the name, and the title "DVD MOVIE" no longer counts.
    // The colon of "Some Show: Live" is left out of the file name.
    EXPECT_EQ(video->fileName(), QStringLiteral("Some Show Live - Season 1, Episode 2.m4v"));
    // A name the user or a rule gave stays.
    video->setFileName(QStringLiteral("Mine.m4v"));
    // Changing the show would rename the file if the name were still derived, so this proves that
    // the given name has ended that.
    video->metaData()->setShow(QStringLiteral("Other"));
    EXPECT_EQ(video->fileName(), QStringLiteral("Mine.m4v"));

    // A file of its own keeps its file's name, whatever its title.
    const auto plain = openVideo(first);
    ASSERT_TRUE(plain);
    plain->metaData()->setName(QStringLiteral("Title"));
    // This is the same content as the disc's parts, but outside VIDEO_TS, so the title is ignored
    // and "a.vob" becomes "a.m4v".
    EXPECT_EQ(plain->fileName(), QStringLiteral("a.m4v"));
}

// A side file belongs to a video when its name starts with the video's base name. For "Movie" that
// takes in "Movie 2.srt" too, while "Movie 2" gets only its own. Other names and hidden files stay
// out.
TEST_F(VideoLoadingTest, SideSubtitlesBesideTheVideoAreAttachedOnceAndLeftUnchanged)
{
    const QString movie = makeMovie(QStringLiteral("Movie.mkv"));
    ASSERT_FALSE(movie.isEmpty());
    ASSERT_TRUE(QFile::copy(movie, path(QStringLiteral("Movie 2.mkv"))));
    writeFile(QStringLiteral("Movie.srt"), srt(QStringLiteral("plain")));
    // Differs from the file above only in the case of its extension, so both have to be found,
    // each as a file of its own.
    writeFile(QStringLiteral("Movie.SRT"), srt(QStringLiteral("upper")));
    writeFile(QStringLiteral("Movie 2.srt"), srt(QStringLiteral("second")));
    writeFile(QStringLiteral("Other.srt"), srt(QStringLiteral("other")));
    writeFile(QStringLiteral(".Movie.hidden.srt"), srt(QStringLiteral("hidden")));
    // UTF-16 with a byte order mark: the framework reads it as UTF-8 text,
    // but the file beside the video must stay as it is.
    QByteArray utf16("\xFF\xFE", 2);
    const QString english = QString::fromUtf8(srt(QStringLiteral("english")));
    // The bytes FF FE announce little-endian UTF-16, which is how utf16() lays out the text on a
    // little-endian machine. The size counts 16-bit units, hence the doubling to get bytes.
    utf16.append(reinterpret_cast<const char *>(english.utf16()), english.size() * 2);
    const QString utf16File = writeFile(QStringLiteral("Movie.en.srt"), utf16);
    // The hashes are taken before the video is opened, so that a file converted in place would be
    // noticed afterwards.
    const QByteArray utf16Hash = sha256(utf16File);
    const QByteArray secondMovieHash = sha256(path(QStringLiteral("Movie 2.mkv")));

    const auto video = openVideo(movie);
    ASSERT_TRUE(video);
    EXPECT_EQ(attachedNames(*video), (QStringList{"Movie 2.srt", "Movie.SRT", "Movie.en.srt", "Movie.srt"}));
    EXPECT_EQ(sha256(utf16File), utf16Hash);
    // The neighbouring movie shares the start of the name but is no subtitle; it must not be
    // touched either.
    EXPECT_EQ(sha256(path(QStringLiteral("Movie 2.mkv"))), secondMovieHash);

    // A restored video gets its side files again.
    const auto restored = VLVideo::initWithCoder(video->encodeWithCoder(), nullptr);
    ASSERT_TRUE(restored);
    EXPECT_EQ(attachedNames(*restored), attachedNames(*video));

    // The videos of one request share one listing of their folder and still
    // find only their own side files; a hidden video's own hidden side file
    // too, which the listing leaves out.
    ASSERT_TRUE(QFile::copy(movie, path(QStringLiteral(".Hidden.mkv"))));
    writeFile(QStringLiteral(".Hidden.srt"), srt(QStringLiteral("hidden video")));
    // Declared outside the loop so that all three videos use the same listing. Each must still
    // pick its own files from it, or side files of an earlier video would leak into the next.
    VLFolderListing listing;
    for (const auto &[name, expected] : {std::pair{"Movie.mkv", attachedNames(*video)},
                                         std::pair{"Movie 2.mkv", QStringList{"Movie 2.srt"}},
                                         std::pair{".Hidden.mkv", QStringList{".Hidden.srt"}}}) {
        // The listing is handed straight to the initializer, so the wait for the end of loading
        // has to be done here too.
        const auto listed =
            VLVideo::initWithContentsOfURL(QUrl::fromLocalFile(path(QString::fromLatin1(name))), nullptr, &listing);
        ASSERT_TRUE(listed);
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("listed->isEditable()"), [&] { return listed->isEditable(); }));
        EXPECT_EQ(attachedNames(*listed), expected) << name;
    }
}

// A side file's name is its bytes: one that is no UTF-8 would decode to
// another file's name ("Movie.\uFFFD.srt") and is left out of the listing, never
// listed as that other name; names that are UTF-8 are listed as they are.
TEST_F(VideoLoadingTest, SideFileNamesAreListedByTheirBytes)
{
    writeFile(QStringLiteral("Movie.en.srt"), srt(QStringLiteral("english")));
    writeFile(QStringLiteral("Movie.\u00e9t\u00e9.srt"), srt(QStringLiteral("summer")));
    // A QString cannot carry the single byte FF through to the file system, so the name is put
    // together from encoded bytes and the file is made with the POSIX call below.
    const QByteArray bad = QFile::encodeName(path(QStringLiteral("Movie."))) + "\xFF.srt";
    // O_EXCL makes this fail if the name exists already, so a valid descriptor means that the odd
    // file was really created by this test.
    const int fd = ::open(bad.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Three files carry the extension and two are expected back: the accented name is valid UTF-8
    // and stays, the one with the byte FF is dropped.
    EXPECT_EQ(VLFolderListing::listNamesWithExtensions(path(QString()), {QStringLiteral("srt")}),
              (QStringList{QStringLiteral("Movie.en.srt"), QStringLiteral("Movie.\u00e9t\u00e9.srt")}));
}

// The stored default is a wish. When the movie does not allow it, another preset takes its place:
// an update falls back to passthrough for Matroska, and passthrough becomes an update for a sound
// file that can only be updated.
TEST_F(VideoLoadingTest, PresetFollowsWhatTheMovieAllows)
{
    // Only .mp4 and .m4v files are updated in place.
    const QString audioOnly = path(QStringLiteral("Song.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", audioOnly}));
    const QString movie = makeMovie(QStringLiteral("Movie.mkv"));
    ASSERT_FALSE(movie.isEmpty());

    struct Case {
        QString file;
        const char *stored;
        const char *expected;
    };
    const Case cases[] = {
        {audioOnly, VLPresetPassthrough, VLPresetUpdate},        // not encodeable, updateable
        {audioOnly, VLPresetUpdateRename, VLPresetUpdateRename}, // already an update
        {movie, VLPresetUpdate, VLPresetPassthrough},            // a Matroska file cannot be updated
        {movie, VLPresetPassthrough, VLPresetPassthrough},
    };
    for (const Case &test : cases) {
        // Has to come before the opening, as the preset is chosen while the video is made.
        setDefault(QStringLiteral("VLVideoPreset"), QString::fromLatin1(test.stored));
        const auto video = openVideo(test.file);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->presetIdentifier(), QString::fromLatin1(test.expected))
            << qPrintable(test.file) << " " << test.stored;
        // The identifier is reachable through the video and through its job; a replaced preset has
        // to show in both.
        EXPECT_EQ(video->job()->preset()->identifier(), video->presetIdentifier());
    }
}

TEST_F(VideoLoadingTest, DestinationComesFromTheDefaults)
{
    const QString defaultFolder = QDir::homePath() + QStringLiteral("/Videos/Vidlore");
    // No destination is stored at this point, so the built-in folder below the home folder
    // applies. Each call of init reads the settings anew, which lets one test go through several
    // defaults.
    EXPECT_EQ(VLVideo::init()->destination().toLocalFile(), defaultFolder);

    // The setting is a byte array with two forms: an encoded CBOR null for no folder at all,
    // giving an empty destination, or the UTF-8 text of a path. Removing the key is a third case,
    // the built-in folder.
    setDefault(QStringLiteral("VLVideoDestination"), QCborValue(QCborValue::Null).toCbor());
    EXPECT_TRUE(VLVideo::init()->destination().isEmpty());

    QDir().mkpath(path(QStringLiteral("Out")));
    setDefault(QStringLiteral("VLVideoDestination"), path(QStringLiteral("Out")).toUtf8());
    EXPECT_EQ(VLVideo::init()->destination().toLocalFile(), path(QStringLiteral("Out")));

    // A folder that is gone is taken as stored: it may be on a drive that
    // does not answer, which the making of a video must not wait for. The
    // Start puts the default in its place (VideoStartTest).
    setDefault(QStringLiteral("VLVideoDestination"), path(QStringLiteral("Gone")).toUtf8());
    // The folder was never created, yet its path comes back unchanged and is not swapped for the
    // default.
    EXPECT_EQ(VLVideo::init()->destination().toLocalFile(), path(QStringLiteral("Gone")));
}

TEST_F(VideoLoadingTest, WhereFromTagsAndCreationDateComeFromTheFile)
{
    const QString movie = makeMovie(QStringLiteral("Movie.mkv"));
    ASSERT_FALSE(movie.isEmpty());
    const QByteArray encoded = QFile::encodeName(movie);
    const QByteArray origin("https://example.org/a");
    // The blank after the first comma and the two empty entries at the end are there on purpose:
    // what is read must be exactly "red" and "blue".
    const QByteArray tags("red, blue,,");
    // Not every file system stores user attributes, so a failure to write them skips the test.
    // They must be on the file before it is opened, since they are read during loading.
    if (setxattr(encoded.constData(), "user.xdg.origin.url", origin.constData(), size_t(origin.size()), 0) != 0
        || setxattr(encoded.constData(), "user.xdg.tags", tags.constData(), size_t(tags.size()), 0) != 0)
        GTEST_SKIP() << "the test folder takes no user attributes";

    const auto video = openVideo(movie);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->movieMetadata()->whereFrom(), QStringLiteral("https://example.org/a"));
    EXPECT_EQ(video->movieMetadata()->tags(), (QStringList{"red", "blue"}));
    // Merged into the working record.
    EXPECT_EQ(video->metaData()->whereFrom(), QStringLiteral("https://example.org/a"));
    EXPECT_EQ(video->metaData()->tags(), (QStringList{"red", "blue"}));
    const QDateTime birth = QFileInfo(movie).birthTime();
    // An invalid birth time means that the file system or the kernel does not report one, and then
    // there is nothing to compare. Whole seconds are enough, as the fraction may not be kept.
    if (birth.isValid()) {
        EXPECT_EQ(video->movieMetadata()->creationDate().toSecsSinceEpoch(), birth.toSecsSinceEpoch());
    }
}

// The archive keeps the choices as made: the output name is not numbered
// against a file already there (that is decided when the video starts), and
// the file's own tags are read again.
TEST_F(VideoLoadingTest, ArchiveKeepsTheUsersChoicesAndDropsAVideoWhoseFileIsGone)
{
    // The title in the file differs from the name set below, which lets the restored video show
    // both: the user's name in the working record and the file's own in movieMetadata.
    const QString movie = makeMovie(QStringLiteral("Movie.mkv"), 1, {"-metadata", "title=From File"});
    const auto video = openVideo(movie);
    ASSERT_TRUE(video);
    video->metaData()->setName(QStringLiteral("A Name"));
    video->setDestination(QUrl::fromLocalFile(path(QStringLiteral("Out"))));
    video->setFileName(QStringLiteral("Renamed.m4v"));
    writeFile(QStringLiteral("Out/Renamed.m4v"), "taken");
    // Makes sure the name really is taken, so that looking up the output gives "Renamed-1.m4v".
    // Without that the later check for "Renamed.m4v" would prove nothing.
    ASSERT_EQ(video->lookUpOutputURL(), QUrl::fromLocalFile(path(QStringLiteral("Out/Renamed-1.m4v"))));
    video->setMoveToTrash(true);
    video->applyPreset(std::make_shared<VLPreset>(QString::fromLatin1(VLPresetApple480p)));
    // Queued before the archive is made, as a saved list may hold waiting videos; the restored one
    // must nevertheless start again at status 0.
    ASSERT_TRUE(video->job()->queue());
    const QCborMap archive = video->encodeWithCoder();

    const auto restored = VLVideo::initWithCoder(archive, nullptr);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->status(), 0);
    EXPECT_EQ(restored->fileURL(), video->fileURL());
    EXPECT_EQ(restored->metaData()->name(), QStringLiteral("A Name"));
    EXPECT_EQ(restored->destination().toLocalFile(), path(QStringLiteral("Out")));
    // Had the archive stored the looked-up name, this would be "Renamed-1.m4v", and another start
    // could number it once more.
    EXPECT_EQ(restored->fileName(), QStringLiteral("Renamed.m4v"));
    EXPECT_EQ(restored->movieMetadata()->name(), QStringLiteral("From File"));
    EXPECT_TRUE(restored->moveToTrash());
    EXPECT_FALSE(restored->addToiTunes());
    EXPECT_EQ(restored->presetIdentifier(), QString::fromLatin1(VLPresetApple480p));
    EXPECT_TRUE(restored->isEditable());
    // The image identifier is not part of what is restored: the new video gets one of its own, so
    // two videos from the same archive do not share it.
    EXPECT_NE(restored->imageUID(), video->imageUID());

    ASSERT_TRUE(QFile::remove(movie));
    // The archive refers to the movie and does not contain it. The same map that worked above
    // gives no video once the file is removed.
    EXPECT_FALSE(VLVideo::initWithCoder(archive, nullptr));
}

// The options and the track list the user set come back: a track renamed,
// one chosen, one removed, a subtitle file attached from elsewhere. Each
// such edit asks for a save. A list written before these were kept gives
// the defaults and the tracks as planned.
TEST_F(VideoLoadingTest, ArchiveKeepsTheOptionsAndTheTrackEdits)
{
    // One picture and two tones of different pitch become a movie with an English and a German
    // sound track. The explicit maps are needed because ffmpeg would otherwise pick a single audio
    // stream.
    const QString movie = path(QStringLiteral("Two Languages.mkv"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                                "sine=frequency=440:duration=1", "-f", "lavfi", "-i", "sine=frequency=880:duration=1",
                                "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                "yuv420p", "-c:a", "aac", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1",
                                "language=ger", "-shortest", movie}));
    // Neither its folder nor its name fits the movie, so loading does not attach it by itself. If
    // it is there after restoring, the archive brought it.
    const QString extra = writeFile(QStringLiteral("elsewhere/Extra.srt"), srt(QStringLiteral("extra")));
    const auto video = openVideo(movie);
    ASSERT_TRUE(video);
    // The untouched plan is kept for two uses: to prove that the edits changed something, and as
    // the expected result for the older archive at the end.
    const QStringList planned = trackChoices(*video->job());
    int saves = 0;
    QObject::connect(video.get(), &VLVideo::restorableStateChanged, video.get(), [&saves] { ++saves; });

    video->setOptimize(true);
    video->setAutostart(true);
    video->setAutomaticMetaDataLookup(false);
    // Flips whatever the default is, so the restored value cannot be right by chance.
    video->setUse64BitData(!video->use64BitData());
    const std::shared_ptr<VLJob> job = video->job();
    // Attached before the loop, so that the new subtitle track is among the tracks and gets its
    // language there.
    job->attachSubtitleTracksWithURLs({QUrl::fromLocalFile(extra)});
    std::shared_ptr<VLTrackJob> english;
    std::shared_ptr<VLTrackJob> german;
    for (const auto &trackJob : job->tracks()) {
        const auto track = trackJob->destination();
        // Languages may be given in two or three letters, so both forms are accepted when looking
        // for the tracks.
        if (track->language() == QLatin1String("eng") || track->language() == QLatin1String("en"))
            english = trackJob;
        else if (track->language() == QLatin1String("ger") || track->language() == QLatin1String("de"))
            german = trackJob;
        else if (track->mediaType() == VLTrack::MediaType::Subtitle)
            track->setLanguage(QStringLiteral("fr"));
    }
    ASSERT_TRUE(english && german) << planned.join(QLatin1Char('|')).toStdString();
    // The edits above have raised the counter already; taking it here ties the next save request
    // to the renaming alone.
    const int before = saves;
    german->destination()->setName(QStringLiteral("German dub"));
    EXPECT_GT(saves, before) << "a renamed track is saved";
    german->destination()->setEnabled(true);
    english->destination()->setEnabled(false);
    // Removed after the loop and not within it, so the track list does not change while it is
    // being walked.
    job->removeTrackJob(english);
    const QStringList edited = trackChoices(*job);
    // If the edits had left the list as planned, the comparison after restoring would pass even
    // with nothing saved.
    ASSERT_NE(edited, planned);

    QCborMap archive = video->encodeWithCoder();
    const auto restored = VLVideo::initWithCoder(archive, nullptr);
    ASSERT_TRUE(restored);
    EXPECT_EQ(trackChoices(*restored->job()), edited);
    EXPECT_EQ(attachedNames(*restored), QStringList{QStringLiteral("Extra.srt")});
    EXPECT_TRUE(restored->optimize());
    EXPECT_TRUE(restored->autostart());
    EXPECT_FALSE(restored->automaticMetaDataLookup());
    EXPECT_EQ(restored->use64BitData(), video->use64BitData());

    // Taking these keys out imitates a list saved before they existed. Each missing key has to
    // fall back to its default and must not make the archive unreadable.
    for (const char *key : {"optimize", "autostart", "automaticMetaDataLookup", "use64BitData", "tracks", "subtitleFiles"})
        archive.remove(QString::fromLatin1(key));
    const auto older = VLVideo::initWithCoder(archive, nullptr);
    ASSERT_TRUE(older);
    // The first archive gave the edited tracks; without its track keys the same movie gives the
    // planned ones, so the edits came from the archive alone.
    EXPECT_EQ(trackChoices(*older->job()), planned);
    EXPECT_FALSE(older->autostart());
    EXPECT_TRUE(older->automaticMetaDataLookup());
}

TEST_F(VideoLoadingTest, LibraryTrackKeepsItsNameAndItsTags)
{
    // Points the library at a database in the test folder before the application object is made,
    // so the test works on its own library; the last line of the test sets the path back.
    VLMediaLibraryStore::setDefaultPath(path(QStringLiteral("library/MediaLibrary.sqlite")));
    const QString movie = makeMovie(QStringLiteral("Clip.mp4"), 1, {"-metadata", "title=From File"});
    ASSERT_FALSE(movie.isEmpty());
    VLMediaManagerApplication application(kIdentifierTV);
    // The track has to be in the library first, as the video finds its file through the track's
    // location.
    const auto track = application.add(QUrl::fromLocalFile(movie));
    ASSERT_TRUE(track);
    auto libraryTags = std::make_shared<VLMetaData>();
    libraryTags->setShow(QStringLiteral("From Library"));
    // With a name in the library the file-name rule leaves the name alone.
    libraryTags->setName(QStringLiteral("Library Name"));
    track->setMetadata(*libraryTags);

    VLError error;
    const auto video = VLVideo::initWithTrack(track, &error);
    ASSERT_TRUE(video);
    // Unlike a file opened by itself, which would become "Clip.m4v", a library track keeps the
    // name and extension it has.
    EXPECT_EQ(video->fileName(), QStringLiteral("Clip.mp4"));
    EXPECT_EQ(video->track(), track);
    EXPECT_EQ(video->trackMetadata()->show(), QStringLiteral("From Library"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable()"), [&] { return video->isEditable(); }));
    EXPECT_EQ(video->metaData()->show(), QStringLiteral("From Library"));
    // Both sources have a name and the file's wins, while the show comes from the library because
    // the file has none.
    EXPECT_EQ(video->metaData()->name(), QStringLiteral("From File"));

    // A track whose file has left the library has no location.
    const auto gone = VLMediaManagerTrack::trackWithIdentifier(kIdentifierTV, QStringLiteral("0123456789ABCDEF"));
    // A marker shows whether the error is written at all. A track without a location gives no
    // video and leaves the error as it was, unlike a missing file, which fills it.
    VLError untouched(QStringLiteral("marker"), 1);
    EXPECT_FALSE(VLVideo::initWithTrack(gone, &untouched));
    EXPECT_EQ(untouched.domain(), QStringLiteral("marker"));
    VLMediaLibraryStore::setDefaultPath({});
}

TEST_F(VideoLoadingTest, EditorCommandsMergeOnlyTheTagsTheFileHas)
{
    // The file carries a title and nothing else, so merging can change the name but has no show to
    // offer.
    const auto video = openVideo(makeMovie(QStringLiteral("Clip.mp4"), 1, {"-metadata", "title=From File"}));
    ASSERT_TRUE(video);
    video->metaData()->setName(QStringLiteral("Edited"));
    video->metaData()->setShow(QStringLiteral("Mine"));

    video->mergeMetadataFromFile();
    // The merge runs later than the call, so the record may be examined only when the group is
    // empty and the video can be edited again.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("video->blockingGroup()->count() == 0 && video->isEditable()"), [&] { return video->blockingGroup()->count() == 0 && video->isEditable(); }));
    EXPECT_EQ(video->metaData()->name(), QStringLiteral("From File"));
    // Merging writes only what the file has; an empty tag of the file does not wipe out the user's
    // show.
    EXPECT_EQ(video->metaData()->show(), QStringLiteral("Mine"));

    // Commands run in order: the record is replaced, then merged into.
    video->loadMetadataFromFilename();
    video->mergeMetadataFromFile();
    video->mergeMetadataFromTrack(); // no library track: nothing queued
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("video->blockingGroup()->count() == 0 && video->isEditable()"), [&] { return video->blockingGroup()->count() == 0 && video->isEditable(); }));
    // In the other order the name taken from the file name would have replaced the title.
    EXPECT_EQ(video->metaData()->name(), QStringLiteral("From File"));
    // "Mine" is gone because loading from the file name starts a new record, and neither the name
    // "Clip.mp4" nor the file's tags supply a show.
    EXPECT_TRUE(video->metaData()->show().isEmpty());
}
