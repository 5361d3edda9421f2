#include "core/video/VLOutputReadBack.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/VLTrackJob.h>

#include <QFileInfo>

#include <cmath>

namespace {

constexpr double kDurationTolerance = 1.0; // seconds

struct MediaCount {
    int video = 0;
    int audio = 0;

    void add(const VLTrack &track)
    {
        if (track.mediaType() == VLTrack::MediaType::Video)
            ++video;
        else if (track.mediaType() == VLTrack::MediaType::Audio)
            ++audio;
    }
};

} // namespace

QString VLOutputReadBack::problem(const QUrl &output, const VLJob &job)
{
    const QString path = output.toLocalFile();
    if (!QFileInfo(path).isFile())
        return QStringLiteral("The output \u201c%1\u201d is missing.").arg(path);

    VLError error;
    const std::shared_ptr<VLMovie> movie = VLMovie::initWithURL(output, &error);
    if (!movie)
        return QStringLiteral("The output \u201c%1\u201d cannot be read back: %2").arg(path, error.localizedDescription());
    if (!movie->error().isNull())
        return QStringLiteral("The output \u201c%1\u201d is damaged: %2").arg(path, movie->error().localizedDescription());

    MediaCount planned;
    for (const auto &trackJob : job.tracks()) {
        if (trackJob->type() != VLTrackJobTypeKeep && trackJob->destination())
            planned.add(*trackJob->destination());
    }
    MediaCount written;
    for (const auto &track : movie->tracks()) {
        if (track)
            written.add(*track);
    }
    if (written.video < planned.video || written.audio < planned.audio)
        return QStringLiteral("The output \u201c%1\u201d has %2 video and %3 audio tracks of the %4 and %5 planned.")
            .arg(path)
            .arg(written.video)
            .arg(written.audio)
            .arg(planned.video)
            .arg(planned.audio);

    const std::shared_ptr<VLMovie> source = job.movie();
    const double plannedSeconds = source && source->duration().isValid() ? source->duration().seconds() : 0.0;
    const double writtenSeconds = movie->duration().isValid() ? movie->duration().seconds() : 0.0;
    if (plannedSeconds > 0.0 && std::isfinite(plannedSeconds)
        && !(std::abs(writtenSeconds - plannedSeconds) <= kDurationTolerance))
        return QStringLiteral("The output \u201c%1\u201d is %2 s long instead of %3 s.")
            .arg(path)
            .arg(writtenSeconds, 0, 'f', 1)
            .arg(plannedSeconds, 0, 'f', 1);
    return {};
}
