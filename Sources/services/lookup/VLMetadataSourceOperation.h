#pragma once

#include "services/operations/VLNetworkingOperation.h"

#include <VLMedia/VLMetaData.h>

#include <memory>
#include <stdexcept>

// Raised by a source that does not fill records.
class VLNotImplementedException : public std::logic_error {
public:
    VLNotImplementedException() : std::logic_error("Method not implemented") {}
    static constexpr const char *name = "NotImplementedException";
};

// The base of every metadata source: an operation that fills the record it was
// given, in place (not a copy). It runs after the operations it depends on and
// not at all once cancelled.
class VLMetadataSourceOperation : public VLNetworkingOperation {
public:
    explicit VLMetadataSourceOperation(std::shared_ptr<VLMetaData> metadata = nullptr);

    void main() override;
    // The work of a source; every subclass overrides it.
    virtual void updateMetaData(const std::shared_ptr<VLMetaData> &metadata);

    std::shared_ptr<VLMetaData> metadata() const { return m_metadata; }

private:
    std::shared_ptr<VLMetaData> m_metadata;
};
