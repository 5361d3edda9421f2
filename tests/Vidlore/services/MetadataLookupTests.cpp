/*
 * Exercises VLMetadataOperation: how it derives a content identifier, which sources it creates,
 * how it prunes artwork, and how it ends when cancelled. The early tests replace the source
 * factory with stubs, so no movie database is needed; the factory is shared state and has to be
 * reset before its captures go away. The fixture tests run the real sources against a fake movie
 * database on a local HTTP server. In both cases the lookup fills a record of its own, read back
 * through metadata() once main() has returned.
 */
#include "MovieFixtures.h"
#include "RecordArtworkImages.h"
#include "ServicesTestSupport.h"
#include "VLFakeMovieDatabase.h"
#include "VLTestHTTPServer.h"

#include "base/platform/VLUserDefaults.h"
#include "services/lookup/VLMetadataOperation.h"
#include "services/search/VLMetadataSearchSource.h"
#include "TestSupport.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

namespace {

// One record and its expected identifier. A null string leaves the field unset, which is not the
// same input as an empty one.
struct IdentifierCase {
    const char *name; // null: no name
    const char *imdbId;
    quint64 expected;
};

TEST(ContentIdentifier, FirstIdentifierThatAppliesOrTheNameDigest)
{
    // The identifier text is read as a leading integer: " 42x" skips the blank, stops at the x and
    // gives 42. A result of 0 counts as no identifier, and the name digest is used instead.
    const IdentifierCase cases[] = {
        {"abc", nullptr, 1960},
        {nullptr, nullptr, 2121},
        {nullptr, "tt0111161", 2121}, // letters first read 0: the digest of no name
        {nullptr, "0111161", 111161},
        {nullptr, " 42x", 42},
    };
    for (const IdentifierCase &c : cases) {
        VLMetaData record;
        if (c.name)
            record.setName(QString::fromUtf8(c.name));
        if (c.imdbId)
            record.setImdbId(QString::fromUtf8(c.imdbId));
        EXPECT_EQ(VLMetadataOperation::contentIdentifier(record), c.expected) << c.name << " " << c.imdbId;
    }
    VLMetaData record;
    record.setName(QStringLiteral("abc"));
    record.setTmdbEpisodeId(QVariant::fromValue(quint64(5)));
    record.setTmdbMovieId(QVariant::fromValue(quint64(7)));
    // The movie identifier 7 wins over both the TMDb episode identifier 5 and the name, which are
    // still set.
    EXPECT_EQ(VLMetadataOperation::contentIdentifier(record), 7u);
    // Setting a TVDB episode identifier on the same record outranks the 7, so the order among the
    // three is TVDB episode, TMDb movie, TMDb episode or name.
    record.setTvdbEpisodeId(QVariant::fromValue(quint64(3)));
    EXPECT_EQ(VLMetadataOperation::contentIdentifier(record), 3u);
}

TEST(MetadataSource, BaseRaisesNotImplemented)
{
    VLMetadataSourceOperation source(std::make_shared<VLMetaData>());
    // Caught by hand because the message is checked as well as the type. FAIL() leaves the test,
    // so a main() that returns normally cannot pass.
    try {
        source.main();
        FAIL() << "no exception";
    } catch (const VLNotImplementedException &exception) {
        EXPECT_STREQ(exception.what(), "Method not implemented");
    }
}

// Records which sources a lookup makes, in order; each does nothing, and the
// main one answers `found`.
class SourceRecorder {
public:
    explicit SourceRecorder(bool found)
    {
        // The factory keeps a pointer to this recorder, so the recorder must outlive any lookup
        // that creates sources through it.
        VLMetadataOperation::setSourceFactory([this, found](const char *className, const std::shared_ptr<VLMetaData> &record)
                                                  -> std::shared_ptr<VLMetadataSourceOperation> {
            {
                // The inner block releases the lock before the source is built; only the list
                // needs guarding.
                std::lock_guard lock(m_mutex);
                m_classes.append(QString::fromLatin1(className));
            }
            class Recorded : public VLMetadataSearchSource {
            public:
                // The answer is fixed at construction because updateMetaData below does nothing
                // that could change it.
                Recorded(std::shared_ptr<VLMetaData> r, bool f) : VLMetadataSearchSource(std::move(r)) { setMetadataFound(f); }
                void updateMetaData(const std::shared_ptr<VLMetaData> &) override {}
            };
            return std::make_shared<Recorded>(record, found);
        });
    }
    // Removes the factory that points at this object; left in place, the next lookup would call
    // into a destroyed recorder.
    ~SourceRecorder() { VLMetadataOperation::setSourceFactory({}); }
    QStringList classes() const
    {
        std::lock_guard lock(m_mutex);
        return m_classes;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_classes;
};

// One lookup: the inputs, the class names expected in order of creation joined by spaces, and the
// artwork type the lookup's own record ends with.
struct ChoiceCase {
    qint64 videoKind;
    qint64 artworkType;
    qint64 databaseForTvShow; // -1: unset
    const char *sources;
    qint64 finalArtworkType;
};

TEST(MetadataLookup, SourcesByKindAndArtworkType)
{
    // For TV shows the setting picks the main source: 1 selects TheTVDB, while 2 and an unset
    // value both select TheMovieDB. The artwork type picks the sources that follow: the wide and
    // system-dependent rows add Apple TV, the square ones add the iTunes Store and squared TV art.
    const ChoiceCase cases[] = {
        {VLVideoKindTVShow, VLArtworkTypeWide, -1, "VLTheMovieDBTVMetadataSource VLAppleTVMetadataSource", 4},
        {VLVideoKindTVShow, VLArtworkTypeWide, 1, "VLTheTVDBMetadataSource VLAppleTVMetadataSource", 4},
        {VLVideoKindTVShow, VLArtworkTypeWide, 2, "VLTheMovieDBTVMetadataSource VLAppleTVMetadataSource", 4},
        {VLVideoKindMusicVideo, VLArtworkTypeSquare, -1,
         "VLIMVDbMetadataSource VLITunesStoreMetadataSource VLSquaredTVArtMetadataSource", 1},
        {VLVideoKindHomeVideo, VLArtworkTypeSystemDependent, -1, "VLTheMovieDBMetadataSource VLAppleTVMetadataSource", 4},
        {VLVideoKindMovie, VLArtworkTypeSquareForced, -1,
         "VLTheMovieDBMetadataSource VLITunesStoreMetadataSource VLSquaredTVArtMetadataSource", 2},
    };
    for (const ChoiceCase &c : cases) {
        SCOPED_TRACE(c.sources);
        // The defaults outlive a row, so the unset case has to remove the key or it would see the
        // value of the row before.
        if (c.databaseForTvShow < 0)
            VLUserDefaults::standardUserDefaults()->removeObjectForKey(QStringLiteral("databaseForTvShow"));
        else
            VLUserDefaults::standardUserDefaults()->setObject(c.databaseForTvShow, QStringLiteral("databaseForTvShow"));
        // Created inside the loop, so each row starts with an empty list. With false no source
        // reports a find, and the lookup must end without one.
        SourceRecorder recorder(false);
        auto record = std::make_shared<VLMetaData>();
        record->setVideoKind(c.videoKind);
        record->setArtworkType(c.artworkType);
        VLMetadataOperation lookup(record);
        lookup.main();
        EXPECT_EQ(recorder.classes().join(QLatin1Char(' ')), QString::fromLatin1(c.sources));
        EXPECT_EQ(lookup.metadata()->artworkType(), c.finalArtworkType);
        EXPECT_FALSE(lookup.metadataFound());
        EXPECT_EQ(lookup.metadata()->contentID(), 0u); // nothing found: no identifier
        EXPECT_EQ(record->artworkType(), c.artworkType); // the caller's record is untouched
    }
    // Leaves the shared defaults without the key, so the last row does not affect later tests.
    VLUserDefaults::standardUserDefaults()->removeObjectForKey(QStringLiteral("databaseForTvShow"));
}

// The artwork check: the record's artworks as the main source left them,
// checked against a local server where only "/ok.png" is a picture.
TEST(MetadataLookup, TheArtworkCheckDropsFirstArtworksThatFailToLoad)
{
    VLTestHTTPServer server;
    server.setHandler([](const VLTestHTTPServer::Request &request) {
        return request.path == QStringLiteral("/ok.png") ? VLTestHTTPServer::Reply::picture(6, 4, Qt::red)
                                                         : VLTestHTTPServer::Reply::withStatus(404);
    });
    const auto online = [&server](const char *path) {
        return VLArtworkValue(VLAsyncImage::withURL(server.url(QString::fromLatin1(path))));
    };
    // A new QImage has undefined pixels until it is filled.
    QImage fromFile(2, 2, QImage::Format_RGB32);
    fromFile.fill(Qt::blue);

    // The artworks are built by a function, not stored, so the images are created only when the
    // main source runs, after the request list was cleared. Example: with /a.png, /b.png and
    // /ok.png the first two fail and are dropped, and the third loads, which makes 3 requests.
    // With /ok.png first the check stops there, so /a.png stays in the list untested after 1
    // request.
    const struct {
        const char *what;
        std::function<VLArtworkList()> artworks;
        QStringList left; // paths; "file" for the file's picture
        int requests;
    } cases[] = {
        {"the first two answer 404", [&] { return VLArtworkList{online("/a.png"), online("/b.png"), online("/ok.png")}; },
         {"/ok.png"}, 3},
        {"only the first is waited for", [&] { return VLArtworkList{online("/ok.png"), online("/a.png")}; },
         {"/ok.png", "/a.png"}, 1},
        {"a picture first needs no load", [&] { return VLArtworkList{fromFile, online("/a.png")}; }, {"file", "/a.png"}, 0},
        {"nothing loads", [&] { return VLArtworkList{online("/a.png"), online("/b.png")}; }, {}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRequests();
        // Captures the loop's row by reference, which is why the factory is reset further down
        // before the row ends.
        VLMetadataOperation::setSourceFactory([&c](const char *className, const std::shared_ptr<VLMetaData> &record)
                                                  -> std::shared_ptr<VLMetadataSourceOperation> {
            class Found : public VLMetadataSearchSource {
            public:
                Found(std::shared_ptr<VLMetaData> r, std::function<VLArtworkList()> artworks, bool main)
                    : VLMetadataSearchSource(std::move(r)), m_artworks(std::move(artworks)), m_main(main)
                {
                    // Only the main source reports a find; the secondary one must neither count as
                    // a find nor replace the artworks.
                    setMetadataFound(main);
                }
                void updateMetaData(const std::shared_ptr<VLMetaData> &record) override
                {
                    if (m_main)
                        record->setArtworks(m_artworks());
                }

            private:
                std::function<VLArtworkList()> m_artworks;
                bool m_main;
            };
            // The class name arrives as a C string, so its text is compared, not its address. The
            // record below sets no video kind, and the test depends on the lookup then using this
            // source as the main one.
            return std::make_shared<Found>(record, c.artworks,
                                           std::strcmp(className, "VLTheMovieDBMetadataSource") == 0);
        });
        auto record = std::make_shared<VLMetaData>();
        record->setName(QStringLiteral("Alien"));
        record->setArtworkType(VLArtworkTypeWide);
        auto lookup = std::make_shared<VLMetadataOperation>(record);
        ASSERT_TRUE(vltest::runOffMainThread([&] { lookup->main(); }));
        VLMetadataOperation::setSourceFactory({});
        EXPECT_TRUE(lookup->metadataFound());
        // A record without artworks and one with an empty list are treated alike, which the row
        // where nothing loads needs.
        const VLArtworkList left = lookup->metadata()->artworks().value_or(VLArtworkList());
        QStringList paths;
        for (const VLArtworkValue &artwork : left) {
            const auto image = VLAsyncImage::ofArtwork(artwork);
            // An artwork with no VLAsyncImage behind it is the picture built in memory, so it gets
            // the placeholder name used in the table.
            paths.append(image ? image->url().path() : QStringLiteral("file"));
        }
        EXPECT_EQ(paths, c.left);
        if (!left.isEmpty()) {
            EXPECT_TRUE(left.first().isValid()) << "the first one left has its picture";
        }
        EXPECT_EQ(server.requests().size(), c.requests);
    }
}

// Sets up a fake database with two films of the same name, so that a lookup has to tell them
// apart.
class MetadataLookupTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The film from 2003 comes first on purpose: taking the first hit for "Alien" would give
        // 999, while the date in alienRecord belongs to 348.
        database.setSearchResults({VLFakeMovieDatabase::searchResult(999, QStringLiteral("Alien"), QStringLiteral("2003-01-01")),
                                   VLFakeMovieDatabase::searchResult(348, QStringLiteral("Alien"), QStringLiteral("1979-05-25"))});
        database.setMovie(348, vltest::movieDetails(348, QStringLiteral("Alien"), QStringLiteral("1979-05-25")));
        database.setMovie(999, vltest::movieDetails(999, QStringLiteral("Alien"), QStringLiteral("2003-01-01")));
    }
    std::shared_ptr<VLMetaData> alienRecord(qint64 artworkType = VLArtworkTypeWide)
    {
        auto record = std::make_shared<VLMetaData>();
        record->setName(QStringLiteral("Alien"));
        record->setReleaseDate(QDateTime(QDate(1979, 5, 25), QTime(0, 0)));
        record->setLanguageCode(QStringLiteral("en"));
        record->setVideoKind(VLVideoKindMovie);
        record->setArtworkType(artworkType);
        return record;
    }

