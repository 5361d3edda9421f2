// Computed values of a video for rules, scripting and display, and the
// operations rule actions call on it.

#include "core/video/VLVideo.h"

#include "base/images/VLImageScaling.h"
#include "base/platform/VLMainThread.h"
#include "base/presets/VLPresetsController.h"
#include "core/application/VLApplication.h"
#include "core/video/VLVideoSupport.h"

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/VLTrackJob.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/platform/VLProgress.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>

#include <cmath>
#include <mutex>
#include <utility>

using VLVideoSupport::logMessage;

// The grid's stand-in pictures live in the core library, which is static.
static void initVideoImages()
{
    // The anonymous namespace starts only below this function because Q_INIT_RESOURCE cannot be
    // used inside a namespace. The once_flag lets several threads ask for a picture at the same
    // time while the registration runs a single time.
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(VideoImages); });
}

namespace {

constexpr qint64 kVideoKindMusicVideo = 6;
constexpr qint64 kVideoKindTVShow = 10;
constexpr quint64 kBytesPerMiB = 1048576;

// Adds "und", the ISO 639-2 code for an undetermined language, to a list that has entries: "eng",
// "fra" becomes "eng", "fra", "und". An empty list stays empty, so a video without such tracks can
// still be told from one that has them. Duplicates are kept, one entry per track.
QStringList withUndetermined(QStringList languages)
{
    if (!languages.isEmpty())
        languages.append(QStringLiteral("und"));
    return languages;
}

// Scripting preset codes and the identifiers they stand for.
const std::pair<const char *, const char *> kPresetCodes[] = {
    {"kUdt", VLPresetUpdate}, {"kUdR", VLPresetUpdateRename}, {"kIPO", VLPresetiPod},
    {"kIPH", VLPresetiPhone}, {"kIPA", VLPresetiPad},         {"kATV", VLPresetAppleTV},
};

// Goes by the codec alone, AC-3 or E-AC-3, and not by the channel count: a stereo AC-3 track
// counts, a six-channel AAC track does not. surroundAudioTrackLanguages() uses the other measure,
// so its list and what the removal operations take away can differ.
bool isSurroundCodec(const VLTrack &track)
{
    return track.codec_id() == AV_CODEC_ID_AC3 || track.codec_id() == AV_CODEC_ID_EAC3;
}

} // namespace

// MARK: - Computed values

QString VLVideo::originalFilename() const
{
    // Form C joins a letter and its combining accent into one character, so the name compares
    // equal to text in composed form. The result may therefore differ from the name on disk and is
    // meant for comparing and showing, not for opening the file.
    return QFileInfo(fileURL().toLocalFile()).fileName().normalized(QString::NormalizationForm_C);
}

QString VLVideo::originalPath() const
{
    const QString path = fileURL().toLocalFile();
    // toLocalFile() is empty for a URL that is not a local file, and the path is then empty too.
    // Otherwise this is the folder that holds the file, in the same Form C as originalFilename().
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath().normalized(QString::NormalizationForm_C);
}

quint64 VLVideo::fileSize() const
{
    const std::shared_ptr<VLJob> current = job();
    const std::shared_ptr<VLMovie> movie = current ? current->movie() : nullptr;
    // The integer division drops the remainder: 1572864 bytes give 1. A file below 1048576 bytes
    // gives 0, the same as a video without a job or movie.
    return movie ? movie->fileSize() / kBytesPerMiB : 0;
}

double VLVideo::bitrate() const
{
    const std::shared_ptr<VLJob> current = job();
    const std::shared_ptr<VLMovie> movie = current ? current->movie() : nullptr;
    // Scaled down by a million and kept as a fraction: 4500000 gives 4.5. Without a job or movie
    // it is 0.
    return movie ? static_cast<double>(movie->bitrate()) / 1000.0 / 1000.0 : 0.0;
}

// The size comes from the first track job whose destination is a video track, so it describes the
// planned output and not the source movie. A job whose destination is missing or of another type
// fails the cast and is passed over.
QSizeF VLVideo::naturalSize() const
{
    const std::shared_ptr<VLJob> current = job();
    if (!current)
        return {0, 0};
    for (const std::shared_ptr<VLTrackJob> &trackJob : current->tracks()) {
        if (const auto videoTrack = std::dynamic_pointer_cast<VLVideoTrack>(trackJob->destination()))
            return {static_cast<double>(videoTrack->width()), static_cast<double>(videoTrack->height())};
    }
    return {0, 0};
}

bool VLVideo::isTVShow() const
{
    return metaData()->videoKind() == kVideoKindTVShow;
}

