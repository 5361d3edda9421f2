#pragma once

#include <VLMedia/platform/VLError.h>
#include <VLMedia/platform/VLSemaphore.h>
#include <VLMedia/platform/VLTime.h>

#include <QImage>
#include <QList>
#include <QSize>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class VLDispatchQueue;

struct AVFormatContext;
class VLFormatInput;
class VLMovie;
namespace vl::mp4 {
class CostBudget;
}

// Grabs still pictures from a movie's input: seeks near a time, decodes
// forward to the first picture at or after it and returns it as an RGB image
// (Format_RGB888) that owns FFmpeg's pixel memory. A movie of several files
// is read as one, as its conversion reads it; a DVD title set's menu
// (VTS_nn_0.VOB) is left out, since chapter times count from the title.
//
// Times are movie times: the file's start time is added before seeking and
// taken off the actual time reported, so a transport stream that starts at
// 1.44 s gives its first picture at time 0.
//
// The file and its decoder are opened on the first request and kept for the
// next ones; requests take turns through a semaphore, so one generator may
// be asked from several threads. Requests in time order (a job's chapters)
// cost about one decode of the stretch they cover: a time the last picture
// still answers gives that picture again without decoding, and a time
// further on within the same stretch between key frames decodes on from the
// last picture instead of seeking. Failures give no image and, except for a
// file without a decodable picture, a VLMediaErrorDomain error carrying
// FFmpeg's code and the file's URL.
class VLAssetImageGenerator {
public:
    enum Result { Succeeded = 0, Failed = 1, Cancelled = 2 };
    using CompletionHandler = std::function<void(const VLTime &requestedTime, const QImage &image,
                                                 const VLTime &actualTime, int result, const VLError &error)>;

    explicit VLAssetImageGenerator(std::shared_ptr<VLMovie> asset);
    ~VLAssetImageGenerator();

    VLAssetImageGenerator(const VLAssetImageGenerator &) = delete;
    VLAssetImageGenerator &operator=(const VLAssetImageGenerator &) = delete;

    // The picture at its own size, or, with a valid `size`, scaled (stretched)
    // to that size as it is decoded.
    QImage copyCGImageAtTime(const VLTime &requestedTime, VLTime *actualTime, VLError *error, QSize size = {});
    // One handler call per time, one request at a time in the order of the
    // times, on the generator's own queue; a cancel reaches every request
    // not begun. The generator must outlive the calls.
    void generateCGImagesAsynchronouslyForTimes(const QList<VLTime> &times, CompletionHandler handler);
    void cancelAllCGImageGeneration() { m_cancelled = true; }

    // How many times the file was opened (once for any number of requests).
    int openCount() const { return m_openCount; }

    // The files the pictures are read from: the movie's input, without a DVD
    // title set's menu when title parts follow it.
    static QStringList titlePaths(const QStringList &inputPaths);

private:
    QImage copyImage(const VLTime &requestedTime, VLTime *actualTime, VLError *error, QSize size);
    // The budget the pictures are made in: decoding them (on FFmpeg's
    // threads too) is charged to it.
    bool prepareReading(VLError *error);
    bool openInput(VLError *error);
    bool openDecoder(VLError *error);
    // Whether the picture at stream time `t` is reached faster by decoding
    // on from the last picture than by seeking.
    bool decodesOn(int64_t t) const;
    // Decodes forward to the first picture presented at or after t (the last
    // one at the end of the file), starting with `pending` when it holds a
    // packet. True when m_frame holds a picture.
    bool decodeUntil(int64_t t, struct AVPacket *packet, bool pending);
    QImage convertFrame(QSize size, VLError *error);
    VLError fileError(int code) const;
    // Seeks the stream near seekTarget and reads the first key frame at or
    // before target into packet: 1 when found, 0 when none was (the file is
    // then at the stream's start), -1 when the file cannot seek.
    int seekToKeyFrame(int streamIndex, int64_t seekTarget, int64_t target, struct AVPacket *packet);

    std::atomic<bool> m_cancelled{false};
    std::shared_ptr<VLMovie> m_asset;
    std::shared_ptr<VLDispatchQueue> m_queue;
    std::unique_ptr<VLFormatInput> m_input;
    AVFormatContext *m_formatCtx = nullptr; // m_input's context
    std::shared_ptr<vl::mp4::CostBudget> m_budget;
    VLSemaphore m_semaphore{1};
    int m_openCount = 0;
    // The picture stream, its decoder and the last picture it gave.
    int m_streamIndex = -1;
    struct AVCodecContext *m_decoder = nullptr;
    struct AVFrame *m_frame = nullptr;
    bool m_hasFrame = false;
    bool m_atEnd = false;           // the decoder has given all it had
    int64_t m_lastTarget = 0;       // stream time the last picture was asked for
    int64_t m_lastFrameTime = 0;    // its presentation time
};
