#pragma once

#include "services/lookup/VLMetadataSourceOperation.h"

// The TV-app catalogue: wide artwork after the main source.
// Until it is built it writes nothing.
class VLAppleTVMetadataSource : public VLMetadataSourceOperation {
public:
    using VLMetadataSourceOperation::VLMetadataSourceOperation;

    void updateMetaData(const std::shared_ptr<VLMetaData> &) override {}
};
