#pragma once

#include <VLMedia/VLMetaData.h>

#include <QString>

#include <cstddef>
#include <span>

// The stored values of the tag record, one slot per stored key, in the order
// of the default keys.
enum class VLMetaDataSlot : int {
    ImdbId,
    ImdbSeriesId,
    TmdbMovieId,
    TmdbEpisodeId,
    TmdbSeasonId,
    TmdbSeriesId,
    TvdbEpisodeId,
    TvdbSeasonId,
    TvdbSeriesId,
    ImvdbId,
    AbsoluteEpisodeNumber,
    Actors,
    AdvisoryRating,
    Album,
    AlbumArtist,
    AlbumRating,
    Artist,
    ArtistID,
    Artworks,
    Category,
    Codirectors,
    Comment,
    Composer,
    ComposerID,
    ContentID,
    ContentRating,
    ContentRatingAnnotation,
    Copyright,
    CountryCode,
    CreationDate,
    DetailURL,
    Directors,
    DiscCount,
    DiscNumber,
    DvdEpisodeNumber,
    DvdSeasonNumber,
    EncodedBy,
    EncodingTool,
    EpisodeID,
    EpisodeNumber,
    Gapless,
    Genre,
    GenreID,
    GenreType,
    Grouping,
    Hd,
    IncludeAdultContent,
    ITunesAccount,
    ITunesCountry,
    Keywords,
    LanguageCode,
    LongDescription,
    Lyrics,
    Name,
    ShortDescription,
    PlaylistID,
    Podcast,
    Producers,
    PurchaseDate,
    Rating,
    ReleaseDate,
    Screenwriters,
    SeasonDescription,
    SeasonNumber,
    Show,
    SortAlbum,
    SortAlbumArtist,
    SortArtist,
    SortComposer,
    SortName,
    SortShow,
    Studio,
    Tags,
    TrackCount,
    TrackNumber,
    TvNetwork,
    UseDVDOrder,
    VideoKind,
    WhereFrom,
    Xid,
    Compilation,
    ArtworkType,
    Count,
};

// The record's stored keys: the default keys in their binding order, then the
// two further stored keys. `useSquareArtwork` is a default key without a slot
// of its own: it names `artworkType`'s.
class VLMetaDataKeyTable {
public:
    struct Key {
        const char *name;
        VLMetaData::ValueType type;
        VLMetaDataSlot slot;
    };

    static constexpr int slotCount = int(VLMetaDataSlot::Count);
    // The keys listed, archived and change-tracked; the further stored keys
    // follow them in keys().
    static constexpr int defaultKeyCount = 81;
    // The online database identifiers lead the table.
    static constexpr int idKeyCount = 10;

    static std::span<const Key> keys();
    static std::span<const Key> defaultKeys() { return keys().first(defaultKeyCount); }
    // nullptr for a name that is not a stored key.
    static const Key *keyNamed(const QString &name);
    // The key that owns the slot (for `artworkType`'s slot, `artworkType`).
    static const Key &keyForSlot(VLMetaDataSlot slot);
};
