#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#ifndef Q_MOC_RUN
#include <VLMedia/platform/VLArchive.h>
#endif

#include <cstdint>
#include <memory>

class VLVideoTrack;

// Identifiers of the built-in presets. Their text is stored in the
// application's settings and archives, so it never changes.
extern const char *const VLPresetUpdate;
extern const char *const VLPresetUpdateRename;
extern const char *const VLPresetPassthrough;
extern const char *const VLPresetApple2160p;
extern const char *const VLPresetApple1080p;
extern const char *const VLPresetApple720p;
extern const char *const VLPresetApple480p;
extern const char *const VLPresetApple2160pHEVC;
extern const char *const VLPresetApple1080pHEVC;
extern const char *const VLPresetApple720pHEVC;
extern const char *const VLPresetUniversal;
extern const char *const VLPresetiPod;
extern const char *const VLPresetiPhone;
extern const char *const VLPresetiPad;
extern const char *const VLPresetAppleTV;
extern const char *const VLPresetHLS1;
extern const char *const VLPresetHLS2;
extern const char *const VLPresetHLS3;
extern const char *const VLPresetHLS4;
extern const char *const VLPresetHLS5;
extern const char *const VLPresetHLS6;
extern const char *const VLPresetHLS7;
extern const char *const VLPresetHLS8;
extern const char *const VLPresetHLS9;
extern const char *const VLPresetHLS10;
extern const char *const VLPresetHLS11;
extern const char *const VLPresetHLS12;

// What a conversion makes: whether video is re-encoded, into which codec,
// frame box, profile, level and quality, and how audio is treated. Built-in
// presets come from their identifier; custom presets are copies with a UUID
// identifier that the application edits and archives. Built-in icons are the
// images ":/VLPresetIcons/NAME.png" of the application's resources (NAME:
// applelogo, 4k.tv.fill, tv.fill, ipod, iphone.homebutton, ipad.homebutton,
// appletv); without them a preset has no icon. A preset is edited on one
// thread at a time; every property change emits presetChanged.
class VLPreset : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier NOTIFY presetChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY presetChanged)
    Q_PROPERTY(QString toolTip READ toolTip WRITE setToolTip NOTIFY presetChanged)
    Q_PROPERTY(QImage icon READ icon WRITE setIcon NOTIFY presetChanged)
    Q_PROPERTY(bool requireEncode READ requireEncode WRITE setRequireEncode NOTIFY presetChanged)
    Q_PROPERTY(bool largeFile READ largeFile WRITE setLargeFile NOTIFY presetChanged)
    Q_PROPERTY(bool allowSurroundAudio READ allowSurroundAudio WRITE setAllowSurroundAudio NOTIFY presetChanged)
    Q_PROPERTY(quint32 audioBitrate READ audioBitrate WRITE setAudioBitrate NOTIFY presetChanged)
    Q_PROPERTY(quint32 videoCodec READ videoCodec WRITE setVideoCodec NOTIFY presetChanged)
    Q_PROPERTY(quint64 videoWidth READ videoWidth WRITE setVideoWidth NOTIFY presetChanged)
    Q_PROPERTY(quint64 videoHeight READ videoHeight WRITE setVideoHeight NOTIFY presetChanged)
    Q_PROPERTY(quint8 profile READ profile WRITE setProfile NOTIFY presetChanged)
    Q_PROPERTY(quint8 level READ level WRITE setLevel NOTIFY presetChanged)
    Q_PROPERTY(qint32 pictureModulus READ pictureModulus WRITE setPictureModulus NOTIFY presetChanged)
    Q_PROPERTY(qint64 picturePAR READ picturePAR WRITE setPicturePAR NOTIFY presetChanged)
    Q_PROPERTY(quint8 encoderPreset READ encoderPreset WRITE setEncoderPreset NOTIFY presetChanged)
    Q_PROPERTY(QVariantMap encoderOptions READ encoderOptions WRITE setEncoderOptions NOTIFY presetChanged)
    Q_PROPERTY(double encoderCRF READ encoderCRF WRITE setEncoderCRF NOTIFY presetChanged)
    Q_PROPERTY(double encoderQuality READ encoderQuality WRITE setEncoderQuality NOTIFY presetChanged)
    Q_PROPERTY(bool isBuiltin READ isBuiltin NOTIFY presetChanged)
    Q_PROPERTY(bool isCopyable READ isCopyable NOTIFY presetChanged)

