// The real program identifies an opened video online, against local servers
// standing in for the movie database, the chapter database and the subtitle
// service: the video stays locked until every lookup and download ended,
// stopping the lookup unlocks it, and a reload searches by title again.
#include "SignalRecorder.h"
#include "TestSupport.h"
#include "VidloreSession.h"

#include "../services/MovieFixtures.h"
#include "../services/chapterdb/ChapterDbTestSupport.h"
#include "../services/opensubtitles/OpenSubtitlesTestSupport.h"
#include "VLFakeMovieDatabase.h"

#include "rules/store/VLRulesController.h"

#include <QDBusObjectPath>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>

#include <gtest/gtest.h>

#include <chrono>

using vltest::VidloreSession;

namespace {

// Both delays hold back the servers' answers, so that a metadata wait ending too early shows up:
// the test adds the delay to the time a request came in and compares the sum with the time the
// wait returned.
constexpr int kChapterDelayMs = 700;
constexpr int kSubtitleDelayMs = 700;

// Milliseconds of the steady clock, compared below with the receivedMs of the servers' requests.
// The comparison means something only while both read the same clock, so neither can change alone.
qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class VideoLookupSessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The session is a member and so already constructed here; this check tells a machine
        // without the bus daemon (skipped) from a session that failed to get ready (a failure).
        if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(session.isReady());

        // Search result and details carry the same id, 949, so the lookup can go from the title
        // search to the movie it found.
        movies.setSearchResults({VLFakeMovieDatabase::searchResult(949, QStringLiteral("Heat"), QStringLiteral("1995-12-15"))});
        movies.setMovie(949, vltest::movieDetails(949, QStringLiteral("Heat"), QStringLiteral("1995-12-15")));
        // An answer without chapters: the request still has to be waited for, but leaves the
        // video's own data alone.
        chapterServer.setHandler([](const VLTestHTTPServer::Request &) {
            VLTestHTTPServer::Reply reply;
            reply.headers = {{"Content-Type", "application/xml"}};
            reply.body = vltest::searchReply({});
            reply.delayMs = kChapterDelayMs;
            return reply;
        });
        // The empty result offers nothing to download, so the search itself is the subtitle
        // request whose delay the test measures.
        subtitles.on(QStringLiteral("SearchSubtitles"), [](const vltest::xmlrpc::Call &) {
            VLTestHTTPServer::Reply reply = vltest::FakeSubtitleService::searchReply(QVariantList());
            reply.delayMs = kSubtitleDelayMs;
            return reply;
        });

