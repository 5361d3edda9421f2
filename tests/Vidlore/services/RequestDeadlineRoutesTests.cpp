// Every route by which the program asks a server for something ends within
// the transfer time limit, however slowly the server answers: each client's
// requests (the lookups' services, the subtitle search and download, the
// chapter database, artwork images, the cloud database's records and
// pictures, the newsletter sign-up, the welcome page) against a server that
// drips its reply or sends a chunked body without end. Qt's own timer never
// fires for those (a byte comes every 100 ms); only the deadline every
// request gets where it is sent ends them.
#include "ServicesTestSupport.h"
#include "../shared/SharedLogCapture.h"

#include "core/application/VLNewsletterClient.h"
#include "services/VLServiceSettings.h"
#include "services/appletv/VLAppleTVClient.h"
#include "services/chapterdb/VLChapterDbClient.h"
#include "services/cloud/VLCloudDatabase.h"
#include "services/http/VLHTTPClient.h"
#include "services/imvdb/VLIMVDbClient.h"
#include "services/itunesstore/VLiTunesStoreClient.h"
#include "services/opensubtitles/VLOpenSubtitlesClient.h"
#include "services/operations/VLAsyncImage.h"
#include "services/themoviedb/VLTheMovieDBClient.h"
#include "services/thetvdb/VLTheTVDBClient.h"
#include "TestSupport.h"

#include <VLMedia/platform/VLError.h>
#include <VLMedia/platform/VLSettings.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

using Reply = VLTestHTTPServer::Reply;

// What each route tells of its end: once per end, the error's text ("" for
// an answer).
using Ended = std::function<void(const QString &error)>;

// One row of the table the test runs through. The clients have unrelated types, so `keep` is a
// shared_ptr<void>, which still destroys the real object correctly.
struct Route {
    // Names the route in failure messages. The test also compares this text to find the artwork
    // row, so renaming that row means changing the comparison too.
    const char *what;
    // Starts the route's request against `server`; keeps what must live
    // until it ends in `keep`.
    std::function<void(const VLTestHTTPServer &server, const Ended &ended, std::shared_ptr<void> &keep)> start;
    // Requests that each wait out the limit one after the other (a login
    // before the call).
    int requests = 1;
};

