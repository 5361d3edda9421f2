/*
 * Fills a record from one catalogue search, blocking the calling thread meanwhile. updateMetaData
 * picks the search by the record's kind and waits until a callback has stored the reply. It then
 * runs the results through the predicate from detailsFilter and hands the first that passes to
 * applyResult. The callbacks and the waiting thread share one reply object, guarded by its mutex
 * and signalled by its group.
 */
#include "services/itunesstore/VLITunesStoreMetadataSource.h"

#include "VLLogger.h"
#include "services/itunesstore/VLLikePattern.h"
#include "services/itunesstore/VLiTunesStoreClient.h"
#include "services/operations/VLAsyncImage.h"

#include <VLMedia/VLContentRatings.h>
#include <VLMedia/metadata/VLGenreIDs.h>
#include <VLMedia/platform/VLDispatchGroup.h>

#include <algorithm>
#include <mutex>

namespace {

const QString StoreCountry = QStringLiteral("US");

// An invalid date is rejected before any comparison, so a result with a missing or malformed date
// never passes. Both ends are inclusive.
bool releasedWithin(const VLiTunesStoreResult &result, const QDateTime &from, const QDateTime &to)
{
    return result.releaseDate.isValid() && result.releaseDate >= from && result.releaseDate <= to;
}

} // namespace

// The lambdas capture by value because the filter outlives these locals. The record's titles are
// the patterns and the store's are the texts, so swapping the arguments would change which side's
// wildcards count.
VLITunesStoreMetadataSource::Filter VLITunesStoreMetadataSource::detailsFilter(const VLMetaData &record)
{
    const QString name = record.name();
    const QDateTime released = record.releaseDate();
    if (record.videoKind() == VLVideoKindTVShow) {
        const QString show = record.show();
        const QString season = QStringLiteral("Season %1").arg(record.seasonNumber());
        const bool dated = released.isValid();
        // A record dated 15 March 2010 accepts 15 December 2009 to 15 June 2010. Without a date
        // both ends stay invalid and !dated keeps them from being compared.
        const QDateTime from = dated ? released.addMonths(-3) : QDateTime();
        const QDateTime to = dated ? released.addMonths(3) : QDateTime();
        return [=](const VLiTunesStoreResult &result) {
            return VLLikePattern::matches(result.artistName, show) && VLLikePattern::matches(result.trackName, name) &&
                   VLLikePattern::endsWith(result.collectionName, season) && (!dated || releasedWithin(result, from, to));
        };
    }
    // updateMetaData tests for this empty function before using it; calling it would throw.
    if (!released.isValid())
        return {};
    // Local time, to agree with the local bounds below: 00:30 UTC on 1 January 2010 counts as 2009
    // in a zone five hours behind UTC.
    const int year = released.toLocalTime().date().year();
    const QDateTime from(QDate(year, 1, 1), QTime(0, 0));
    const QDateTime to(QDate(year, 12, 31), QTime(0, 0));
    return [=](const VLiTunesStoreResult &result) {
        return VLLikePattern::matches(result.trackName, name) && releasedWithin(result, from, to);
    };
}

