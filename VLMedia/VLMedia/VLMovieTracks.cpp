// Building the movie's track model from FFmpeg's streams: one track per
// stream, the chapter track named by the video's "chap" reference, the
// references between tracks, and the language and encoding of a subtitle file
// opened on its own.
#include "VLMovie.h"

#include "VLAC3AudioTrack.h"
#include "VLAudioTrack.h"
#include "VLBitmapSubtitleTrack.h"
#include "VLChapterTrack.h"
#include "VLEAC3AudioTrack.h"
#include "VLMedia.h"
#include "VLMetaData.h"
#include "VLSubtitleTrack.h"
#include "VLVideoTrack.h"
#include "metadata/VLSubtitleTextDetector.h"
#include "mp4/FourCC.h"
#include "platform/VLSideFileReader.h"
#include "reading/VLAC3PacketScanner.h"
#include "reading/VLOpenedFile.h"
#include "reading/VLSubtitleCueCheck.h"

#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <optional>

using vl::mp4::fourCC;

namespace {

// Non-numeric elements are kept as 0 rather than dropped, because toInt() returns 0 for them: "3,
// 4" gives 3 and 4, while "3,x" gives 3 and 0.
QList<int> trackIDList(const char *value)
{
    QList<int> ids;
    for (const QByteArray &element : QByteArray(value).split(','))
        ids.append(element.trimmed().toInt());
    return ids;
}

// Both users of this check treat an entry that fails it as absent, so ill-formed bytes from a file
// reach neither the ID parsing nor the log messages.
bool validUtf8(const char *value)
{
    return QUtf8StringView(value).isValidUtf8();
}


} // namespace

// Turns a cover stream into an entry of the movie's metadata instead of a track. A picture that is
// empty or cannot be recognised is skipped and does not stop the opening of the movie.
void VLMovie::addArtwork(const AVStream *stream)
{
    const AVPacket &picture = stream->attached_pic;
    if (!picture.data || picture.size <= 0)
        return;
    // Checked here, decoded when it is shown or written.
    QString problem;
    const VLArtworkValue artwork =
        VLArtworkValue::fromEncodedData(QByteArray(reinterpret_cast<const char *>(picture.data), picture.size), &problem);
    if (artwork.isNull()) {
        VLMEDIA_LOG_WARN("An attached picture of %@ is left out: %@", m_fileURL.toLocalFile(), problem);
        return;
    }
    // The list is read, extended and stored back, so several attached pictures add up in stream
    // order, after artwork that is already there.
    VLArtworkList artworks = m_metadata->artworks().value_or(VLArtworkList());
    artworks.append(artwork);
    m_metadata->setArtworks(artworks);
}

