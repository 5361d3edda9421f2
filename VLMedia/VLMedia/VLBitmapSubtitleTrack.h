#pragma once

#include <VLMedia/VLVisualTrack.h>

class VLSubtitleTrack;

// A picture-based subtitle stream (DVD, Blu-ray): only the forced flag and
// the forced-track reference.
class VLBitmapSubtitleTrack : public VLVisualTrack {
    Q_OBJECT
    Q_PROPERTY(quint64 forcedFlag READ forcedFlag WRITE setForcedFlag NOTIFY forcedFlagChanged)
    Q_PROPERTY(bool obeySubtitleFormatting READ obeySubtitleFormatting CONSTANT)

public:
    VLBitmapSubtitleTrack();

    void initWithTrack(const VLTrack &track) override;
    bool initWithFormatContext(AVFormatContext *context, int streamIndex, VLError *error) override;
    bool obeySubtitleFormatting() const { return false; }

    // Stored as given; 0x80000000 for a forced stream.
    uint64_t forcedFlag() const { return m_forcedFlag; }
    void setForcedFlag(uint64_t flag);
    std::shared_ptr<VLSubtitleTrack> forced_track() const { return m_forcedTrack; }
    void setForced_track(const std::shared_ptr<VLSubtitleTrack> &track);

signals:
    void forcedFlagChanged();
    void forced_trackChanged();

protected:
    std::shared_ptr<VLTrack> createEmpty() const override;

private:
    uint64_t m_forcedFlag = 0;
    std::shared_ptr<VLSubtitleTrack> m_forcedTrack;
};
