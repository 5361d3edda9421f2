#pragma once

#include "services/lookup/VLMetadataSourceOperation.h"

// The TV-app catalogue: wide artwork after the main source. It searches the
// show (TV) or the name, takes the first entry whose title is like it
// (case- and diacritic-insensitive, "*" and "?" as wildcards) and appends
// the cover art, portrait then 16:9, of the record's season (for TV) and of
// the entry, each address once. It writes nothing else; a failed search logs
// "Error: ..." at the info level; nothing is written once cancelled.
class VLAppleTVMetadataSource : public VLMetadataSourceOperation {
public:
    using VLMetadataSourceOperation::VLMetadataSourceOperation;

    void updateMetaData(const std::shared_ptr<VLMetaData> &metadata) override;
};
