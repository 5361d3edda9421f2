#pragma once

#include "TestMilliseconds.h"

#include "TestSupport.h"
#include "OutputTestSupport.h"

#include <VLMedia/VLMovie.h>
#include <VLMedia/VLMuxer.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/conversion/VLMuxerInput.h>
#include <VLMedia/conversion/VLMuxerInputWriter.h>
#include <VLMedia/conversion/VLTrackReaderOutput.h>
#include <VLMedia/platform/VLSemaphore.h>

#include <QFile>
#include <QUrl>

extern "C" {
#include <libavformat/avformat.h>
}

#include <mutex>
#include <thread>
#include <vector>

namespace muxertest {

using MediaType = VLFormatDescription::MediaType;

using testtime::ms;

inline VLTime inScale(int64_t value, AVRational timeBase, int32_t scale)
{
    if (value == AV_NOPTS_VALUE)
        return VLTime::invalid();
    return VLTime::make(value * timeBase.num, timeBase.den).convertScale(scale);
}

// The packets of one stream as samples timed in `scale` (the track's time
// scale, as the muxer inputs take them); a missing decode time is the
// presentation time, a missing duration left invalid.
inline std::vector<VLSampleBufferRef> readPackets(const QString &path, int streamIndex, int32_t scale)
{
    std::vector<VLSampleBufferRef> samples;
    outputtest::forEachPacket(path, streamIndex, [&](const AVPacket &packet, AVRational tb) {
        const VLTime pts = inScale(packet.pts, tb, scale);
        VLTime dts = inScale(packet.dts, tb, scale);
        if (!dts.isValid())
            dts = pts;
        const VLTime duration = packet.duration > 0 ? inScale(packet.duration, tb, scale) : VLTime::invalid();
        samples.push_back(outputtest::sampleOfPacket(packet, {duration, pts, dts}));
    });
    return samples;
}

inline VLTrackReaderOutput::Source sourceOf(const std::shared_ptr<VLTrack> &track)
{
    VLTrackReaderOutput::Source source = VLTrackReaderOutput::sourceOfTrack(track);
    source.description = QStringLiteral("test output");
    return source;
}

// A pass-through reader output of `track`: the plain base, which rewrites nothing.
inline std::shared_ptr<VLTrackReaderOutput> plainOutput(const std::shared_ptr<VLTrack> &track)
{
    return std::make_shared<VLTrackReaderOutput>(sourceOf(track));
}

// Runs a muxer to its end: starts it, feeds every input its samples from its
// own thread, marks it finished and waits for the completion.
struct MuxRun {
    bool started = false;
    VLError startError;
    int completions = 0;
    bool completed = false;
};

inline MuxRun runMuxer(const std::shared_ptr<VLMuxer> &muxer,
                       const std::vector<std::pair<VLMuxerInputRef, std::vector<VLSampleBufferRef>>> &feeds,
                       int64_t timeoutMs = 30000)
{
    MuxRun run;
    auto done = std::make_shared<VLSemaphore>(0);
    auto count = std::make_shared<std::atomic<int>>(0);
    for (const auto &feed : feeds)
        muxer->addInput(feed.first);
    run.started = muxer->startWritingWithCompletionHandler(
        [done, count] {
            ++*count;
            done->signal();
        },
        &run.startError);
    if (run.started) {
        std::vector<std::thread> feeders;
        for (const auto &feed : feeds) {
            feeders.emplace_back([feed] {
                for (const VLSampleBufferRef &sample : feed.second) {
                    if (!feed.first->appendSampleBuffer(sample))
                        break;
                }
                feed.first->markAsFinished();
            });
        }
        for (std::thread &feeder : feeders)
            feeder.join();
    }
    run.completed = done->waitFor(timeoutMs);
    run.completions = count->load();
    return run;
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first box of type `type` after the file's moov (or anywhere when there
// is none), header included; empty when there is none.
inline QByteArray findBox(const QByteArray &bytes, const QByteArray &type, qsizetype from = -1)
{
    if (from < 0)
        from = std::max<qsizetype>(bytes.lastIndexOf("moov") - 4, 0);
    const qsizetype at = bytes.indexOf(type, from);
    if (at < 4)
        return {};
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData()) + at - 4;
    const quint32 size = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
    if (size < 8 || at - 4 + qsizetype(size) > bytes.size())
        return {};
    return bytes.mid(at - 4, size);
}

// "size,hash" of every packet of the streams that `map` selects, copied.
inline QStringList packetHashes(const QString &path, const QString &map, bool decode = false)
{
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                          QStringLiteral("-map"), map};
    if (!decode)
        arguments << QStringLiteral("-c") << QStringLiteral("copy");
    arguments << QStringLiteral("-f") << QStringLiteral("framemd5") << QStringLiteral("-");
    const vltest::ProcessResult result = vltest::run(QStringLiteral("ffmpeg"), arguments);
    QStringList hashes;
    for (const QString &line : QString::fromUtf8(result.out).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('#')) || line.trimmed().isEmpty())
            continue;
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() >= 6)
            hashes << fields.at(4).trimmed() + QLatin1Char(',') + fields.at(5).trimmed();
    }
    return hashes;
}

inline QString probe(const QString &path, const QStringList &arguments)
{
    QStringList all{QStringLiteral("-v"), QStringLiteral("error")};
    all << arguments << path;
    return QString::fromUtf8(vltest::run(QStringLiteral("ffprobe"), all).out).trimmed();
}

// Silent when FFmpeg finds nothing wrong while reading every stream.
inline QByteArray decodeErrors(const QString &path)
{
    const vltest::ProcessResult result = vltest::run(
        QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-xerror"), QStringLiteral("-i"),
                                   path, QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-c:s"),
                                   QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    return result.err + (result.exitCode ? QByteArray("exit code ") + QByteArray::number(result.exitCode) : QByteArray());
}

} // namespace muxertest