// Reads the tracks of the source movie, not the job's track jobs, so removing an audio track from
// the output does not shorten this list.
QStringList VLVideo::audioTrackLanguages() const
{
    const std::shared_ptr<VLJob> current = job();
    const std::shared_ptr<VLMovie> movie = current ? current->movie() : nullptr;
    QStringList languages;
    if (movie) {
        for (const VLTrackRef &track : movie->tracks()) {
            if (track->mediaType() == VLTrack::MediaType::Audio)
                languages.append(track->language());
        }
    }
    return withUndetermined(languages);
}

QStringList VLVideo::surroundAudioTrackLanguages() const
{
    const std::shared_ptr<VLJob> current = job();
    const std::shared_ptr<VLMovie> movie = current ? current->movie() : nullptr;
    QStringList languages;
    if (movie) {
        for (const VLTrackRef &track : movie->tracks()) {
            const auto audio = std::dynamic_pointer_cast<VLAudioTrack>(track);
            // More than two channels make a track surround here, whatever its codec. The cast also
            // drops tracks that are not audio.
            if (audio && audio->channels() > 2)
                languages.append(audio->language());
        }
    }
    return withUndetermined(languages);
}

QStringList VLVideo::subtitleTrackLanguages() const
{
    const std::shared_ptr<VLJob> current = job();
    const std::shared_ptr<VLMovie> movie = current ? current->movie() : nullptr;
    QStringList languages;
    if (movie) {
        for (const VLTrackRef &track : movie->tracks()) {
            if (track->mediaType() == VLTrack::MediaType::Subtitle)
                languages.append(track->language());
        }
    }
    // Tracks attached to the job are not part of the movie and are added after its own. They count
    // even when the job has no movie, which is why this loop checks only the job.
    if (current) {
        for (const std::shared_ptr<VLTrack> &track : current->attachedTracks()) {
            if (track->mediaType() == VLTrack::MediaType::Subtitle)
                languages.append(track->language());
        }
    }
    return withUndetermined(languages);
}

// The version of the application, not of the video or its file.
QString VLVideo::versionNumber()
{
    return VLApplication::versionString();
}

// A TV show is named by its show alone, anything else by its name and release year: "Heat"
// released in 1995 gives "Heat (1995)". A TV show with an empty show text falls through to the
// second form. The text is never empty, since a missing name becomes "(Unknown)".
QString VLVideo::title() const
{
    const std::shared_ptr<VLMetaData> record = metaData();
    if (record->videoKind() == kVideoKindTVShow && !record->show().isEmpty())
        return record->show();
    const QString name = record->name();
    const QDateTime released = record->releaseDate();
    if (!name.isEmpty() && released.isValid())
        return QStringLiteral("%1 (%2)").arg(name).arg(released.toLocalTime().date().year());
    return name.isEmpty() ? QStringLiteral("(Unknown)") : name;
}

// Unlike title(), it leaves out the year, which imageSubtitle() can supply, and stays empty when
// there is no name.
QString VLVideo::imageTitle() const
{
    const std::shared_ptr<VLMetaData> record = metaData();
    if (record->videoKind() == kVideoKindTVShow && !record->show().isEmpty())
        return record->show();
    return record->name();
}

QString VLVideo::imageSubtitle() const
{
    const std::shared_ptr<VLMetaData> record = metaData();
    // Zero stands for a number that is not set. Season 2 and episode 5 give "Season 2, Episode 5",
    // season 2 alone gives "Season 2", and episode 5 without a season counts as a special. With
    // both at zero the release year below is used, as for other kinds.
    if (record->videoKind() == kVideoKindTVShow) {
        const quint64 season = record->seasonNumber();
        const quint64 episode = record->episodeNumber();
        if (season != 0 && episode != 0)
            return tr("Season %1, Episode %2").arg(season).arg(episode);
        if (season != 0)
            return tr("Season %1").arg(season);
        if (episode != 0)
            return tr("Specials, Episode %1").arg(episode);
    }
    const QDateTime released = record->releaseDate();
    return released.isValid() ? QString::number(released.toLocalTime().date().year()) : QString();
}

QImage VLVideo::imageRepresentation() const
{
    const std::shared_ptr<VLMetaData> record = metaData();
    const QImage artwork = record->artwork();
    if (!artwork.isNull())
        return artwork;
    const qint64 kind = record->videoKind();
    const QString name = kind == kVideoKindMusicVideo ? QStringLiteral("Music")
        : kind == kVideoKindTVShow                    ? QStringLiteral("TVShow")
                                                      : QStringLiteral("Movie");
    // The resources must be registered before the ":/images/" path is opened, otherwise the
    // picture would be null. Artwork of the record's own returns earlier and never needs them.
    initVideoImages();
    return QImage(QStringLiteral(":/images/%1.png").arg(name));
}

void VLVideo::setArtwork(const QImage &image)
{
    metaData()->setArtwork(image);
}

