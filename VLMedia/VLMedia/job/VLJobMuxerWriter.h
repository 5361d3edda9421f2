#pragma once

#include <VLMedia/VLJob.h>

#include <memory>

class VLMuxer;

// The job's writer over the MP4 muxer, for a new file as for the file an
// in-place update opened.
class VLJobMuxerWriter : public VLJob::Writer {
public:
    explicit VLJobMuxerWriter(std::shared_ptr<VLMuxer> muxer);

    void addInput(const std::shared_ptr<VLMuxerInput> &input) override;
    bool startWritingWithCompletionHandler(std::function<void()> completion, VLError *error) override;
    bool hasFailed() const override;
    VLError error() const override;
    bool hasWrittenSamples() const override;
    bool hasWrittenSamples(const VLMuxerInput &input) const override;
    void cancelWriting() override;

private:
    std::shared_ptr<VLMuxer> m_muxer;
};
