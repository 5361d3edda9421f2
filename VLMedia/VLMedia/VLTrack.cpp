/*
 * Holds the properties of one media track and passes its samples on to consumers. The properties
 * come from an FFmpeg stream, another track or an archive, and go out again into an archive or
 * into the track's atoms in an MP4 file. Samples enter through processSample and reach the
 * consumers through outputSample, either directly or over a serial queue with a bounded number of
 * waiting deliveries. The consumers, the queue and its counters live in a shared FanOut, so queued
 * deliveries can outlive the track. A null sample travels the same path and marks the end.
 */
#include "VLTrack.h"

#include "VLAC3AudioTrack.h"
#include "VLAudioTrack.h"
#include "VLBitmapSubtitleTrack.h"
#include "VLEAC3AudioTrack.h"
#include "metadata/VLLanguageCodes.h"
#include "VLMedia.h"
#include "platform/VLSmpteTime.h"
#include "VLSubtitleTrack.h"
#include "VLVideoTrack.h"
#include "VLVisualTrack.h"
#include "mp4/File.h"
#include "platform/VLDispatchQueue.h"
#include "platform/VLSemaphore.h"
#include "reading/VLWrappedClock.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStringDecoder>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <unicode/uloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace {

// Packs four characters with the first in the highest byte, so 'd','r','m','i' gives 0x64726D69.
// Going through uint8_t keeps a negative char from spreading its sign over the other bytes, and
// shifting as uint32_t avoids signed overflow.
constexpr int32_t fourCC(char a, char b, char c, char d)
{
    return int32_t((uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8)
                   | uint32_t(uint8_t(d)));
}

// These values share the codec ID field with FFmpeg's AVCodecID numbers, but FFmpeg does not know
// them. mediaType and formatForCodecId therefore handle them before they ask FFmpeg.
constexpr int32_t kFairPlayVideo = fourCC('d', 'r', 'm', 'i');
constexpr int32_t kFairPlayAudio = fourCC('d', 'r', 'm', 's');
constexpr int32_t kFairPlayText = fourCC('d', 'r', 'm', 't');

// Being listed only keeps a key out of the log of unknown metadata; it does not mean that the
// value is used.
const char *const kKnownMetadataKeys[] = {
    "alternate_group", "chap", "codec_id", "creation_time", "encoder", "fall", "folw", "forc", "flags",
    "handler_name", "language", "layer", "rotate", "title", "volume", "BPS", "BPS-eng", "DURATION",
    "DURATION-eng", "NUMBER_OF_FRAMES", "NUMBER_OF_FRAMES-eng", "NUMBER_OF_BYTES", "NUMBER_OF_BYTES-eng",
    "_STATISTICS_WRITING_APP", "_STATISTICS_WRITING_APP-eng", "_STATISTICS_WRITING_DATE_UTC",
    "_STATISTICS_WRITING_DATE_UTC-eng", "_STATISTICS_TAGS", "_STATISTICS_TAGS-eng",
};

// The comparison is exact and case-sensitive, so a key that differs only in case is logged as
// unknown.
bool isKnownMetadataKey(const char *key)
{
    for (const char *known : kKnownMetadataKeys) {
        if (qstrcmp(known, key) == 0)
            return true;
    }
    return false;
}

// A duration that tells where a track ends: Matroska files of open-ended
// subtitles (VobSub's 0xFFFFFFFF ms) count that open end in the container's
// duration, 49 days.
bool isBelievableDuration(const VLTime &duration)
{
    // The bound is 4294967.295 seconds and is itself excluded, so the open end of such a subtitle
    // is rejected along with anything longer.
    return duration.isNumeric() && duration > VLTime::zero() && duration.seconds() < double(UINT32_MAX) / 1000;
}

// Matroska's per-track DURATION tag, "HH:MM:SS.nnnnnnnnn"; invalid without one.
VLTime taggedDuration(const AVStream *stream)
{
    // The plain key wins; the one with the language suffix is looked up only when the plain one is
    // absent.
    const AVDictionaryEntry *entry = av_dict_get(stream->metadata, "DURATION", nullptr, 0);
    if (!entry)
        entry = av_dict_get(stream->metadata, "DURATION-eng", nullptr, 0);
    if (!entry)
        return VLTime::invalid();
    // "01:02:03.500000000" splits into 1, 2 and 3.5 and ends as 3723500000 microseconds.
    const QList<QByteArray> fields = QByteArray(entry->value).split(':');
    if (fields.size() != 3)
        return VLTime::invalid();
    bool hoursOk = false, minutesOk = false, secondsOk = false;
    const qint64 hours = fields[0].toLongLong(&hoursOk);
    const qint64 minutes = fields[1].toLongLong(&minutesOk);
    const double seconds = fields[2].toDouble(&secondsOk);
    // The limit on hours also keeps the sum below in range: 1000000 hours are 3.6e15 microseconds,
    // far less than an int64 holds.
    if (!hoursOk || !minutesOk || !secondsOk || hours < 0 || minutes < 0 || minutes > 59 || seconds < 0 || seconds >= 60
        || hours > 1000000)
        return VLTime::invalid();
    // Hours and minutes stay in integers; only the seconds pass through a double, and their
    // nanosecond digits are rounded to microseconds.
    const qint64 micros = (hours * 3600 + minutes * 60) * 1000000 + qint64(std::llround(seconds * 1000000));
    return VLTime::make(micros, 1000000);
}

