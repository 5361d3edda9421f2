// Encodes the first audio track of a file to stereo AAC (160 kbit/s) and 5.1
// AC-3 (640 kbit/s) through the framework's audio decoding output and its
// AAC and AC-3 encoder inputs, each into its own MP4 file, and prints the
// seconds it took. Driven by run.sh.
#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/conversion/VLMuxerAACInput.h>
#include <VLMedia/conversion/VLMuxerAC3Input.h>
#include <VLMedia/conversion/VLMuxerInputWriter.h>
#include <VLMedia/conversion/VLTrackReaderAudioOutput.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/platform/VLDispatchGroup.h>
#include <VLMedia/platform/VLDispatchQueue.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cstdio>
#include <thread>

namespace {

// The sink of one encoding. It keeps a plain pointer to the MP4 file and does not own it, so the
// file has to outlive every write.
class FileWriter : public VLMuxerInputWriter {
public:
    explicit FileWriter(vl::mp4::File *file) : m_file(file) {}
    bool acceptsSamples() const override { return true; }
    std::shared_ptr<VLDispatchQueue> serializationQueue() const override { return m_queue; }
    void writeSample(const VLSampleBufferRef &sample, uint32_t trackID) override
    {
        // The file wants durations in the track's own ticks: 1024/48000 s stays 1024 at a time
        // scale of 48000 and becomes 1920 at 90000.
        const auto scale = int32_t(m_file->trackTimeScale(trackID));
        m_file->writeSample(trackID, reinterpret_cast<const uint8_t *>(sample->data().constData()),
                            uint32_t(sample->dataSize()), uint64_t(sample->duration().convertScale(scale).value));
    }

private:
    vl::mp4::File *m_file;
    std::shared_ptr<VLDispatchQueue> m_queue = VLDispatchQueue::createSerial(QStringLiteral("bench writer"));
};

// Decodes `packets` with an audio decoding output for `destination` and
// encodes them with `input` into `path`; runs on its own threads.
struct Encoding {
    // Members are destroyed in reverse order, so the file, declared first, goes last, after this
    // struct has let go of the writer that points to it.
    std::unique_ptr<vl::mp4::File> file;
    std::shared_ptr<FileWriter> writer;
    std::shared_ptr<VLTrackReaderAudioOutput> output;
    std::shared_ptr<VLMuxerInput> input;
    VLDispatchGroup group;