// The rows' functions run after this one has returned, so those that use the two helpers below
// capture them by value; a capture by reference would dangle.
QList<Route> routes()
{
    // Since an empty text means an answer, an error without a message is passed on as "?";
    // otherwise a failure would count as a success.
    const auto serviceFailure = [](const Ended &ended) {
        return [ended](const VLServiceError &error) { ended(error.message.isEmpty() ? QStringLiteral("?") : error.message); };
    };
    // The subtitle client reports a VLError, not a VLServiceError, so it needs an adapter of its
    // own.
    const auto subtitleFailure = [](const Ended &ended) {
        return [ended](const VLError &error) { ended(error.description()); };
    };
    return {
        {"the movie database's search",
         [=](const VLTestHTTPServer &server, const Ended &ended, std::shared_ptr<void> &keep) {
             // The local pointer ends with this function while the request is still running;
             // `keep` is what holds the client until the test lets go of it. The other rows do the
             // same.
             auto client = std::make_shared<VLTheMovieDBClient>(server.url(QStringLiteral("/3/")));
             keep = client;
             client->searchMovie(QStringLiteral("Alien"), QStringLiteral("en"), {}, false,
                                 [ended](const QList<VLTheMovieDBMovie> &) { ended({}); }, serviceFailure(ended));
         }},
        {"the TV-series database's login and search",
         [=](const VLTestHTTPServer &server, const Ended &ended, std::shared_ptr<void> &keep) {
             // The 2 at the end of this row scales the accepted time: the login and the search may
             // each use up a limit, so the end must come between 1800 and 60000 ms.
             auto client = std::make_shared<VLTheTVDBClient>(server.url());
             keep = client;
             client->searchTv(QStringLiteral("Lost"), QStringLiteral("en"),
                              [ended](const QList<VLTheTVDBSeriesSearchResult> &) { ended({}); }, serviceFailure(ended));
         },
         2},
        {"the store's search",
         [=](const VLTestHTTPServer &server, const Ended &ended, std::shared_ptr<void> &keep) {
             auto client = std::make_shared<VLiTunesStoreClient>(server.url());
             keep = client;
             client->searchMovie(QStringLiteral("Alien"), QStringLiteral("US"),
                                 [ended](const VLiTunesStoreClient::Results &) { ended({}); }, serviceFailure(ended));
         }},
        {"the TV catalogue's search",
         [=](const VLTestHTTPServer &server, const Ended &ended, std::shared_ptr<void> &keep) {
             auto client = std::make_shared<VLAppleTVClient>(server.url());
             keep = client;
             client->searchMovie(QStringLiteral("Alien"), QStringLiteral("US"),
                                 [ended](const VLAppleTVClient::Items &) { ended({}); }, serviceFailure(ended));
         }},
        {"the music-video database's search",
         [=](const VLTestHTTPServer &server, const Ended &ended, std::shared_ptr<void> &keep) {
             auto client = std::make_shared<VLIMVDbClient>(server.url());
             keep = client;
             client->searchVideos(QStringLiteral("Song"), [ended](const QList<VLIMVDbVideo> &) { ended({}); },
                                  serviceFailure(ended));
         }},
        {"the chapter database's search",
         [=](const VLTestHTTPServer &server, const Ended &ended, std::shared_ptr<void> &keep) {
             auto client = std::make_shared<VLChapterDbClient>(server.url());
             keep = client;
             client->search(QStringLiteral("Alien"), [ended](const QList<VLChapterInfo> &) { ended({}); },
                            serviceFailure(ended));
         }},
        {"the subtitle service's login and search",
         [=](const VLTestHTTPServer &server, const Ended &ended, std::shared_ptr<void> &keep) {
             // This row keeps the default of one request, so its end is accepted from 900 ms on
             // and must come before 30000 ms.
             auto client = std::make_shared<VLOpenSubtitlesClient>(server.url());
             keep = client;
             client->searchSubtitlesQuery(QStringLiteral("en"), QStringLiteral("Alien"),
                                          [ended](const QList<VLOpenSubtitlesSubtitleInfo> &) { ended({}); },
                                          subtitleFailure(ended));
         }},
        {"a subtitle download",
         [=](const VLTestHTTPServer &server, const Ended &ended, std::shared_ptr<void> &keep) {
             auto client = std::make_shared<VLOpenSubtitlesClient>(server.url());
             keep = client;
             // A download normally follows a search; here the format and the file id are filled in
             // by hand, so that the download is the only thing under test.
             VLOpenSubtitlesSubtitleInfo subtitle;
             subtitle.subFormat = QStringLiteral("srt");
             subtitle.subtitleFileId = QStringLiteral("1951976245");
             client->downloadSubtitles(subtitle, [ended](const QUrl &) { ended({}); }, subtitleFailure(ended));
         }},
        {"an artwork image",
         [](const VLTestHTTPServer &server, const Ended &ended, std::shared_ptr<void> &keep) {
             auto image = VLAsyncImage::withURL(server.url(QStringLiteral("/artwork.jpg")));
             keep = image;
             // The callback carries no error, so the image's validity decides, and "no picture"
             // reports the failure. It is registered before loading starts, so that the end cannot
             // come before there is a listener.
             image->whenLoaded([image, ended] { ended(image->isValid() ? QString() : QStringLiteral("no picture")); });
             image->startLoading();
         }},
        {"the cloud database's records",
         [=](const VLTestHTTPServer &server, const Ended &ended, std::shared_ptr<void> &keep) {
             auto database = std::make_shared<VLCloudDatabase>(server.url(), QStringLiteral("iCloud.test"),
                                                               QStringLiteral("production"));
             keep = database;
             database->queryRecords(QStringLiteral("Show"), {}, [ended](const VLCloudDatabase::Records &) { ended({}); },
                                    serviceFailure(ended));
         }},
        {"a cloud database picture",
         [](const VLTestHTTPServer &server, const Ended &ended, std::shared_ptr<void> &keep) {
             auto database = std::make_shared<VLCloudDatabase>(server.url(), QStringLiteral("iCloud.test"),
                                                               QStringLiteral("production"));
             keep = database;
             // One callback serves both outcomes. A null image is a failure even when the error
             // text is empty, which again becomes "?" so that it is not taken for an answer.
             database->loadRecordPicture(QStringLiteral("record"), [ended](const QUrl &, const QImage &image, const QString &error) {
                 ended(image.isNull() ? (error.isEmpty() ? QStringLiteral("?") : error) : QString());
             });
         }},
        {"the newsletter sign-up",
         [=](const VLTestHTTPServer &server, const Ended &ended, std::shared_ptr<void> &keep) {
             // The list, key and address only have to make up a request: the test's server gives
             // the same reply whatever it is asked.
             auto client = std::make_shared<VLNewsletterClient>(server.url(), QStringLiteral("list"), VLSecret(QStringLiteral("key")));
             keep = client;
             client->subscribe(QStringLiteral("someone@example.org"), [ended](int, const QJsonObject &) { ended({}); },
                               serviceFailure(ended));
         }},
        {"the welcome page (a limit of its own, answered on the main thread)",
         [](const VLTestHTTPServer &server, const Ended &ended, std::shared_ptr<void> &keep) {
             // With delivery on the main thread, the callbacks can run only while that thread
             // handles events, so the test must wait in a way that lets it do so.
             auto client = std::make_shared<VLHTTPClient>(server.url(), VLHTTPClient::ResponseSerializer::Plain,
                                                          VLHTTPClient::Delivery::MainThread);
             keep = client;
             // Set on the client before the request goes out. One second is also what SetUp stores
             // for the other routes, so the same time bounds fit this row.
             client->setTransferTimeout(1000);
             client->GETAbsolute(
                 server.url(QStringLiteral("/welcome/en.html")), {},
                 [ended](const VLURLTaskPtr &, const VLHTTPClient::Response &) -> VLHTTPClient::Answer {
                     // The answer handler does not report the end itself but returns a function
                     // that does; `ended` is called when the client runs that function.
                     return [ended] { ended({}); };
                 },
                 [ended](const VLURLTaskPtr &, const VLServiceError &error) { ended(error.message); });
         }},
    };
}

