/*
 * Re-encodes decoded pictures to H.264 or HEVC and feeds the packets to the base as track samples.
 * The start opens the first usable encoder of the chain, reads the parameter sets out of its
 * header, and only then creates the track, since the track's configuration comes from them. Each
 * picture is then brought to the encoder's size and pixel format, sent, and followed by a loop
 * that collects the finished packets. A null sample drains the encoder, closes it and is passed on
 * to the base. The session, the hardware device, the scaler and the time scale are shared by all
 * these steps.
 */
#include "VLMuxerVideoToolboxInput.h"

#include "VLAnnexBSampleConverter.h"
#include "VLDecoderOpener.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/bitstream/VLHEVCDecoderConfiguration.h>
#include <VLMedia/mp4/File.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>

#include <dlfcn.h>
#include <unistd.h>

namespace {

constexpr uint8_t EncodedNoVideoProfileLevel = 0x7F;
// lengthSizeMinusOne 3 (four-byte lengths) with the reserved bits set.
constexpr uint8_t EncodedFourByteLengths = 0xFF;
constexpr int MaxKeyFrameInterval = 60;
constexpr const char *RenderNode = "/dev/dri/renderD128";

// Levels that profileLevel passes on to the encoder; other values become 0, except level 13 for
// Baseline.
constexpr int H264Levels[] = {30, 31, 32, 40, 41, 42, 50, 51, 52};

bool isListedLevel(int level)
{
    for (int listed : H264Levels) {
        if (listed == level)
            return true;
    }
    return false;
}

VLError ffmpegError(int code)
{
    return VLMedia::errorWithCode(code, {{QString::fromLatin1(VLLocalizedDescriptionKey), VLDecoderOpener::errorText(code)}});
}

bool isVAAPI(const AVCodec *codec) { return QByteArray(codec->name).endsWith("_vaapi"); }

// Either the capability flag or the name suffix is enough. The answer decides how openEncoder sets
// the profile and whether it caps the peak rate.
bool isHardware(const AVCodec *codec)
{
    const QByteArray name(codec->name);
    return (codec->capabilities & AV_CODEC_CAP_HARDWARE) || name.endsWith("_vaapi") || name.endsWith("_nvenc")
           || name.endsWith("_qsv");
}

// Why a hardware encoder cannot work on this machine, before FFmpeg tries
// it and logs errors of its own: the render node VAAPI and QSV open, or the
// CUDA driver NVENC loads. Empty when the device may be there.
QString missingDevice(const AVCodec *codec)
{
    const QByteArray name(codec->name);
    if (name.endsWith("_vaapi") || name.endsWith("_qsv")) {
        if (::access(RenderNode, R_OK | W_OK) != 0)
            return QStringLiteral("no access to %1").arg(QLatin1String(RenderNode));
    } else if (name.endsWith("_nvenc")) {
        // The driver library is loaded only to see that it can be, and the handle is released at
        // once.
        void *cuda = ::dlopen("libcuda.so.1", RTLD_LAZY | RTLD_LOCAL);
        if (!cuda)
            return QStringLiteral("no CUDA driver");
        ::dlclose(cuda);
    }
    return {};
}

// Maps the names made by profileLevel to FFmpeg's constants. Baseline becomes Constrained
// Baseline, and an unlisted name leaves the choice to the encoder.
int hardwareProfile(const QString &profile)
{
    if (profile == QLatin1String("baseline"))
        return FF_PROFILE_H264_CONSTRAINED_BASELINE;
    if (profile == QLatin1String("main"))
        return FF_PROFILE_H264_MAIN;
    if (profile == QLatin1String("high"))
        return FF_PROFILE_H264_HIGH;
    return FF_PROFILE_UNKNOWN;
}

// An encoder that publishes no format list is taken to accept only YUV420P. Otherwise the list is
// walked up to its AV_PIX_FMT_NONE terminator.
bool supportsFormat(const AVCodec *codec, AVPixelFormat format)
{
    if (!codec->pix_fmts)
        return format == AV_PIX_FMT_YUV420P;
    for (const AVPixelFormat *f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == format)
            return true;
    }
    return false;
}

} // namespace

