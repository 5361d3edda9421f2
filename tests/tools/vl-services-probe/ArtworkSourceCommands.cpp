/*
 * Runs the probe's artwork sources and turns their answers into JSON. Both entry points check
 * their input first and return a function that does the actual work later; on bad input they set
 * the error and return an empty function instead. The work writes into the caller's output object
 * through a reference, so that object must outlive the returned function. Searches go to
 * asynchronous clients, and await blocks the calling thread until one of the two callbacks has
 * delivered, so the output is complete when the work returns.
 */
#include "ArtworkSourceCommands.h"

#include "ProbeArguments.h"
#include "ProbeRecord.h"

#include "services/appletv/VLAppleTVClient.h"
#include "services/appletv/VLAppleTVMetadataSource.h"
#include "services/cloud/VLCloudDatabase.h"
#include "services/itunesstore/VLITunesStoreMetadataSource.h"
#include "services/itunesstore/VLiTunesStoreClient.h"
#include "services/squaredtvart/VLSquaredTVArtMetadataSource.h"

#include <VLMedia/platform/VLDispatchGroup.h>

#include <QJsonArray>

#include <mutex>

namespace {

const QString Store = QStringLiteral("store");
const QString TVApp = QStringLiteral("tv-app");
const QString SquareArt = QStringLiteral("square-art");

// Runs one client call and waits for its end: the results, or the error as {"error":...}.
QJsonObject await(const std::function<VLURLTaskPtr(std::function<void(const QJsonArray &)>,
                                                   std::function<void(const VLServiceError &)>)> &call)
{
    // Held by a shared pointer that both callbacks copy, so the mutex and the group stay alive as
    // long as a callback object does, even after await has returned.
    struct Answer {
        std::mutex mutex;
        QJsonObject json;
        VLDispatchGroup group;
    };
    auto answer = std::make_shared<Answer>();
    // Entered before the call is made, because a callback may run on another thread, or before the
    // call returns. Each enter needs one leave, so the client has to call exactly one of the two
    // callbacks, once; with neither, the wait below would not end.
    answer->group.enter();
    call(
        [answer](const QJsonArray &results) {
            {
                std::lock_guard lock(answer->mutex);
                answer->json = QJsonObject{{QStringLiteral("results"), results}};
            }
            answer->group.leave();
        },
        [answer](const VLServiceError &error) {
            {
                std::lock_guard lock(answer->mutex);
                // A failure still carries an empty "results" array, so readers can rely on that
                // key and test for "error".
                answer->json = QJsonObject{{QStringLiteral("results"), QJsonArray()}, {QStringLiteral("error"), error.message}};
            }
            answer->group.leave();
        });
    answer->group.wait();
    std::lock_guard lock(answer->mutex);
    return answer->json;
}

QJsonObject storeResultJson(const VLiTunesStoreResult &r)
{
    // The identifiers are cast to qint64 so that they go into the JSON as integers. The artwork
    // address comes from a method, not from a stored field like its neighbours.
    return {{QStringLiteral("kind"), r.kind},
            {QStringLiteral("trackId"), qint64(r.trackId)},
            {QStringLiteral("artistId"), qint64(r.artistId)},
            {QStringLiteral("artistName"), r.artistName},
            {QStringLiteral("collectionName"), r.collectionName},
            {QStringLiteral("trackName"), r.trackName},
            {QStringLiteral("releaseDate"), r.releaseDate.toString(Qt::ISODate)},
            {QStringLiteral("primaryGenre"), r.primaryGenre},
            {QStringLiteral("contentAdvisoryRating"), r.contentAdvisoryRating},
            {QStringLiteral("collectionExplicitness"), r.collectionExplicitness},
            {QStringLiteral("artworkURL"), r.artworkURL().toString()}};
}

QJsonObject itemJson(const VLAppleTVItem &item)
{
    QJsonObject object{{QStringLiteral("id"), item.itemId},
                       {QStringLiteral("type"), item.type},
                       {QStringLiteral("title"), item.itemTitle()},
                       {QStringLiteral("url"), item.url.toString()}};
    // Optional parts are left out of the object when absent, not written as null.
    if (item.coverArt)
        object.insert(QStringLiteral("coverArt"), item.coverArt->url().toString());
    if (item.coverArt16X9)
        object.insert(QStringLiteral("coverArt16X9"), item.coverArt16X9->url().toString());
    // Only a season object has this number, hence the cast by dynamic type; the number itself is
    // optional too, and a season without one gets no key.
    if (const auto *season = dynamic_cast<const VLAppleTVSeason *>(&item); season && season->seasonNumber)
        object.insert(QStringLiteral("seasonNumber"), *season->seasonNumber);
    return object;
}

} // namespace