        // The settings go into the session's own configuration folder. QSettings writes them out
        // at the latest when this local object is destroyed at the end of SetUp(), which is before
        // a test body calls start().
        QSettings settings(session.configHome() + QStringLiteral("/Vidlore/Vidlore.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Services/TheMovieDB/BaseURL"), movieServer.url(QStringLiteral("/3/")).toString());
        settings.setValue(QStringLiteral("Services/TheMovieDB/ImagesBaseURL"), movieServer.url(QStringLiteral("/t/p/")).toString());
        settings.setValue(QStringLiteral("Services/TheMovieDB/ApiKey"), vltest::TestMovieDatabaseKey);
        settings.setValue(QStringLiteral("Services/ChapterDb/BaseURL"), chapterServer.url(QStringLiteral("/chapters/")).toString());
        settings.setValue(QStringLiteral("Services/ChapterDb/ApiKey"), vltest::TestChapterDbKey);
        settings.setValue(QStringLiteral("Services/OpenSubtitles/BaseURL"), subtitles.server.url(QStringLiteral("/")).toString());
        // The other services are refused at once on this machine.
        for (const char *service : {"TheTVDB", "IMVDb", "ITunesStore", "AppleTV", "CloudDatabase"})
            settings.setValue(QStringLiteral("Services/%1/BaseURL").arg(QLatin1String(service)),
                              QStringLiteral("http://127.0.0.1:9/"));
        settings.setValue(QStringLiteral("Services/TransferTimeout"), 10);
        // Info lines too.
        settings.setValue(QStringLiteral("VLLogLevel"), 31);
    }

    // A user rule of the session's store: wanted subtitles "en", "de", "de".
    void wantSubtitles()
    {
        // The store below runs in the test's process, not in the program, so this process's data
        // folder points to the session's for as long as the rule is written. The program must be
        // started afterwards to find the rule.
        const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(session.path(QStringLiteral("data"))));
        QJsonArray rows;
        // Two of the three rows are meant to drop out: "en" is already in the film as the track
        // heat() adds, and the second "de" repeats the first. That leaves one search, for "ger".
        for (const char *language : {"en", "de", "de"})
            rows.append(QJsonObject{{"type", "downloadSubtitles:"}, {"value", language}});
        VLError error;
        // The predicate 1 == 1 holds whatever the video is, so the rule does not depend on what
        // the lookup finds.
        const auto rule = VLRule::ruleWithDictionary(QJsonObject{{"active", true}, {"description", "subtitles"},
                                                                 {"predicate", "1 == 1"}, {"state", "VideoLoaded"},
                                                                 {"rows", rows}},
                                                     &error);
        ASSERT_TRUE(rule);
        VLRulesController store;
        EXPECT_TRUE(store.addRules({rule}, &error)) << error.description().toStdString();
        qputenv("XDG_DATA_HOME", savedDataHome);
    }

    // Heat.1995.mkv with an English subtitle track.
    QString heat()
    {
        const QString srt = session.path(QStringLiteral("English.srt"));
        QFile file(srt);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("1\n00:00:00,100 --> 00:00:00,900\nHello\n\n");
        file.close();
        // The file name supplies the title and year to search by; the tags set below give nothing
        // but the subtitle track's language.
        const QString movie = session.path(QStringLiteral("in/Heat.1995.mkv"));
        QDir().mkpath(QFileInfo(movie).absolutePath());
        // Both inputs are mapped explicitly, and the subtitle track is tagged "eng" so that the
        // wanted "en" counts as present.
        EXPECT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-i", srt, "-map", "0",
                                    "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:s",
                                    "srt", "-metadata:s:s:0", "language=eng", movie}));
        return movie;
    }

    QVariant property(const QString &video, const char *name) { return session.property(video, QString::fromLatin1(name)); }

    // Blocks until the program answers or the session's remaining time is used up; a timeout comes
    // back as an error message, so callers check the reply's type.
    QDBusMessage waitForMetadata(const QString &video)
    {
        return session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("WaitUntilMetadataUpdateComplete"));
    }

    // Declared first and so destroyed last: the servers below go away before the session's
    // destructor ends a program still running. movieServer must also stay ahead of movies, which
    // is constructed on it.
    VidloreSession session;
    VLTestHTTPServer movieServer;
    VLFakeMovieDatabase movies{movieServer};
    VLTestHTTPServer chapterServer;
    vltest::FakeSubtitleService subtitles;
};