VLMuxerVideoToolboxInput::VLMuxerVideoToolboxInput(std::shared_ptr<VLTrackReaderOutput> source,
                                                   std::shared_ptr<VLTrack> destination)
    : VLMuxerChapterInput(std::move(source), std::move(destination))
{
    // Stays null when the destination is not a video track; the chain then defaults to H.264 and
    // the start fails with EINVAL.
    m_video = qobject_cast<VLVideoTrack *>(this->destination().get());
    m_encoderChain = defaultEncoderChain(m_video ? m_video->codec_id() : AV_CODEC_ID_H264);
}

VLMuxerVideoToolboxInput::~VLMuxerVideoToolboxInput() { closeEncoder(); }

// May be called repeatedly: the first two calls reset their pointers, and the scaler pointer is
// cleared by hand because sws_freeContext does not do it. A null session afterwards makes
// processSample drop further pictures.
void VLMuxerVideoToolboxInput::closeEncoder()
{
    avcodec_free_context(&m_session);
    av_buffer_unref(&m_hardwareDevice);
    sws_freeContext(m_convertContext);
    m_convertContext = nullptr;
}

QStringList VLMuxerVideoToolboxInput::defaultEncoderChain(int codecId)
{
    if (codecId == AV_CODEC_ID_HEVC)
        return {QStringLiteral("hevc_vaapi"), QStringLiteral("hevc_nvenc"), QStringLiteral("hevc_qsv"),
                QStringLiteral("libx265")};
    return {QStringLiteral("h264_vaapi"), QStringLiteral("h264_nvenc"), QStringLiteral("h264_qsv"),
            QStringLiteral("libx264")};
}

// The factor is the fifth root of 2, so the rate doubles each time the quality value drops by 5.
// Size counts relative to 1920x1080 with an exponent of 0.75, so a quarter of the pixels needs
// about 35% of the rate. H.264 at quality 21 and 1920x1080 gives 2^6 * 130 = 8320 kbit/s, returned
// as 8320000; HEVC gives 6400000.
double VLMuxerVideoToolboxInput::averageBitRate(int codecId, double crf, int64_t width, int64_t height)
{
    if (std::isnan(crf) || crf < 0)
        crf = 0;
    // Above the quality scale the value is already in kbit/s: 5000 returns 5000000, whatever the
    // codec and size.
    if (crf > 51)
        return crf * 1000;
    const double base = codecId == AV_CODEC_ID_HEVC ? 100 : 130;
    const int64_t pixels = width * height;
    const double kbps = std::pow(1.148698354997035, 51 - crf) * base * std::pow(double(pixels) / 2073600.0, 0.75);
    VLMEDIA_LOG_VERBOSE("Bitrate for %f at %dx%d: %f", crf, int(width), int(height), kbps);
    return std::round(kbps * 1000);
}

// Turns the destination's numeric profile and level into an encoder request. H.264 profile 100
// with level 41 gives "high" and 41; profile 77 with level 13 gives "main" and 0, because 13 is
// accepted for Baseline only. HEVC gets "main10" for profile 2 and "main" otherwise, with the
// level left to the encoder.
std::optional<VLMuxerVideoToolboxInput::ProfileLevel> VLMuxerVideoToolboxInput::profileLevel(int codecId, int profile,
                                                                                               int level)
{
    if (codecId == AV_CODEC_ID_HEVC)
        return ProfileLevel{profile == 2 ? QStringLiteral("main10") : QStringLiteral("main"), 0};
    switch (profile) {
    case 66:
        return ProfileLevel{QStringLiteral("baseline"), level == 13 || isListedLevel(level) ? level : 0};
    case 77:
        return ProfileLevel{QStringLiteral("main"), isListedLevel(level) ? level : 0};
    case 88:
        // No encoder here makes the Extended profile; Main decodes wherever it would.
        VLMEDIA_LOG_INFO("Extended profile is not available, using Main");
        return ProfileLevel{QStringLiteral("main"), level == 50 ? level : 0};
    case 100:
        return ProfileLevel{QStringLiteral("high"), isListedLevel(level) ? level : 0};
    default:
        return std::nullopt;
    }
}

