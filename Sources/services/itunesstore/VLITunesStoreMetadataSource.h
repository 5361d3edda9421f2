#pragma once

#include "services/lookup/VLMetadataSourceOperation.h"

// The store catalogue: details and artwork after the main source.
// Until it is built it writes nothing.
class VLITunesStoreMetadataSource : public VLMetadataSourceOperation {
public:
    using VLMetadataSourceOperation::VLMetadataSourceOperation;

    void updateMetaData(const std::shared_ptr<VLMetaData> &) override {}
};
