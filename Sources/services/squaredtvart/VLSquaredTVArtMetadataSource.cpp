/*
 * Asks the cloud database for the square artwork of a show's episode, season and series, and
 * merges it into the record as background images. The queries run side by side while the calling
 * thread waits on a dispatch group. Their callbacks fill separate slots of a shared Collected, and
 * only the calling thread touches the record. Each started query is registered with addTask(), so
 * cancelling the operation reaches it.
 */
#include "services/squaredtvart/VLSquaredTVArtMetadataSource.h"

#include "VLLogger.h"
#include "services/cloud/VLCloudDatabase.h"
#include "services/operations/VLAsyncImage.h"

#include <VLMedia/platform/VLDispatchGroup.h>

#include <array>
#include <exception>
#include <mutex>

namespace {

const QString Collection = QStringLiteral("squaredtvart");

// The artwork references of the three queries, each in its own slot so that
// the order does not depend on which reply comes first. The callbacks own it.
struct Collected {
    // Taken by the reply callbacks and by the final read of the slots.
    std::mutex mutex;
    std::array<QStringList, 3> references; // episode, season, show
    VLDispatchGroup group;
};

} // namespace

void VLSquaredTVArtMetadataSource::updateMetaData(const std::shared_ptr<VLMetaData> &record)
{
    try {
        VLMetaData &r = *record;
        if (r.videoKind() != VLVideoKindTVShow)
            return;
        const std::shared_ptr<VLCloudDatabase> database = VLCloudDatabase::publicDatabase();
        if (!database) {
            VLLogError(QStringLiteral("CloudKit Container not found!"));
            return;
        }
        if (!r.tvdbSeriesId().isValid())
            return;
        VLCloudDatabase::installRecordLoader();

        using Filter = VLCloudDatabase::Filter;
        const QJsonValue series(r.tvdbSeriesId().toLongLong());
        const QJsonValue season(qint64(r.seasonNumber()));
        const QJsonValue episode(qint64(r.episodeNumber()));
        const auto filters = [&](const char *entity) {
            return QList<Filter>{{QStringLiteral("source"), Collection},
                                 {QStringLiteral("entity"), QString::fromLatin1(entity)},
                                 {QStringLiteral("tvdb_id"), series}};
        };
        // The index is the slot in Collected::references; an empty optional means that no query is
        // sent for it. With season 2 and episode 0, slot 0 stays empty and slots 1 and 2 are
        // asked.
        std::array<std::optional<QList<Filter>>, 3> queries;
        if (r.episodeNumber() != 0)
            queries[0] = filters("tvEpisode") + QList<Filter>{{QStringLiteral("season"), season}, {QStringLiteral("episode"), episode}};
        queries[1] = filters("tvSeason") + QList<Filter>{{QStringLiteral("season"), season}};
        queries[2] = filters("tvShow");

        auto collected = std::make_shared<Collected>();
        for (size_t slot = 0; slot < queries.size(); ++slot) {
            if (!queries[slot])
                continue;
            if (isCancelled())
                return;
            // Entered before the query starts, so that even an immediate reply cannot leave first.
            // Each enter needs exactly one leave, from either callback, or the wait below would
            // not end.
            collected->group.enter();
            VLURLTaskPtr task = database->queryRecords(
                QStringLiteral("Metadata"), *queries[slot],
                [collected, slot](const VLCloudDatabase::Records &records) {
                    {
                        std::lock_guard lock(collected->mutex);
                        for (const VLCloudDatabase::Record &found : records)
                            collected->references[slot].append(found.referenceList(QStringLiteral("artworks")));
                    }
                    collected->group.leave();
                },
                [collected](const VLServiceError &error) {
                    // A cancellation is expected and not logged, but it still has to leave the
                    // group.
                    if (!error.isCancelled())
                        VLLogWarning(QStringLiteral("Failed to query artwork: %1").arg(error.message));
                    collected->group.leave();
                });
            // Returns without waiting. Replies still under way write into Collected, which their
            // callbacks keep alive.
            if (!addTask(task))
                return;
        }
        collected->group.wait();
        if (isCancelled())
            return;

        QStringList references;
        {
            std::lock_guard lock(collected->mutex);
            for (const QStringList &slot : collected->references)
                references.append(slot);
        }
        VLArtworkList images;
        for (const QString &reference : std::as_const(references)) {
            // The list is empty until the first image is made, so that one alone gets high
            // priority. With no episode reference, A for the season and B for the show, A loads at
            // high and B at low. A null image means the operation was cancelled.
            if (auto image = imageWithRecordID(reference, images.isEmpty() ? VLQueuePriorityHigh : VLQueuePriorityLow))
                images.append(VLArtworkValue(image));
        }
        // Asked again because a cancellation during the loop leaves the list incomplete.
        if (isCancelled() || images.isEmpty())
            return;
        // A record without an artwork list counts as having an empty one.
        const VLArtworkList existing = r.artworks().value_or(VLArtworkList());
        const bool square = r.artworkType() == VLArtworkTypeSquare || r.artworkType() == VLArtworkTypeSquareForced;
        r.setArtworks(square ? images + existing : existing + images);
    } catch (const std::exception &exception) {
        VLLogError(QStringLiteral("Caught exception: %1").arg(QString::fromUtf8(exception.what())));
    }
}