// Returns 0 with m_session owning the opened context, or a negative FFmpeg code with the context
// and the hardware device released, so that createEncoder can try the next encoder from a clean
// state. m_timeScale must be set beforehand.
int VLMuxerVideoToolboxInput::openEncoder(const AVCodec *codec)
{
    const int codecId = m_video->codec_id();
    const int width = int(m_video->width());
    const int height = int(m_video->height());
    AVCodecContext *context = avcodec_alloc_context3(codec);
    if (!context)
        return AVERROR(ENOMEM);
    context->width = width;
    context->height = height;
    // One tick equals one unit of the track's time scale, so picture and packet times need no
    // further conversion between encoder and track.
    context->time_base = AVRational{1, m_timeScale};
    // An unknown frame rate is left unset; timing comes from the picture timestamps in either
    // case.
    const float rate = m_video->nominalFrameRate();
    if (rate > 0 && std::isfinite(rate))
        context->framerate = av_d2q(double(rate), 100000);
    context->gop_size = MaxKeyFrameInterval;
    // As many threads as the encoder finds useful (FFmpeg's own default is one).
    context->thread_count = 0;
    // Puts the parameter sets in the context's extradata when the encoder opens. generateExtradata
    // builds the track configuration from them, which is why an encoder that opens without
    // extradata is rejected below.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const double bitRate = averageBitRate(codecId, m_video->encoderCRF(), width, height);
    context->bit_rate = int64_t(bitRate);
    const bool hardware = isHardware(codec);
    // Hardware encoders also get a peak rate and a buffer: an average of 8320000 allows peaks of
    // 12480000 and a buffer of 24960000 bits. The buffer is clamped because its field is an int.
    if (hardware) {
        context->rc_max_rate = int64_t(bitRate * 1.5);
        context->rc_buffer_size = int(std::min(context->rc_max_rate * 2, int64_t(INT32_MAX)));
    }
    if (m_video->hSpacing() && m_video->vSpacing())
        context->sample_aspect_ratio = AVRational{int(m_video->hSpacing()), int(m_video->vSpacing())};
    // Any range other than full is written as limited range.
    context->color_range = m_video->colorRange() == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (m_video->colorPrimaries())
        context->color_primaries = AVColorPrimaries(m_video->primariesIndex());
    if (m_video->transferFunction())
        context->color_trc = AVColorTransferCharacteristic(m_video->transferFunctionIndex());
    if (m_video->YCbCrMatrix())
        context->colorspace = AVColorSpace(m_video->matrixIndex());

    const std::optional<ProfileLevel> profile = profileLevel(codecId, m_video->profile(), m_video->level());
    const bool tenBit = profile && profile->profile == QLatin1String("main10");
    // Hardware encoders take the profile as a number in the context, the software ones as a name
    // in their private options. Without a profile, both use their own default.
    if (profile) {
        if (hardware) {
            context->profile = codecId == AV_CODEC_ID_HEVC
                                   ? (tenBit ? FF_PROFILE_HEVC_MAIN_10 : FF_PROFILE_HEVC_MAIN)
                                   : hardwareProfile(profile->profile);
        } else {
            av_opt_set(context->priv_data, "profile", profile->profile.toLatin1().constData(), 0);
        }
        // A level of 0 means the encoder picks one, so the context keeps its default.
        if (profile->level > 0)
            context->level = profile->level;
    }
    // Closed groups of pictures keep pictures from referring across a key frame, so decoding can
    // start at any key frame.
    if (QByteArray(codec->name) == "libx265")
        av_opt_set(context->priv_data, "x265-params", "open-gop=0:log-level=error", 0);

    int result = 0;
    // VAAPI encodes surfaces on the device, so it needs a device and a pool of frames before it is
    // opened. The pool's software format is the layout encoderPicture must produce before
    // uploading.
    if (isVAAPI(codec)) {
        result = av_hwdevice_ctx_create(&m_hardwareDevice, AV_HWDEVICE_TYPE_VAAPI, RenderNode, nullptr, 0);
        AVBufferRef *frames = result >= 0 ? av_hwframe_ctx_alloc(m_hardwareDevice) : nullptr;
        if (result >= 0 && !frames)
            result = AVERROR(ENOMEM);
        if (frames) {
            auto *framesContext = reinterpret_cast<AVHWFramesContext *>(frames->data);
            framesContext->format = AV_PIX_FMT_VAAPI;
            framesContext->sw_format = tenBit ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
            framesContext->width = width;
            framesContext->height = height;
            framesContext->initial_pool_size = 20;
            result = av_hwframe_ctx_init(frames);
            // The context takes its own reference to the pool, so the local one is dropped on
            // success and failure alike.
            if (result >= 0)
                context->hw_frames_ctx = av_buffer_ref(frames);
            av_buffer_unref(&frames);
        }
        context->pix_fmt = AV_PIX_FMT_VAAPI;
        av_opt_set(context->priv_data, "rc_mode", "VBR", 0);
    } else if (tenBit) {
        // Planar layouts are preferred; encoders that do not list them get the semi-planar P010 or
        // NV12 instead.
        context->pix_fmt = supportsFormat(codec, AV_PIX_FMT_YUV420P10LE) ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_P010LE;
    } else {
        context->pix_fmt = supportsFormat(codec, AV_PIX_FMT_YUV420P) ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
    }
    if (result >= 0) {
        // The shared lock keeps this open from running at the same time as other codec opens that
        // take it.
        std::lock_guard<std::recursive_mutex> lock(VLMedia::codecOpenLock());
        result = avcodec_open2(context, codec, nullptr);
    }
    if (result >= 0 && (!context->extradata || context->extradata_size <= 0))
        result = AVERROR(EINVAL);
    if (result < 0) {
        avcodec_free_context(&context);
        av_buffer_unref(&m_hardwareDevice);
        return result;
    }
    m_session = context;
    return 0;
}

