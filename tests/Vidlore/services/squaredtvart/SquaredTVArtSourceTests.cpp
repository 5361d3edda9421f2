/*
 * Runs the squared TV artwork source against a local HTTP server that plays the CloudKit web
 * service. The fixture points the cloud settings at that server and answers record queries by
 * their entity filter; a test then prepares a record, runs the source off the main thread and
 * inspects the requests, the record's image list and the log. The last test replaces the server's
 * handler and follows single images from record lookup to asset download.
 */
#include "../../shared/SharedLogCapture.h"
#include "../ServicesTestSupport.h"

#include "services/cloud/VLCloudDatabase.h"
#include "../RecordArtworkImages.h"
#include "services/squaredtvart/VLSquaredTVArtMetadataSource.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using Reply = VLTestHTTPServer::Reply;
using Request = VLTestHTTPServer::Request;

// Expected as a query parameter of each artwork query, and expected to be absent from the log
// text.
const QString Token = QStringLiteral("CK-TEST-TOKEN-0123");
// Contains the container and environment that the fixture's constructor writes to the settings.
// Change them together, or the handler answers 404 to each query.
const QString QueryPath = QStringLiteral("/database/1/iCloud.test.vidlore/development/public/records/query");

// The filters of a query request, field name to value.
QJsonObject filtersOf(const Request &request)
{
    QJsonObject filters;
    // A missing level in the JSON yields an empty object or array, so a malformed body gives no
    // filters and fails in the comparisons, not in the parsing.
    const QJsonArray filterBy =
        QJsonDocument::fromJson(request.body).object().value("query").toObject().value("filterBy").toArray();
    for (const QJsonValue &filter : filterBy)
        filters.insert(filter["fieldName"].toString(), filter["fieldValue"]["value"]);
    return filters;
}

// Builds a reply with one Metadata record that refers to its images by record name. For W1 and W2
// the record is called m-W1 and its artworks field lists two references in that order.
QByteArray metadataReply(const QStringList &artworks)
{
    QJsonArray references;
    for (const QString &name : artworks)
        references.append(QJsonObject{{"recordName", name}, {"action", "NONE"}});
    const QJsonObject record{{"recordName", "m-" + artworks.value(0)},
                             {"recordType", "Metadata"},
                             {"fields", QJsonObject{{"artworks", QJsonObject{{"type", "REFERENCE_LIST"}, {"value", references}}},
                                                    {"source", QJsonObject{{"value", "squaredtvart"}, {"type", "STRING"}}}}}};
    return QJsonDocument(QJsonObject{{"records", QJsonArray{record}}}).toJson(QJsonDocument::Compact);
}

// Fixture that owns the server and the cloud settings. Settings are global to the process, so the
// constructor writes them before each test and the destructor removes them again.
class SquaredTVArtSourceTest : public testing::Test {
protected:
    SquaredTVArtSourceTest()
    {
        // The server is a member and therefore exists before this body runs, so its address can be
        // used here.
        VLServiceSettings::setValue(VLServiceSettings::CloudDatabase, "BaseURL", server.url().toString());
        VLServiceSettings::setValue(VLServiceSettings::CloudDatabase, "Container", QStringLiteral("iCloud.test.vidlore"));
        VLServiceSettings::setValue(VLServiceSettings::CloudDatabase, "Environment", QStringLiteral("development"));
        VLServiceSettings::setValue(VLServiceSettings::CloudDatabase, "ApiToken", Token);
        VLSettings::applicationSettings()->setValue(QStringLiteral("Services/TransferTimeout"), 5);
        // The episode's reply comes last; a failing entity answers 500.
        server.setHandler([this](const Request &request) {
            // The handler looks at the failing member on each request, so a test can choose the
            // failing entity after the fixture has been built.
            if (request.path != QueryPath)
                return Reply::withStatus(404);
            const QString entity = filtersOf(request).value("entity").toString();
            if (entity == failing)
                return Reply::json(R"({"uuid":"u","serverErrorCode":"INTERNAL_ERROR","reason":"down"})", 500);
            // Each entity gets its own image names, which lets a test tell from the final list
            // which query an image came from. The show has two, so their order within one reply is
            // checked as well.
            Reply reply = Reply::json(metadataReply(entity == "tvEpisode" ? QStringList{"E1"}
                                                    : entity == "tvSeason" ? QStringList{"S1"}
                                                                           : QStringList{"W1", "W2"}));
            // With this delay, a source that added images as replies arrive would put E1 last, and
            // the order test would fail.
            if (entity == "tvEpisode")
                reply.delayMs = 300;
            return reply;
        });
    }
    // Drops the whole Services group, including values that a test changed, such as an emptied
    // container.
    ~SquaredTVArtSourceTest() override { VLSettings::applicationSettings()->remove(QStringLiteral("Services")); }

