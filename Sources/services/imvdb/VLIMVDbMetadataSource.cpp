/*
 * Finds a music video and fills the metadata record from the reply. updateMetaData() takes the
 * identifier from the record or from the best-scoring search result, fetches the details and hands
 * them to writeDetails(). The client answers through callbacks, so search() and updateMetaData()
 * wait on a semaphore that each of their callbacks signals, on failure and cancellation too. Tasks
 * are registered with addTask() before the wait, so that cancelling the operation can end it.
 */
#include "services/imvdb/VLIMVDbMetadataSource.h"

#include "VLLogger.h"
#include "base/text/VLTitleSimilarity.h"
#include "services/imvdb/VLIMVDbClient.h"
#include "services/imvdb/VLIMVDbMetadataSearchResult.h"
#include "services/operations/VLAsyncImage.h"

#include <VLMedia/platform/VLDispatchGroup.h>
#include <VLMedia/platform/VLSemaphore.h>

#include <QHash>

#include <mutex>

namespace {

// The lowest similarity accepted as a match; a score of exactly 0.875 still passes.
constexpr double MatchThreshold = 0.875;

// "title (year)" with the year in local time; the title alone without a date.
QString titleWithYear(const QString &title, const QDateTime &date)
{
    if (!date.isValid())
        return title;
    // Near New Year the time zone decides the year: 31 December 1999, 23:30 UTC, gives "(2000)" in
    // a zone one hour ahead. Record and candidates both pass through here, so they shift alike.
    return QStringLiteral("%1 (%2)").arg(title).arg(date.toLocalTime().date().year());
}

} // namespace

VLIMVDbMetadataSource::VLIMVDbMetadataSource(std::shared_ptr<VLMetaData> metadata)
    : VLMetadataSearchSource(std::move(metadata))
{
}

QString VLIMVDbMetadataSource::attribution()
{
    return QStringLiteral("Information courtesy of IMVDb (imvdb.com). Used with permission.");
}

QList<VLMetadataSearchResultPtr> VLIMVDbMetadataSource::search(const QString &term, const QString &, const QDate &, bool)
{
    // Shared with the callbacks, which may outlive this frame once the wait
    // ends on a refused registration.
    struct Collected {
        std::mutex mutex;
        QList<VLMetadataSearchResultPtr> results;
        QString failure;
        VLSemaphore done;
    };
    // Clears the text of an earlier search, so the early returns below do not leave an old failure
    // standing.
    setLastSearchFailure(QString());
    auto collected = std::make_shared<Collected>();
    VLURLTaskPtr task = VLIMVDbClient::sharedClient()->searchVideos(
        term,
        [collected](const QList<VLIMVDbVideo> &videos) {
            QList<VLMetadataSearchResultPtr> results;
            for (const VLIMVDbVideo &video : videos) {
                auto result = std::make_shared<VLIMVDbMetadataSearchResult>();
                result->initWithVideo(video, titleWithYear(video.songTitle, video.releaseDate));
                results.append(result);
            }
            {
                std::lock_guard lock(collected->mutex);
                collected->results = results;
            }
            // Signalled after the results are stored and the lock is released, so the woken thread
            // finds them complete.
            collected->done.signal();
        },
        [collected](const VLServiceError &error) {
            // Cancelling is not reported as a failure: the search then ends with no results and no
            // failure text.
            if (!error.isCancelled()) {
                (VLLogError)(QStringLiteral("Error %1 [Line %2]: %3").arg(QStringLiteral("searchVideos")).arg(__LINE__).arg(error.description()));
                std::lock_guard lock(collected->mutex);
                collected->failure = error.userDescription(QStringLiteral("IMVDb"));
            }
            collected->done.signal();
        });
    // A blank term gives no task. Its empty success comes later and touches only the shared state,
    // so there is no need to wait for it.
    if (!task)
        return {};
    if (!addTask(task))
        return {};
    collected->done.wait();
    std::lock_guard lock(collected->mutex);
    setLastSearchFailure(collected->failure);
    return collected->results;
}

