/*
 * Makes audio fixtures with ffmpeg and takes them either through the decoding output or through an
 * encoding input that writes an MP4 file, then lets ffprobe describe a file. A noise() graph feeds
 * makeFixture(), and decode() opens the resulting path and keeps every object it used next to the
 * samples it got. For encoding, EncodedFile::start() has to succeed before finish() pushes samples
 * in. The input and the FileWriter share one serial queue, which keeps the writes to the file in
 * order.
 */
#pragma once

#include "OutputTestSupport.h"
#include "TestSupport.h"

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/conversion/VLMuxerInput.h>
#include <VLMedia/conversion/VLMuxerInputWriter.h>
#include <VLMedia/conversion/VLTrackReaderAudioOutput.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/platform/VLDispatchGroup.h>
#include <VLMedia/platform/VLDispatchQueue.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <mutex>
#include <vector>

namespace audiotest {

using MediaType = VLFormatDescription::MediaType;

// Noise reaches an encoder's bit rate where a sine undershoots it; every
// channel gets its own.
inline QString noise(int sampleRate, double seconds, const QString &layout)
{
    // Only these two names give more than two channels; any other layout is joined from two
    // sources, so a new multichannel layout needs its count added here.
    const int channels = layout == QLatin1String("5.1(side)") ? 6 : layout == QLatin1String("quad") ? 4 : 2;
    QString graph;
    QString inputs;
    for (int channel = 0; channel < channels; ++channel) {
        // The third placeholder occurs twice and one arg() fills both, so channel 0 gets seed 1
        // and the label [c1].
        graph += QStringLiteral("anoisesrc=sample_rate=%1:duration=%2:amplitude=0.3:seed=%3[c%3];")
                     .arg(sampleRate)
                     .arg(seconds)
                     .arg(channel + 1);
        inputs += QStringLiteral("[c%1]").arg(channel + 1);
    }
    // For stereo the graph ends in "[c1][c2]join=inputs=2:channel_layout=stereo[out0]"; lavfi
    // takes the pad named out0 as its first stream.
    return graph + inputs + QStringLiteral("join=inputs=%1:channel_layout=%2[out0]").arg(channels).arg(layout);
}

// Makes `name` in `dir` from a lavfi source with the given encoding options.
inline QString makeFixture(const vltest::TempDir &dir, const QString &name, const QString &source,
                           const QStringList &encode)
{
    // The encoding options stand between the input and the path, where ffmpeg applies them to the
    // output. A failed run gives an empty string, which callers can test.
    const QString path = dir.path(name);
    QStringList arguments = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
    arguments << encode << path;
    return vltest::ffmpeg(arguments) ? path : QString();
}

// The natural time scale equals the sample rate, so one tick lasts one audio frame.
inline std::shared_ptr<VLAudioTrack> audioDestination(int32_t codecId, int32_t channels, uint32_t sampleRate,
                                                      uint32_t bitRate = 0, uint64_t layout = 0)
{
    auto destination = std::make_shared<VLAudioTrack>();
    destination->setCodec_id(codecId);
    destination->setChannels(channels);
    destination->setChannel_layout(layout);
    destination->setSample_rate(sampleRate);
    destination->setNaturalTimeScale(int32_t(sampleRate));
    destination->setBitrate(bitRate);
    return destination;
}

// The source's first audio track decoded by the audio decoding output for
// `destination`: the output and everything it made.
struct Decoded {
    VLMovieRef movie;
    VLTrackRef track;
    // Stays null when the movie has no audio track.
    std::shared_ptr<VLTrackReaderAudioOutput> output;
    std::vector<VLSampleBufferRef> samples;

    // Counts frames from bytes of 32-bit float samples: 4096 bytes of stereo are 4096 / 4 / 2 =
    // 512 frames. The output is dereferenced only inside the loop, so a result without samples
    // counts 0.
    int64_t frames() const
    {
        int64_t total = 0;
        for (const VLSampleBufferRef &sample : samples)
            total += sample->dataSize() / int64_t(sizeof(float)) / output->channels();
        return total;
    }
};

inline Decoded decode(const QString &path, const std::shared_ptr<VLTrack> &destination)
{
    Decoded decoded;
    decoded.movie = outputtest::openMovie(path);
    decoded.track = outputtest::firstTrack(decoded.movie, VLTrack::MediaType::Audio);
    if (!decoded.track)
        return decoded;
    decoded.output = std::make_shared<VLTrackReaderAudioOutput>(outputtest::source(decoded.track, MediaType::Audio),
                                                                destination);
    decoded.samples = outputtest::run(decoded.output, outputtest::readSamples(path, decoded.track->streamIndex()));
    return decoded;
}

// The muxer side of an encoding input: writes every sample into the MP4
// file in the track's time scale, and records it.
class FileWriter : public VLMuxerInputWriter {
public:
    explicit FileWriter(vl::mp4::File *file) : m_file(file) {}

