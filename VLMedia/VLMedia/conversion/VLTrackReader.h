#pragma once

#include <VLMedia/platform/VLSampleBuffer.h>
#include <VLMedia/platform/VLTime.h>

#include <cstdint>
#include <memory>
#include <mutex>

class VLTrack;

// The last stage between a movie's reading thread and one track's output
// fan-out, and the keeper of that track's timing statistics: a running
// estimate of the time between two packets (`average`), the same estimate
// over the intervals that are not outliers (`filtered_average`), and the
// decode time of the last sample learnt (`last`).
//
// Ownership: the movie's reading state holds one reader per track; the reader
// holds its track weakly.
//
// Thread: processSample and update_ipt run where the movie hands its samples
// on (see VLSampleHandOn), one sample at a time in file order; nothing else
// writes the statistics. The getters may be called from any
// thread (the H.264 output and the synchroniser read filtered_average from
// their own queues); each returns a consistent value.
//
// End of stream: a null sample is passed on to the track unchanged.
class VLTrackReader {
public:
    explicit VLTrackReader(const std::shared_ptr<VLTrack> &track);
    virtual ~VLTrackReader();

    VLTrackReader(const VLTrackReader &) = delete;
    VLTrackReader &operator=(const VLTrackReader &) = delete;

    static std::shared_ptr<VLTrackReader> initWithTrack(const std::shared_ptr<VLTrack> &track);

    // Hands the sample (null: the end of the stream) to the track's fan-out;
    // blocks while the track's 256 permits are taken.
    virtual void processSample(const VLSampleBufferRef &sample);

    // Learns the decode time of a sample as the packet loop made it (input
    // time). A decode time marked derived is taken as a plain time.
    void update_ipt(const VLSampleBufferRef &sample);

    // Learns the presentation time of a sample on the movie's output
    // timeline. Only the movie's sample hand-on calls it, without a lock:
    // what it learns is read once the reading has ended.
    void noteShown(const VLTime &presentationTime);
    // Where the track ends on the output timeline: its latest presentation
    // time plus the filtered inter-packet time; invalid when it had no
    // sample. Samples an edit hides lie before the others, so they never
    // count. Read only after the reading has ended.
    VLTime shownEnd() const;

    std::shared_ptr<VLTrack> track() const { return m_track.lock(); }
    bool valid() const;
    void setValid(bool valid);
    int32_t startup() const;
    VLTime average() const;
    VLTime filtered_average() const;
    VLTime last() const;

protected:
    void passToTrack(const VLSampleBufferRef &sample);

private:
    std::weak_ptr<VLTrack> m_track;
    mutable std::mutex m_mutex;
    bool m_valid = false;
    int32_t m_startup = 10;
    VLTime m_average;
    VLTime m_filteredAverage;
    VLTime m_last;
    VLTime m_lastShown;
};
