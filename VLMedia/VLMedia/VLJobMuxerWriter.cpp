/*
 * Forwards a job's writing calls to the VLMuxer it shares: inputs, the start with its completion
 * handler, and afterwards the muxer's failed status and error, keeping no result of its own.
 */
#include "VLJobMuxerWriter.h"

#include <VLMedia/VLMuxer.h>

VLJobMuxerWriter::VLJobMuxerWriter(std::shared_ptr<VLMuxer> muxer) : m_muxer(std::move(muxer)) {}

void VLJobMuxerWriter::addInput(const std::shared_ptr<VLMuxerInput> &input)
{
    m_muxer->addInput(input);
}

bool VLJobMuxerWriter::startWritingWithCompletionHandler(std::function<void()> completion, VLError *error)
{
    return m_muxer->startWritingWithCompletionHandler(std::move(completion), error);
}

bool VLJobMuxerWriter::hasFailed() const
{
    return m_muxer->status() == VLMuxer::VLMuxerStatusFailed;
}

VLError VLJobMuxerWriter::error() const
{
    return m_muxer->error();
}
