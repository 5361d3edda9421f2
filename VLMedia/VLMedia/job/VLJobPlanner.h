#pragma once

#include <VLMedia/VLJob.h>

#include <QList>
#include <QStringList>

#include <memory>

class VLAudioTrack;
class VLMovie;
class VLPreset;
class VLTrack;
class VLVideoTrack;

// Chooses the track jobs of one preset for a movie: which tracks are kept,
// copied or encoded, the companions made for them, and the references and
// enabled flags of the destinations. Pure planning on the caller's thread;
// nothing is read or written.
class VLJobPlanner {
public:
    VLJobPlanner(const VLPreset &preset, const std::shared_ptr<VLMovie> &movie) : m_preset(preset), m_movie(movie) {}

    // The update presets keep the movie's tracks where they are.
    static bool isUpdatePreset(const VLPreset &preset);
    // The candidates in the order of the plan: media type, audio service
    // type, position of the language in preferred, codec.
    static QList<std::shared_ptr<VLTrack>> ordered(const QList<std::shared_ptr<VLTrack>> &candidates,
                                                   const QStringList &preferred);

    // Plans the candidates in the order given.
    void plan(const QList<std::shared_ptr<VLTrack>> &candidates);
    VLTrackJobList result() const { return m_plan; }

private:
    void keep(const std::shared_ptr<VLTrack> &track);
    bool passesThrough(const VLTrack &track) const;
    void passThrough(const std::shared_ptr<VLTrack> &track);
    void encode(const std::shared_ptr<VLTrack> &track);
    void finish();

    void applyEnabledRule(VLTrack &destination, bool sourceEnabled);
    std::shared_ptr<VLAudioTrack> stereoCompanion(const VLAudioTrack &source);
    std::shared_ptr<VLAudioTrack> surroundCompanion(const VLAudioTrack &source,
                                                    const std::shared_ptr<VLAudioTrack> &stereo) const;
    std::shared_ptr<VLVideoTrack> encodedVideo(const VLVideoTrack &source) const;
    std::shared_ptr<VLTrack> destinationOf(const std::shared_ptr<VLTrack> &source) const;
    bool isDestination(const std::shared_ptr<VLTrack> &track) const;
    void append(const std::shared_ptr<VLTrack> &source, const std::shared_ptr<VLTrack> &destination,
                VLTrackJobType type);

    const VLPreset &m_preset;
    std::shared_ptr<VLMovie> m_movie;
    VLTrackJobList m_plan;
    std::shared_ptr<VLVideoTrack> m_referenceVideo;
    bool m_hasEnabledAudio = false;
};
