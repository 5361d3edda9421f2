/*
 * Gathers the log output of FFmpeg and the mp4 library into one callback, builds errors that carry
 * a readable description, and finds out whether a hardware HEVC encoder really opens. The first
 * call of sharedMedia() installs both library callbacks for the process. FFmpeg's text arrives in
 * pieces that are joined into lines, while mp4 messages go on as they come; both end in log(),
 * which hands a record to the installed callback. Errors built here are logged by the same path.
 */
#include "VLMedia.h"

#include "mp4/CostScope.h"
#include "mp4/Log.h"
#include "mp4/StructureCheck.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScopeGuard>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>
#include <cstdio>

const char *const VLMediaErrorDomain = "VLMediaErrorDomain";

struct VLMedia::Private {
    // Held only while the callback is stored or copied, not while it runs, so a callback may
    // itself replace the callback.
    mutable std::mutex callbackMutex;
    VLLogCallback callback;
    // Stays locked while a finished FFmpeg line is passed to the callback. It is recursive so that
    // a callback that makes FFmpeg log on the same thread does not deadlock.
    std::recursive_mutex logLock;
    // The start of an FFmpeg line whose newline has not come yet; guarded by logLock.
    QString logOutput;
    std::mutex probeMutex;
};

namespace {

// Mirrors whether a callback is set, so that isLogging() needs no lock. A slightly stale value
// does no harm, since log() looks at the callback itself again.
std::atomic<bool> g_hasCallback{false};

QString localized(const char *english)
{
    return QCoreApplication::translate("VLMedia", english);
}

// Reads the low 32 bits as four characters, highest byte first: 0x61766331 gives "avc1".
QString fourCharCode(int64_t code)
{
    const uint32_t v = static_cast<uint32_t>(code);
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += QChar(char16_t((v >> shift) & 0xFF));
    return text;
}

QString ffmpegErrorText(int64_t code)
{
    // The result of av_strerror is not needed: for a code it does not know it still writes a
    // generic text.
    char buffer[64] = {};
    av_strerror(static_cast<int>(code), buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

// Codes outside the list are taken for FFmpeg error codes, so those can travel in this domain too.
// The track ID and format are named only if the caller put them in userInfo.
QString mediaErrorDescription(int64_t code, const QVariantMap &userInfo)
{
    const QVariant trackID = userInfo.value(QLatin1String(VLPersistentTrackIDKey));
    const QVariant subType = userInfo.value(QLatin1String(VLMediaSubTypeKey));
    switch (code) {
    case VLMediaErrorEditTrackPropertyFailed: return QStringLiteral("Failed to edit track property");
    case VLMediaErrorUnexpectedPersistentTrackID:
        return trackID.isValid() ? QStringLiteral("Unexpected persistent track ID: %1").arg(trackID.toString())
                                 : QStringLiteral("Unexpected persistent track ID");
    case VLMediaErrorInvalidPersistentTrackID:
        return trackID.isValid() ? QStringLiteral("Invalid persistent track ID: %1").arg(trackID.toString())
                                 : QStringLiteral("Invalid persistent track ID");
    case VLMediaErrorAddTrackFailed: return QStringLiteral("Failed to add Track");
    case VLMediaErrorLibraryRejectedFile: return localized("iTunes did not accept this video file for unknown reasons");
    case VLMediaErrorLibraryReturnedOtherItem:
        return localized("iTunes added the file but returned another item. The original file will not be deleted!");
    case VLMediaErrorOptimizeFailed: return QStringLiteral("Failed to optimize Video for Web Streaming");
    case VLMediaErrorCorruptedFile: return localized("Corrupted file structure detected. Editing file not possible.");
    case VLMediaErrorCreateFileFailed: return QStringLiteral("Failed to create File");
    case VLMediaErrorOpenFileFailed: return QStringLiteral("Failed to open File");
    case VLMediaErrorEncoderNotFound:
        return subType.isValid() ? QStringLiteral("The requested encoder for format %1 was not found").arg(subType.toString())
                                 : QStringLiteral("The requested encoder was not found");
    case VLMediaErrorDiskFull: return QStringLiteral("Writing failed because Disk is Full");
    default: return ffmpegErrorText(code);
    }
}

// Matches FFmpeg's named levels exactly; a value between two of them counts as info.
int flagForFFmpegLevel(int level)
{
    switch (level) {
    case AV_LOG_PANIC:
    case AV_LOG_FATAL:
    case AV_LOG_ERROR: return VLLogFlagError;
    case AV_LOG_WARNING: return VLLogFlagWarning;
    case AV_LOG_INFO: return VLLogFlagInfo;
    case AV_LOG_VERBOSE:
    case AV_LOG_TRACE: return VLLogFlagVerbose;
    case AV_LOG_DEBUG: return VLLogFlagDebug;
    default: return VLLogFlagInfo;
    }
}

// Set while this thread probes for hardware encoders: most machines have
// none, so the failures FFmpeg reports then ("Cannot load libcuda.so.1",
// "Could not find a valid device") are expected and logged at debug level.
thread_local bool t_probingHardware = false;

void avcodecLogCallback(void *, int level, const char *format, va_list arguments)
{
    // FFmpeg leaves filtering by level to an installed callback.
    if (level > av_log_get_level())
        return;
    // Called from FFmpeg's frames, which no exception may pass: the line is
    // logged whatever the file being read has spent.
    const vl::mp4::CostScope::Suspension suspension;
    // Comes after the level check on purpose: an error lowered to debug here is still passed on,
    // though debug lies beyond the warning limit.
    if (t_probingHardware && level > AV_LOG_QUIET)
        level = AV_LOG_DEBUG;
    // A piece longer than 4095 bytes is cut to fit.
    char buffer[4096];
    va_list copy;
    va_copy(copy, arguments);
    const int length = vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (length < 0)
        return;
    VLMedia::handleFFmpegLogPiece(level, QString::fromUtf8(buffer));
}

void mp4LogCallback(int level, const QString &message)
{
    const vl::mp4::CostScope::Suspension suspension;
    VLMedia::handleMP4LogMessage(level, message);
}

} // namespace

// Nothing in here may log: both callbacks lead back to sharedMedia(), whose static is still being
// initialised at this point.
VLMedia::VLMedia() : d(new Private)
{
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(avcodecLogCallback);
    vl::mp4::Log::setLevel(vl::mp4::Log::Warning);
    vl::mp4::Log::setCallback(mp4LogCallback);
}

VLMedia *VLMedia::sharedMedia()
{
    // Never destroyed: FFmpeg keeps calling the installed callback until exit.
    static VLMedia *const shared = new VLMedia;
    return shared;
}

// An empty callback turns logging off. A thread already inside log() holds its own copy and may
// still call the old callback after this returns.
void VLMedia::setLogCallback(VLLogCallback callback)
{
    std::lock_guard lock(d->callbackMutex);
    d->callback = std::move(callback);
    g_hasCallback = static_cast<bool>(d->callback);
}

VLLogCallback VLMedia::logCallback() const
{
    std::lock_guard lock(d->callbackMutex);
    return d->callback;
}

bool VLMedia::isLogging()
{
    // Asking is enough to get the library callbacks installed.
    sharedMedia();
    return g_hasCallback.load(std::memory_order_relaxed);
}

// Runs the callback on the calling thread before returning; `async` is merely passed along in the
// record.
void VLMedia::log(bool async, int32_t flag, int32_t context, const char *file, const char *function, uint64_t line,
                  const QVariant &tag, const QString &format, const QString &message)
{
    const VLLogCallback callback = sharedMedia()->logCallback();
    if (!callback)
        return;
    VLLogRecord record;
    record.async = async;
    record.flag = flag;
    record.context = context;
    // Keeps the bare name: "dir/VLMedia.cpp" becomes "VLMedia".
    record.file = file ? QFileInfo(QString::fromUtf8(file)).completeBaseName() : QString();
    record.function = QString::fromUtf8(function ? function : "");
    record.line = line;
    record.tag = tag;
    record.format = format;
    record.message = message;
    callback(record);
}

VLError VLMedia::errorWithDomain(const QString &domain, int64_t code, const QVariantMap &userInfo)
{
    QVariantMap info = userInfo;
    const QString key = QLatin1String(VLLocalizedDescriptionKey);
    // A description given by the caller wins. For domains other than these two none is added.
    if (!info.contains(key)) {
        if (domain == QLatin1String(VLMediaErrorDomain))
            info.insert(key, mediaErrorDescription(code, userInfo));
        else if (domain == QLatin1String(VLOSStatusErrorDomain))
            info.insert(key, QStringLiteral("Error number %1 (%2) occurred").arg(code).arg(fourCharCode(code)));
    }
    VLError error(domain, code, info);
    // Building an error logs it, so a log callback that built one on every call would recurse
    // without end.
    log(false, VLLogFlagError, 0, __FILE__, __func__, __LINE__, QVariant(), QStringLiteral("%@"), error.description());
    return error;
}

// Holds text back until a piece ends in a newline: "frame " followed by "dropped\n" is logged
// once, as "frame dropped". The line takes the level of its last piece.
void VLMedia::handleFFmpegLogPiece(int level, const QString &piece)
{
    Private *p = sharedMedia()->d;
    std::lock_guard lock(p->logLock);
    if (!piece.endsWith(QLatin1Char('\n'))) {
        p->logOutput += piece;
        return;
    }
    // Strips line breaks from both ends of the closing piece; a lone "\n" becomes empty and just
    // ends the line gathered so far.
    int begin = 0, end = int(piece.size());
    while (begin < end && (piece[begin] == QLatin1Char('\n') || piece[begin] == QLatin1Char('\r')))
        ++begin;
    while (end > begin && (piece[end - 1] == QLatin1Char('\n') || piece[end - 1] == QLatin1Char('\r')))
        --end;
    const QString line = p->logOutput + piece.mid(begin, end - begin);
    // Emptied before logging, so that a nested message from the callback starts a fresh line, and
    // before the quiet check, so that a dropped line does not leak into the next.
    p->logOutput.clear();
    if (level == AV_LOG_QUIET)
        return;
    const int flag = flagForFFmpegLevel(level);
    log(flag != VLLogFlagError, flag, 0, __FILE__, "VLAvcodecLogCallback", __LINE__, QVariant(), QStringLiteral("%@"), line);
}

void VLMedia::handleMP4LogMessage(int level, const QString &message)
{
    int flag = 0;
    switch (level) {
    case vl::mp4::Log::Error: flag = VLLogFlagError; break;
    case vl::mp4::Log::Warning: flag = VLLogFlagWarning; break;
    case vl::mp4::Log::Info: flag = VLLogFlagInfo; break;
    case vl::mp4::Log::Verbose1:
    case vl::mp4::Log::Verbose2:
    case vl::mp4::Log::Verbose3:
    case vl::mp4::Log::Verbose4: flag = VLLogFlagVerbose; break;
    // Unlike FFmpeg's unknown levels, which become info, other levels are dropped here.
    default: return;
    }
    log(flag != VLLogFlagError, flag, 0, __FILE__, "VLMp4v2LogCallback", __LINE__, QVariant(), QStringLiteral("%@"), message);
}

// True means damaged. The mutex lets one check run at a time.
bool VLMedia::checkMP4FileForCorruption(const QString &path)
{
    Private *p = sharedMedia()->d;
    std::lock_guard lock(p->probeMutex);
    return vl::mp4::StructureCheck::isDamaged(path);
}

// Recursive, so a thread that already holds it may open another codec.
std::recursive_mutex &VLMedia::codecOpenLock()
{
    static std::recursive_mutex lock;
    return lock;
}

namespace {

// Tries to open a hardware encoder with a small picture; VAAPI needs a device
// and a frames context, the others take software frames.
bool openHardwareEncoder(const AVCodec *codec)
{
    // Per thread, so messages from other threads keep their level during the probe; the guard
    // clears it on every return.
    t_probingHardware = true;
    const auto probed = qScopeGuard([] { t_probingHardware = false; });
    AVCodecContext *context = avcodec_alloc_context3(codec);
    if (!context)
        return false;
    context->width = 320;
    context->height = 240;
    context->time_base = AVRational{1, 25};
    context->framerate = AVRational{25, 1};
    // Used unless the encoder lists VAAPI among its formats below.
    context->pix_fmt = AV_PIX_FMT_NV12;
    AVBufferRef *device = nullptr;
    if (codec->pix_fmts) {
        for (const AVPixelFormat *f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
            if (*f == AV_PIX_FMT_VAAPI) {
                context->pix_fmt = AV_PIX_FMT_VAAPI;
                break;
            }
        }
    }
    bool ready = true;
    if (context->pix_fmt == AV_PIX_FMT_VAAPI) {
        // Set again only once both the device and the frames context work; otherwise the open is
        // not attempted.
        ready = false;
        if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) == 0) {
            AVBufferRef *frames = av_hwframe_ctx_alloc(device);
            if (frames) {
                auto *framesContext = reinterpret_cast<AVHWFramesContext *>(frames->data);
                framesContext->format = AV_PIX_FMT_VAAPI;
                framesContext->sw_format = AV_PIX_FMT_NV12;
                framesContext->width = context->width;
                framesContext->height = context->height;
                if (av_hwframe_ctx_init(frames) == 0) {
                    // The codec context takes its own reference, so the local one can be released
                    // right after.
                    context->hw_frames_ctx = av_buffer_ref(frames);
                    ready = true;
                }
                av_buffer_unref(&frames);
            }
        }
    }
    bool opened = false;
    if (ready) {
        std::lock_guard lock(VLMedia::codecOpenLock());
        opened = avcodec_open2(context, codec, nullptr) == 0;
    }
    avcodec_free_context(&context);
    // Does nothing if no device was created.
    av_buffer_unref(&device);
    return opened;
}

} // namespace

