#pragma once

#include <cstdint>
#include <memory>

class VLMovie;
class VLMuxerInput;
class VLTrack;
class VLTrackReaderOutput;

enum VLTrackJobType : int64_t {
    VLTrackJobTypePassthrough = 0, // samples are copied unchanged
    VLTrackJobTypeEncode = 1,      // samples are decoded and re-encoded
    VLTrackJobTypeKeep = 2,        // the track stays in the file as it is
};

// One line of a job's plan: a source track read from a file, the destination
// track written for it and how samples get from one to the other. The reader
// output and muxer input are made when the job is planned; either may be
// null when nothing handles that combination, and then the run skips the
// track job. Plain data, used on the planning thread.
class VLTrackJob {
public:
    static std::shared_ptr<VLTrackJob> initWithSource(const std::shared_ptr<VLTrack> &source,
                                                      const std::shared_ptr<VLTrack> &destination, VLTrackJobType type);

    std::shared_ptr<VLMovie> movie() const { return m_movie.lock(); }
    VLTrackJobType type() const { return m_type; }
    std::shared_ptr<VLTrack> source() const { return m_source; }
    std::shared_ptr<VLTrack> destination() const { return m_destination; }
    std::shared_ptr<VLTrackReaderOutput> readerOutput() const { return m_readerOutput; }
    std::shared_ptr<VLMuxerInput> muxerInput() const { return m_muxerInput; }
    void setReaderOutput(const std::shared_ptr<VLTrackReaderOutput> &output) { m_readerOutput = output; }
    void setMuxerInput(const std::shared_ptr<VLMuxerInput> &input) { m_muxerInput = input; }

private:
    std::weak_ptr<VLMovie> m_movie;
    VLTrackJobType m_type = VLTrackJobTypePassthrough;
    std::shared_ptr<VLTrack> m_source;
    std::shared_ptr<VLTrack> m_destination;
    std::shared_ptr<VLTrackReaderOutput> m_readerOutput;
    std::shared_ptr<VLMuxerInput> m_muxerInput;
};
