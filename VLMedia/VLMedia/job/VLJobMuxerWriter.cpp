/*
 * Passes the job's calls straight on to the VLMuxer it shares, so status, error and samples
 * written are read from the muxer at each call and no copy of them is held here.
 */
#include "VLJobMuxerWriter.h"

#include <VLMedia/VLMuxer.h>
#include <VLMedia/conversion/VLMuxerInput.h>

#include <algorithm>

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

void VLJobMuxerWriter::cancelWriting()
{
    m_muxer->cancelWriting();
}

bool VLJobMuxerWriter::hasWrittenSamples() const
{
    const QList<std::shared_ptr<VLMuxerInput>> inputs = m_muxer->inputs();
    // With no inputs the answer is false; one input that has handed over a sample is enough for
    // true, even if the others are still waiting for theirs.
    return std::any_of(inputs.cbegin(), inputs.cend(), [this](const auto &input) { return hasWrittenSamples(*input); });
}

bool VLJobMuxerWriter::hasWrittenSamples(const VLMuxerInput &input) const
{
    // An input's last time is set once it has handed a sample to the muxer.
    return !input.lastTimestamp().isNegativeInfinity();
}