// Needs a name or an identifier to start from. With an identifier the search is skipped; without
// one, the best match has to reach the threshold before the details are requested.
void VLIMVDbMetadataSource::updateMetaData(const std::shared_ptr<VLMetaData> &record)
{
    if (record->name().isEmpty() && !record->imvdbId().isValid()) {
        setMetadataFound(false);
        return;
    }
    // Must be worked out before the search, which stores an identifier in the record. Read
    // afterwards, it would be true for every named record, and a name used only as a search term
    // would never be replaced by the song title.
    const bool keepName = record->imvdbId().isValid() && !record->name().isEmpty();

    if (!record->imvdbId().isValid()) {
        const QString name = record->name();
        const QList<VLMetadataSearchResultPtr> results =
            exhaustiveSearch(name, record->languageCode(), QDate(), false);
        // Built like the candidates' titles: "Song" released in 2010 is compared as "Song (2010)",
        // so a candidate of another year scores against a different text.
        const QString comparison = titleWithYear(name, record->releaseDate());
        double bestScore = 0;
        QVariant bestIdentifier;
        // The same titles come back under several terms; score each once.
        QHash<QString, double> scores;
        auto consider = [&](const QString &candidate, const QVariant &identifier) {
            if (candidate.isEmpty())
                return;
            auto cached = scores.constFind(candidate);
            const double score = cached != scores.constEnd() ? *cached : similarityToString(comparison, candidate);
            scores.insert(candidate, score);
            // Strictly greater, so among equal scores the earliest result keeps its identifier,
            // and a score of 0 is never chosen.
            if (score > bestScore) {
                bestScore = score;
                bestIdentifier = identifier;
            }
        };
        for (const VLMetadataSearchResultPtr &result : results) {
            consider(result->name(), result->imvdbId());
            consider(result->title(), result->imvdbId());
        }
        // A best score of 0.87 ends here as not found, and so does a good title whose video has no
        // identifier.
        if (bestScore < MatchThreshold || !bestIdentifier.isValid()) {
            setMetadataFound(false);
            return;
        }
        record->setImvdbId(bestIdentifier);
    }

    // Set once the identifier is known; a details request that fails later does not take it back.
    setMetadataFound(true);
    if (isCancelled())
        return;

    // Shared with the callbacks, so the semaphore outlives a signal() that is still returning when
    // this function has already left. The success callback also uses `this`, which the wait below
    // keeps in place until it has signalled.
    auto done = std::make_shared<VLSemaphore>();
    VLURLTaskPtr task = VLIMVDbClient::sharedClient()->video(
        record->imvdbId().toLongLong(),
        [this, record, keepName, done](const VLIMVDbVideo &video) {
            writeDetails(video, *record, keepName);
            done->signal();
        },
        [done](const VLServiceError &error) {
            if (!error.isCancelled())
                (VLLogError)(QStringLiteral("error: %1").arg(error.description()));
            done->signal();
        });
    // A refused task is cancelled, and its failure callback comes at once.
    addTask(task);
    done->wait();
}

// Replaces the record's people, studio, artist and date even when the reply has none, so values of
// an earlier lookup do not linger. Artwork changes only when there is a picture to put in its
// place.
void VLIMVDbMetadataSource::writeDetails(const VLIMVDbVideo &video, VLMetaData &record, bool keepName)
{
    record.setImvdbId(video.videoID ? QVariant::fromValue(*video.videoID) : QVariant());
    if (!keepName)
        record.setName(video.songTitle);
    record.setReleaseDate(video.releaseDate);

    QStringList actors;
    for (const VLIMVDbEntityPosition &entry : video.cast) {
        if (!entry.entityName.isEmpty())
            actors.append(entry.entityName);
    }
    record.setActors(actors);

    QString studio;
    QStringList directors, codirectors, producers, screenwriters;
    // Positions are compared exactly, including case, and entries with any other position are
    // dropped. Directors come from this list, not from the model's separate `directors`.
    for (const VLIMVDbEntityPosition &entry : video.crew) {
        if (entry.entityName.isEmpty())
            continue;
        const QString &position = entry.positionName;
        // Companies and labels share one text in reply order: "A" and then "B" become "A, B".
        if (position == QStringLiteral("Production Company") || position == QStringLiteral("Record Label"))
            studio += studio.isEmpty() ? entry.entityName : QStringLiteral(", ") + entry.entityName;
        else if (position == QStringLiteral("Director"))
            directors.append(entry.entityName);
        else if (position == QStringLiteral("Director of Photography"))
            codirectors.append(entry.entityName);
        else if (position == QStringLiteral("Producer") || position == QStringLiteral("Executive Producer") ||
                 position == QStringLiteral("Post Producer"))
            producers.append(entry.entityName);
        else if (position == QStringLiteral("Editor") || position == QStringLiteral("Assistant Editor"))
            screenwriters.append(entry.entityName);
    }
    record.setStudio(studio);
    record.setDirectors(directors);
    record.setCodirectors(codirectors);
    record.setProducers(producers);
    record.setScreenwriters(screenwriters);

    QStringList artists;
    // Main artists come before featured ones; an artist named in both lists appears twice.
    for (const QList<VLIMVDbArtist> &list : {video.artists, video.featuredArtists}) {
        for (const VLIMVDbArtist &artist : list) {
            if (!artist.name.isEmpty())
                artists.append(artist.name);
        }
    }
    record.setArtist(artists.isEmpty() ? QString() : artists.join(QStringLiteral(", ")));

    if (!video.image.isEmpty()) {
        // Without an image object the record keeps the artworks it had.
        if (std::shared_ptr<VLAsyncImage> image = imageWithURL(video.image, VLQueuePriorityHigh))
            record.setArtworks(VLArtworkList{VLArtworkValue(image)});
    }
    record.setComment(attribution());
}
