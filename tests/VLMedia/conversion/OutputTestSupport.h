#pragma once

#include "TestMilliseconds.h"

#include <VLMedia/VLMovie.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/conversion/VLTrackReaderOutput.h>

#include <QUrl>

extern "C" {
#include <libavformat/avformat.h>
}

#include <thread>
#include <vector>

namespace outputtest {

using MediaType = VLFormatDescription::MediaType;

using testtime::ms;

// A decode time the packet loop copied from the presentation time.
inline VLTime derived(VLTime time)
{
    time.flags |= VLTime::Indefinite;
    return time;
}

inline VLTime streamTime(int64_t value, AVRational timeBase)
{
    if (value == AV_NOPTS_VALUE)
        return VLTime::invalid();
    if (timeBase.num == 1)
        return VLTime::make(value, timeBase.den);
    return VLTime::make(value * timeBase.num, timeBase.den);
}

// Calls `visit` with every packet of one stream and the stream's time base,
// in file order. False when the file cannot be opened.
template <typename Visit>
bool forEachPacket(const QString &path, int streamIndex, Visit visit)
{
    AVFormatContext *context = nullptr;
    if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return false;
    if (avformat_find_stream_info(context, nullptr) < 0) {
        avformat_close_input(&context);
        return false;
    }
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == streamIndex)
            visit(*packet, context->streams[streamIndex]->time_base);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return true;
}

// A sample of the packet's bytes with the given timing; the key-frame flag
// becomes the NotSync attachment.
inline VLSampleBufferRef sampleOfPacket(const AVPacket &packet, const VLSampleTimingInfo &timing)
{
    VLSampleBufferRef sample =
        VLSampleBuffer::create(QByteArray(reinterpret_cast<const char *>(packet.data), packet.size), timing, nullptr);
    if (!(packet.flags & AV_PKT_FLAG_KEY))
        sample->setAttachment(QLatin1String(VLSampleAttachmentKeyNotSync), true);
    return sample;
}

// The packets of one stream as the packet loop makes samples of them: times
// in the stream's time base, a missing time copied from the other one and
// marked as derived, the key-frame flag as the NotSync attachment.
inline std::vector<VLSampleBufferRef> readSamples(const QString &path, int streamIndex)
{
    std::vector<VLSampleBufferRef> samples;
    forEachPacket(path, streamIndex, [&](const AVPacket &packet, AVRational tb) {
        VLTime pts = streamTime(packet.pts, tb);
        VLTime dts = streamTime(packet.dts, tb);
        if (!pts.isValid() && dts.isValid() && dts >= VLTime::zero())
            pts = derived(dts);
        else if (!dts.isValid() && pts.isValid() && pts >= VLTime::zero())
            dts = derived(pts);
        const VLTime duration = packet.duration > 0 ? streamTime(packet.duration, tb) : VLTime::invalid();
        samples.push_back(sampleOfPacket(packet, {duration, pts, dts}));
    });
    return samples;
}

inline VLMovieRef openMovie(const QString &path) { return VLMovie::initWithURL(QUrl::fromLocalFile(path), nullptr); }

inline VLTrackRef firstTrack(const VLMovieRef &movie, VLTrack::MediaType type)
{
    if (!movie)
        return nullptr;
    for (const VLTrackRef &track : movie->tracks()) {
        if (track->mediaType() == type)
            return track;
    }
    return nullptr;
}

inline VLTrackReaderOutput::Source source(const VLTrackRef &track, MediaType type, VLTime average = VLTime::invalid())
{
    VLTrackReaderOutput::Source source;
    source.track = track;
    source.mediaType = type;
    source.trackID = track ? track->trackID() : 1;
    source.description = QStringLiteral("test output");
    source.averageSampleDuration = [average] { return average; };
    return source;
}

// Hands every sample and the end mark to the output and pulls all it makes.
inline std::vector<VLSampleBufferRef> run(const std::shared_ptr<VLTrackReaderOutput> &output,
                                          const std::vector<VLSampleBufferRef> &samples)
{
    std::vector<VLSampleBufferRef> result;
    // Pulled while handing over, so no bound of the output is reached.
    std::thread puller([&] {
        while (VLSampleBufferRef sample = output->copyNextSample())
            result.push_back(sample);
    });
    for (const VLSampleBufferRef &sample : samples)
        output->outputSample(sample);
    output->outputSample(nullptr);
    puller.join();
    return result;
}

} // namespace outputtest