void VLITunesStoreMetadataSource::applyResult(const VLiTunesStoreResult &e, VLMetaData &r)
{
    if (r.videoKind() != VLVideoKindTVShow) {
        if (r.longDescription().isEmpty() && !e.longDescription.isEmpty())
            r.setLongDescription(e.longDescription);
        if (r.shortDescription().isEmpty() && !e.shortDescription.isEmpty())
            r.setShortDescription(e.shortDescription);
    }
    // Zero or an empty text means the store gave no value, so the record keeps its own; a present
    // value overwrites it.
    if (e.artistId != 0)
        r.setArtistID(e.artistId);
    if (e.trackId != 0)
        r.setContentID(e.trackId);
    if (e.discCount != 0)
        r.setDiscCount(e.discCount);
    if (e.discNumber != 0)
        r.setDiscNumber(e.discNumber);
    if (e.trackCount != 0)
        r.setTrackCount(e.trackCount);
    if (e.trackNumber != 0)
        r.setTrackNumber(e.trackNumber);
    if (!e.artistName.isEmpty())
        r.setArtist(e.artistName);
    if (!e.primaryGenre.isEmpty()) {
        r.setGenre(e.primaryGenre);
        // Reads the genre back from the record, so setGenre has to come first.
        r.setGenreID(VLGenreIDs::genreIDForString(r.genre(), r.videoKind()));
    }
    if (!e.contentAdvisoryRating.isEmpty()) {
        const quint64 rating = VLContentRatings().ratingForString(e.contentAdvisoryRating, r.videoKind(), StoreCountry);
        if (rating != 0)
            r.setContentRating(rating);
    }
    // Written without a test: 0, which a missing text also reads as, replaces what the record
    // held.
    r.setAdvisoryRating(e.collectionExplicitness);
}

void VLITunesStoreMetadataSource::updateMetaData(const std::shared_ptr<VLMetaData> &record)
{
    VLMetaData &r = *record;
    if (r.languageCode() != QStringLiteral("en"))
        return;

    // Owned jointly by this call and both callbacks, so a reply that arrives after an early return
    // still finds valid storage.
    struct Reply {
        std::mutex mutex;
        VLiTunesStoreClient::Results results;
        VLServiceError error;
        VLDispatchGroup group;
    };
    auto reply = std::make_shared<Reply>();
    // Entered before the search starts, since a quick callback could otherwise leave the group
    // first.
    reply->group.enter();
    auto success = [reply](const VLiTunesStoreClient::Results &results) {
        {
            std::lock_guard lock(reply->mutex);
            reply->results = results;
        }
        reply->group.leave();
    };
    auto failure = [reply](const VLServiceError &error) {
        {
            std::lock_guard lock(reply->mutex);
            reply->error = error;
        }
        reply->group.leave();
    };

    const std::shared_ptr<VLiTunesStoreClient> client = VLiTunesStoreClient::sharedClient();
    VLURLTaskPtr task;
    if (r.videoKind() == VLVideoKindTVShow && !r.show().isEmpty())
        task = client->searchTVShow(r.show(), StoreCountry, success, failure);
    else if (r.videoKind() == VLVideoKindMusicVideo && !r.name().isEmpty())
        task = client->searchMusicVideo(r.name(), StoreCountry, success, failure);
    else if (!r.name().isEmpty())
        task = client->searchMovie(r.name(), StoreCountry, success, failure);
    else
        return;
    if (!addTask(task))
        return;
    reply->group.wait();
    if (isCancelled())
        return;

    VLiTunesStoreClient::Results results;
    VLServiceError error;
    {
        std::lock_guard lock(reply->mutex);
        results = reply->results;
        error = reply->error;
    }
    if (results.isEmpty()) {
        if (error.kind != VLServiceError::Kind::None)
            VLLogInfo(QStringLiteral("Error: %1").arg(error.message));
        return;
    }
    const Filter passes = detailsFilter(r);
    if (!passes)
        return;
    const auto found = std::find_if(results.cbegin(), results.cend(), passes);
    if (found == results.cend())
        return;
    applyResult(*found, r);

    // The store's other fields are already written at this point; only the artwork depends on the
    // type.
    const qint64 artworkType = r.artworkType();
    if (artworkType != VLArtworkTypeSquare && artworkType != VLArtworkTypeSquareForced)
        return;
    const QUrl artworkURL = found->artworkURL();
    if (artworkURL.isEmpty())
        return;
    VLArtworkList artworks = r.artworks().value_or(VLArtworkList());
    // The first image of a record is queued at high priority, a further one at very low.
    if (auto image = imageWithURL(artworkURL, artworks.isEmpty() ? VLQueuePriorityHigh : VLQueuePriorityVeryLow)) {
        artworks.append(VLArtworkValue(image));
        r.setArtworks(artworks);
    }
}
