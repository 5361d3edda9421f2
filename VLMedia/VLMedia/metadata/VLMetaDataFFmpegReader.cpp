/*
 * Copies the tags of an FFmpeg dictionary into a metadata record, driven by a table that pairs
 * each known tag name with a record key and a kind of conversion. For each entry, read turns the
 * value into text, finds the table row through a hash built on first use, and converts and stores
 * the value as the row says. Pairs such as "3/12" fill two fields, and the content rating and
 * movie information items go through parsers of their own. Names missing from the table are logged
 * and skipped. The record is changed in place, entry by entry, so fields without a matching tag
 * keep what they held.
 */
#include "VLMetaDataFFmpegReader.h"

#include "VLITunesExtendedContentRating.h"
#include "VLITunesMovieInfo.h"
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMetaData.h>
#include "VLTagTextConversion.h"

#include <QHash>

extern "C" {
#include <libavutil/dict.h>
}

namespace {

// Text, Integer, Boolean and Date store one value under the row's recordKey. The pairs and the two
// iTunes parsers choose their target fields themselves. Ignored marks names that are known but not
// wanted, which keeps them out of the log of unknown items.
enum class Conversion { Text, Integer, Boolean, Date, TrackPair, DiscPair, ExtendedContentRating, MovieInfo, Ignored };

// One row of the table. ffmpegKey is matched exactly, including case and trailing spaces, which is
// why "xid" and "xid " have separate rows. recordKey is null in the rows whose conversion does not
// store under a single key; a row with Text, Integer, Boolean or Date needs one.
struct Mapping {
    const char *ffmpegKey;
    const char *recordKey;
    Conversion conversion;
};

// FFmpeg 5.1 reports several iTunes items under other names than the ones the
// mov muxer writes ("date", "episode_sort", "sdes") or only under their
// four-character codes; both forms are accepted.
const Mapping kMappings[] = {
    {"title", "name", Conversion::Text},
    {"MOVIE/TITLE", "name", Conversion::Text},
    {"EPISODE/TITLE", "name", Conversion::Text},
    {"author", "artist", Conversion::Text},
    {"artist", "artist", Conversion::Text},
    {"album_artist", "albumArtist", Conversion::Text},
    {"compilation", "compilation", Conversion::Boolean},
    {"composer", "composer", Conversion::Text},
    {"copyright", "copyright", Conversion::Text},
    {"grouping", "grouping", Conversion::Text},
    {"lyrics", "lyrics", Conversion::Text},
    {"category", "category", Conversion::Text},
    {"comment", "comment", Conversion::Text},
    {"album", "album", Conversion::Text},
    {"release_date", "releaseDate", Conversion::Date},
    {"MOVIE/DATE_RELEASED", "releaseDate", Conversion::Date},
    {"EPISODE/DATE_RELEASED", "releaseDate", Conversion::Date},
    {"date", "releaseDate", Conversion::Date},
    {"genre", "genre", Conversion::Text},
    {"genre_type", "genreType", Conversion::Integer},
    {"encoding_tool", "encodingTool", Conversion::Text},
    {"encoder", "encodingTool", Conversion::Text},
    {"encoded_by", "encodedBy", Conversion::Text},
    {"keywords", "keywords", Conversion::Text},
    {"description", "shortDescription", Conversion::Text},
    {"MOVIE/DESCRIPTION", "shortDescription", Conversion::Text},
    {"EPISODE/DESCRIPTION", "shortDescription", Conversion::Text},
    {"synopsis", "longDescription", Conversion::Text},
    {"MOVIE/SYNOPSIS", "longDescription", Conversion::Text},
    {"EPISODE/SYNOPSIS", "longDescription", Conversion::Text},
    {"show", "show", Conversion::Text},
    {"COLLECTION/TITLE", "show", Conversion::Text},
    {"episode_id", "episodeID", Conversion::Text},
    {"network", "tvNetwork", Conversion::Text},
    {"track", nullptr, Conversion::TrackPair},
    {"disc", nullptr, Conversion::DiscPair},
    {"episode_number", "episodeNumber", Conversion::Integer},
    {"EPISODE/PART_NUMBER", "episodeNumber", Conversion::Integer},
    {"episode_sort", "episodeNumber", Conversion::Integer},
    {"season_number", "seasonNumber", Conversion::Integer},
    {"SEASON/PART_NUMBER", "seasonNumber", Conversion::Integer},
    {"media_type", "videoKind", Conversion::Integer},
    {"hd_video", "hd", Conversion::Integer},
    {"gapless_playback", "gapless", Conversion::Boolean},
    {"podcast", "podcast", Conversion::Boolean},
    {"sort_name", "sortName", Conversion::Text},
    {"sort_artist", "sortArtist", Conversion::Text},
    {"sort_album_artist", "sortAlbumArtist", Conversion::Text},
    {"sort_album", "sortAlbum", Conversion::Text},
    {"sort_composer", "sortComposer", Conversion::Text},
    {"sort_show", "sortShow", Conversion::Text},
    {"season_description", "seasonDescription", Conversion::Text},
    {"SEASON/DESCRIPTION", "seasonDescription", Conversion::Text},
    {"sdes", "seasonDescription", Conversion::Text},
    {"purchase_date", "purchaseDate", Conversion::Date},
    {"MOVIE/DATE_PURCHASED", "purchaseDate", Conversion::Date},
    {"EPISODE/DATE_PURCHASED", "purchaseDate", Conversion::Date},
    {"account_id", "iTunesAccount", Conversion::Text},
    {"storefront_id", "iTunesCountry", Conversion::Integer},
    {"sfID", "iTunesCountry", Conversion::Integer},
    {"content_id", "contentID", Conversion::Integer},
    {"cnID", "contentID", Conversion::Integer},
    {"artist_id", "artistID", Conversion::Integer},
    {"atID", "artistID", Conversion::Integer},
    {"playlist_id", "playlistID", Conversion::Integer},
    {"plID", "playlistID", Conversion::Integer},
    {"genre_id", "genreID", Conversion::Integer},
    {"geID", "genreID", Conversion::Integer},
    {"composer_id", "composerID", Conversion::Integer},
    {"cmID", "composerID", Conversion::Integer},
    {"xid", "xid", Conversion::Text},
    {"xid ", "xid", Conversion::Text},
    {"rating", "advisoryRating", Conversion::Integer},
    {"iTunEXTC", nullptr, Conversion::ExtendedContentRating},
    {"iTunMOVI", nullptr, Conversion::MovieInfo},
    {"creation_time", nullptr, Conversion::Ignored},
    {"name", nullptr, Conversion::Ignored},
    {"major_brand", nullptr, Conversion::Ignored},
    {"minor_version", nullptr, Conversion::Ignored},
    {"compatible_brands", nullptr, Conversion::Ignored},
};

const Mapping *mappingFor(const char *key)
{
    // Built once, on the first call. The stored pointers stay valid because kMappings has static
    // storage. Inserting replaces an earlier entry, so if a name were listed twice, the later row
    // would win.
    static const QHash<QByteArray, const Mapping *> byKey = [] {
        QHash<QByteArray, const Mapping *> result;
        for (const Mapping &mapping : kMappings)
            result.insert(QByteArray(mapping.ffmpegKey), &mapping);
        return result;
    }();
    return byKey.value(QByteArray(key), nullptr);
}

// "n/count"; a single number gives the count 0, as FFmpeg reports an MP4 track
// item without a total. Other shapes change nothing.
void readPair(const QString &text, VLMetaData &metaData, const char *numberKey, const char *countKey)
{
    // Splitting gives at least one part even without a slash, so parts[0] exists. "3/12" stores 3
    // and 12, "3" stores 3 and 0, and "1/2/3" returns before either field is touched.
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() > 2)
        return;
    metaData.setValue(QString::fromLatin1(numberKey),
                      QVariant::fromValue(VLTagTextConversion::integerValue(parts[0])));
    // Both branches of the conditional take one common type, so the count is stored with the same
    // type whether or not a total was given.
    metaData.setValue(QString::fromLatin1(countKey),
                      QVariant::fromValue(parts.size() == 2 ? VLTagTextConversion::integerValue(parts[1]) : 0));
}

} // namespace