    // Returns false when the input cannot be set up or the file does not close cleanly. The
    // calling thread does the draining, so the call blocks until the file is closed.
    bool run(const std::vector<VLSampleBufferRef> &packets)
    {
        VLError error;
        if (!input->initWritingToFileHandleWithQueue(file.get(), writer->serializationQueue(), &error))
            return false;
        // The callback is empty because the loop below pushes samples into the input itself
        // instead of waiting to be asked.
        input->requestMediaDataWhenReadyOnQueue(VLDispatchQueue::createSerial(QStringLiteral("bench pull")), [] {});
        input->startProcessingOnGroup(group, writer);
        // Feeding gets its own thread so that decoded samples are drained while packets still go
        // in. The thread borrows `packets` by reference, so the list must stay alive until the
        // join.
        std::thread feeder([&] {
            for (const VLSampleBufferRef &packet : packets)
                output->outputSample(packet);
            // A null sample marks the end of the packets, just as a null from copyNextSample ends
            // the loop below.
            output->outputSample(nullptr);
        });
        while (VLSampleBufferRef sample = output->copyNextSample())
            input->appendSampleBuffer(sample);
        feeder.join();
        input->markAsFinished();
        group.wait();
        // Runs on the writer's serial queue, so behind anything queued there earlier, and
        // synchronously, so it is done before the file closes.
        writer->serializationQueue()->sync([&] { input->writeInitDelay(); });
        return file->close().ok();
    }
};

// Loads the whole stream into memory, so that reading the source stays out of the measured time. A
// file that cannot be opened gives an empty list.
std::vector<VLSampleBufferRef> readPackets(const QString &path, int streamIndex)
{
    std::vector<VLSampleBufferRef> samples;
    AVFormatContext *context = nullptr;
    if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return samples;
    avformat_find_stream_info(context, nullptr);
    AVPacket *packet = av_packet_alloc();
    const AVRational tb = context->streams[streamIndex]->time_base;
    while (av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == streamIndex) {
            // With a time base of 1/1000, a pts of 2500 becomes 2500/1000, or 2.5 s. A missing pts
            // is tested first, since its marker is a huge negative number that must not be scaled.
            const VLTime pts = packet->pts == AV_NOPTS_VALUE ? VLTime::invalid()
                                                             : VLTime::make(packet->pts * tb.num, tb.den);
            // QByteArray copies the bytes here, which matters because the unref below may free the
            // packet's buffer.
            samples.push_back(VLSampleBuffer::create(QByteArray(reinterpret_cast<const char *>(packet->data), packet->size),
                                                     {VLTime::invalid(), pts, VLTime::invalid()}, nullptr));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return samples;
}

// The time scale equals the sample rate, so one tick is one audio sample. Any channel count other
// than 6 gets the stereo layout.
std::shared_ptr<VLAudioTrack> destination(int32_t codec, int32_t channels, uint32_t rate, uint32_t bitRate)
{
    auto track = std::make_shared<VLAudioTrack>();
    track->setCodec_id(codec);
    track->setChannels(channels);
    track->setChannel_layout(channels == 6 ? AV_CH_LAYOUT_5POINT1 : AV_CH_LAYOUT_STEREO);
    track->setSample_rate(rate);
    track->setNaturalTimeScale(int32_t(rate));
    track->setBitrate(bitRate);
    return track;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: audio-bench INPUT OUTPUT-PREFIX\n");
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    const VLMovieRef movie = VLMovie::initWithURL(QUrl::fromLocalFile(input), nullptr);
    std::shared_ptr<VLTrack> source;
    if (!movie)
        return 1;
    for (const VLTrackRef &track : movie->tracks()) {
        if (track->mediaType() == VLTrack::MediaType::Audio) {
            source = track;
            break;
        }
    }
    if (!source)
        return 1;
    const std::vector<VLSampleBufferRef> packets = readPackets(input, source->streamIndex());

    QElapsedTimer timer;
    timer.start();
    // The same track goes to the decoding output and the encoder input, so both work from one
    // description of the format.
    auto encoding = [&](const std::shared_ptr<VLAudioTrack> &track, const QString &path, bool aac) {
        auto job = std::make_unique<Encoding>();
        job->file = vl::mp4::File::create(path);
        job->writer = std::make_shared<FileWriter>(job->file.get());
        job->output = std::make_shared<VLTrackReaderAudioOutput>(VLTrackReaderOutput::sourceOfTrack(source), track);
        if (aac)
            job->input = std::make_shared<VLMuxerAACInput>(job->output, track);
        else
            job->input = std::make_shared<VLMuxerAC3Input>(job->output, track);
        return job;
    };
    auto stereo = encoding(destination(AV_CODEC_ID_AAC, 2, 48000, 160000), prefix + QStringLiteral("-aac.m4a"), true);
    auto surround = encoding(destination(AV_CODEC_ID_AC3, 6, 48000, 640000), prefix + QStringLiteral("-ac3.mp4"), false);
    // The job runs the two companions side by side.
    bool stereoOk = false;
    // Both runs only read the shared packets. `stereoOk` is written on this thread and may be read
    // only after the join.
    std::thread stereoThread([&] { stereoOk = stereo->run(packets); });
    const bool surroundOk = surround->run(packets);
    stereoThread.join();
    // Wall time until both files are closed: runs of 2 s and 3 s side by side print about 3, not
    // 5. It is printed even when an encoding failed, so the exit status must be checked too.
    std::printf("%.3f\n", double(timer.nsecsElapsed()) / 1e9);
    return stereoOk && surroundOk ? 0 : 1;
}