    bool acceptsSamples() const override { return true; }
    std::shared_ptr<VLDispatchQueue> serializationQueue() const override { return m_queue; }
    void writeSample(const VLSampleBufferRef &sample, uint32_t trackID) override
    {
        // Durations are rescaled to the track's ticks: 1024 at 48000 becomes 512 in a track of
        // scale 24000. An invalid duration is handed on as the file's own marker instead of being
        // converted.
        const uint32_t scale = m_file->trackTimeScale(trackID);
        const VLTime duration = sample->duration();
        m_file->writeSample(trackID, reinterpret_cast<const uint8_t *>(sample->data().constData()),
                            uint32_t(sample->dataSize()),
                            duration.isValid() ? uint64_t(duration.convertScale(int32_t(scale)).value)
                                               : vl::mp4::invalidDuration);
        std::lock_guard lock(m_mutex);
        m_samples.push_back(sample);
    }
    std::vector<VLSampleBufferRef> samples() const
    {
        // Returns a copy made under the lock, so the caller can walk it while the queue goes on
        // writing.
        std::lock_guard lock(m_mutex);
        return m_samples;
    }

private:
    // Borrowed; the file has to outlive the last write.
    vl::mp4::File *m_file;
    std::shared_ptr<VLDispatchQueue> m_queue = VLDispatchQueue::createSerial(QStringLiteral("test file writer"));
    mutable std::mutex m_mutex;
    std::vector<VLSampleBufferRef> m_samples;
};

// One encoding input writing one track of a new MP4 file.
struct EncodedFile {
    // Declaration order matters: file is created from path, and writer takes its pointer from
    // file, so these three must stay in this order.
    QString path;
    std::unique_ptr<vl::mp4::File> file;
    std::shared_ptr<FileWriter> writer;
    VLDispatchGroup muxerGroup;
    VLError startError;

    explicit EncodedFile(QString filePath)
        : path(std::move(filePath))
        , file(vl::mp4::File::create(path))
        , writer(std::make_shared<FileWriter>(file.get()))
    {
    }

    bool start(const std::shared_ptr<VLMuxerInput> &input)
    {
        if (!input->initWritingToFileHandleWithQueue(file.get(), writer->serializationQueue(), &startError))
            return false;
        // The ready callback is empty because finish() pushes all samples without waiting to be
        // asked.
        input->requestMediaDataWhenReadyOnQueue(VLDispatchQueue::createSerial(QStringLiteral("test pull")), [] {});
        input->startProcessingOnGroup(muxerGroup, writer);
        return true;
    }

    // Appends the samples, ends the stream, writes the edit and closes the file.
    bool finish(const std::shared_ptr<VLMuxerInput> &input, const std::vector<VLSampleBufferRef> &samples)
    {
        for (const VLSampleBufferRef &sample : samples)
            input->appendSampleBuffer(sample);
        input->markAsFinished();
        // The wait is bounded by the test's remaining time; on a timeout the file is left unclosed
        // and the result is false.
        if (!muxerGroup.wait(vltest::remainingMs()))
            return false;
        // Run on the writer's serial queue, this comes after the writes already queued there and
        // before the file is closed.
        writer->serializationQueue()->sync([&] { input->writeInitDelay(); });
        return file->close().ok();
    }
};

// ffprobe's view of the first audio stream of a file.
inline QJsonObject probeAudio(const QString &path)
{
    const vltest::ProcessResult result =
        vltest::run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                                QStringLiteral("a:0"), QStringLiteral("-show_streams"),
                                                QStringLiteral("-of"), QStringLiteral("json"), path});
    // Output that is not JSON, or a file without audio, ends as an empty array and so as an empty
    // object.
    const QJsonArray streams = QJsonDocument::fromJson(result.out).object().value(QStringLiteral("streams")).toArray();
    return streams.isEmpty() ? QJsonObject() : streams.first().toObject();
}

} // namespace audiotest