TEST_F(VideoLookupSessionTest, LockedUntilLookupChaptersAndSubtitlesEndThenReloadSearchesAgain)
{
    wantSubtitles();
    const QString source = heat();
    // Keeps the lookup open long enough for the loaded signal and the two checks of the locked
    // state to come before its end.
    movies.setDelayMs(300);
    ASSERT_TRUE(session.start());
    SignalRecorder recorder;
    qRegisterMetaType<QDBusObjectPath>();
    // Connected before the video is opened, or the signal could be sent while nobody listens.
    ASSERT_TRUE(session.bus().connect(QStringLiteral("org.vidlore.Vidlore"), QStringLiteral("/org/vidlore/Vidlore"),
                                      QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("VideoLoaded"), &recorder,
                                      SLOT(videoLoaded(QDBusObjectPath))));
    const QString video = session.openVideo(source);
    ASSERT_FALSE(video.isEmpty());

    // Loaded while the lookup still runs.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video's loaded signal"), [&] { return recorder.loaded.contains(video); }));
    EXPECT_FALSE(property(video, "IsEditable").toBool());
    EXPECT_FALSE(property(video, "MetadataFound").toBool());

    const QDBusMessage found = waitForMetadata(video);
    // Read directly after the wait returns. A call placed in between would make doneMs later and
    // let an early end of the wait pass the comparisons below.
    const qint64 doneMs = nowMs();
    ASSERT_EQ(found.type(), QDBusMessage::ReplyMessage) << found.errorMessage().toStdString();
    EXPECT_TRUE(found.arguments().value(0).toBool());
    // The end of the metadata work answers the wait and unlocks the video,
    // two notifications in no fixed order.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the video to become editable after its lookup"), [&] { return property(video, "IsEditable").toBool(); }));
    EXPECT_TRUE(property(video, "MetadataFound").toBool());
    EXPECT_EQ(property(video, "Title").toString(), QStringLiteral("Heat (1995)"));

    // The chapter lookup and the subtitle downloads were answered before the
    // wait ended; the subtitles were asked for once, in German only (the
    // small file has no hash: the search goes by the IMDb id found).
    const QList<VLTestHTTPServer::Request> chapterRequests = chapterServer.requests();
    ASSERT_EQ(chapterRequests.size(), 1);
    // A request received at 1000 is answered no earlier than 1700, so a wait that ended at 1500
    // would fail here.
    EXPECT_LE(chapterRequests.last().receivedMs + kChapterDelayMs, doneMs);
    const QList<vltest::xmlrpc::Call> searches = subtitles.calls(QStringLiteral("SearchSubtitles"));
    ASSERT_EQ(searches.size(), 1);
    // The criteria are a list in the second parameter. A missing level yields an empty map through
    // value(), so a malformed call fails the comparison below instead of crashing the test.
    const QVariantMap criterion = searches.first().parameters.value(1).toList().value(0).toMap();
    EXPECT_EQ(criterion.value(QStringLiteral("sublanguageid")).toString(), QStringLiteral("ger"));
    EXPECT_LE(subtitles.server.requests().last().receivedMs + kSubtitleDelayMs, doneMs);

    // A reload forgets the identifiers: the database is searched by title
    // again instead of asked for the known movie.
    const QDBusMessage disc = session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("SetValue"),
                                           {QStringLiteral("metaData.discNumber"),
                                            QVariant::fromValue(QDBusVariant(QVariant::fromValue(qlonglong(1))))});
    ASSERT_EQ(disc.type(), QDBusMessage::ReplyMessage) << disc.errorMessage().toStdString();
    const QDBusMessage known = session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("GetValue"),
                                            {QStringLiteral("metaData.tmdbMovieId")});
    // The identifier has to be known before the reload; otherwise the title search seen afterwards
    // would not show that it was forgotten.
    ASSERT_EQ(known.arguments().value(0).value<QDBusVariant>().variant().toLongLong(), 949);
    // Drops the title search made on opening, which would satisfy the check below without a
    // reload.
    movieServer.clearRequests();
    session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("ReloadMetadata"));
    ASSERT_EQ(waitForMetadata(video).type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(movieServer.requests(QStringLiteral("/3/search/movie")).isEmpty());
    ASSERT_TRUE(session.quit());
}

TEST_F(VideoLookupSessionTest, StoppedLookupUnlocksTheVideoAndFindsNothing)
{
    // The search gets no answer, so the lookup cannot end by itself before it is stopped.
    movies.setStalledPaths(QStringLiteral("/3/search"));
    const QString source = heat();
    ASSERT_TRUE(session.start());
    const QString video = session.openVideo(source);
    ASSERT_FALSE(video.isEmpty());
    // Makes sure the lookup has reached the server, so that the stop meets a running request and
    // not one still to be sent.
    ASSERT_TRUE(movieServer.waitForRequests(1, vltest::remainingMs()));
    EXPECT_FALSE(property(video, "IsEditable").toBool());

    session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("StopLoadingMetadata"));
    // Well before the transfer time limit.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video to become editable after the stopped lookup"), [&] { return property(video, "IsEditable").toBool(); }));
    EXPECT_FALSE(property(video, "MetadataFound").toBool());
    // Polled, since the log line need not be there yet when the video unlocks.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the log line of the stopped lookup"), [&] {
        return session.log().contains(QStringLiteral("Updating MetaData cancelled for %1").arg(source));
    }));
    ASSERT_TRUE(session.quit());
}

} // namespace
