/*
 * Saves the user's edits of a job's tracks as a CBOR array and lays them on a job planned anew.
 * encodeTracks() writes one map per track job, and links between tracks as positions in that
 * array. apply() pairs the maps with planned tracks by a key made from source and destination,
 * removes what the user had removed, then sets values and links. observe() reports later changes
 * of the same properties, so a caller knows when to encode again.
 */
#include "core/video/VLVideoTrackEdits.h"

#include "VLLogger.h"

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/VLVideoTrack.h>

#include <QCborMap>
#include <QHash>

namespace {

// These strings are the saved format, shared by encodeTracks() and apply(). Renaming one leaves
// its value in earlier arrays unread.
const QString TrackKey = QStringLiteral("track");
const QString NameKey = QStringLiteral("name");
const QString LanguageKey = QStringLiteral("language");
const QString EnabledKey = QStringLiteral("enabled");
const QString ForcedFlagKey = QStringLiteral("forcedFlag");
const QString EncodingKey = QStringLiteral("encoding");
const QString ProfileKey = QStringLiteral("profile");
const QString LevelKey = QStringLiteral("level");
const QString FallbackKey = QStringLiteral("fallback");
const QString SubtitleKey = QStringLiteral("subtitle");
const QString ForcedKey = QStringLiteral("forced");

// "<source file>|<track id>|<kind>|<codec>" of a track job.
QString trackEditKey(const VLTrackJob &trackJob)
{
    // A job that lacks either end gets the empty key; such jobs share it and are told apart by
    // order alone.
    const std::shared_ptr<VLTrack> source = trackJob.source();
    const std::shared_ptr<VLTrack> destination = trackJob.destination();
    if (!source || !destination)
        return {};
    QUrl file = source->sourceURL();
    if (file.isEmpty()) {
        if (const std::shared_ptr<VLMovie> movie = source->source())
            file = movie->fileURL();
    }
    return QStringLiteral("%1|%2|%3|%4")
        .arg(file.toLocalFile())
        .arg(source->trackID())
        .arg(int(destination->mediaType()))
        .arg(destination->codec_id());
}

// "the audio track “Commentary” (en)" of a saved entry.
QString savedTrackDescription(const QCborMap &entry)
{
    // Read from the end, because a file path may itself contain the separator: "/v/a|b.mkv|2|K|C"
    // splits into five parts, and the kind is still the last but one and the track id the last but
    // two. A kind that is none of the three below is called just a track.
    const QStringList key = entry.value(TrackKey).toString().split(QLatin1Char('|'));
    const int type = key.size() >= 3 ? key.at(key.size() - 2).toInt() : -1;
    const QString kind = type == int(VLTrack::MediaType::Video)      ? QStringLiteral("video track")
                         : type == int(VLTrack::MediaType::Audio)    ? QStringLiteral("audio track")
                         : type == int(VLTrack::MediaType::Subtitle) ? QStringLiteral("subtitle track")
                                                                     : QStringLiteral("track");
    const QString id = key.size() >= 4 ? key.at(key.size() - 3) : QString();
    QString text = QStringLiteral("the %1 %2").arg(kind, id);
    if (const QString name = entry.value(NameKey).toString(); !name.isEmpty())
        text += QStringLiteral(" \u201c%1\u201d").arg(name);
    if (const QString language = entry.value(LanguageKey).toString(); !language.isEmpty())
        text += QStringLiteral(" (%1)").arg(language);
    return text;
}

// Compares by object identity, not by key. Gives -1 for null and for a track outside the list, and
// encodeTracks() then leaves the link out.
qsizetype trackEditIndexOf(const VLTrackJobList &tracks, const VLTrack *destination)
{
    if (!destination)
        return -1;
    for (qsizetype index = 0; index < tracks.size(); ++index) {
        if (tracks.at(index)->destination().get() == destination)
            return index;
    }
    return -1;
}

} // namespace