void VLMetaDataFFmpegReader::read(const AVDictionary *dictionary, VLMetaData &metaData)
{
    const AVDictionaryEntry *entry = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // back moves on to the next one until null ends the loop. Entries are handled in dictionary
    // order: when two names share a record key, as "description" and "MOVIE/DESCRIPTION" do, the
    // later one is set last.
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        const QString value = VLTagTextConversion::stringFromMetadata(entry->value);
        const Mapping *mapping = mappingFor(entry->key);
        // An unknown name costs only its own entry; the loop goes on with the rest.
        if (!mapping) {
            VLMEDIA_LOG_INFO("Unknown metadata item %@: %@", VLTagTextConversion::stringFromMetadata(entry->key), value);
            continue;
        }
        // The key is null for rows without a recordKey, and the cases those rows select do not use
        // it. A new conversion that stores through this key needs rows that name one.
        const QString key = mapping->recordKey ? QString::fromLatin1(mapping->recordKey) : QString();
        switch (mapping->conversion) {
        case Conversion::Text: metaData.setValue(key, value); break;
        case Conversion::Integer:
            metaData.setValue(key, QVariant::fromValue(VLTagTextConversion::integerValue(value)));
            break;
        case Conversion::Boolean: metaData.setValue(key, VLTagTextConversion::booleanValue(value)); break;
        case Conversion::Date: metaData.setValue(key, VLTagTextConversion::dateFromText(value)); break;
        case Conversion::TrackPair: readPair(value, metaData, "trackNumber", "trackCount"); break;
        case Conversion::DiscPair: readPair(value, metaData, "discNumber", "discCount"); break;
        case Conversion::ExtendedContentRating: {
            const VLITunesExtendedContentRating parsed = VLITunesExtendedContentRating::parse(value);
            // Code and annotation are tested separately, so a rating text that yields just one of
            // them sets that one and leaves the other field alone. The first test asks whether a
            // code is present, not what its value is.
            if (parsed.code)
                metaData.setContentRating(*parsed.code);
            // Only a null annotation counts as absent; an empty text that is not null is still
            // stored.
            if (!parsed.annotation.isNull())
                metaData.setContentRatingAnnotation(parsed.annotation);
            break;
        }
        case Conversion::MovieInfo:
            // fromXML takes bytes, so the text is encoded again as UTF-8. Passing true leaves out
            // entries of the wrong kind instead of reading them as empty lists or text. When the
            // value is no property list dictionary, the result is nullopt and the record stays as
            // it was.
            if (const auto info = VLITunesMovieInfo::fromXML(value.toUtf8(), true))
                info->applyTo(metaData);
            break;
        case Conversion::Ignored: break;
        }
    }
}