// Ties the video's display signals to the tag record it holds at the time of the call. Connections
// belong to that one record object, so this has to run again whenever another record takes its
// place; the old connections are cut first, or changes to the former record would still be
// forwarded.
void VLVideo::observeMetaData()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_metaDataConnections))
        disconnect(connection);
    m_metaDataConnections.clear();
    const std::shared_ptr<VLMetaData> record = metaData();
    VLMetaData *object = record.get();
    // The raw pointer is used only while connecting, when the local shared pointer keeps the
    // record alive. The inner function copies the list of signals, as it outlives this call, and
    // having the video as context ends the connection when the video is destroyed. With a direct
    // connection the signals are emitted on the thread that changed the record.
    const auto forward = [this, object](auto signal, const QList<void (VLVideo::*)()> &dependents) {
        m_metaDataConnections.append(connect(object, signal, this, [this, dependents] {
            for (const auto dependent : dependents)
                (this->*dependent)();
        }, Qt::DirectConnection));
    };
    // Each list names the computed values that read the field, so a getter that starts to read
    // another field needs an entry here. The kind of video decides the form of all four values and
    // therefore signals all four.
    forward(&VLMetaData::nameChanged, {&VLVideo::titleChanged, &VLVideo::imageTitleChanged});
    forward(&VLMetaData::showChanged, {&VLVideo::titleChanged, &VLVideo::imageTitleChanged});
    forward(&VLMetaData::videoKindChanged, {&VLVideo::titleChanged, &VLVideo::imageTitleChanged,
                                            &VLVideo::imageSubtitleChanged, &VLVideo::imageRepresentationChanged});
    forward(&VLMetaData::releaseDateChanged, {&VLVideo::titleChanged, &VLVideo::imageSubtitleChanged});
    forward(&VLMetaData::seasonNumberChanged, {&VLVideo::imageSubtitleChanged});
    forward(&VLMetaData::episodeNumberChanged, {&VLVideo::imageSubtitleChanged});
    forward(&VLMetaData::artworksChanged, {&VLVideo::imageRepresentationChanged});
    // A new record may differ in every field without having signalled anything since it was
    // connected, so all four values are announced once.
    emit titleChanged();
    emit imageTitleChanged();
    emit imageSubtitleChanged();
    emit imageRepresentationChanged();
}

// MARK: - Scripting

quint32 VLVideo::fourCharCode(const QString &code)
{
    // Packs the first four characters into one number, the first in the highest byte: "kQue" gives
    // 0x6B517565. Shorter codes are filled up with spaces and further characters are ignored.
    const QByteArray bytes = code.toLatin1();
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<quint8>(i < bytes.size() ? bytes[i] : ' ');
    return value;
}

QString VLVideo::scriptStatus() const
{
    // States 2, 3 and 4 share one code, so a script cannot tell them apart. A state outside 1 to 7
    // gives "kUkn".
    switch (status()) {
    case 1:
        return QStringLiteral("kQue");
    case 2:
    case 3:
    case 4:
        return QStringLiteral("kWrk");
    case 5:
        return QStringLiteral("kCpl");
    case 6:
        return QStringLiteral("kErr");
    case 7:
        return QStringLiteral("kCld");
    default:
        return QStringLiteral("kUkn");
    }
}

quint32 VLVideo::scriptProgress() const
{
    const std::shared_ptr<VLJob> current = job();
    const std::shared_ptr<VLProgress> progress = current ? current->progress() : nullptr;
    const double fraction = progress ? progress->fractionCompleted() : 0.0;
    const double percent = std::round(fraction * 100.0);
    // A fraction of 0.426 gives 43. The comparison is false for negative numbers and for NaN,
    // which become 0 instead of reaching a cast to unsigned that is undefined for them.
    return percent > 0 ? static_cast<quint32>(percent) : 0;
}

QString VLVideo::scriptPreset() const
{
    const QString identifier = presetIdentifier();
    for (const auto &[code, presetIdentifier] : kPresetCodes) {
        if (identifier == QLatin1String(presetIdentifier))
            return QString::fromLatin1(code);
    }
    // The passthrough preset is not in the table and ends up here, as does any preset without a
    // code. Reading is thus not always reversible: setting "kITC" applies passthrough, even if the
    // code was read from another preset.
    return QStringLiteral("kITC");
}

bool VLVideo::setScriptPreset(const QString &code)
{
    QString identifier;
    if (code == QLatin1String("kITC"))
        identifier = QString::fromLatin1(VLPresetPassthrough);
    for (const auto &[presetCode, presetIdentifier] : kPresetCodes) {
        if (code == QLatin1String(presetCode))
            identifier = QString::fromLatin1(presetIdentifier);
    }
    // An unknown code leaves the identifier empty and skips the lookup. In that case, or when the
    // controller has no such preset, the video keeps the preset it had and the caller gets false.
    const auto found = identifier.isEmpty() ? nullptr : VLPresetsController::sharedController()->presetWithIdentifier(identifier);
    if (!found)
        return false;
    applyPreset(found);
    return true;
}

