#pragma once

#include <memory>

class VLTrack;
class VLTrackReaderOutput;

// Chooses and makes the reader output of one track job from its source and
// destination tracks; `encode` is true for an encoding job, false for a
// pass-through job. Answers null when no reader output reads such a track, in
// which case the track job is not read. Runs on the caller's thread.
class VLTrackReaderOutputFactory {
public:
    static std::shared_ptr<VLTrackReaderOutput> create(const std::shared_ptr<VLTrack> &source,
                                                       const std::shared_ptr<VLTrack> &destination, bool encode);
};