// Walks the chain in order and stops at the first encoder that opens. If none does, the error
// carries the code of the last failed open, or "encoder not found" when every candidate was
// skipped before opening.
bool VLMuxerVideoToolboxInput::createEncoder(VLError *error)
{
    int failure = AVERROR_ENCODER_NOT_FOUND;
    for (const QString &name : std::as_const(m_encoderChain)) {
        const AVCodec *codec = avcodec_find_encoder_by_name(name.toLatin1().constData());
        // The codec id check keeps a replaced chain from opening an encoder whose output would not
        // fit the destination's track type.
        if (!codec || !av_codec_is_encoder(codec) || int(codec->id) != m_video->codec_id())
            continue;
        if (const QString missing = missingDevice(codec); !missing.isEmpty()) {
            VLMEDIA_LOG_INFO("Encoder %@ is not available: %@", name, missing);
            continue;
        }
        const int result = openEncoder(codec);
        if (result < 0) {
            VLMEDIA_LOG_INFO("Encoder %@ is not available: %@", name, VLDecoderOpener::errorText(result));
            failure = result;
            continue;
        }
        m_encoderName = QString::fromLatin1(codec->name);
        VLMEDIA_LOG_INFO("Using encoder: %@", m_encoderName);
        if (isHardware(codec))
            VLMEDIA_LOG_INFO("Using Hardware encoder");
        else
            VLMEDIA_LOG_INFO("Using Software encoder");
        return true;
    }
    vlSetError(error, ffmpegError(failure));
    return false;
}

// Needs an open session. It sets up the packet converter and replaces the destination's
// configuration with the encoder's, so that the track describes the stream actually written rather
// than the one asked for.
bool VLMuxerVideoToolboxInput::generateExtradata(VLError *error)
{
    // Encoders write their parameter sets and packets as Annex B streams.
    m_converter.emplace(m_video->codec_id(),
                        QByteArray(reinterpret_cast<const char *>(m_session->extradata), m_session->extradata_size));
    if (m_video->codec_id() != AV_CODEC_ID_HEVC) {
        m_video->parseH264Extradata(m_session->extradata, m_session->extradata_size);
        return true;
    }
    const auto record = VLHEVCDecoderConfiguration::build(m_session->extradata, size_t(m_session->extradata_size), true);
    if (!record) {
        VLMEDIA_LOG_WARN("Failed to encode extradata: %d %d %@", AVERROR_INVALIDDATA, 0, QStringLiteral("hvcC"));
        vlSetError(error, ffmpegError(AVERROR_INVALIDDATA));
        return false;
    }
    m_video->setExtradata(*record);
    return true;
}

