#pragma once

#include <VLMedia/platform/VLLogRecord.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/platform/VLError.h>
#include <VLMedia/platform/VLFormat.h>
#include <VLMedia/mp4/CostScope.h>

#include <QString>
#include <QVariantMap>

#include <mutex>

// The framework's process-wide object: routes the log messages of FFmpeg and
// the MP4 file library into the host's log callback, makes every error the
// framework reports, probes MP4 files for damage and answers whether a
// hardware HEVC encoder is present. Created on first use; never destroyed.
class VLMedia {
public:
    static VLMedia *sharedMedia();

    void setLogCallback(VLLogCallback callback);
    VLLogCallback logCallback() const;

    // Forwards one record to the installed callback; does nothing without one.
    static void log(bool async, int32_t flag, int32_t context, const char *file, const char *function,
                    uint64_t line, const QVariant &tag, const QString &format, const QString &message);
    static bool isLogging();

    // Makes an error, fills in its description and logs it at Error.
    static VLError errorWithDomain(const QString &domain, int64_t code, const QVariantMap &userInfo = {});
    static VLError errorWithCode(int64_t code, const QVariantMap &userInfo = {})
    {
        return errorWithDomain(QString::fromLatin1(VLMediaErrorDomain), code, userInfo);
    }

    // True when the file cannot be read as MP4 or its box structure is damaged.
    static bool checkMP4FileForCorruption(const QString &path);
    // True only when an FFmpeg hardware HEVC encoder actually opens here.
    static bool hasHardwareHEVCEncoder();

    // The process-wide lock held around every avcodec_open2; the application
    // takes the same one.
    static std::recursive_mutex &codecOpenLock();

    // Entry points of the two libraries' log callbacks, public for tests.
    static void handleFFmpegLogPiece(int level, const QString &piece);
    static void handleMP4LogMessage(int level, const QString &message);

private:
    VLMedia();
    struct Private;
    Private *d;
};

// The framework's logging macros, named apart from the host's own logging
// functions. The message is only formatted when a callback is installed.
// A line is logged whatever the file being read has spent (outside its
// cost scope).
#define VLMEDIA_LOG_(async, flag, ...)                                                                 \
    do {                                                                                               \
        if (VLMedia::isLogging()) {                                                                    \
            const vl::mp4::CostScope::Suspension vlLogSuspension;                                      \
            VLMedia::log(async, flag, 0, __FILE__, __func__, __LINE__, QVariant(),                     \
                         vlLogFormatOf(__VA_ARGS__), vlFormat(__VA_ARGS__));                            \
        }                                                                                              \
    } while (0)
#define VLMEDIA_LOG_ERROR(...) VLMEDIA_LOG_(false, VLLogFlagError, __VA_ARGS__)
#define VLMEDIA_LOG_WARN(...) VLMEDIA_LOG_(true, VLLogFlagWarning, __VA_ARGS__)
#define VLMEDIA_LOG_INFO(...) VLMEDIA_LOG_(true, VLLogFlagInfo, __VA_ARGS__)
#define VLMEDIA_LOG_DEBUG(...) VLMEDIA_LOG_(true, VLLogFlagDebug, __VA_ARGS__)
#define VLMEDIA_LOG_VERBOSE(...) VLMEDIA_LOG_(true, VLLogFlagVerbose, __VA_ARGS__)

template <typename... Args>
inline QString vlLogFormatOf(const QString &format, const Args &...)
{
    return format;
}
