/*
 * Runs one metadata source: waits for its dependencies, then, unless cancelled or without a
 * record, passes the shared record to the subclass.
 */
#include "services/lookup/VLMetadataSourceOperation.h"

VLMetadataSourceOperation::VLMetadataSourceOperation(std::shared_ptr<VLMetaData> metadata)
    : m_metadata(std::move(metadata))
{
}

void VLMetadataSourceOperation::main()
{
    waitForDependencies();
    if (isCancelled() || !m_metadata)
        return;
    updateMetaData(m_metadata);
}

void VLMetadataSourceOperation::updateMetaData(const std::shared_ptr<VLMetaData> &)
{
    throw VLNotImplementedException();
}
