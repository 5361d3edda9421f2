#pragma once

#include "services/itunesstore/VLiTunesStoreResult.h"
#include "services/lookup/VLMetadataSourceOperation.h"

#include <functional>

// The store catalogue, after the main source when the artwork is not wide.
// For an English record only, it searches the US storefront by show (TV) or
// name, takes the first result that passes the details filter and writes the
// store's identifiers, disc and track numbers, artist, genre with its
// identifier, content rating and explicitness, fills empty descriptions (not
// for TV) and, for the square artwork types, appends the store's artwork at
// its largest size. A failed search logs "Error: ..." at the info level and
// writes nothing; nothing is written once the lookup is cancelled.
class VLITunesStoreMetadataSource : public VLMetadataSourceOperation {
public:
    using VLMetadataSourceOperation::VLMetadataSourceOperation;
    using Filter = std::function<bool(const VLiTunesStoreResult &)>;

    void updateMetaData(const std::shared_ptr<VLMetaData> &metadata) override;

    // The test a result must pass for the record. TV: artist like the show,
    // track like the name, collection ending in "Season <n>", and when the
    // record has a date, released within 3 months of it. Other kinds: track
    // like the name, released from the start of 1 January to the start of 31
    // December of the record's year (local time); empty (no store data) when
    // the record has no date.
    static Filter detailsFilter(const VLMetaData &record);
    // Writes what the record takes of the result.
    static void applyResult(const VLiTunesStoreResult &result, VLMetaData &record);
};
