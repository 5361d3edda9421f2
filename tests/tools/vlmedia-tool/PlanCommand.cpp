// plan --preset ID FILE...: opens the files as one movie, plans a job under
// the preset and prints {"preset": applied identifier, "tracks": [...]}, one
// object per track job; references name indexes into that list (-1: a track
// outside the plan).
#include "ToolCommand.h"

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/VLVideoTrack.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

namespace {

// Shows what a job would do without starting it. The files are opened as one movie, a job is made
// with the preset, and its track list is turned into JSON by trackJobObject. Each entry describes
// the destination track, and links between destination tracks are printed as positions in the same
// list, so the order of the entries must stay that of the plan.
const char *typeName(VLTrackJobType type)
{
    switch (type) {
    case VLTrackJobTypePassthrough: return "passthrough";
    case VLTrackJobTypeEncode: return "encode";
    case VLTrackJobTypeKeep: return "keep";
    }
    return "unknown";
}

QJsonObject trackJobObject(const VLTrackJob &job, const VLTrackJobList &plan)
{
    // Compares track pointers, not track IDs, so a link resolves only when that very object is a
    // destination in the plan. If it is the second of three, the result is 1.
    auto indexOf = [&](const VLTrack *track) -> QJsonValue {
        for (qsizetype i = 0; i < plan.size(); ++i) {
            if (plan[i]->destination().get() == track)
                return qint64(i);
        }
        return -1;
    };
    const VLTrack &destination = *job.destination();
    QJsonObject object{{QStringLiteral("type"), QString::fromLatin1(typeName(job.type()))},
                       {QStringLiteral("streamIndex"), job.source()->streamIndex()},
                       {QStringLiteral("class"), QString::fromLatin1(destination.metaObject()->className())},
                       {QStringLiteral("codec_id"), destination.codec_id()},
                       {QStringLiteral("name"), destination.name()},
                       {QStringLiteral("enabled"), destination.enabled()},
                       {QStringLiteral("language"), destination.language()},
                       {QStringLiteral("bitrate"), qint64(destination.bitrate())},
                       {QStringLiteral("trackID"), destination.trackID()}};
    // The destination's class decides which extra members follow. A track of some other class
    // keeps just the common ones above.
    if (auto audio = qobject_cast<const VLAudioTrack *>(&destination)) {
        object.insert(QStringLiteral("sample_rate"), qint64(audio->sample_rate()));
        object.insert(QStringLiteral("channels"), audio->channels());
        object.insert(QStringLiteral("channel_layout"), qint64(audio->channel_layout()));
        // A link that is not set leaves its member out, which differs from -1, a link to a track
        // the plan does not hold.
        if (audio->fallback_track())
            object.insert(QStringLiteral("fallback_track"), indexOf(audio->fallback_track().get()));
        if (audio->subtitle_track())
            object.insert(QStringLiteral("subtitle_track"), indexOf(audio->subtitle_track().get()));
    } else if (auto video = qobject_cast<const VLVideoTrack *>(&destination)) {
        object.insert(QStringLiteral("width"), qint64(video->width()));
        object.insert(QStringLiteral("height"), qint64(video->height()));
        object.insert(QStringLiteral("hSpacing"), qint64(video->hSpacing()));
        object.insert(QStringLiteral("vSpacing"), qint64(video->vSpacing()));
        object.insert(QStringLiteral("profile"), video->profile());
        object.insert(QStringLiteral("level"), video->level());
    } else if (auto subtitle = qobject_cast<const VLSubtitleTrack *>(&destination)) {
        if (subtitle->forced_track())
            object.insert(QStringLiteral("forced_track"), indexOf(subtitle->forced_track().get()));
    }
    return object;
}

int planCommand(const QStringList &arguments)
{
    // The flag must come first, since the preset is read from position 1 and every word from
    // position 2 on is taken as a file.
    if (arguments.size() < 3 || arguments[0] != QLatin1String("--preset"))
        return ToolCommand::fail(QStringLiteral("plan --preset ID FILE..."));
    QList<QUrl> urls;
    for (const QString &path : arguments.mid(2))
        urls.append(QUrl::fromLocalFile(path));
    VLError error;
    const auto movie = VLMovie::initWithURLs(urls, &error);
    if (!movie)
        return ToolCommand::fail(error.description());
    const auto job = VLJob::initWithMovie(movie, std::make_shared<VLPreset>(arguments[1]));
    QJsonArray tracks;
    // The loop and the index lookups use this one list, which keeps the printed indexes in step
    // with the tracks array.
    const VLTrackJobList plan = job->tracks();
    for (const auto &trackJob : plan)
        tracks.append(trackJobObject(*trackJob, plan));
    // The identifier is read from the job and not from the arguments, because the job may apply
    // another preset than the one asked for.
    ToolCommand::print(QJsonObject{{QStringLiteral("preset"), job->preset()->identifier()},
                                   {QStringLiteral("tracks"), tracks}});
    return 0;
}

const ToolCommand::Registration planRegistration("plan", "--preset ID FILE...", planCommand, 2);

} // namespace
