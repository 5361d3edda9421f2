/*
 * Exercises the media library through its application and track objects: adding files, finding
 * tracks again, refreshing them and failing cleanly. An application is little more than an
 * identifier; adding a file stores a row and returns a track that holds the identifier and a
 * persistent ID. The track looks its row up when asked, so changes made directly through the store
 * show in a track made earlier. Identifiers count by identity and not by text, which is why the
 * tests pass the shared constants around.
 */
#include "MediaLibraryTestSupport.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaManagerApplication.h>
#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/VLMetaData.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <set>
#include <thread>
#include <vector>

using MediaLibraryApplicationTest = MediaLibraryFixture;

// Kind 6 gives the Music application; the other kinds tried, including the invalid -1, fall back
// to TV.
TEST(MediaLibraryIdentityTest, MediaKindChoosesMusicOnlyForMusicVideos)
{
    const struct {
        int64_t kind;
        const QString *expected;
    } cases[] = {{6, &kIdentifierMusic}, {0, &kIdentifierTV}, {9, &kIdentifierTV}, {10, &kIdentifierTV}, {-1, &kIdentifierTV}};
    for (const auto &c : cases) {
        const auto application = VLMediaManagerApplication::applicationForMediaKind(c.kind);
        ASSERT_TRUE(application);
        EXPECT_TRUE(VLMediaManagerApplication::isIdentifier(application->identifier(), *c.expected)) << c.kind;
    }
}

// A copied QString shares its character data with the original, so a copy of a constant still
// counts as that constant. The three look-alikes have equal text in buffers of their own and are
// rejected. Text from outside has to go through identifierForText, which returns the constant
// itself and is case-sensitive: a lower-case ending gives an empty result.
TEST(MediaLibraryIdentityTest, IdentifiersCompareByIdentityNotText)
{
    EXPECT_EQ(kIdentifierITunes, QStringLiteral("com.apple.iTunes"));
    EXPECT_EQ(kIdentifierMusic, QStringLiteral("com.apple.Music"));
    EXPECT_EQ(kIdentifierTV, QStringLiteral("com.apple.TV"));

    const QString copy = kIdentifierTV;
    EXPECT_TRUE(VLMediaManagerApplication::isLibraryIdentifier(copy));
    for (const QString &lookAlike : {QStringLiteral("com.apple.TV"), QString::fromLatin1("com.apple.TV"),
                                     QString(kIdentifierTV.data(), kIdentifierTV.size())}) {
        EXPECT_FALSE(VLMediaManagerApplication::isLibraryIdentifier(lookAlike));
    }
    EXPECT_TRUE(VLMediaManagerApplication::isIdentifier(
        VLMediaManagerApplication::identifierForText(QString::fromLatin1("com.apple.Music")), kIdentifierMusic));
    EXPECT_TRUE(VLMediaManagerApplication::identifierForText(QStringLiteral("com.apple.tv")).isEmpty());
}

TEST_F(MediaLibraryApplicationTest, LookAlikeIdentifierIsUnknownToEveryOperation)
{
    const QString file = makeFile(QStringLiteral("a.m4v"));
    const QString lookAlike = QString::fromLatin1("com.apple.TV");
    vltest::LogCapture log;

    VLMediaManagerApplication application(lookAlike);
    VLError error;
    EXPECT_FALSE(application.add(QUrl::fromLocalFile(file), &error));
    EXPECT_TRUE(error.isNull());
    EXPECT_FALSE(application.trackWithPersistentID(QStringLiteral("0000000000000001")));
    // One warning from the add and one from the look-up; neither fills the error.
    EXPECT_EQ(log.messages(VLLogFlagWarning).count(QStringLiteral("Wrong SBApplication type!")), 2);

    // A real track, reached through an identifier that is not the constant.
    const auto real = VLMediaManagerApplication(kIdentifierTV).add(QUrl::fromLocalFile(file));
    ASSERT_TRUE(real);
    // Drops the two earlier warnings, so that the count below covers only the track's calls.
    log.clear();
    VLMediaManagerTrack track(lookAlike, real->persistentID());
    const auto metadata = track.metadata();
    // A metadata object is returned even here, only without content, so callers need not expect
    // null.
    ASSERT_TRUE(metadata);
    EXPECT_TRUE(metadata->name().isEmpty());
    EXPECT_FALSE(track.dateAdded().isValid());
    EXPECT_TRUE(track.location().isEmpty());
    track.refresh();
    track.reveal();
    track.setMetadata(VLMetaData());
    const QStringList warnings = log.messages(VLLogFlagWarning);
    // Six calls were made on the track, from metadata to setMetadata, and each one warns once.
    EXPECT_EQ(warnings.count(QStringLiteral("Wrong SBObject type!")), 6);
    EXPECT_TRUE(warnings.contains(QStringLiteral("Error writing metadata to track: (null)")));
}

