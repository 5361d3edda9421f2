#pragma once

#include <VLMedia/VLTrack.h>

class VLSubtitleTrack;

// An audio stream: channels and layout, sample rate, frame size, profile,
// track-header volume, the audio service type, and the references to its
// fallback track ("fall") and to the subtitle track following it ("folw").
class VLAudioTrack : public VLTrack {
    Q_OBJECT
    Q_PROPERTY(qint32 channels READ channels WRITE setChannels NOTIFY audioPropertiesChanged)
    Q_PROPERTY(quint64 channel_layout READ channel_layout WRITE setChannel_layout NOTIFY audioPropertiesChanged)
    Q_PROPERTY(float volume READ volume WRITE setVolume NOTIFY volumeChanged)
    Q_PROPERTY(quint32 sample_rate READ sample_rate WRITE setSample_rate NOTIFY audioPropertiesChanged)
    Q_PROPERTY(quint64 samples_per_frame READ samples_per_frame WRITE setSamples_per_frame NOTIFY audioPropertiesChanged)
    Q_PROPERTY(qint32 audio_service_type READ audio_service_type WRITE setAudio_service_type NOTIFY audio_service_typeChanged)
    Q_PROPERTY(qint32 profile READ profile WRITE setProfile NOTIFY profileChanged)

public:
    VLAudioTrack();

    void initWithTrack(const VLTrack &track) override;
    bool initWithFormatContext(AVFormatContext *context, int streamIndex, VLError *error) override;
    // "comment" in the name gives 5 (commentary), else "karaoke" gives 8.
    virtual void detectAudioServiceType();
    // The base write, then "tkhd.volume".
    bool writeToFile(vl::mp4::File *file, VLError *error) override;
    // "fall" to the fallback track (AC-3 and E-AC-3 only), then "folw" to
    // the subtitle track; a missing target removes the reference.
    bool writeTrackAssociationsToFile(vl::mp4::File *file, VLError *error) override;

    QString displayDescription() const override;
    bool isEncodable() const override;
    bool isMuxable() const override;

    int32_t channels() const { return m_channels; }
    void setChannels(int32_t value);
    uint64_t channel_layout() const { return m_channelLayout; }
    void setChannel_layout(uint64_t value);
    float volume() const { return m_volume; }
    void setVolume(float value);
    uint32_t sample_rate() const { return m_sampleRate; }
    void setSample_rate(uint32_t value);
    uint64_t samples_per_frame() const { return m_samplesPerFrame; }
    void setSamples_per_frame(uint64_t value);
    int32_t audio_service_type() const { return m_audioServiceType; }
    void setAudio_service_type(int32_t value);
    int32_t profile() const { return m_profile; }
    void setProfile(int32_t value);

    // Strong references; copies share the same targets.
    std::shared_ptr<VLAudioTrack> fallback_track() const { return m_fallbackTrack; }
    void setFallback_track(const std::shared_ptr<VLAudioTrack> &track);
    std::shared_ptr<VLSubtitleTrack> subtitle_track() const { return m_subtitleTrack; }
    void setSubtitle_track(const std::shared_ptr<VLSubtitleTrack> &track);

signals:
    void audioPropertiesChanged();
    void volumeChanged();
    void audio_service_typeChanged();
    void profileChanged();
    void fallback_trackChanged();
    void subtitle_trackChanged();

protected:
    std::shared_ptr<VLTrack> createEmpty() const override;
    // The audio-service-type side data wins over the name rule.
    void readSideData(const AVStream *stream);

private:
    int32_t m_channels = 0;
    uint64_t m_channelLayout = 0;
    float m_volume = 1.0f;
    uint32_t m_sampleRate = 0;
    uint64_t m_samplesPerFrame = 0;
    int32_t m_audioServiceType = 0;
    int32_t m_profile = -99;
    std::shared_ptr<VLAudioTrack> m_fallbackTrack;
    std::shared_ptr<VLSubtitleTrack> m_subtitleTrack;
};