    // A record with what all three queries need: series identifier, season 2 and episode 7. Tests
    // take single parts away from it.
    static std::shared_ptr<VLMetaData> episode()
    {
        auto record = std::make_shared<VLMetaData>();
        record->setVideoKind(VLVideoKindTVShow);
        record->setTvdbSeriesId(QVariant::fromValue(qint64(81189)));
        record->setSeasonNumber(2);
        record->setEpisodeNumber(7);
        record->setArtworkType(VLArtworkTypeSquare);
        return record;
    }

    // The source lives only for this call, so the record must hold the results by the time it
    // returns. An ASSERT in a helper leaves the helper only; the calling test goes on after a
    // failure.
    void run(const std::shared_ptr<VLMetaData> &record)
    {
        VLSquaredTVArtMetadataSource source(record);
        ASSERT_TRUE(vltest::runOffMainThread([&] { source.updateMetaData(record); }));
    }

    // Names each image by its record ID, or by its address if it has none, so cloud images and
    // ordinary ones can be compared in one list. A record without an artwork list gives an empty
    // result.
    static QStringList recordIDs(const VLMetaData &record)
    {
        QStringList ids;
        for (const auto &image : vltest::asyncArtworks(record).value_or(VLAsyncImageList()))
            ids.append(image->recordID().isEmpty() ? image->url().toString() : image->recordID());
        return ids;
    }

    VLTestHTTPServer server;
    QString failing;
};

TEST_F(SquaredTVArtSourceTest, EpisodeSeasonShowOrderWhateverTheArrival)
{
    auto record = episode();
    // Stands for an image that another source has already put on the record.
    auto main = VLAsyncImage::withURL(QUrl(QStringLiteral("https://images.example/still.jpg")), VLQueuePriorityHigh);
    vltest::setAsyncArtworks(*record, {main});
    run(record);

    const QList<Request> queries = server.requests(QueryPath);
    ASSERT_EQ(queries.size(), 3);
    for (const Request &query : queries) {
        EXPECT_EQ(query.method, "POST");
        EXPECT_EQ(query.queryValue(QStringLiteral("ckAPIToken")), Token);
        const QJsonObject filters = filtersOf(query);
        EXPECT_EQ(filters.value("source").toString(), QStringLiteral("squaredtvart"));
        EXPECT_EQ(filters.value("tvdb_id").toInteger(), 81189);
        // The queries are told apart by entity and not by position, so the test doesn't depend on
        // the order in which they reach the server.
        if (filters.value("entity") == QStringLiteral("tvEpisode")) {
            EXPECT_EQ(filters, (QJsonObject{{"source", "squaredtvart"}, {"entity", "tvEpisode"}, {"tvdb_id", 81189}, {"season", 2}, {"episode", 7}}));
        } else if (filters.value("entity") == QStringLiteral("tvShow")) {
            // Season and episode must not be sent for the show; comparing the full key list
            // catches extra filters.
            EXPECT_EQ(filters.keys(), QStringList({"entity", "source", "tvdb_id"}));
        }
    }
    // Square artwork wanted: the cloud's images come before the main source's.
    EXPECT_EQ(recordIDs(*record), QStringList({"E1", "S1", "W1", "W2", "https://images.example/still.jpg"}));
    const VLAsyncImageList artworks = vltest::asyncArtworks(*record).value_or(VLAsyncImageList());
    // Only the very first image is urgent. S1, W1 and W2, at positions 1 to 3, must have low
    // priority.
    EXPECT_EQ(artworks.at(0)->priority(), int(VLQueuePriorityHigh));
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(artworks.at(i)->priority(), int(VLQueuePriorityLow)) << i;
}

TEST_F(SquaredTVArtSourceTest, PostersKeepTheirPlaceAndAFailedQueryIsSkipped)
{
    auto record = episode();
    // With posters wanted, the existing image stays in front and the cloud's images follow it, the
    // reverse of the square case.
    record->setArtworkType(VLArtworkTypePoster);
    // Zero counts as no episode number, which leaves two queries: the season's, which succeeds,
    // and the show's, which gets the 500 below.
    record->setEpisodeNumber(0);
    auto poster = VLAsyncImage::withURL(QUrl(QStringLiteral("https://images.example/poster.jpg")), VLQueuePriorityHigh);
    vltest::setAsyncArtworks(*record, {poster});
    failing = QStringLiteral("tvShow");
    // Capturing has to begin before the run, as the failure is logged during it.
    SharedLogCapture log;
    run(record);

    EXPECT_EQ(server.requests(QueryPath).size(), 2) << "no episode number: no episode query";
    EXPECT_EQ(recordIDs(*record), QStringList({"https://images.example/poster.jpg", "S1"}));
    EXPECT_EQ(log.count(QStringLiteral("Failed to query artwork: ")), 1);
    EXPECT_FALSE(log.text().contains(Token));
}