TEST_F(MediaLibraryApplicationTest, AddGivesATrackThatIsFoundByItsPersistentID)
{
    const QString file = makeFile(QStringLiteral("Movie File.m4v"));
    const QString link = m_dir.path(QStringLiteral("link.m4v"));
    ASSERT_TRUE(QFile::link(file, link));
    // Cut to whole seconds, so that a date stored without its fraction, say 12:00:05 for an add at
    // 12:00:05.7, does not seem to lie before the add.
    const QDateTime before = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());

    const auto tv = VLMediaManagerApplication::applicationWithBundleIdentifier(kIdentifierTV);
    VLError error;
    // Added through the symbolic link, so the location and name checked below show that the link
    // was resolved first.
    const auto track = tv->add(QUrl::fromLocalFile(link), &error);
    ASSERT_TRUE(track);
    EXPECT_TRUE(error.isNull());
    EXPECT_TRUE(VLMediaManagerApplication::isIdentifier(track->identifier(), kIdentifierTV));
    // Sixteen upper-case hexadecimal digits. Look-ups match them exactly, so the lower-case form
    // further down finds nothing.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{16}$")).match(track->persistentID()).hasMatch())
        << track->persistentID().toStdString();
    // The library keeps the file where it is, under its real path.
    EXPECT_EQ(track->location(), QUrl::fromLocalFile(QFileInfo(file).canonicalFilePath()));
    EXPECT_GE(track->dateAdded(), before);
    EXPECT_LE(track->dateAdded(), QDateTime::currentDateTime());
    // Without a title the name is the real file's base name, and not that of the link.
    EXPECT_EQ(track->metadata()->name(), QStringLiteral("Movie File"));

    const auto found = VLMediaManagerApplication(kIdentifierTV).trackWithPersistentID(track->persistentID());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->persistentID(), track->persistentID());
    EXPECT_EQ(found->location(), track->location());
    EXPECT_EQ(found->dateAdded(), track->dateAdded());

    // Each application has its own library; IDs match exactly, and a look-up
    // text is only ever a value.
    EXPECT_FALSE(VLMediaManagerApplication(kIdentifierMusic).trackWithPersistentID(track->persistentID()));
    for (const QString &other : {track->persistentID().toLower(), QStringLiteral("0000000000000000"), QString(),
                                 QStringLiteral("' OR '1'='1"), QStringLiteral("x'; DROP TABLE tracks; --")}) {
        EXPECT_FALSE(tv->trackWithPersistentID(other)) << other.toStdString();
    }
    // Still found after the look-ups with SQL in them, so none of those texts ran as a statement.
    EXPECT_TRUE(tv->trackWithPersistentID(track->persistentID()));
}

TEST_F(MediaLibraryApplicationTest, AddingTheSameFileAgainGivesTheFirstTrack)
{
    const QString file = makeFile(QStringLiteral("a.m4v"));
    const auto tv = VLMediaManagerApplication::applicationForMediaKind(10);
    const auto first = tv->add(QUrl::fromLocalFile(file));
    ASSERT_TRUE(first);
    // Another spelling of the same path must lead to the same row, with its ID and date unchanged.
    const auto second = tv->add(QUrl::fromLocalFile(m_dir.path(QStringLiteral("./a.m4v"))));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->persistentID(), first->persistentID());
    EXPECT_EQ(second->dateAdded(), first->dateAdded());
    EXPECT_TRUE(QFile::exists(file));

    // The Music library is another library.
    const auto music = VLMediaManagerApplication::applicationForMediaKind(6)->add(QUrl::fromLocalFile(file));
    ASSERT_TRUE(music);
    EXPECT_NE(music->persistentID(), first->persistentID());
}