public:
    static constexpr uint32_t CodecH264 = 0x61766331;  // 'avc1'
    static constexpr uint32_t CodecHEVC = 0x68766331;  // 'hvc1'
    // Planned as HEVC; the update and pass-through presets carry it.
    static constexpr uint32_t CodecAutomatic = 0xC9ECC662;

    // The source picture the pass-through and sizing rules look at: coded
    // size, display size, pixel spacing, FFmpeg codec id and muxability.
    struct VideoSource {
        uint64_t width = 0;
        uint64_t height = 0;
        float displayWidth = 0;
        float displayHeight = 0;
        uint32_t hSpacing = 1;
        uint32_t vSpacing = 1;
        int32_t codecId = 0;
        bool muxable = false;
    };

    static VideoSource videoSourceOf(const VLVideoTrack &track);

    // The built-in identifiers in menu order.
    static QStringList presetIdentifiers();

    // An empty preset named "Unknown"; every other field zero or none.
    VLPreset();
    // The built-in preset of that identifier; any other identifier gives the
    // default values under that identifier and the name "Unknown".
    explicit VLPreset(const QString &identifier);

    // A custom copy with a new UUID identifier.
    std::shared_ptr<VLPreset> copy() const;

    bool isBuiltin() const;
    // False only for the two update presets.
    bool isCopyable() const;
    bool isEqualTo(const VLPreset &other) const { return m_identifier == other.m_identifier; }

    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString &identifier);
    QString name() const { return m_name; }
    void setName(const QString &name);
    QString toolTip() const { return m_toolTip; }
    void setToolTip(const QString &toolTip);
    QImage icon() const { return m_icon; }
    void setIcon(const QImage &icon);
    bool requireEncode() const { return m_requireEncode; }
    void setRequireEncode(bool requireEncode);
    // Kept, copied and archived; the engine does not consult it.
    bool largeFile() const { return m_largeFile; }
    void setLargeFile(bool largeFile);
    bool allowSurroundAudio() const { return m_allowSurroundAudio; }
    void setAllowSurroundAudio(bool allowSurroundAudio);
    uint32_t audioBitrate() const { return m_audioBitrate; }
    void setAudioBitrate(uint32_t audioBitrate);
    // A built-in preset that copies video answers HEVC (automatic) when a
    // hardware HEVC encoder is present, H.264 otherwise; the encoders are
    // probed the first time the codec is asked for, not when the preset is made.
    uint32_t videoCodec() const;
    void setVideoCodec(uint32_t videoCodec);
    uint64_t videoWidth() const { return m_videoWidth; }
    void setVideoWidth(uint64_t videoWidth);
    uint64_t videoHeight() const { return m_videoHeight; }
    void setVideoHeight(uint64_t videoHeight);
    uint8_t profile() const { return m_profile; }
    void setProfile(uint8_t profile);
    uint8_t level() const { return m_level; }
    void setLevel(uint8_t level);
    // Output sizes are multiples of it; values below 1 round like 1.
    int32_t pictureModulus() const { return m_pictureModulus; }
    void setPictureModulus(int32_t pictureModulus);
    // 2: keep the source's pixels within the box and carry the aspect in the
    // sample aspect ratio; anything else: square pixels scaled into the box.
    int64_t picturePAR() const { return m_picturePAR; }
    void setPicturePAR(int64_t picturePAR);
    uint8_t encoderPreset() const { return m_encoderPreset; }
    void setEncoderPreset(uint8_t encoderPreset);
    // Empty means none.
    QVariantMap encoderOptions() const { return m_encoderOptions; }
    void setEncoderOptions(const QVariantMap &encoderOptions);
    // 0 (best) to 51.
    double encoderCRF() const { return m_encoderCRF; }
    void setEncoderCRF(double encoderCRF);
    // 0 to 100, derived from the CRF; the setter clamps to that range.
    double encoderQuality() const;
    void setEncoderQuality(double quality);

    // Whether an H.264 or HEVC source may be copied: only when encoding is
    // not required, the track is muxable and fits the box.
    bool allowPassthroughForVideoTrack(const VideoSource &track) const;
    uint64_t videoWidthForTrack(const VideoSource &track) const;
    uint64_t videoHeightForTrack(const VideoSource &track) const;
    // Sample aspect ratio of the output, reduced to terms of at most 65536.
    void sarWidth(const VideoSource &track, uint32_t *width, uint32_t *height) const;
    uint32_t sarWidthForTrack(const VideoSource &track) const;
    uint32_t sarHeightForTrack(const VideoSource &track) const;
    // Display size of the output: the axis the pixel aspect would stretch is
    // shrunk on the other axis instead.
    float videoDisplayWidthForTrack(const VideoSource &track) const;
    float videoDisplayHeightForTrack(const VideoSource &track) const;

    bool allowPassthroughForVideoTrack(const VLVideoTrack &track) const;
    uint64_t videoWidthForTrack(const VLVideoTrack &track) const;
    uint64_t videoHeightForTrack(const VLVideoTrack &track) const;
    uint32_t sarWidthForTrack(const VLVideoTrack &track) const;
    uint32_t sarHeightForTrack(const VLVideoTrack &track) const;
    float videoDisplayWidthForTrack(const VLVideoTrack &track) const;
    float videoDisplayHeightForTrack(const VLVideoTrack &track) const;

    // A built-in preset archives only "identifier" and reads back as the
    // current built-in; a custom one archives every field under its name.
    VLArchive encode() const;
    static std::shared_ptr<VLPreset> decode(const VLArchive &archive);

signals:
    void presetChanged();

private:
    uint64_t roundToModulus(uint64_t x) const;

    QString m_identifier;
    QString m_name;
    QString m_toolTip;
    QImage m_icon;
    bool m_requireEncode = false;
    bool m_largeFile = false;
    bool m_allowSurroundAudio = false;
    uint32_t m_audioBitrate = 0;
    uint32_t m_videoCodec = 0;
    // m_videoCodec is still to be chosen from the hardware encoders.
    bool m_videoCodecFromHardware = false;
    uint64_t m_videoWidth = 0;
    uint64_t m_videoHeight = 0;
    uint8_t m_profile = 0;
    uint8_t m_level = 0;
    int32_t m_pictureModulus = 0;
    int64_t m_picturePAR = 0;
    uint8_t m_encoderPreset = 0;
    QVariantMap m_encoderOptions;
    double m_encoderCRF = 0;
};