// A time limit told in a route's own words.
bool toldTimeLimit(const QString &error)
{
    // Both wordings are accepted because the routes phrase it differently. A refused connection or
    // a parse error matches neither, so a route that ends for another reason fails the test.
    return error.contains(QStringLiteral("time limit")) || error.contains(QStringLiteral("did not answer in time"));
}

// Stores the keys and a one-second limit before each test. The limit has to be in place before the
// routes are started, or they would wait for whatever limit applied before.
class RequestDeadlineRoutes : public testing::Test {
protected:
    void SetUp() override
    {
        VLServiceSettings::setValue(VLServiceSettings::TheMovieDB, "ApiKey", QStringLiteral("moviedb-key"));
        VLServiceSettings::setValue(VLServiceSettings::TheTVDB, "ApiKey", QStringLiteral("tvdb-key"));
        VLServiceSettings::setValue(VLServiceSettings::ChapterDb, "ApiKey", QStringLiteral("chapters-key"));
        VLServiceSettings::setValue(VLServiceSettings::CloudDatabase, "ApiToken", QStringLiteral("cloud-token"));
        // Every route but the welcome page's, which has a limit of its own.
        VLSettings::applicationSettings()->setValue(QStringLiteral("Services/TransferTimeout"), 1);
    }
    // Stored settings would outlast the test, so the whole "Services" group goes, lest later tests
    // in the same process inherit the one-second limit.
    void TearDown() override { VLSettings::applicationSettings()->remove(QStringLiteral("Services")); }
};