QCborArray VLVideoTrackEdits::encodeTracks(const VLJob &job)
{
    const VLTrackJobList tracks = job.tracks();
    QCborArray encoded;
    // Every job gets an entry, even one without a destination, so that a position in the array
    // equals the position in the job's list. The saved links rely on that.
    for (const std::shared_ptr<VLTrackJob> &trackJob : tracks) {
        const std::shared_ptr<VLTrack> destination = trackJob->destination();
        QCborMap entry;
        entry.insert(TrackKey, trackEditKey(*trackJob));
        if (destination) {
            entry.insert(NameKey, destination->name());
            entry.insert(LanguageKey, destination->language());
            entry.insert(EnabledKey, destination->enabled());
        }
        if (const auto subtitle = std::dynamic_pointer_cast<VLSubtitleTrack>(destination)) {
            // CBOR integers in Qt are qint64; apply() casts the value back to quint64.
            entry.insert(ForcedFlagKey, qint64(subtitle->forcedFlag()));
            entry.insert(EncodingKey, qint64(subtitle->encoding()));
            if (const qsizetype forced = trackEditIndexOf(tracks, subtitle->forced_track().get()); forced >= 0)
                entry.insert(ForcedKey, forced);
        } else if (const auto audio = std::dynamic_pointer_cast<VLAudioTrack>(destination)) {
            // With this audio track at 1 and its fallback at 2, the entry stores 2. The number
            // counts saved entries, not source track ids, so apply() has to translate it to the
            // new plan.
            if (const qsizetype fallback = trackEditIndexOf(tracks, audio->fallback_track().get()); fallback >= 0)
                entry.insert(FallbackKey, fallback);
            if (const qsizetype subtitleTrack = trackEditIndexOf(tracks, audio->subtitle_track().get()); subtitleTrack >= 0)
                entry.insert(SubtitleKey, subtitleTrack);
        } else if (const auto video = std::dynamic_pointer_cast<VLVideoTrack>(destination)) {
            entry.insert(ProfileKey, video->profile());
            entry.insert(LevelKey, video->level());
        }
        encoded.append(entry);
    }
    return encoded;
}

QList<QUrl> VLVideoTrackEdits::attachedSubtitleFiles(const VLJob &job)
{
    // Keeps the order of the attached movies and the first of equal URLs; null movies and files
    // that are not local are passed over.
    QList<QUrl> files;
    for (const std::shared_ptr<VLMovie> &movie : job.attachedMovies()) {
        if (movie && movie->fileURL().isLocalFile() && !files.contains(movie->fileURL()))
            files.append(movie->fileURL());
    }
    return files;
}

