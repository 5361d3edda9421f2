/*
 * Finds extra artwork for a record by running one catalogue request, and for a TV record a second
 * one, while the calling thread blocks until each is answered. Each request has its own Answer: a
 * callback stores the result under the mutex and leaves the group, and the waiting code then reads
 * it under the same mutex. The entry matched in the search supplies the address for the season
 * request. The record is written once, at the very end, so every early return leaves it unchanged.
 */
#include "services/appletv/VLAppleTVMetadataSource.h"

#include "VLLogger.h"
#include "services/appletv/VLAppleTVClient.h"
#include "services/itunesstore/VLLikePattern.h"
#include "services/operations/VLAsyncImage.h"

#include <VLMedia/platform/VLDispatchGroup.h>

#include <algorithm>
#include <mutex>

namespace {

const QString CatalogueCountry = QStringLiteral("US");

// The answer of one request, kept until the waiting source reads it. The
// callbacks own it: a refused task still calls back after the source returned.
struct Answer {
    std::mutex mutex;
    VLAppleTVClient::Items items;
    VLServiceError error;
    VLDispatchGroup group;
};

VLAppleTVClient::ItemsSuccess keepItems(const std::shared_ptr<Answer> &answer)
{
    // The inner scope frees the mutex before leave() wakes the waiter, which locks the same mutex
    // next.
    return [answer](const VLAppleTVClient::Items &found) {
        {
            std::lock_guard lock(answer->mutex);
            answer->items = found;
        }
        answer->group.leave();
    };
}

VLAppleTVClient::ErrorFailure keepError(const std::shared_ptr<Answer> &answer)
{
    return [answer](const VLServiceError &failed) {
        {
            std::lock_guard lock(answer->mutex);
            answer->error = failed;
        }
        answer->group.leave();
    };
}

} // namespace

void VLAppleTVMetadataSource::updateMetaData(const std::shared_ptr<VLMetaData> &record)
{
    VLMetaData &r = *record;
    const bool tvShow = r.videoKind() == VLVideoKindTVShow;
    const std::shared_ptr<VLAppleTVClient> client = VLAppleTVClient::sharedClient();

    auto search = std::make_shared<Answer>();
    // Entered before the request is sent, since the callback runs on another queue and its leave()
    // must find a group already entered.
    search->group.enter();
    VLURLTaskPtr task;
    if (tvShow && !r.show().isEmpty())
        task = client->searchTVShow(r.show(), CatalogueCountry, keepItems(search), keepError(search));
    else if (!r.name().isEmpty())
        task = client->searchMovie(r.name(), CatalogueCountry, keepItems(search), keepError(search));
    else
        return;
    if (!addTask(task))
        return;
    search->group.wait();
    if (isCancelled())
        return;

    VLAppleTVClient::Items entries;
    {
        std::lock_guard lock(search->mutex);
        entries = search->items;
        // The error matters only when no entries came; an empty answer without an error just finds
        // no match below.
        if (entries.isEmpty() && search->error.kind != VLServiceError::Kind::None)
            VLLogInfo(QStringLiteral("Error: %1").arg(search->error.message));
    }
    const QString pattern = tvShow ? r.show() : r.name();
    const auto found = std::find_if(entries.cbegin(), entries.cend(), [&](const VLAppleTVItemPtr &entry) {
        return VLLikePattern::matches(entry->itemTitle(), pattern);
    });
    if (found == entries.cend())
        return;
    const VLAppleTVItemPtr entry = *found;

    VLArtworkList artworks = r.artworks().value_or(VLArtworkList());
    // Decided once from the artwork the record had on entry, so every image added in this run gets
    // the same priority.
    const int priority = artworks.isEmpty() ? VLQueuePriorityHigh : VLQueuePriorityVeryLow;
    QList<std::shared_ptr<VLAsyncImage>> added;
    const auto add = [&](const std::optional<VLAppleTVImage> &description) {
        if (!description || description->url().isEmpty())
            return;
        auto image = imageWithURL(description->url(), priority);
        // Compares the images, not the pointers, and only with those added in this run; artwork
        // already on the record is not checked.
        if (image && std::none_of(added.cbegin(), added.cend(), [&](const auto &other) { return *other == *image; }))
            added.append(image);
    };

    if (tvShow) {
        auto seasons = std::make_shared<Answer>();
        seasons->group.enter();
        if (!addTask(client->fetchSeasons(*entry, keepItems(seasons), keepError(seasons))))
            return;
        seasons->group.wait();
        if (isCancelled())
            return;
        std::lock_guard lock(seasons->mutex);
        for (const VLAppleTVItemPtr &item : std::as_const(seasons->items)) {
            const auto *season = dynamic_cast<const VLAppleTVSeason *>(item.get());
            // For season 2, an entry numbered 2 and titled "Season 2" passes, while "Seasons 1-2"
            // with the same number is a collection and is skipped.
            if (!season || !season->seasonNumber || *season->seasonNumber != double(r.seasonNumber()) ||
                season->isSeasonsCollection())
                continue;
            add(season->coverArt);
            add(season->coverArt16X9);
        }
    }
    add(entry->coverArt);
    add(entry->coverArt16X9);
    if (added.isEmpty() || isCancelled())
        return;
    for (const auto &image : std::as_const(added))
        artworks.append(VLArtworkValue(image));
    // New images follow the existing ones, whose order stays as it was.
    r.setArtworks(artworks);
}
