#pragma once

#include "services/lookup/VLMetadataSourceOperation.h"

// Square TV artwork from the cloud database, after the store source.
// Until it is built it writes nothing.
class VLSquaredTVArtMetadataSource : public VLMetadataSourceOperation {
public:
    using VLMetadataSourceOperation::VLMetadataSourceOperation;

    void updateMetaData(const std::shared_ptr<VLMetaData> &) override {}
};