// Six threads add one file, each through its own application object, and must all end up with the
// same row.
TEST_F(MediaLibraryApplicationTest, ConcurrentAddsOfOneFileMakeOneTrack)
{
    const QString file = makeFile(QStringLiteral("a.m4v"));
    // Sized before the threads start, so each one writes only its own element and no lock is
    // needed. An add that fails leaves its element empty.
    std::vector<QString> ids(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ids.size(); ++i) {
        threads.emplace_back([&, i] {
            if (const auto track = VLMediaManagerApplication(kIdentifierTV).add(QUrl::fromLocalFile(file)))
                ids[i] = track->persistentID();
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    const std::set<QString> distinct(ids.begin(), ids.end());
    // A single failed add would bring in an empty string as a second value. If all of them failed
    // there would be one value, the empty one, which the next check catches.
    ASSERT_EQ(distinct.size(), 1u);
    EXPECT_FALSE(distinct.begin()->isEmpty());
}

// Two kinds of failure are kept apart: a missing file or a URL that is not local fills the error,
// while a folder returns nothing and leaves the error null.
TEST_F(MediaLibraryApplicationTest, AddFailuresFillTheErrorOrGiveNothing)
{
    vltest::LogCapture log;
    const VLMediaManagerApplication tv(kIdentifierTV);

    const QUrl missing = QUrl::fromLocalFile(m_dir.path(QStringLiteral("missing.m4v")));
    VLError error;
    EXPECT_FALSE(tv.add(missing, &error));
    EXPECT_EQ(error.domain(), QLatin1String(VLOSStatusErrorDomain));
    EXPECT_EQ(error.code(), -43);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to add file add %1: ").arg(missing.toString()), VLLogFlagWarning));
    EXPECT_FALSE(tv.add(missing)); // no error out-parameter

    // A folder is not a file track: nothing, and the error is left alone.
    error = VLError();
    EXPECT_FALSE(tv.add(QUrl::fromLocalFile(m_dir.root()), &error));
    EXPECT_TRUE(error.isNull());
    EXPECT_FALSE(tv.add(QUrl(QStringLiteral("https://example.org/a.m4v")), &error));
    // The error was null after the folder, so this code comes from the URL just tried.
    EXPECT_EQ(error.code(), -43);

    // A library that cannot be created: its parent is a file.
    const QString blocker = makeFile(QStringLiteral("blocker"));
    // No folder can be made below a regular file, so opening the store fails although the media
    // file itself is fine.
    VLMediaLibraryStore::setDefaultPath(blocker + QStringLiteral("/MediaLibrary.sqlite"));
    error = VLError();
    log.clear();
    EXPECT_FALSE(tv.add(QUrl::fromLocalFile(makeFile(QStringLiteral("b.m4v"))), &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to add file add"), VLLogFlagWarning));
}

TEST_F(MediaLibraryApplicationTest, LibraryOfANewerSchemaIsLeftAlone)
{
    if (!vltest::haveProgram(QStringLiteral("python3")))
        GTEST_SKIP() << "python3 is not installed";
    // SQLite creates a database file but not the folders above it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(databasePath()).absolutePath()));
    // Makes a database without tables whose only mark is a schema version of 99. It must exist
    // before the first add opens the library.
    const vltest::ProcessResult made = vltest::run(
        QStringLiteral("python3"),
        {QStringLiteral("-c"), QStringLiteral("import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); "
                                              "c.execute('PRAGMA user_version = 99'); c.commit()"),
         databasePath()});
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();

    VLError error;
    EXPECT_FALSE(VLMediaManagerApplication(kIdentifierTV).add(QUrl::fromLocalFile(makeFile(QStringLiteral("a.m4v"))), &error));
    // The add fails with a message about the version, instead of creating tables in that database.
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("newer version"))) << error.description().toStdString();
}

TEST_F(MediaLibraryApplicationTest, RefreshFollowsTheFileAndKeepsAMissingOne)
{
    const QString file = makeFile(QStringLiteral("a.m4v"));
    const auto track = VLMediaManagerApplication(kIdentifierTV).add(QUrl::fromLocalFile(file));
    ASSERT_TRUE(track);
    const QUrl realLocation = track->location();

    // A location reached through a link becomes the file's real path again.
    const QString link = m_dir.path(QStringLiteral("link.m4v"));
    ASSERT_TRUE(QFile::link(file, link));
    {
        // The scope closes this store before the track is asked again. The link's path is stored
        // as given and is only resolved by a refresh.
        VLMediaLibraryStore store;
        ASSERT_TRUE(store.setLocation(track->persistentID(), link));
    }
    EXPECT_EQ(track->location(), QUrl::fromLocalFile(link));
    track->refresh();
    EXPECT_EQ(track->location(), realLocation);

    vltest::LogCapture log;
    // With the file gone a refresh has nothing to resolve: it keeps the last known location and
    // logs a warning.
    ASSERT_TRUE(QFile::remove(file));
    track->refresh();
    EXPECT_EQ(track->location(), realLocation);
    EXPECT_TRUE(log.contains(QStringLiteral("is missing"), VLLogFlagWarning));
}

TEST_F(MediaLibraryApplicationTest, AddAndRefreshReadTheFileTags)
{
    const QString file = m_dir.path(QStringLiteral("Episode.m4v"));
    // Shared start of the command; the tags and the output path are appended to it.
    const QStringList source{"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-c:v", "mpeg4"};
    ASSERT_TRUE(vltest::ffmpeg(source + QStringList{"-metadata", "title=From File", "-metadata", "media_type=10",
                                                    "-metadata", "genre=Drama", file}));
    const auto track = VLMediaManagerApplication(kIdentifierTV).add(QUrl::fromLocalFile(file));
    ASSERT_TRUE(track);
    auto tags = track->metadata();
    EXPECT_EQ(tags->name(), QStringLiteral("From File"));
    EXPECT_EQ(tags->genre(), QStringLiteral("Drama"));
    EXPECT_EQ(tags->videoKind(), 10);

    // Library tags written since are replaced by the file's own on refresh.
    VLMetaData edited;
    // Changes the library row only. The file still has its old title, so the later refresh shows
    // which of the two wins.
    edited.setName(QStringLiteral("Edited in the library"));
    track->setMetadata(edited);
    ASSERT_EQ(track->metadata()->name(), QStringLiteral("Edited in the library"));
    const QString retagged = m_dir.path(QStringLiteral("retagged.m4v"));
    // The streams are copied and the old tags dropped, so the new file has a title and a media
    // type but no genre.
    ASSERT_TRUE(vltest::ffmpeg({"-i", file, "-c", "copy", "-map_metadata", "-1", "-metadata", "title=Retagged",
                                "-metadata", "media_type=9", retagged}));
    // QFile::rename does not overwrite an existing file, so the old one has to go first.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::rename(retagged, file));
    track->refresh();
    tags = track->metadata();
    EXPECT_EQ(tags->name(), QStringLiteral("Retagged"));
    EXPECT_EQ(tags->videoKind(), 9);
    // A tag missing from the file clears the library's value: the earlier Drama does not survive
    // the refresh.
    EXPECT_TRUE(tags->genre().isEmpty());
}

// An update is applied whole or not at all.
TEST_F(MediaLibraryApplicationTest, AnUpdateThatFailsWritesNothing)
{
    const auto track = VLMediaManagerApplication(kIdentifierTV).add(QUrl::fromLocalFile(makeFile(QStringLiteral("a.m4v"))));
    ASSERT_TRUE(track);
    VLMediaLibraryStore::Update update;
    // The first assignment is valid by itself. The second name is not a property and has SQL in
    // it, so the update is refused and the name stays as it was.
    update.assignments << std::pair{QStringLiteral("name"), QVariant(QStringLiteral("Changed"))}
                       << std::pair{QStringLiteral("name\" = 'x' --"), QVariant(QStringLiteral("x"))};
    // Set but empty, which differs from leaving the optional unset: the update then includes the
    // artworks as well.
    update.artworks = QList<QByteArray>();
    VLMediaLibraryStore store;
    VLError error;
    EXPECT_FALSE(store.updateTrack(track->persistentID(), update, &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_EQ(track->metadata()->name(), QStringLiteral("a"));
}