// FFmpeg's own enumerator names; av_packet_side_data_name gives prose instead.
const char *sideDataEnumeratorName(AVPacketSideDataType type)
{
    // A null result tells logSideData to log the number instead of a name.
    switch (type) {
    case AV_PKT_DATA_PALETTE: return "AV_PKT_DATA_PALETTE";
    case AV_PKT_DATA_NEW_EXTRADATA: return "AV_PKT_DATA_NEW_EXTRADATA";
    case AV_PKT_DATA_PARAM_CHANGE: return "AV_PKT_DATA_PARAM_CHANGE";
    case AV_PKT_DATA_H263_MB_INFO: return "AV_PKT_DATA_H263_MB_INFO";
    case AV_PKT_DATA_REPLAYGAIN: return "AV_PKT_DATA_REPLAYGAIN";
    case AV_PKT_DATA_STEREO3D: return "AV_PKT_DATA_STEREO3D";
    case AV_PKT_DATA_SKIP_SAMPLES: return "AV_PKT_DATA_SKIP_SAMPLES";
    case AV_PKT_DATA_JP_DUALMONO: return "AV_PKT_DATA_JP_DUALMONO";
    case AV_PKT_DATA_STRINGS_METADATA: return "AV_PKT_DATA_STRINGS_METADATA";
    case AV_PKT_DATA_SUBTITLE_POSITION: return "AV_PKT_DATA_SUBTITLE_POSITION";
    case AV_PKT_DATA_MATROSKA_BLOCKADDITIONAL: return "AV_PKT_DATA_MATROSKA_BLOCKADDITIONAL";
    case AV_PKT_DATA_WEBVTT_IDENTIFIER: return "AV_PKT_DATA_WEBVTT_IDENTIFIER";
    case AV_PKT_DATA_WEBVTT_SETTINGS: return "AV_PKT_DATA_WEBVTT_SETTINGS";
    case AV_PKT_DATA_METADATA_UPDATE: return "AV_PKT_DATA_METADATA_UPDATE";
    default: return nullptr;
    }
}

QString trackFFmpegErrorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

// Only valid UTF-8 is taken from stream metadata.
bool decodeUtf8(const char *bytes, QString *out)
{
    // The stateless decoder reports a sequence cut off at the end of the text as an error instead
    // of waiting for more bytes. On failure `out` keeps its old value.
    QByteArray data(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return false;
    *out = text;
    return true;
}

} // namespace

// The delivery state that the track and its queued tasks own together. Each task holds a
// reference, so the consumers and the semaphore stay alive until the last delivery is done, even
// if the track is gone by then.
struct VLTrack::FanOut {
    std::shared_ptr<VLDispatchQueue> queue;
    // The reading side, once blocked, goes on when a quarter is free again.
    VLSemaphore semaphore{256, 64};
    // Guards outputs: the movie removes them on its own thread while the
    // output queue may still be delivering.
    mutable std::mutex outputsMutex;
    // Shared ownership lets a delivery in progress keep a consumer that has already been removed
    // from this list.
    std::vector<std::shared_ptr<VLSampleConsumer>> outputs;
    // Deliveries queued and not yet done.
    std::atomic<int64_t> queued{0};

    // Returns a snapshot, so that the caller can deliver without holding the lock while a consumer
    // blocks.
    std::vector<std::shared_ptr<VLSampleConsumer>> currentOutputs() const
    {
        std::lock_guard lock(outputsMutex);
        return outputs;
    }
};

VLTrack::VLTrack()
    : m_codecParameters(avcodec_parameters_alloc())
    , m_fanOut(std::make_shared<FanOut>())
{
    // During construction the object is still a plain VLTrack, so the label names that class even
    // when a subclass is being made.
    m_fanOut->queue = VLDispatchQueue::createSerial(vlFormat("%@ output queue", description()));
}

VLTrack::~VLTrack()
{
    // Queued deliveries do not use these parameters or the track itself, so the destructor does
    // not have to wait for them.
    avcodec_parameters_free(&m_codecParameters);
}