QStringList VLVideoTrackEdits::apply(const QCborArray &saved, VLJob &job)
{
    // An empty array means that no edits were saved. Without this return nothing would count as
    // lost, and the removal below would take every planned track away.
    if (saved.isEmpty())
        return {};
    const VLTrackJobList tracks = job.tracks();
    // A key maps to a list, as several jobs can share one, for example when a source track is
    // planned twice with the same codec.
    QHash<QString, QList<qsizetype>> planned;
    for (qsizetype index = 0; index < tracks.size(); ++index)
        planned[trackEditKey(*tracks.at(index))].append(index);

    // The saved tracks in the plan, in their order: one planned track each.
    QList<qsizetype> found(saved.size(), -1);
    // Keeps a planned track from serving two saved entries: if a key is planned at 1 and 3, the
    // first saved entry with it takes 1 and the second takes 3. A third would stay at -1 and count
    // as lost.
    QList<bool> claimed(tracks.size(), false);
    for (qsizetype index = 0; index < saved.size(); ++index) {
        for (const qsizetype candidate : planned.value(saved.at(index).toMap().value(TrackKey).toString())) {
            if (!claimed.at(candidate)) {
                claimed[candidate] = true;
                found[index] = candidate;
                break;
            }
        }
    }
    QStringList lost;
    for (qsizetype index = 0; index < saved.size(); ++index) {
        if (found.at(index) < 0)
            lost.append(savedTrackDescription(saved.at(index).toMap()));
    }
    // One lost entry is enough to stop all removals: an unclaimed planned track may be the lost
    // one under a changed key, say with another codec, and not one the user removed.
    if (found.contains(-1)) {
        VLLogWarning(QStringLiteral("The tracks of %1 are not those it was saved with; the tracks that were found "
                                    "keep their edits, and no track is removed")
                         .arg(job.movie() ? job.movie()->fileURL().toLocalFile() : QString()));
    } else {
        // What the plan has beyond the saved tracks was removed by the user;
        // removed first, as a removal hands its part on to another track.
        for (qsizetype index = tracks.size() - 1; index >= 0; --index) {
            // With four planned tracks and 0 and 2 claimed, 3 and then 1 are removed. The local
            // list keeps its positions while the job's own shrinks, so the indexes in found stay
            // right below.
            if (!claimed.at(index))
                job.removeTrackJob(tracks.at(index));
        }
    }

    // Turns a saved link into a planned destination by way of found: with found holding 0 and 2, a
    // saved 1 leads to the planned track at 2. A missing link, a position out of range and a lost
    // track all give null.
    const auto plannedTrack = [&](const QCborValue &savedIndex) -> std::shared_ptr<VLTrack> {
        const qint64 index = savedIndex.toInteger(-1);
        return index >= 0 && index < found.size() && found.at(index) >= 0 ? tracks.at(found.at(index))->destination()
                                                                           : nullptr;
    };
    // Runs after the removals, so the saved links replace those a removal handed on.
    for (qsizetype index = 0; index < saved.size(); ++index) {
        if (found.at(index) < 0)
            continue;
        const QCborMap entry = saved.at(index).toMap();
        const std::shared_ptr<VLTrack> destination = tracks.at(found.at(index))->destination();
        if (!destination)
            continue;
        // A value absent from the entry leaves the planned one as it is; this holds for the plain
        // values below, but not for the links.
        if (entry.contains(NameKey))
            destination->setName(entry.value(NameKey).toString());
        if (entry.contains(LanguageKey))
            destination->setLanguage(entry.value(LanguageKey).toString());
        if (entry.contains(EnabledKey))
            destination->setEnabled(entry.value(EnabledKey).toBool());
        if (const auto subtitle = std::dynamic_pointer_cast<VLSubtitleTrack>(destination)) {
            if (entry.contains(ForcedFlagKey))
                subtitle->setForcedFlag(quint64(entry.value(ForcedFlagKey).toInteger()));
            if (entry.contains(EncodingKey))
                subtitle->setEncoding(quint64(entry.value(EncodingKey).toInteger()));
            // Set without asking whether the key is there: a missing link means the track had
            // none, so one the plan chose itself must be cleared. A link to a lost track or to one
            // of another kind ends up null too.
            subtitle->setForced_track(std::dynamic_pointer_cast<VLSubtitleTrack>(plannedTrack(entry.value(ForcedKey))));
        } else if (const auto audio = std::dynamic_pointer_cast<VLAudioTrack>(destination)) {
            audio->setFallback_track(std::dynamic_pointer_cast<VLAudioTrack>(plannedTrack(entry.value(FallbackKey))));
            audio->setSubtitle_track(std::dynamic_pointer_cast<VLSubtitleTrack>(plannedTrack(entry.value(SubtitleKey))));
        } else if (const auto video = std::dynamic_pointer_cast<VLVideoTrack>(destination)) {
            if (entry.contains(ProfileKey))
                video->setProfile(uint8_t(entry.value(ProfileKey).toInteger()));
            if (entry.contains(LevelKey))
                video->setLevel(uint8_t(entry.value(LevelKey).toInteger()));
        }
    }
    return lost;
}

// Covers the tracks the job has at the time of the call; after tracks are added, it has to be
// called again. The returned connections let the caller disconnect before that, as otherwise the
// tracks already watched would report twice.
QList<QMetaObject::Connection> VLVideoTrackEdits::observe(const VLJob &job, QObject *context,
                                                          const std::function<void()> &changed)
{
    QList<QMetaObject::Connection> connections;
    const auto watch = [&](const auto *sender, auto signal) {
        // A direct connection runs the callback on the thread that makes the change, before the
        // signal's emission returns. The connection also ends when context is destroyed.
        connections.append(QObject::connect(sender, signal, context, changed, Qt::DirectConnection));
    };
    for (const std::shared_ptr<VLTrackJob> &trackJob : job.tracks()) {
        const std::shared_ptr<VLTrack> destination = trackJob->destination();
        if (!destination)
            continue;
        watch(destination.get(), &VLTrack::nameChanged);
        watch(destination.get(), &VLTrack::languageChanged);
        watch(destination.get(), &VLTrack::flagsChanged);
        if (const auto *subtitle = qobject_cast<const VLSubtitleTrack *>(destination.get())) {
            watch(subtitle, &VLSubtitleTrack::displayFlagsChanged);
            watch(subtitle, &VLSubtitleTrack::encodingChanged);
            watch(subtitle, &VLSubtitleTrack::forced_trackChanged);
        } else if (const auto *audio = qobject_cast<const VLAudioTrack *>(destination.get())) {
            watch(audio, &VLAudioTrack::fallback_trackChanged);
            watch(audio, &VLAudioTrack::subtitle_trackChanged);
        } else if (const auto *video = qobject_cast<const VLVideoTrack *>(destination.get())) {
            watch(video, &VLVideoTrack::profileChanged);
            watch(video, &VLVideoTrack::levelChanged);
        }
    }
    return connections;
}