bool VLMedia::hasHardwareHEVCEncoder()
{
    // Probed once per process; a device that appears later is not noticed. The log lines below run
    // during this initialisation, so the log callback must not call this method.
    static const bool answer = [] {
        bool found = false;
        VLMEDIA_LOG_INFO("Available encoders:");
        void *iterator = nullptr;
        while (const AVCodec *codec = av_codec_iterate(&iterator)) {
            // H.264 encoders are listed in the log as well, but only HEVC ones marked as hardware
            // are opened.
            if (!av_codec_is_encoder(codec) || (codec->id != AV_CODEC_ID_HEVC && codec->id != AV_CODEC_ID_H264))
                continue;
            VLMEDIA_LOG_INFO("%@: %@ (%@)", codec->name, codec->long_name ? codec->long_name : "",
                      codec->wrapper_name ? codec->wrapper_name : "ffmpeg");
            if (codec->id != AV_CODEC_ID_HEVC || !(codec->capabilities & AV_CODEC_CAP_HARDWARE))
                continue;
            if (openHardwareEncoder(codec)) {
                VLMEDIA_LOG_INFO("Hardware HEVC encoder found!");
                // The loop goes on after a hit, so that the log shows the full list.
                found = true;
            }
        }
        return found;
    }();
    return answer;
}