bool VLMuxerVideoToolboxInput::initWritingToFileHandle(vl::mp4::File *file, VLError *error)
{
    // The steps below use m_video without checking it again, and an encoder cannot be opened for
    // an empty picture.
    if (!m_video || !file || m_video->width() == 0 || m_video->height() == 0) {
        vlSetError(error, ffmpegError(AVERROR(EINVAL)));
        return false;
    }
    // Set before createEncoder, which uses it as the encoder's time base. A destination without a
    // usable scale gets 90000 ticks per second.
    m_timeScale = m_video->naturalTimeScale() > 0 ? m_video->naturalTimeScale() : 90000;
    if (!createEncoder(error))
        return false;
    if (!generateExtradata(error)) {
        closeEncoder();
        return false;
    }

    // From here on the destination carries the encoder's own configuration, so the track must not
    // be created earlier.
    file->setVideoProfileLevel(EncodedNoVideoProfileLevel);
    uint32_t trackID = 0;
    if (m_video->codec_id() == AV_CODEC_ID_HEVC) {
        trackID = file->addHEVCVideoTrack(uint32_t(m_timeScale), vl::mp4::invalidDuration, uint16_t(m_video->width()),
                                          uint16_t(m_video->height()));
        if (trackID)
            file->setTrackBytesProperty(trackID, QStringLiteral("mdia.minf.stbl.stsd.hvc1.hvcC.content"),
                                        m_video->extradata());
    } else {
        trackID = file->addH264VideoTrack(uint32_t(m_timeScale), vl::mp4::invalidDuration, uint16_t(m_video->width()),
                                          uint16_t(m_video->height()), m_video->profile(), m_video->profile_compat(),
                                          m_video->level(), EncodedFourByteLengths);
        if (trackID) {
            // As 16-bit lengths precede the sets in avcC, each is limited to 65535 bytes.
            for (const QByteArray &sps : m_video->sps())
                file->addH264SequenceParameterSet(trackID, sps.left(0xFFFF));
            for (const QByteArray &pps : m_video->pps())
                file->addH264PictureParameterSet(trackID, pps.left(0xFFFF));
        }
    }
    if (!adoptCreatedTrack(trackID, error))
        return false;
    if (!m_video->writeToFile(file, error))
        return false;
    return VLMuxerChapterInput::initWritingToFileHandle(file, error);
}