// Takes over what describes the content. The stream index, track ID and source URL are left as
// they are, so a copy does not claim the identity of its source; writeToFile refuses a track whose
// ID is 0.
void VLTrack::initWithTrack(const VLTrack &track)
{
    setCodec_id(track.m_codecId);
    setName(track.m_name);
    setLanguage(track.m_language);
    // The three flags are assigned directly so that a single signal covers them. It is emitted
    // even when no flag changed.
    m_enabled = track.m_enabled;
    m_inMovie = track.m_inMovie;
    m_inPreview = track.m_inPreview;
    emit flagsChanged();
    setLayer(track.m_layer);
    setAlternate_group(track.m_alternateGroup);
    setOffset(track.m_offset);
    setDuration(track.m_duration);
    setNaturalTimeScale(track.m_naturalTimeScale);
    setBitrate(track.m_bitrate);
    // Building the array from pointer and length copies the bytes, so the two tracks do not share
    // a buffer.
    setExtradata(QByteArray(track.m_extradata.constData(), track.m_extradata.size()));
}

// Fills the track from one stream of an opened file. The index must be valid for the context, as
// it is used unchecked. Missing or unreadable metadata leaves the property concerned as it was,
// and problems with the codec parameters are only logged, so the result is true in every case.
bool VLTrack::initWithFormatContext(AVFormatContext *context, int streamIndex, VLError *)
{
    AVStream *stream = context->streams[streamIndex];
    const AVCodecParameters *parameters = stream->codecpar;

    // Without a decoder the codec parameters stay as the constructor allocated them; the codec ID
    // is still recorded below.
    if (avcodec_find_decoder(parameters->codec_id)) {
        const int result = avcodec_parameters_copy(m_codecParameters, parameters);
        if (result < 0)
            VLMEDIA_LOG_WARN("%s Failed to copy codec parameters: %s", __func__, trackFFmpegErrorText(result));
    } else {
        VLMEDIA_LOG_WARN("Could not find necessary decoder for codec id %d (%s, type: %d)!", int(parameters->codec_id),
                  avcodec_get_name(parameters->codec_id), int(parameters->codec_type));
    }

    // The ID and codec are set before the metadata loop, because description() prints both in its
    // log lines.
    setStreamIndex(streamIndex);
    setTrackID(stream->id);
    setCodec_id(parameters->codec_id);

    // The timing reader (VLTrackReader) joins here once the reading pass is
    // built; until then processSample hands samples straight to outputSample.

    const AVDictionaryEntry *entry = nullptr;
    // An empty key with IGNORE_SUFFIX matches every entry, and passing the previous entry back in
    // moves on to the next one.
    while ((entry = av_dict_get(stream->metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        if (!isKnownMetadataKey(entry->key))
            VLMEDIA_LOG_INFO("%@: unknown metadata item %@: %@", description(), entry->key, entry->value);
    }

    if ((entry = av_dict_get(stream->metadata, "title", nullptr, 0))) {
        QString title;
        if (decodeUtf8(entry->value, &title))
            setName(title);
    }
    if ((entry = av_dict_get(stream->metadata, "language", nullptr, 0))) {
        // A language that cannot be converted gives an empty code and leaves the present language
        // in place.
        const QString code = VLLanguageCodes::convert(QString::fromUtf8(entry->value), VLLanguageCodes::ISO639_1);
        if (!code.isEmpty())
            setLanguage(code);
    }
    if ((entry = av_dict_get(stream->metadata, "flags", nullptr, 0))) {
        // atoi gives 0 for text without a leading number, so such text and a plain 0 both leave
        // the flags alone. A value of 3 sets enabled and in-movie and clears in-preview.
        if (const int value = std::atoi(entry->value))
            setFlags(value);
    }
    if ((entry = av_dict_get(stream->metadata, "layer", nullptr, 0))) {
        if (const int value = std::atoi(entry->value))
            setLayer(value);
    }
    if ((entry = av_dict_get(stream->metadata, "alternate_group", nullptr, 0))) {
        // Widening through int64_t keeps the sign: -1 is stored as the largest uint64_t and
        // becomes -1 again when writeToFile and encode cast it back.
        if (const int value = std::atoi(entry->value))
            setAlternate_group(uint64_t(int64_t(value)));
    }

    // This comes after the "flags" entry and can only switch the track on; a stream without the
    // default disposition keeps what was set before.
    if (stream->disposition & AV_DISPOSITION_DEFAULT)
        setEnabled(true);

    // FFmpeg 5.1 no longer exposes first_dts; the first index entry is the
    // same timestamp for the demuxers that index (mov, Matroska). Without one
    // the stream is taken to start at its start time.
    int64_t firstDts = AV_NOPTS_VALUE;
    if (const AVIndexEntry *first = avformat_index_get_entry(stream, 0))
        firstDts = first->timestamp;
    else
        firstDts = stream->start_time;
    // The offset is the first decoding time minus the start time, in units of the stream's time
    // base. A first index entry at -1024 with a start time of 0 gives -1024. Without an index
    // entry both values are the start time and the offset is 0; with neither known it is 0 as
    // well.
    int64_t offset = firstDts != AV_NOPTS_VALUE ? firstDts : 0;
    if (stream->start_time != AV_NOPTS_VALUE)
        offset -= stream->start_time;
    setOffset(offset);

    // The stream's own duration comes first, then the container's, which FFmpeg counts in
    // microseconds. With a time base of 1/90000, a stream duration of 270000 is 3 seconds. The
    // tags are consulted only when the result is not believable.
    VLTime duration;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        duration = VLTime::make(stream->duration * stream->time_base.num, stream->time_base.den);
    else if (context->duration != AV_NOPTS_VALUE)
        duration = VLTime::make(context->duration, 1000000);
    if (!isBelievableDuration(duration)) {
        // The track's own tag, else the end of the longest track that tells
        // a believable one.
        VLTime tagged = taggedDuration(stream);
        if (!isBelievableDuration(tagged)) {
            tagged = VLTime::invalid();
            // Takes the longest believable tag among all streams, since the track's own tag gave
            // nothing usable.
            for (unsigned i = 0; i < context->nb_streams; ++i) {
                const VLTime other = taggedDuration(context->streams[i]);
                if (isBelievableDuration(other) && (!tagged.isValid() || other > tagged))
                    tagged = other;
            }
        }
        // When no tag helps, the earlier duration stays, even though it was not believable, and is
        // still set below if it is valid.
        if (isBelievableDuration(tagged))
            duration = tagged;
    }
    if (duration.isValid())
        setDuration(duration);
    // On the clock the packets are read on.
    if (stream->start_time != AV_NOPTS_VALUE)
        m_startTime = VLTime::make(VLWrappedClock::unwrapped(context, stream, stream->start_time) * stream->time_base.num,
                                   stream->time_base.den);

    // Only the denominator is kept: a time base of 1/90000 gives 90000.
    setNaturalTimeScale(stream->time_base.den);
    setBitrate(uint32_t(uint64_t(parameters->bit_rate)));
    // The bytes are copied, so the track does not depend on the context staying open.
    if (parameters->extradata && parameters->extradata_size > 0)
        setExtradata(QByteArray(reinterpret_cast<const char *>(parameters->extradata), parameters->extradata_size));

    logSideData(stream);
    return true;
}

// Writes the track's properties into the atoms of the track with the same ID in `file`. The ID
// must be set beforehand, because 0 is not a valid track ID in an MP4 file; in that case nothing
// is written.
bool VLTrack::writeToFile(vl::mp4::File *file, VLError *error)
{
    if (m_trackID == 0) {
        vlSetError(error, VLMedia::errorWithCode(VLMediaErrorInvalidPersistentTrackID,
                                                 {{QString::fromLatin1(VLPersistentTrackIDKey), m_trackID}}));
        return false;
    }
    const auto id = vl::mp4::TrackId(m_trackID);
    // Names go in as UTF-8 whatever their script: skipping a name Mac OS
    // Roman cannot hold would leave the file's old name in place.
    if (!m_name.isEmpty())
        file->setTrackName(id, m_name.toUtf8());
    QString language = m_language.isEmpty()
                           ? QString()
                           : VLLanguageCodes::convert(m_language, VLLanguageCodes::ISO639_2_Term);
    // A missing or unconvertible language is written as "und" rather than skipped, so that an
    // earlier language in the file does not survive.
    file->setTrackLanguage(id, language.isEmpty() ? QStringLiteral("und") : language);
    // Header flag bits beyond enabled, in-movie and in-preview belong to
    // the file (in-poster, for one) and stay as they are.
    int64_t headerFlags = 0;
    // When the flags cannot be read, the write below starts from 0 and sets just the track's own
    // three bits.
    if (!file->getTrackIntegerProperty(id, QStringLiteral("tkhd.flags"), &headerFlags))
        headerFlags = 0;
    // Clears the lowest three bits and puts the track's in their place: header flags of 15 with a
    // track that is enabled and in-movie (3) give 8 | 3 = 11.
    file->setTrackIntegerProperty(id, QStringLiteral("tkhd.flags"), (headerFlags & ~int64_t(7)) | flags());
    file->setTrackIntegerProperty(id, QStringLiteral("tkhd.Layer"), m_layer);
    file->setTrackIntegerProperty(id, QStringLiteral("tkhd.alternate_group"), int64_t(m_alternateGroup));
    return true;
}

// A plain track has no associations, so this succeeds without touching the file.
// writeTrackAssociation below does the work for a single reference type.
bool VLTrack::writeTrackAssociationsToFile(vl::mp4::File *, VLError *)
{
    return true;
}

// Makes this track's reference of the given type point to `target`, or removes it when `target` is
// null. A failed edit and a target without an ID are both reported through `error` with a false
// result.
bool VLTrack::writeTrackAssociation(const QString &type, const VLTrack *target, vl::mp4::File *file, VLError *error)
{
    // A reference stores the target's track ID, so the target must have received one first.
    if (target && target->trackID() == 0) {
        vlSetError(error, VLMedia::errorWithCode(VLMediaErrorInvalidPersistentTrackID,
                                                 {{QString::fromLatin1(VLPersistentTrackIDKey), 0}}));
        return false;
    }
    // For the type "chap" the atom is "tref.chap", and the property changed below is
    // "tref.chap.entries.trackId".
    const QString atom = vlFormat("tref.%@", type);
    const auto id = vl::mp4::TrackId(m_trackID);
    const bool exists = file->haveTrackAtom(id, atom);
    bool done = true;
    if (!target) {
        // Nothing to remove counts as success.
        if (exists)
            done = file->removeAllTrackReferences(atom, id);
    } else if (exists) {
        // An existing reference is redirected in place; adding one here would leave the old target
        // referenced as well.
        done = file->setTrackIntegerProperty(id, vlFormat("tref.%@.entries.trackId", type), target->trackID());
    } else {
        done = file->addTrackReference(atom, vl::mp4::TrackId(target->trackID()), id);
    }
    if (!done) {
        vlSetError(error, VLMedia::errorWithCode(VLMediaErrorEditTrackPropertyFailed,
                                                 {{QString::fromLatin1(VLPersistentTrackIDKey), m_trackID}}));
        return false;
    }
    return true;
}

void VLTrack::logSideData(const AVStream *stream)
{
    for (int i = 0; i < stream->nb_side_data; ++i) {
        const AVPacketSideDataType type = stream->side_data[i].type;
        // sideDataEnumeratorName has no entry for these two types, so without this test they would
        // be logged as unknown.
        if (type == AV_PKT_DATA_DISPLAYMATRIX || type == AV_PKT_DATA_AUDIO_SERVICE_TYPE)
            continue;
        if (const char *name = sideDataEnumeratorName(type))
            VLMEDIA_LOG_VERBOSE("%s", name);
        else
            VLMEDIA_LOG_INFO("Unknwon side data type: %d", int(type));
    }
}

// copy() fills the object made here, so the class created here is the class of the copy.
std::shared_ptr<VLTrack> VLTrack::createEmpty() const
{
    return std::make_shared<VLTrack>();
}

std::shared_ptr<VLTrack> VLTrack::copy() const
{
    std::shared_ptr<VLTrack> track = createEmpty();
    track->initWithTrack(*this);
    return track;
}

// Matches the class names that encode takes from the meta-object, so these strings are part of the
// archive format. A class not listed here can be encoded, but decode returns null for it.
std::shared_ptr<VLTrack> VLTrack::createWithClassName(const QString &className)
{
    if (className == QLatin1String("VLTrack"))
        return std::make_shared<VLTrack>();
    if (className == QLatin1String("VLVisualTrack"))
        return std::make_shared<VLVisualTrack>();
    if (className == QLatin1String("VLVideoTrack"))
        return std::make_shared<VLVideoTrack>();
    if (className == QLatin1String("VLAudioTrack"))
        return std::make_shared<VLAudioTrack>();
    if (className == QLatin1String("VLAC3AudioTrack"))
        return std::make_shared<VLAC3AudioTrack>();
    if (className == QLatin1String("VLEAC3AudioTrack"))
        return std::make_shared<VLEAC3AudioTrack>();
    if (className == QLatin1String("VLSubtitleTrack"))
        return std::make_shared<VLSubtitleTrack>();
    if (className == QLatin1String("VLBitmapSubtitleTrack"))
        return std::make_shared<VLBitmapSubtitleTrack>();
    return nullptr;
}

// Stores the properties under the keys that decode reads, together with the name of the object's
// actual class. The codec parameters and the start time are not written here.
VLArchive VLTrack::encode() const
{
    VLArchive archive(QString::fromLatin1(metaObject()->className()), 1);
    archive.setInt(QStringLiteral("streamIndex"), m_streamIndex);
    archive.setInt(QStringLiteral("trackID"), m_trackID);
    if (!m_sourceURL.isEmpty())
        archive.setUrl(QStringLiteral("sourceURL"), m_sourceURL);
    archive.setInt(QStringLiteral("codec_id"), m_codecId);
    archive.setString(QStringLiteral("name"), m_name);
    archive.setString(QStringLiteral("language"), m_language);
    // The three flags are stored as one number, which decode splits again through setFlags.
    archive.setInt(QStringLiteral("flags"), flags());
    archive.setInt(QStringLiteral("layer"), m_layer);
    archive.setInt(QStringLiteral("alternate_group"), int64_t(m_alternateGroup));
    archive.setInt(QStringLiteral("offset"), m_offset);
    archive.setTime(QStringLiteral("duration"), m_duration);
    archive.setInt(QStringLiteral("naturalTimeScale"), m_naturalTimeScale);
    archive.setInt(QStringLiteral("bitrate"), m_bitrate);
    // The test is for null, not for empty: empty extradata that is not null is still written, and
    // no key means there was none.
    if (!m_extradata.isNull())
        archive.setData(QStringLiteral("extradata"), m_extradata);
    return archive;
}

// Rebuilds a track of the archived class, or returns null when the class name is unknown. Most
// members are assigned directly, without change signals, since nothing can be connected to the new
// object yet.
std::shared_ptr<VLTrack> VLTrack::decode(const VLArchive &archive)
{
    std::shared_ptr<VLTrack> track = createWithClassName(archive.className());
    if (!track)
        return nullptr;
    // Keys missing from an older archive keep the class's defaults.
    track->m_streamIndex = int32_t(archive.intValue(QStringLiteral("streamIndex"), track->m_streamIndex));
    track->m_trackID = int32_t(archive.intValue(QStringLiteral("trackID"), track->m_trackID));
    track->m_sourceURL = archive.urlValue(QStringLiteral("sourceURL"));
    track->m_codecId = int32_t(archive.intValue(QStringLiteral("codec_id"), track->m_codecId));
    track->m_name = archive.stringValue(QStringLiteral("name"), track->m_name);
    track->m_language = archive.stringValue(QStringLiteral("language"), track->m_language);
    track->setFlags(archive.intValue(QStringLiteral("flags"), track->flags()));
    track->m_layer = archive.intValue(QStringLiteral("layer"), track->m_layer);
    track->m_alternateGroup = uint64_t(archive.intValue(QStringLiteral("alternate_group"), int64_t(track->m_alternateGroup)));
    track->m_offset = archive.intValue(QStringLiteral("offset"), track->m_offset);
    track->m_duration = archive.timeValue(QStringLiteral("duration"), track->m_duration);
    track->m_naturalTimeScale = int32_t(archive.intValue(QStringLiteral("naturalTimeScale"), track->m_naturalTimeScale));
    track->m_bitrate = uint32_t(archive.intValue(QStringLiteral("bitrate"), track->m_bitrate));
    // Checked explicitly, because a missing key must leave the extradata null for a later encode
    // to omit it again.
    if (archive.contains(QStringLiteral("extradata")))
        track->m_extradata = archive.dataValue(QStringLiteral("extradata"));
    return track;
}

// Like most setters below, this returns early on an equal value, so the signal means a real change
// and two objects that update each other do not loop.
void VLTrack::setStreamIndex(int32_t streamIndex)
{
    if (m_streamIndex == streamIndex)
        return;
    m_streamIndex = streamIndex;
    emit streamIndexChanged();
}

void VLTrack::setTrackID(int32_t trackID)
{
    if (m_trackID == trackID)
        return;
    m_trackID = trackID;
    emit trackIDChanged();
}

void VLTrack::setCodec_id(int32_t codecId)
{
    if (m_codecId == codecId)
        return;
    m_codecId = codecId;
    emit codec_idChanged();
}

void VLTrack::setName(const QString &name)
{
    // QString treats null and empty as equal, so nullness is compared separately; otherwise a
    // change from no name to an empty name would be lost.
    if (m_name == name && m_name.isNull() == name.isNull())
        return;
    m_name = name;
    emit nameChanged();
}

void VLTrack::setLanguage(const QString &language)
{
    // Null and empty are kept apart here for the same reason as in setName.
    if (m_language == language && m_language.isNull() == language.isNull())
        return;
    m_language = language;
    emit languageChanged();
}

// The three flag setters share one signal, because flags() combines their values into one number.
void VLTrack::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    emit flagsChanged();
}

void VLTrack::setIn_movie(bool inMovie)
{
    if (m_inMovie == inMovie)
        return;
    m_inMovie = inMovie;
    emit flagsChanged();
}

void VLTrack::setIn_preview(bool inPreview)
{
    if (m_inPreview == inPreview)
        return;
    m_inPreview = inPreview;
    emit flagsChanged();
}

// Packs the flags in the bit order of the MP4 track header: enabled and in-preview together give 1
// + 4 = 5. setFlags is the inverse.
int64_t VLTrack::flags() const
{
    return (m_enabled ? 1 : 0) + (m_inMovie ? 2 : 0) + (m_inPreview ? 4 : 0);
}

// Bits above the lowest three are dropped, so 15 is taken as 7. All three members change before
// the single signal, so a listener does not see a half-updated state.
void VLTrack::setFlags(int64_t flags)
{
    const bool enabled = flags & 1;
    const bool inMovie = flags & 2;
    const bool inPreview = flags & 4;
    if (enabled == m_enabled && inMovie == m_inMovie && inPreview == m_inPreview)
        return;
    m_enabled = enabled;
    m_inMovie = inMovie;
    m_inPreview = inPreview;
    emit flagsChanged();
}

void VLTrack::setLayer(int64_t layer)
{
    if (m_layer == layer)
        return;
    m_layer = layer;
    emit layerChanged();
}

void VLTrack::setAlternate_group(uint64_t alternateGroup)
{
    if (m_alternateGroup == alternateGroup)
        return;
    m_alternateGroup = alternateGroup;
    emit alternate_groupChanged();
}

void VLTrack::setOffset(int64_t offset)
{
    if (m_offset == offset)
        return;
    m_offset = offset;
    emit offsetChanged();
}

// Unlike most setters this one does not compare, so each call emits the signal even for an equal
// duration.
void VLTrack::setDuration(const VLTime &duration)
{
    m_duration = duration;
    emit durationChanged();
}

void VLTrack::setNaturalTimeScale(int32_t timeScale)
{
    if (m_naturalTimeScale == timeScale)
        return;
    m_naturalTimeScale = timeScale;
    emit naturalTimeScaleChanged();
}

void VLTrack::setBitrate(uint32_t bitrate)
{
    if (m_bitrate == bitrate)
        return;
    m_bitrate = bitrate;
    emit bitrateChanged();
}

// Emits on each call without comparing the bytes.
void VLTrack::setExtradata(const QByteArray &extradata)
{
    m_extradata = extradata;
    emit extradataChanged();
}

void VLTrack::setSourceURL(const QUrl &url)
{
    if (m_sourceURL == url)
        return;
    m_sourceURL = url;
    emit sourceURLChanged();
}

VLTrack::MediaType VLTrack::mediaType() const
{
    // Protected tracks are reported as having no type, even though their codes tell video, audio
    // and text apart.
    if (m_codecId == kFairPlayVideo || m_codecId == kFairPlayAudio || m_codecId == kFairPlayText)
        return MediaType::None;
    switch (avcodec_get_type(AVCodecID(m_codecId))) {
    case AVMEDIA_TYPE_VIDEO: return MediaType::Video;
    case AVMEDIA_TYPE_AUDIO: return MediaType::Audio;
    case AVMEDIA_TYPE_SUBTITLE: return MediaType::Subtitle;
    // Data streams, attachments and unknown codecs end here too.
    default: return MediaType::None;
    }
}

// Finds a readable name in three steps: fixed names for common codecs and the protected formats,
// then the name of FFmpeg's decoder, then the name of the codec itself. The last step works
// without a decoder, and avcodec_get_name does not return null.
QString VLTrack::formatForCodecId(int32_t codecId)
{
    switch (codecId) {
    case AV_CODEC_ID_H264: return QStringLiteral("H.264");
    case AV_CODEC_ID_HEVC: return QStringLiteral("HEVC");
    case AV_CODEC_ID_AAC: return QStringLiteral("AAC");
    case AV_CODEC_ID_AC3: return QStringLiteral("Dolby Digital (AC-3)");
    case AV_CODEC_ID_EAC3: return QStringLiteral("Dolby Digital Plus (E-AC-3)");
    case AV_CODEC_ID_MOV_TEXT: return QStringLiteral("3GPP");
    case kFairPlayVideo: return QStringLiteral("FairPlay Video");
    case kFairPlayAudio: return QStringLiteral("FairPlay Audio");
    case kFairPlayText: return QStringLiteral("FairPlay Text");
    case 0: return QStringLiteral("Unknown");
    default: break;
    }
    if (const AVCodec *decoder = avcodec_find_decoder(AVCodecID(codecId)))
        return QString::fromUtf8(decoder->long_name ? decoder->long_name : decoder->name);
    return QString::fromUtf8(avcodec_get_name(AVCodecID(codecId)));
}

QString VLTrack::format() const
{
    return formatForCodecId(m_codecId);
}

QString VLTrack::displayDescription() const
{
    QString text = format();
    if (m_duration.isValid())
        text += vlFormat(", %@", CMTimeCopySmpteDescription(m_duration));
    // Below 1000 bits per second, which includes an unknown bitrate of 0, the part is left out.
    // The division truncates, so 1999999 shows as 1999kbps.
    if (m_bitrate >= 1000)
        text += vlFormat(", %ldkbps", long(m_bitrate / 1000));
    return text;
}

// Gives the language's name in the language of the default locale. There are two fallbacks: a
// localized "Unknown" when the language is empty or cannot be converted, and the stored language
// when ICU has no name for it.
QString VLTrack::displayLanguage() const
{
    const QString code = m_language.isEmpty()
                             ? QString()
                             : VLLanguageCodes::convert(m_language, VLLanguageCodes::ISO639_1);
    if (code.isEmpty())
        return localizedString("Unknown");
    const QByteArray displayLocale = QLocale().name().toLatin1();
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayLanguage(code.toLatin1().constData(), displayLocale.constData(), buffer,
                                                   int32_t(std::size(buffer)), &status);
    // A name that does not fit the buffer is also reported as a failure in `status`, so it falls
    // back here instead of being cut off.
    if (U_FAILURE(status) || length <= 0)
        return m_language;
    // The length is passed explicitly, so the conversion does not depend on a terminating zero in
    // the buffer.
    const QString name = QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), length);
    // ICU echoes the code back when it has no name for it.
    if (name == code)
        return m_language;
    return name;
}

