#pragma once

#include "services/lookup/VLMetadataSourceOperation.h"

// Square TV artwork from the cloud database, after the store source: for a
// TV show with a TV-series database identifier it queries the "Metadata"
// records of the collection "squaredtvart" for the episode (with an episode
// number), the season and the show at once, and makes a background image of
// every artwork record they name, in the order episode, season, show
// whatever order the replies come in; the first loads at high priority. The
// images go in front of the record's artwork for the square types, behind it
// otherwise. Without a configured container it logs "CloudKit Container not
// found!" and sends nothing; a failed query logs "Failed to query artwork:
// ..." and the others are used; nothing is written once cancelled.
class VLSquaredTVArtMetadataSource : public VLMetadataSourceOperation {
public:
    using VLMetadataSourceOperation::VLMetadataSourceOperation;

    void updateMetaData(const std::shared_ptr<VLMetaData> &metadata) override;
};
