#pragma once

#include <VLMedia/conversion/VLAnnexBSampleConverter.h>
#include <VLMedia/conversion/VLMuxerChapterInput.h>

#include <optional>

// The muxer input of H.264 and HEVC video copied without encoding. It
// creates an avc1 track with an avcC from the destination's profile, level
// and parameter sets, or an hvc1 track whose hvcC is rebuilt from the
// destination's configuration (record or start-code form) with its
// parameter-set arrays marked complete, then the chapter tracks.
//
// Samples pass unchanged, except for a track whose source configuration is
// an Annex B byte stream (or absent) and whose reader output has not already
// rewritten it: those samples get four-byte length prefixes. The decision is
// made once per track, never from a sample's bytes. The track's offset is the
// first sample's decode time.
//
// Runs like its base: the start on the starting thread, samples on the
// process queue; samples that pass unchanged are processed on the feeder's
// queue.
class VLMuxerRawH264Input : public VLMuxerChapterInput {
public:
    VLMuxerRawH264Input(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination);
    ~VLMuxerRawH264Input() override;

    // False with -13011 when the video track cannot be created, or with the
    // chapter part's failure.
    bool initWritingToFileHandle(vl::mp4::File *file, VLError *error) override;
    void processSample(const VLSampleBufferRef &sample) override;
    bool processesInline() const override { return !m_converter; }

    // Whether this input rewrites its samples from Annex B.
    bool convertsAnnexB() const { return m_converter.has_value(); }

private:
    uint32_t addH264Track(vl::mp4::File *file);
    uint32_t addHEVCTrack(vl::mp4::File *file);

    std::optional<VLAnnexBSampleConverter> m_converter;
};