bool VLTrack::isMuxable() const
{
    return false;
}

bool VLTrack::isEncodable() const
{
    return true;
}

// Used for log lines and the queue's label. The class name comes from the meta-object and the
// address tells apart tracks that have the same ID.
QString VLTrack::description() const
{
    return vlFormat("<%s %p> id %d, %@", metaObject()->className(), static_cast<const void *>(this), m_trackID,
                    format());
}

// Returns the key itself when no translation is installed, so keys must be readable English text.
QString VLTrack::localizedString(const char *key)
{
    return QCoreApplication::translate("VLMedia", key);
}

// Consumers are looked up at delivery time, so a new one also receives samples that are already
// queued but not yet delivered. Adding the same consumer twice delivers each sample to it twice.
void VLTrack::addOutput(const std::shared_ptr<VLSampleConsumer> &output)
{
    std::lock_guard lock(m_fanOut->outputsMutex);
    m_fanOut->outputs.push_back(output);
}

// The answer holds only for the moment of the call, since another thread may change the list right
// after.
bool VLTrack::hasOutputs() const
{
    std::lock_guard lock(m_fanOut->outputsMutex);
    return !m_fanOut->outputs.empty();
}

// Samples still queued afterwards find no consumers and are dropped. A delivery that has already
// taken its snapshot runs to its end with the removed consumers.
void VLTrack::removeAllOutputs()
{
    // Released outside the lock: a consumer's destructor may take locks of
    // its own.
    std::vector<std::shared_ptr<VLSampleConsumer>> removed;
    {
        std::lock_guard lock(m_fanOut->outputsMutex);
        removed.swap(m_fanOut->outputs);
    }
}