// Runs the whole table against each kind of slow server and checks for each route that it ended
// exactly once, with an error, neither too early nor too late.
TEST_F(RequestDeadlineRoutes, EveryRouteEndsWithinTheTimeLimitHoweverSlowlyTheServerAnswers)
{
    // 4000 bytes at one per 100 ms last 400 s, far beyond the longest time accepted below (60 s
    // for two requests), so a route that waits for the whole reply cannot pass.
    const QList<QPair<const char *, Reply>> servers = {
        {"a reply that drips", Reply::dripping(QByteArray(4000, ' '), 100)},
        {"a chunked body without end", Reply::endlessChunks(100)},
    };
    for (const auto &[how, reply] : servers) {
        SCOPED_TRACE(how);
        VLTestHTTPServer server;
        // The handler holds its own copy of the reply and ignores the request, so logins, searches
        // and pictures all meet the same slow answer.
        server.setHandler([answer = reply](const VLTestHTTPServer::Request &) { return answer; });
        // Must exist before the routes start, since the artwork's reason is read from the log at
        // the end.
        SharedLogCapture log;
        // Shared with the route's callback, so that a late second call still finds it alive. The
        // time starts at -1, so a route that never ends also fails the lower bound.
        struct Outcome {
            std::atomic<int> ends = 0;
            std::atomic<qint64> elapsedMs = -1;
            std::mutex mutex;
            QString error;
        };
        const QList<Route> all = routes();
        QList<std::shared_ptr<Outcome>> outcomes;
        // Declared after the server and therefore destroyed before it, so the clients are gone
        // before the server they talk to.
        QList<std::shared_ptr<void>> kept;
        // Started before the callbacks copy it: every copy keeps the same starting point, so all
        // times count from one moment.
        QElapsedTimer clock;
        clock.start();
        // All at once: each waits for its own limit.
        for (const Route &route : all) {
            auto outcome = std::make_shared<Outcome>();
            outcomes.append(outcome);
            std::shared_ptr<void> keep;
            // fetch_add returns the count before the call, so only the first end stores its text
            // and time. A second one raises the count to 2, which the check for exactly one end
            // reports.
            route.start(server, [outcome, clock](const QString &error) {
                if (outcome->ends.fetch_add(1) == 0) {
                    std::lock_guard lock(outcome->mutex);
                    outcome->error = error;
                    outcome->elapsedMs = clock.elapsed();
                }
            }, keep);
            kept.append(keep);
        }
        // Not an ASSERT: if the wait runs out, the checks below still run and name the routes that
        // did not end.
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("every route to end"), [&] {
            return std::all_of(outcomes.cbegin(), outcomes.cend(), [](const auto &outcome) { return outcome->ends > 0; });
        }));
        // Outcomes were appended in the order of the routes, so the same index belongs to both.
        for (qsizetype i = 0; i < all.size(); ++i) {
            SCOPED_TRACE(all.at(i).what);
            const Outcome &outcome = *outcomes.at(i);
            EXPECT_EQ(outcome.ends.load(), 1);
            EXPECT_FALSE(outcome.error.isEmpty()) << "answered as if the reply were whole";
            // The artwork's loader tells its reason in the log only (below).
            if (QByteArray(all.at(i).what) != "an artwork image") {
                EXPECT_TRUE(toldTimeLimit(outcome.error)) << outcome.error.toStdString();
            }
            // The 100 ms below the one-second limit are tolerance for timers. An end much earlier
            // means that something other than the deadline stopped the request.
            EXPECT_GE(outcome.elapsedMs.load(), 900 * all.at(i).requests);
            // The limits and a busy machine's delay; a drip would take 400 s.
            EXPECT_LT(outcome.elapsedMs.load(), 30000 * all.at(i).requests);
        }
        // Takes the log after the first mention of the picture's name, so that another route's
        // message before it does not count. If the name was never logged, the text is empty and
        // the check fails.
        EXPECT_TRUE(toldTimeLimit(log.text().section(QStringLiteral("artwork.jpg"), 1))) << log.text().toStdString();
    }
}

// The deadline holds for every route because every request of the program
// is sent in one place: nothing outside the HTTP client makes a network
// request of its own (a route that did would go without it).
TEST(RequestDeadlineRoutesSource, OnlyTheHTTPClientSendsRequests)
{
    const QString root = QStringLiteral(VL_TEST_SOURCE_DIR "/..");
    // Matches whole words anywhere in a file, so an include or a comment that names one of these
    // classes counts as much as a use of it.
    static const QRegularExpression network(
        QStringLiteral(R"(\b(QNetworkAccessManager|QNetworkRequest|QTcpSocket|QSslSocket|QUdpSocket|QWebSocket|QRestAccessManager|curl_easy_\w+)\b)"));
    QStringList senders;
    // The tests' own folder is left out, as test code may open sockets. A folder that is renamed
    // must be renamed here too: the iterator finds nothing in one that does not exist.
    for (const char *folder : {"Sources", "VidloreWatchFolderHelper", "VLMedia"}) {
        QDirIterator files(root + QLatin1Char('/') + QLatin1String(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            // A file that cannot be read stops the test, since skipping it would let a sender go
            // unnoticed.
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            if (network.match(QString::fromUtf8(file.readAll())).hasMatch())
                senders.append(QDir(root).relativeFilePath(file.fileName()));
        }
    }
    // The client's header is scanned as well, so these classes may be named in its .cpp only.
    EXPECT_EQ(senders, QStringList{QStringLiteral("Sources/services/http/VLHTTPClient.cpp")});
}

} // namespace
