// Bench driver over the MP4 file library:
//   tag FILE        rewrite the iTunes-style tags in place (new long description)
//   remux SRC DST   copy every track's samples into a new file, then optimise it
//   optimise FILE   optimise in place
// Prints the elapsed seconds of the operation on standard output.
#include <VLMedia/mp4/File.h>
#include <VLMedia/mp4/Tags.h>

#include <QDateTime>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>

using namespace vl::mp4;

namespace {

int tag(const char *path)
{
    std::unique_ptr<File> file = File::modify(QString::fromLocal8Bit(path));
    if (!file)
        return 1;
    Tags tags = Tags::fetch(*file);
    tags.name = QStringLiteral("Bench %1").arg(QDateTime::currentMSecsSinceEpoch());
    tags.longDescription = QString(1500, QLatin1Char('d'));
    tags.store(*file);
    return file->close(closeDoNotComputeBitrate) ? 0 : 1;
}

int remux(const char *source, const char *destination)
{
    std::unique_ptr<File> in = File::read(QString::fromLocal8Bit(source));
    if (!in)
        return 1;
    CreateOptions options;
    std::unique_ptr<File> out = File::create(QString::fromLocal8Bit(destination), options);
    if (!out)
        return 1;
    // Samples are copied as whole tracks of raw bytes under a generic entry:
    // the bench measures the writer, not the sample entries.
    std::vector<TrackId> ids;
    for (uint32_t t = 0; t < in->trackCount(); ++t) {
        const TrackId id = in->findTrackId(uint16_t(t));
        ids.push_back(out->addSubtitleTrack(in->trackTimeScale(id), 16, 16));
    }
    std::vector<uint32_t> next(ids.size(), 1);
    QByteArray data;
    bool more = true;
    while (more) {
        more = false;
        for (size_t t = 0; t < ids.size(); ++t) {
            const TrackId id = in->findTrackId(uint16_t(t));
            // Roughly interleaved: up to 32 samples of each track per round.
            for (int k = 0; k < 32 && next[t] <= in->trackSampleCount(id); ++k, ++next[t]) {
                SampleInfo info;
                if (!in->readSample(id, next[t], &data, &info))
                    return 1;
                out->writeSample(ids[t], reinterpret_cast<const uint8_t *>(data.constData()), uint32_t(data.size()),
                                 info.duration, info.renderingOffset, info.isSync);
            }
            more = more || next[t] <= in->trackSampleCount(id);
        }
    }
    if (!out->close())
        return 1;
    return File::optimize(QString::fromLocal8Bit(destination)) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    QElapsedTimer timer;
    timer.start();
    int status = 2;
    if (!strcmp(argv[1], "tag"))
        status = tag(argv[2]);
    else if (!strcmp(argv[1], "remux") && argc > 3)
        status = remux(argv[2], argv[3]);
    else if (!strcmp(argv[1], "optimise"))
        status = File::optimize(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    printf("%.3f\n", double(timer.nsecsElapsed()) / 1e9);
    return status;
}