// Works in two passes over the streams, then one over the finished tracks. m_streams gains one
// entry per stream, so it can be indexed like FFmpeg's stream array, while m_tracks gains an entry
// just for streams that became tracks; covers and chapters do not.
void VLMovie::buildTracks(AVFormatContext *context, VLError *error)
{
    // shared_from_this() needs a movie that is already held by a shared_ptr, which rules out
    // calling this from the constructor.
    const std::shared_ptr<VLMovie> self = shared_from_this();
    // Track ids named by the "chap" entries of the video streams.
    QList<int> chapterIDs;
    // The references are collected before any track is made, because a chapter text stream may
    // come ahead of the video stream that names it.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *stream = context->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        const AVDictionaryEntry *chap = av_dict_get(stream->metadata, "chap", nullptr, 0);
        if (chap && validUtf8(chap->value))
            chapterIDs += trackIDList(chap->value);
    }

    VLAC3PacketScanner headerScan;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const int index = int(i);
        AVStream *stream = context->streams[i];
        const AVCodecParameters *parameters = stream->codecpar;
        // Stays null when the stream is used up as artwork or chapters; the check after the switch
        // relies on that.
        VLTrackRef track;
        switch (parameters->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            // A QuickTime chapter picture track comes as an attached picture
            // with timed thumbnails; it stays a video track.
            if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
                && !(stream->disposition & AV_DISPOSITION_TIMED_THUMBNAILS)) {
                // With m_coversRead set the picture is not added again, but the stream still gets
                // no track.
                if (!m_coversRead)
                    addArtwork(stream);
                break;
            }
            track = std::make_shared<VLVideoTrack>();
            break;
        case AVMEDIA_TYPE_AUDIO:
            if (parameters->codec_id == AV_CODEC_ID_EAC3)
                track = std::make_shared<VLEAC3AudioTrack>();
            else if (parameters->codec_id == AV_CODEC_ID_AC3)
                track = std::make_shared<VLAC3AudioTrack>();
            else
                track = std::make_shared<VLAudioTrack>();
            break;
        case AVMEDIA_TYPE_SUBTITLE: {
            // All three conditions have to hold. With "chap" set to "3" on the video, a "text"
            // stream with id 3 becomes the chapters; the same stream with another tag or an
            // unlisted id goes on as an ordinary subtitle.
            if (parameters->codec_id == AV_CODEC_ID_MOV_TEXT && parameters->codec_tag == fourCC("text")
                && chapterIDs.contains(stream->id)) {
                m_chapters = VLChapterTrack::initWithFormatContextStreamIndex(context, index);
                break;
            }
            // The descriptor is null for a codec FFmpeg does not know; such a stream ends up as a
            // plain VLTrack, as does one that is neither text nor bitmap.
            const AVCodecDescriptor *descriptor = avcodec_descriptor_get(parameters->codec_id);
            if (descriptor && (descriptor->props & AV_CODEC_PROP_TEXT_SUB))
                track = std::make_shared<VLSubtitleTrack>();
            else if (descriptor && (descriptor->props & AV_CODEC_PROP_BITMAP_SUB))
                track = std::make_shared<VLBitmapSubtitleTrack>();
            else
                track = std::make_shared<VLTrack>();
            break;
        }
        case AVMEDIA_TYPE_DATA:
            // A binary data stream is taken as chapters without looking at chapterIDs. It replaces
            // chapters found at a lower stream index, since the last assignment wins.
            if (parameters->codec_id == AV_CODEC_ID_BIN_DATA) {
                m_chapters = VLChapterTrack::initWithFormatContextStreamIndex(context, index);
                break;
            }
            [[fallthrough]];
        default:
            track = std::make_shared<VLTrack>();
            break;
        }

        if (!track) {
            // The empty entry keeps later streams at their own index in m_streams.
            m_streams.append(std::weak_ptr<VLTrack>());
            continue;
        }
        // The AC-3 and E-AC-3 headers are read below, in one pass for all.
        if (auto ac3 = std::dynamic_pointer_cast<VLAC3AudioTrack>(track)) {
            ac3->initStreamWithFormatContext(context, index, error);
            ac3->addToHeaderScan(headerScan, index);
        } else if (auto eac3 = std::dynamic_pointer_cast<VLEAC3AudioTrack>(track)) {
            eac3->initStreamWithFormatContext(context, index, error);
            eac3->addToHeaderScan(headerScan, index);
        } else {
            track->initWithFormatContext(context, index, error);
        }
        // This warns but does not reject: the unknown stream is still added as a track below.
        if (parameters->codec_type != AVMEDIA_TYPE_VIDEO && parameters->codec_type != AVMEDIA_TYPE_AUDIO
            && parameters->codec_type != AVMEDIA_TYPE_SUBTITLE) {
            VLMEDIA_LOG_WARN("Found unknown track of type %d, codec %d (%@) in %@", int(parameters->codec_type),
                      int(parameters->codec_id), track->format(), m_fileURL.toString());
        }
        track->setSource(self);
        track->setSourceURL(m_fileURL);
        m_tracks.append(track);
        m_streams.append(track);
        // The first video track is the provisional main one; applyTrackRelations() may choose
        // another when it finds a chapter picture track.
        if (!m_videoTrack) {
            if (auto video = std::dynamic_pointer_cast<VLVideoTrack>(track))
                m_videoTrack = video;
        }
    }

    // The scan has to run after all tracks have registered and before any of them finishes, since
    // finishing uses what the scan has read.
    headerScan.run(context);
    for (const VLTrackRef &track : std::as_const(m_tracks)) {
        // A track's place in m_tracks can differ from its stream index. With video, cover and AC-3
        // as streams 0, 1 and 2, the audio is the second track but must look up stream 2.
        const AVStream *stream = context->streams[track->streamIndex()];
        if (auto ac3 = qobject_cast<VLAC3AudioTrack *>(track.get()))
            ac3->finishHeaderScan(stream);
        else if (auto eac3 = qobject_cast<VLEAC3AudioTrack *>(track.get()))
            eac3->finishHeaderScan(headerScan, stream);
    }
}

// Fills in missing languages from the first video track that has a real one, or "en" if there is
// none. With a "fr" video, an "und" audio track becomes "fr" and a "de" subtitle stays as it is.
void VLMovie::applyDefaultLanguage()
{
    QString language = QStringLiteral("en");
    for (const VLTrackRef &track : std::as_const(m_tracks)) {
        if (qobject_cast<VLVideoTrack *>(track.get()) && !track->language().isEmpty()
            && track->language() != QLatin1String("und")) {
            language = track->language();
            break;
        }
    }
    for (const VLTrackRef &track : std::as_const(m_tracks)) {
        if (track->language().isEmpty() || track->language() == QLatin1String("und"))
            track->setLanguage(language);
    }
}

