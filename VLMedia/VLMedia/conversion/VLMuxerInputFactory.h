#pragma once

#include <memory>

class VLMuxerInput;
class VLTrack;
class VLTrackReaderOutput;

// Chooses and makes the muxer input of one track job. The class follows the
// FFmpeg codec id of the destination track when encoding, of the reader
// output's source track otherwise: H.264/HEVC, AAC, AC-3 and E-AC-3 get their
// pass-through (or, once they exist, encoding) inputs, 3GPP timed text the
// timed-text input either way. Answers null, with the warning "No idea how to
// mux %d" or "No idea how to encode %d" (the source's codec id), when no
// input writes such a track; the track job is then left out of the run.
// Runs on the caller's thread.
class VLMuxerInputFactory {
public:
    static std::shared_ptr<VLMuxerInput> create(const std::shared_ptr<VLTrackReaderOutput> &source,
                                                const std::shared_ptr<VLTrack> &destination, bool encode);
};
