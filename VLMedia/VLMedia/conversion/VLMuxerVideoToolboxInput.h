#pragma once

#include <VLMedia/conversion/VLAnnexBSampleConverter.h>
#include <VLMedia/conversion/VLMuxerChapterInput.h>

#include <QString>
#include <QStringList>

#include <optional>

struct AVBufferRef;
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct SwsContext;
class VLVideoTrack;

// The muxer input of a video track that is re-encoded to H.264 or HEVC. It
// takes the decoded pictures of the video decoding output, compresses them
// with an FFmpeg encoder and writes the compressed samples into the avc1 or
// hvc1 track it creates (with the chapter tracks of its base).
//
// The encoder is the first of a chain that opens with the destination's
// settings: the hardware encoders (VAAPI on the first render node, NVENC,
// QSV) and then libx264/libx265. Every setting comes from the destination
// track: size, profile and level, an average bit rate derived from
// encoderCRF, pixel aspect, frame rate and colour. The configuration record
// (avcC or hvcC) is taken from the opened encoder's global header.
//
// Compressed packets become length-prefixed samples timed in the track's
// time scale, key frames as sync samples; the first packet's decode time is
// the track's offset, so the edit list keeps the video in step with the audio.
//
// Runs like its base: the start on the starting thread, pictures and the
// end-of-stream flush on the process queue.
class VLMuxerVideoToolboxInput : public VLMuxerChapterInput {
public:
    VLMuxerVideoToolboxInput(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination);
    ~VLMuxerVideoToolboxInput() override;

    // The FFmpeg encoders tried, in order, for a destination codec id.
    static QStringList defaultEncoderChain(int codecId);
    // Replaces the chain for this input (before the start).
    void setEncoderChain(const QStringList &chain) { m_encoderChain = chain; }

    // Average bit rate in bit/s for a quality value at a picture size. A
    // quality outside 0-51 is a bit rate in kbit/s; below 0 or not a number
    // counts as 0.
    static double averageBitRate(int codecId, double crf, int64_t width, int64_t height);

    // What the encoder is asked for: the profile name ("baseline", "main",
    // "high", "main10") and the level_idc, 0 for the encoder's own level.
    // No profile at all for an H.264 profile outside 66, 77, 88 and 100.
    struct ProfileLevel {
        QString profile;
        int level = 0;
    };
    static std::optional<ProfileLevel> profileLevel(int codecId, int profile, int level);

    // Opens the first encoder of the chain that accepts the settings and
    // creates the track. False with an error in VLMediaErrorDomain carrying
    // FFmpeg's code when no encoder opens, or -13011 without a track.
    bool initWritingToFileHandle(vl::mp4::File *file, VLError *error) override;
    void processSample(const VLSampleBufferRef &sample) override;

    // The name of the encoder in use; empty before the start.
    QString encoderName() const { return m_encoderName; }

private:
    bool createEncoder(VLError *error);
    int openEncoder(const AVCodec *codec);
    bool generateExtradata(VLError *error);
    AVFrame *encoderPicture(AVFrame *picture);
    void encode(const AVFrame *picture);
    void finishProcessSample(const struct AVPacket *packet);
    void closeEncoder();

    QStringList m_encoderChain;
    VLVideoTrack *m_video = nullptr;
    AVCodecContext *m_session = nullptr;
    AVBufferRef *m_hardwareDevice = nullptr;
    SwsContext *m_convertContext = nullptr;
    QString m_encoderName;
    std::optional<VLAnnexBSampleConverter> m_converter;
    int32_t m_timeScale = 0;
};