namespace ArtworkSourceCommands {

bool handles(const QString &sourceName)
{
    return sourceName == Store || sourceName == TVApp || sourceName == SquareArt;
}

std::function<void()> sourceWork(const QString &sourceName, const std::shared_ptr<VLMetaData> &record,
                                  QJsonObject &output, QString *error)
{
    std::shared_ptr<VLMetadataSourceOperation> source;
    if (sourceName == Store)
        source = std::make_shared<VLITunesStoreMetadataSource>(record);
    else if (sourceName == TVApp)
        source = std::make_shared<VLAppleTVMetadataSource>(record);
    else if (sourceName == SquareArt)
        source = std::make_shared<VLSquaredTVArtMetadataSource>(record);
    if (!source) {
        *error = QStringLiteral("unknown source %1").arg(sourceName);
        return {};
    }
    // Source and record are captured as shared pointers and live until the function is destroyed;
    // output is only a reference. The record is converted right after start() returns, so it shows
    // what the source has written to it by then.
    return [&output, source, record] {
        source->start();
        output.insert(QStringLiteral("metadataFound"), QJsonValue::Null);
        output.insert(QStringLiteral("record"), ProbeRecord::toJson(*record));
    };
}

std::function<void()> searchWork(QStringList arguments, QJsonObject &output, QString *error)
{
    // The options are taken out before the count is checked, so they may stand before, between or
    // after the source and the term. The list is passed by value, which leaves the caller's copy
    // intact.
    const QString kind = takeOption(arguments, QStringLiteral("--kind"));
    const QString seasonText = takeOption(arguments, QStringLiteral("--season"));
    const QString episodeText = takeOption(arguments, QStringLiteral("--episode"));
    if (arguments.size() != 2) {
        *error = QStringLiteral("search takes a source and a term");
        return {};
    }
    const QString name = arguments[0];
    const QString term = arguments[1];

    if (name == Store) {
        // An empty kind is accepted and ends in the movie search below, the store's default.
        if (!kind.isEmpty() && kind != QStringLiteral("movie") && kind != QStringLiteral("tv-show") &&
            kind != QStringLiteral("music-video")) {
            *error = QStringLiteral("bad kind %1").arg(kind);
            return {};
        }
        return [&output, kind, term] {
            // Capturing by reference works here because await runs this lambda at once and does
            // not return before the answer is in.
            output = await([&](auto success, auto failure) {
                auto client = VLiTunesStoreClient::sharedClient();
                // Converts the client's typed results into the JSON array that await expects. It
                // copies success, since the parameter is gone once this lambda returns, while the
                // results may arrive later.
                auto done = [success](const VLiTunesStoreClient::Results &results) {
                    QJsonArray list;
                    for (const VLiTunesStoreResult &result : results)
                        list.append(storeResultJson(result));
                    success(list);
                };
                const QString country = QStringLiteral("US");
                if (kind == QStringLiteral("tv-show"))
                    return client->searchTVShow(term, country, done, failure);
                if (kind == QStringLiteral("music-video"))
                    return client->searchMusicVideo(term, country, done, failure);
                return client->searchMovie(term, country, done, failure);
            });
        };
    }
    if (name == TVApp) {
        // The TV app has no music-video search, so that kind is refused here. Without a kind the
        // general search runs, where the store would fall back to movies.
        if (!kind.isEmpty() && kind != QStringLiteral("movie") && kind != QStringLiteral("tv-show")) {
            *error = QStringLiteral("bad kind %1").arg(kind);
            return {};
        }
        return [&output, kind, term] {
            output = await([&](auto success, auto failure) {
                auto client = VLAppleTVClient::sharedClient();
                auto done = [success](const VLAppleTVClient::Items &items) {
                    QJsonArray list;
                    for (const VLAppleTVItemPtr &item : items)
                        list.append(itemJson(*item));
                    success(list);
                };
                const QString country = QStringLiteral("US");
                if (kind == QStringLiteral("tv-show"))
                    return client->searchTVShow(term, country, done, failure);
                if (kind == QStringLiteral("movie"))
                    return client->searchMovie(term, country, done, failure);
                return client->search(term, country, done, failure);
            });
        };
    }
    if (name == SquareArt) {
        bool ok = true;
        // toLongLong accepts the term only if the whole text is a number, so a show's title is
        // refused here before any query.
        const qint64 series = term.toLongLong(&ok);
        bool seasonOk = true, episodeOk = true;
        // -1 stands for "not given". An episode needs its season: --episode 3 alone gives episode
        // 3 and season -1, which the check below turns into an error.
        const qint64 season = seasonText.isEmpty() ? -1 : seasonText.toLongLong(&seasonOk);
        const qint64 episode = episodeText.isEmpty() ? -1 : episodeText.toLongLong(&episodeOk);
        if (!ok || !seasonOk || !episodeOk || (episode >= 0 && season < 0)) {
            *error = QStringLiteral("square-art takes a TV-series database identifier, --season N and --episode N");
            return {};
        }
        return [&output, series, season, episode] {
            // The database is fetched when the work runs, so its absence is reported in the
            // output, in the same shape as a failed query, and not through the error pointer.
            const std::shared_ptr<VLCloudDatabase> database = VLCloudDatabase::publicDatabase();
            if (!database) {
                output = QJsonObject{{QStringLiteral("results"), QJsonArray()},
                                     {QStringLiteral("error"), QStringLiteral("CloudKit Container not found!")}};
                return;
            }
            // The narrowest level given picks the entity. With --season 2 --episode 5 it is
            // "tvEpisode" and five filters are sent; with --season 2 alone it is "tvSeason" and
            // four; with neither it is "tvShow" and three.
            QList<VLCloudDatabase::Filter> filters{
                {QStringLiteral("source"), QStringLiteral("squaredtvart")},
                {QStringLiteral("entity"), episode >= 0 ? QStringLiteral("tvEpisode")
                                           : season >= 0 ? QStringLiteral("tvSeason")
                                                         : QStringLiteral("tvShow")},
                {QStringLiteral("tvdb_id"), series}};
            // Season 0 counts as given, as the test is for zero or more.
            if (season >= 0)
                filters.append({QStringLiteral("season"), season});
            if (episode >= 0)
                filters.append({QStringLiteral("episode"), episode});
            output = await([&](auto success, auto failure) {
                return database->queryRecords(
                    QStringLiteral("Metadata"), filters,
                    [success](const VLCloudDatabase::Records &records) {
                        QJsonArray list;
                        for (const VLCloudDatabase::Record &record : records)
                            list.append(QJsonObject{{QStringLiteral("recordName"), record.recordName},
                                                    {QStringLiteral("artworks"),
                                                     QJsonArray::fromStringList(record.referenceList(QStringLiteral("artworks")))}});
                        success(list);
                    },
                    failure);
            });
        };
    }
    *error = QStringLiteral("unknown source %1").arg(name);
    return {};
}

} // namespace ArtworkSourceCommands