QString VLVideo::scriptAdvisoryRating() const
{
    // Only 2 and 4 have codes of their own; another stored rating reads as "0000", the code that
    // writes 0.
    switch (metaData()->advisoryRating()) {
    case 2:
        return QStringLiteral("0002");
    case 4:
        return QStringLiteral("0004");
    default:
        return QStringLiteral("0000");
    }
}

bool VLVideo::setScriptAdvisoryRating(const QString &code)
{
    // Compares the whole text, so "0002" sets 2, while "2" or "0001" is refused and leaves the
    // record as it was.
    for (const qint64 value : {0, 2, 4}) {
        if (code == QStringLiteral("000%1").arg(value)) {
            metaData()->setAdvisoryRating(value);
            return true;
        }
    }
    return false;
}

QString VLVideo::scriptDefinition() const
{
    const qint64 definition = metaData()->hd();
    // The range check keeps the text at four characters: 3 gives "0003", and a value outside 1 to
    // 3 gives "0000". setScriptDefinition() accepts exactly these four codes.
    return definition >= 1 && definition <= 3 ? QStringLiteral("000%1").arg(definition) : QStringLiteral("0000");
}

bool VLVideo::setScriptDefinition(const QString &code)
{
    for (qint64 definition = 0; definition <= 3; ++definition) {
        if (code == QStringLiteral("000%1").arg(definition)) {
            metaData()->setHd(definition);
            return true;
        }
    }
    return false;
}

// MARK: - Rule action targets

void VLVideo::limitArtworkSize(int size)
{
    const std::shared_ptr<VLMetaData> record = metaData();
    const QImage artwork = record->artwork();
    // A size that is not positive leaves the artwork alone. This also covers a rule argument that
    // is not a number, which performOperation() turns into 0.
    if (artwork.isNull() || size <= 0)
        return;
    record->setArtwork(VLImageScaling::imageByScalingToSize(artwork, size, size, 72));
}

// Shared by the removal operations below, which differ only in their test. The test sees the
// destination track, so it judges what would be written and not the source; track jobs without a
// destination stay.
void VLVideo::removeTrackJobsMatching(const std::function<bool(const VLTrack &destination)> &matches)
{
    // The track list is read and changed on the main thread, whichever thread runs the rule.
    // Capturing the test by reference relies on runSync() returning only after the block has run.
    VLMainThread::runSync([this, &matches] {
        const std::shared_ptr<VLJob> current = job();
        if (!current)
            return;
        // Works on a copy of the list, since removeTrackJob() changes the job's own list during
        // the loop.
        const VLTrackJobList trackJobs = current->tracks();
        for (const std::shared_ptr<VLTrackJob> &trackJob : trackJobs) {
            const std::shared_ptr<VLTrack> destination = trackJob->destination();
            if (destination && matches(*destination))
                current->removeTrackJob(trackJob);
        }
    });
}

void VLVideo::removeSubtitles()
{
    removeTrackJobsMatching([](const VLTrack &track) { return track.mediaType() == VLTrack::MediaType::Subtitle; });
}

void VLVideo::removeSubtitleTracks(const QString &language)
{
    // The language must match exactly, including case, and "und" removes only tracks whose own
    // language is "und".
    removeTrackJobsMatching([&language](const VLTrack &track) {
        return track.mediaType() == VLTrack::MediaType::Subtitle && track.language() == language;
    });
}

void VLVideo::removeSurroundAudio()
{
    removeTrackJobsMatching([](const VLTrack &track) {
        return track.mediaType() == VLTrack::MediaType::Audio && isSurroundCodec(track);
    });
}

void VLVideo::removeAudioTracks(const QString &language)
{
    removeTrackJobsMatching([&language](const VLTrack &track) {
        return track.mediaType() == VLTrack::MediaType::Audio && track.language() == language;
    });
}

void VLVideo::removeSurroundAudioTracks(const QString &language)
{
    removeTrackJobsMatching([&language](const VLTrack &track) {
        return track.mediaType() == VLTrack::MediaType::Audio && isSurroundCodec(track) && track.language() == language;
    });
}

void VLVideo::downloadSubtitles(const QString &language)
{
    // Only notes the language under the lock; nothing is fetched here. Asking twice for a language
    // adds it twice.
    std::lock_guard lock(m_lock);
    m_wantedSubtitleLanguages.append(language);
}

void VLVideo::removeChapters()
{
    // Empties the chapter track but does not remove it from the job. A video without one is left
    // as it is.
    if (const std::shared_ptr<VLChapterTrack> chapterTrack = chapters())
        chapterTrack->clearChapters();
}