// Returns a new frame that the caller must free, or null on failure; the picture passed in is not
// changed. With a hardware pool the result is a device surface, otherwise a frame in the encoder's
// own format.
AVFrame *VLMuxerVideoToolboxInput::encoderPicture(AVFrame *picture)
{
    const AVPixelFormat target = m_session->hw_frames_ctx
                                     ? reinterpret_cast<AVHWFramesContext *>(m_session->hw_frames_ctx->data)->sw_format
                                     : m_session->pix_fmt;
    AVFrame *converted = nullptr;
    if (picture->format == target && picture->width == m_session->width && picture->height == m_session->height) {
        // A matching picture is cloned, which shares the pixel buffers but lets processSample
        // change the timestamp and picture type without touching the sample's frame.
        converted = av_frame_clone(picture);
    } else {
        converted = av_frame_alloc();
        if (!converted)
            return nullptr;
        converted->format = target;
        converted->width = m_session->width;
        converted->height = m_session->height;
        // The scaler is reused while sizes and formats stay the same and rebuilt when the source
        // picture changes.
        m_convertContext = sws_getCachedContext(m_convertContext, picture->width, picture->height,
                                                AVPixelFormat(picture->format), converted->width, converted->height,
                                                target, SWS_LANCZOS | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (!m_convertContext || av_frame_get_buffer(converted, 0) < 0) {
            av_frame_free(&converted);
            return nullptr;
        }
        sws_scale(m_convertContext, picture->data, picture->linesize, 0, picture->height, converted->data,
                  converted->linesize);
        // Scaling moves only pixels, so timestamps and other frame properties are copied
        // separately.
        av_frame_copy_props(converted, picture);
    }
    if (!converted || !m_session->hw_frames_ctx)
        return converted;
    // The surface comes from the pool set up in openEncoder. The software frame is only an
    // intermediate and is freed whether or not the upload works.
    AVFrame *uploaded = av_frame_alloc();
    if (!uploaded || av_hwframe_get_buffer(m_session->hw_frames_ctx, uploaded, 0) < 0
        || av_hwframe_transfer_data(uploaded, converted, 0) < 0) {
        av_frame_free(&uploaded);
    } else {
        av_frame_copy_props(uploaded, converted);
    }
    av_frame_free(&converted);
    return uploaded;
}

void VLMuxerVideoToolboxInput::processSample(const VLSampleBufferRef &sample)
{
    if (!sample) {
        if (m_session) {
            // A cancelled run's output is removed: the pictures the encoder
            // still holds (its look-ahead) are not encoded.
            if (!isRunCancelled()) {
                // A null frame puts the encoder into draining mode; encode(nullptr) then sends
                // nothing and only collects the remaining packets. This has to happen before
                // closeEncoder, which would discard them.
                const int result = avcodec_send_frame(m_session, nullptr);
                if (result < 0)
                    VLMEDIA_LOG_WARN("VTCompressionSessionCompleteFrames failed: %d", result);
                else
                    encode(nullptr);
            }
            closeEncoder();
        }
        // Passed on after the flush, so that the last packets reach the base before the end of the
        // stream does.
        VLMuxerChapterInput::processSample(nullptr);
        return;
    }
    if (!sample->frame()) {
        VLMEDIA_LOG_WARN("Not a valid CVPixelBufferRef: %@", sample->description());
        return;
    }
    if (!m_session)
        return;
    AVFrame *picture = encoderPicture(sample->frame());
    if (!picture) {
        VLMEDIA_LOG_WARN("encoder VTCompressionSessionEncodeFrame failed %d", AVERROR(ENOMEM));
        return;
    }
    const VLTime pts = sample->presentationTimeStamp();
    // Converted to the track's time scale, which is the encoder's time base: 0.5 s at a scale of
    // 90000 becomes 45000.
    picture->pts = pts.isNumeric() ? pts.convertScale(m_timeScale).value : AV_NOPTS_VALUE;
    // Clears the type left by the decoder, which the encoder could otherwise take as a request for
    // that kind of picture.
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    encode(picture);
    av_frame_free(&picture);
}

// Sends one picture, if given, and takes every packet that is ready. One picture may yield no
// packet or several, since the encoder delays and reorders pictures.
void VLMuxerVideoToolboxInput::encode(const AVFrame *picture)
{
    if (picture) {
        const int result = avcodec_send_frame(m_session, picture);
        if (result < 0) {
            VLMEDIA_LOG_WARN("encoder VTCompressionSessionEncodeFrame failed %d", result);
            return;
        }
    }
    AVPacket *packet = av_packet_alloc();
    while (packet) {
        const int result = avcodec_receive_packet(m_session, packet);
        // EAGAIN means the encoder wants more pictures, EOF that it is fully drained; both are
        // normal ends of the loop.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            break;
        if (result < 0) {
            VLMEDIA_LOG_WARN("Encode failed: %d", result);
            break;
        }
        finishProcessSample(packet);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
}

// Turns one packet into a timed sample with its dependency attachments and hands it to the base.
// The bytes are copied into the sample's own array, because encode unreferences the packet right
// after this call.
void VLMuxerVideoToolboxInput::finishProcessSample(const AVPacket *packet)
{
    if (packet->size <= 0) {
        VLMEDIA_LOG_WARN("No sample received: %d - %d", 0, packet->flags);
        return;
    }
    const VLTime pts = packet->pts == AV_NOPTS_VALUE ? VLTime::invalid() : VLTime::make(packet->pts, m_timeScale);
    // Without a decode time the presentation time stands in, which is correct when pictures are
    // not reordered.
    const VLTime dts = packet->dts == AV_NOPTS_VALUE ? pts : VLTime::make(packet->dts, m_timeScale);
    VLSampleBufferRef sample =
        VLSampleBuffer::create(QByteArray(reinterpret_cast<const char *>(packet->data), packet->size),
                               {VLTime::invalid(), pts, dts}, nullptr);
    const bool key = packet->flags & AV_PKT_FLAG_KEY;
    if (!key)
        sample->setAttachment(vlAttachmentKey<VLSampleAttachmentKeyNotSync>(), true);
    size_t statsSize = 0;
    if (const uint8_t *stats = av_packet_get_side_data(packet, AV_PKT_DATA_QUALITY_STATS, &statsSize); stats && statsSize >= 5)
        sample->setAttachment(vlAttachmentKey<VLSampleAttachmentKeyDependsOnOthers>(), stats[4] != AV_PICTURE_TYPE_I);
    else
        sample->setAttachment(vlAttachmentKey<VLSampleAttachmentKeyDependsOnOthers>(), !key);
    // The encoder marks such packets as not used for reference, so a player may drop them without
    // harming other pictures.
    if (packet->flags & AV_PKT_FLAG_DISPOSABLE)
        sample->setAttachment(vlAttachmentKey<VLSampleAttachmentKeyIsDependedOnByOthers>(), false);
    // With reordering, the first decode time can lie before the first presentation time, for
    // example -3000 against 0, and the offset keeps that difference.
    if (!offset().isValid() && dts.isValid())
        setOffset(dts);
    VLMuxerChapterInput::processSample(m_converter ? m_converter->convert(sample) : sample);
}