TEST_F(SquaredTVArtSourceTest, NoQueryWithoutAShowIdentifierOrAContainer)
{
    struct Case {
        const char *what;
        std::function<void(VLMetaData &)> change;
        bool containerMissing;
    };
    // The container case must stay last: it empties a setting that the loop doesn't restore, so
    // any case after it would run without a container too.
    const Case cases[] = {
        {"a movie", [](VLMetaData &r) { r.setVideoKind(VLVideoKindMovie); }, false},
        {"no TV-series identifier", [](VLMetaData &r) { r.setTvdbSeriesId(QVariant()); }, false},
        {"no container", [](VLMetaData &) {}, true},
    };
    for (const Case &c : cases) {
        if (c.containerMissing)
            VLServiceSettings::setValue(VLServiceSettings::CloudDatabase, "Container", QString());
        auto record = episode();
        c.change(*record);
        SharedLogCapture log;
        run(record);
        EXPECT_TRUE(server.requests().isEmpty()) << c.what;
        // The list must stay unset, which is not the same as being set to an empty list.
        EXPECT_FALSE(vltest::asyncArtworks(*record).has_value()) << c.what;
        // Only the missing container is worth a log line; a movie or a show without an identifier
        // is passed over silently.
        EXPECT_EQ(log.count(QStringLiteral("CloudKit Container not found!")), c.containerMissing ? 1 : 0) << c.what;
    }
}

TEST_F(SquaredTVArtSourceTest, RecordImageLoadsItsAssetAndTakesItsAddress)
{
    // A small real picture, encoded in memory, so that the downloaded bytes can actually be
    // decoded. It must be complete before the handler is set, because the handler captures the
    // bytes by value.
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const QString lookupPath = QStringLiteral("/database/1/iCloud.test.vidlore/development/public/records/lookup");
    // The address holds a placeholder for a file name, while the handler below serves only the
    // path ending in "image". The download works only if the placeholder is filled in first.
    const QString asset = QStringLiteral("http://127.0.0.1:%1/assets/A1/${f}").arg(server.port());
    server.setHandler([=](const Request &request) {
        if (request.path == lookupPath) {
            const QString name = QJsonDocument::fromJson(request.body)["records"][0]["recordName"].toString();
            // The lookup itself succeeds with status 200 and the error sits inside the record, so
            // checking the HTTP status alone would miss it.
            if (name != QStringLiteral("A1"))
                return Reply::json(R"({"records":[{"recordName":"X","serverErrorCode":"NOT_FOUND","reason":"gone"}]})");
            return Reply::json(QJsonDocument(QJsonObject{{"records", QJsonArray{QJsonObject{
                                                             {"recordName", "A1"},
                                                             {"fields", QJsonObject{{"url", QJsonObject{{"value", "https://art.example/a1.jpg"}}},
                                                                                    {"image", QJsonObject{{"value", QJsonObject{{"downloadURL", asset}, {"size", png.size()}}}}}}}}}}})
                                   .toJson());
        }
        if (request.path == QStringLiteral("/assets/A1/image"))
            return Reply{200, {{"Content-Type", "image/png"}}, png};
        return Reply::withStatus(404);
    });
    VLCloudDatabase::installRecordLoader();
    auto found = VLAsyncImage::withRecordID(QStringLiteral("A1"), VLQueuePriorityHigh);
    auto missing = VLAsyncImage::withRecordID(QStringLiteral("B2"), VLQueuePriorityLow);
    SharedLogCapture log;
    ASSERT_TRUE(vltest::runOffMainThread([&] {
        found->waitUntilLoaded();
        missing->waitUntilLoaded();
    }));
    EXPECT_TRUE(found->isValid());
    // The image takes the address from the record's url field, not the one its bytes were
    // downloaded from.
    EXPECT_EQ(found->url(), QUrl(QStringLiteral("https://art.example/a1.jpg")));
    // A failed image still counts as loaded, so waiting for it ends; isValid is what tells success
    // from failure.
    EXPECT_TRUE(missing->isLoaded());
    EXPECT_FALSE(missing->isValid());
    EXPECT_EQ(log.count(QStringLiteral("failed to downlod image: NOT_FOUND")), 1);
    EXPECT_FALSE(log.text().contains(Token));
}

} // namespace