// Passes the sample, or the null end marker, on unchanged.
void VLTrack::processSample(const VLSampleBufferRef &sample)
{
    outputSample(sample);
}

// Delivers one sample to the consumers and may block the caller when they fall behind. The order
// of samples holds only when the calls for a track do not overlap, because the choice between the
// direct and the queued path relies on nothing being queued in between.
void VLTrack::outputSample(const VLSampleBufferRef &sample)
{
    // The task holds the fan-out state, not the track: a track released
    // while samples are still queued must not take their consumers with it.
    std::shared_ptr<FanOut> fanOut = m_fanOut;
    // A track with a single consumer that queues samples of its own, and no
    // delivery still queued, hands the sample over at once: going through the
    // output queue as well would cost a hop per sample. Samples stay in
    // order: everything queued before was delivered.
    if (fanOut->queued.load() == 0) {
        // Holding a reference keeps the consumer alive through the direct call below, which runs
        // after the lock is released because it may block.
        std::shared_ptr<VLSampleConsumer> only;
        {
            std::lock_guard lock(fanOut->outputsMutex);
            if (fanOut->outputs.size() == 1 && fanOut->outputs.front()->queuesSamples())
                only = fanOut->outputs.front();
        }
        if (only) {
            only->outputSample(sample);
            return;
        }
    }
    // Taken before queuing, so that a slow consumer stops the reading side instead of letting
    // samples pile up in memory.
    fanOut->semaphore.wait();
    // Counted before the task is queued; otherwise the next call could read 0 and overtake this
    // sample on the direct path.
    fanOut->queued.fetch_add(1);
    fanOut->queue->async([fanOut, sample] {
        // Delivered from a copy, without the lock: outputSample blocks on the
        // consumer's permits, and the copy keeps each consumer alive until its
        // delivery returns even when the movie removes it meanwhile.
        for (const auto &output : fanOut->currentOutputs())
            output->outputSample(sample);
        // Lowered only after the last consumer has returned, since a count of 0 allows the next
        // sample to bypass the queue. The permit is given back in the same task, one for each wait
        // above.
        fanOut->queued.fetch_sub(1);
        fanOut->semaphore.signal();
    });
}

// The null sample takes the same path as the others, so consumers see it after the samples that
// were handed in before it.
void VLTrack::markAsFinished()
{
    processSample(nullptr);
}