// Links tracks by the IDs in their streams' metadata. It looks them up with trackWithID(), so the
// tracks must have been built before, and a reference may then point forward as well as back.
void VLMovie::applyTrackRelations(AVFormatContext *context)
{
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *stream = context->streams[i];
        if (stream->id == 0)
            continue;
        const VLTrackRef track = trackWithID(stream->id);
        if (!track)
            continue;
        // A missing entry and one with invalid UTF-8 both come back as null. The returned text
        // belongs to the stream's dictionary and must not outlive it.
        auto entry = [stream](const char *key) -> const char * {
            const AVDictionaryEntry *found = av_dict_get(stream->metadata, key, nullptr, 0);
            return found && validUtf8(found->value) ? found->value : nullptr;
        };

        if (auto video = std::dynamic_pointer_cast<VLVideoTrack>(track)) {
            const char *chap = entry("chap");
            // The reference may list both a text and a picture track. With "3,4", chapters on
            // track 3 and a video track 4, track 4 becomes the chapter images and the video
            // holding the reference becomes the main one, even if the picture track came first.
            if (chap && m_chapters && m_chapters->trackID() != 0) {
                for (int id : trackIDList(chap)) {
                    auto images = std::dynamic_pointer_cast<VLVideoTrack>(trackWithID(id));
                    if (images && id != m_chapters->trackID()) {
                        m_videoTrack = video;
                        m_chapterImageTrack = images;
                    }
                }
            }
        }
        if (auto audio = std::dynamic_pointer_cast<VLAudioTrack>(track)) {
            if (const char *fall = entry("fall")) {
                // atoi() reads the leading number, so one target is used even if the entry lists
                // several: "2,5" links track 2. A target that is missing or not audio leaves the
                // fallback unset.
                const VLTrackRef target = trackWithID(std::atoi(fall));
                if (auto fallback = std::dynamic_pointer_cast<VLAudioTrack>(target))
                    audio->setFallback_track(fallback);
                else
                    VLMEDIA_LOG_WARN("Invalid fallback track: %@", target ? target->description() : QString::fromUtf8(fall));
            }
            if (const char *folw = entry("folw")) {
                const VLTrackRef target = trackWithID(std::atoi(folw));
                if (auto subtitle = std::dynamic_pointer_cast<VLSubtitleTrack>(target))
                    audio->setSubtitle_track(subtitle);
                else
                    VLMEDIA_LOG_WARN("Invalid follow track: %@", target ? target->description() : QString::fromUtf8(folw));
            }
        }
        if (auto subtitle = std::dynamic_pointer_cast<VLSubtitleTrack>(track)) {
            if (const char *forc = entry("forc")) {
                const VLTrackRef target = trackWithID(std::atoi(forc));
                if (auto forced = std::dynamic_pointer_cast<VLSubtitleTrack>(target))
                    subtitle->setForced_track(forced);
                else
                    VLMEDIA_LOG_WARN("Invalid forced track: %@", target ? target->description() : QString::fromUtf8(forc));
            }
        }
    }
}

// Meant for a subtitle file opened by itself: one detection result is applied to all tracks. When
// detection fails, the tracks keep the language and encoding they had.
void VLMovie::detectSubtitleLanguageAndEncoding()
{
    const QString path = m_fileURL.toLocalFile();
    std::optional<VLSubtitleTextDetector::Detection> detection;
    // A file that is already open is read through its own handle; otherwise the path is read. Both
    // take the same size limit.
    const std::optional<QByteArray> bytes =
        m_openedFiles.isEmpty() ? VLSideFileReader::read(path, VLSubtitleCueCheck::LineCountingLimit)
                                : m_openedFiles.first()->readAll(VLSubtitleCueCheck::LineCountingLimit);
    if (bytes)
        detection = VLSubtitleTextDetector::detect(*bytes);
    if (!detection) {
        VLMEDIA_LOG_WARN("Could not detect encoding for %@", m_fileURL.toString());
        return;
    }
    // A language in the file name takes precedence; the text is examined just when the name gives
    // none.
    QString language = VLSubtitleTextDetector::languageFromFileName(QFileInfo(path).fileName());
    if (language.isEmpty())
        language = VLSubtitleTextDetector::guessLanguage(detection->text);
    // The UTF-16/UTF-32 file was read from its UTF-8 copy.
    const uint64_t encoding = m_utf8Copy ? VLSubtitleTrack::UTF8Encoding : detection->encoding;
    for (const VLTrackRef &track : std::as_const(m_tracks)) {
        track->setLanguage(language);
        if (auto *subtitle = qobject_cast<VLSubtitleTrack *>(track.get()))
            subtitle->setEncoding(encoding);
    }
}
