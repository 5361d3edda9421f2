#pragma once

#include <VLMedia/platform/VLSampleBuffer.h>
#include <VLMedia/platform/VLSemaphore.h>

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class VLDispatchQueue;
class VLMovieReader;
class VLTrack;
class VLTrackReader;

// Hands the samples a movie reads on to its movie reader (without one, to
// their track readers), in file order, on a serial queue of its own, so that
// reading the file and handing samples on overlap.
//
// Samples go in bursts of up to 64 samples or 1 MiB: every stage behind then
// finds several samples waiting when it wakes, instead of being woken for
// each one. At most 4 bursts wait on the queue; keep() blocks beyond that.
//
// Threads: keep(), send() and handOnAll() run on the reading thread only.
// `gate` runs on the queue before each sample: it waits while the reading is
// paused and answers false once it was cancelled, which drops the samples
// still waiting. The destructor hands on what is left and waits for it.
class VLSampleHandOn {
public:
    using Gate = std::function<bool()>;

    static constexpr size_t BurstSamples = 64;
    static constexpr int64_t BurstBytes = 1024 * 1024;
    static constexpr int64_t BurstsInFlight = 4;

    VLSampleHandOn(std::shared_ptr<VLMovieReader> reader, Gate gate, const QString &label);
    ~VLSampleHandOn();

    VLSampleHandOn(const VLSampleHandOn &) = delete;
    VLSampleHandOn &operator=(const VLSampleHandOn &) = delete;

    // Adds a sample to the burst; sends the burst once it is full.
    void keep(const VLSampleBufferRef &sample, const std::shared_ptr<VLTrack> &track,
              const std::shared_ptr<VLTrackReader> &trackReader);
    // Sends the burst held, so that no stage waits on it.
    void send();
    // Sends the burst and waits until every sample kept was handed on.
    void handOnAll();

private:
    struct Read {
        VLSampleBufferRef sample;
        std::shared_ptr<VLTrack> track;
        std::shared_ptr<VLTrackReader> trackReader;
    };

    void handOn(const std::vector<Read> &reads);

    std::shared_ptr<VLMovieReader> m_reader;
    Gate m_gate;
    std::shared_ptr<VLDispatchQueue> m_queue;
    VLSemaphore m_burstsInFlight{BurstsInFlight};
    std::vector<Read> m_burst;
    int64_t m_burstBytes = 0;
};