    // Order matters: the settings and the fake database are both built from the server, so it has
    // to be constructed before them, and it is destroyed after them.
    VLTestHTTPServer server;
    vltest::MovieDatabaseSettings settings{server};
    VLFakeMovieDatabase database{server};
};

TEST_F(MetadataLookupTest, FindsTheMovieAndDropsArtworkThatDoesNotLoad)
{
    // Type 4: backdrops first; the only backdrop and the first poster fail.
    database.setMissingImage(QStringLiteral("b1.jpg"));
    database.setMissingImage(QStringLiteral("p-en-high.jpg"));
    auto lookup = std::make_shared<VLMetadataOperation>(alienRecord());
    ASSERT_TRUE(vltest::runOffMainThread([&] { lookup->main(); }));
    ASSERT_TRUE(lookup->metadataFound());
    const VLMetaData &record = *lookup->metadata();
    EXPECT_EQ(record.tmdbMovieId().toULongLong(), 348u);
    EXPECT_EQ(record.contentID(), 348u); // "tt..." reads 0, the movie identifier follows
    const auto artworks = vltest::asyncArtworks(record);
    ASSERT_TRUE(artworks);
    // Three artworks remain once the failed backdrop and the failed first poster are gone.
    ASSERT_EQ(artworks->size(), 3);
    EXPECT_TRUE(artworks->first()->isValid());
    EXPECT_EQ(artworks->first()->url().path(), QStringLiteral("/t/p/original//p-en-low.jpg"));
    // The rest load only when drawn.
    EXPECT_FALSE(artworks->at(1)->isStarted());
    EXPECT_FALSE(record.artworks()->at(1).isValid());
    // The record's current artwork is the picture that arrived.
    EXPECT_EQ(record.artwork(), artworks->first()->image());
    // Gives the comparison above its meaning, which would prove little if both pictures were null.
    EXPECT_FALSE(record.artwork().isNull());
}

TEST_F(MetadataLookupTest, CancellingAWaitingLookupReturnsAtOnce)
{
    // A stalled request would end at the transfer time limit; cancelled, it
    // ends long before, however busy the machine.
    VLSettings::applicationSettings()->setValue(QStringLiteral("Services/TransferTimeout"), 120);
    database.setStalledPaths(QStringLiteral("/3/movie/348"));
    auto lookup = std::make_shared<VLMetadataOperation>(alienRecord());
    // Atomic because the worker sets it while this thread polls it.
    std::atomic<bool> ended = false;
    std::thread worker([&] {
        lookup->main();
        ended = true;
    });
    // Cancelling before the request is out would test a lookup that is not waiting yet. The check
    // is an EXPECT, since leaving the test here would destroy a joinable thread and terminate the
    // program.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the request for /3/movie/348 at the server"), [&] { return !server.requests(QStringLiteral("/3/movie/348")).isEmpty(); }));
    QElapsedTimer timer;
    timer.start();
    lookup->cancel();
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the cancelled lookup to end"), [&] { return ended.load(); }));
    // Joined before the lookup's results are read, so the worker can no longer be writing them.
    worker.join();
    // The bound is 60 seconds, half the 120 second transfer limit set above, so a lookup that
    // merely ran into its time limit fails here.
    EXPECT_LT(timer.elapsed(), 60000);
    EXPECT_FALSE(lookup->metadataFound());
    EXPECT_EQ(lookup->metadata()->contentID(), 0u);
}

} // namespace
