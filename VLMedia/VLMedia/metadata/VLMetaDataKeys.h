/*
 * Spells out the keys of the tag record as character arrays, so that a mistyped constant fails to
 * compile where a mistyped string would only show at run time. Nothing is computed here: a value
 * matters where it is used for a lookup by name, as VLMetaDataKeyTable::keyNamed offers, so
 * editing one changes which key its users reach. Being inline constexpr, an array is one object
 * shared by the sources that include it. The slots Compilation and ArtworkType have no constant of
 * their own name. After the stored keys come computed keys, a marker number, and names for
 * catalogue entries and settings.
 */
#pragma once

#include <cstdint>

// The tag record's key names, exported for the application's key paths and
// rules. Each constant's value is the key itself.
inline constexpr const char VLImdbId[] = "imdbId";
inline constexpr const char VLImdbSeriesId[] = "imdbSeriesId";
// The order here is not the slot order: in VLMetaDataSlot this identifier closes the group of ten,
// after the TVDB ones. Don't derive a slot from a constant's position.
inline constexpr const char VLImvdbId[] = "imvdbId";
inline constexpr const char VLTmdbMovieId[] = "tmdbMovieId";
inline constexpr const char VLTmdbEpisodeId[] = "tmdbEpisodeId";
inline constexpr const char VLTmdbSeasonId[] = "tmdbSeasonId";
inline constexpr const char VLTmdbSeriesId[] = "tmdbSeriesId";
inline constexpr const char VLTvdbEpisodeId[] = "tvdbEpisodeId";
inline constexpr const char VLTvdbSeasonId[] = "tvdbSeasonId";
inline constexpr const char VLTvdbSeriesId[] = "tvdbSeriesId";
inline constexpr const char VLAbsoluteEpisodeNumber[] = "absoluteEpisodeNumber";
inline constexpr const char VLActors[] = "actors";
// A number of its own, apart from contentRating below: the MP4 reader and writer tie this key to
// the item they call contentRating.
inline constexpr const char VLAdvisoryRating[] = "advisoryRating";
inline constexpr const char VLAlbum[] = "album";
inline constexpr const char VLAlbumArtist[] = "albumArtist";
inline constexpr const char VLAlbumRating[] = "albumRating";
inline constexpr const char VLArtist[] = "artist";
inline constexpr const char VLArtistID[] = "artistID";
// Holds a list, though the MP4 writer puts at most one cover into a file.
inline constexpr const char VLArtworks[] = "artworks";
inline constexpr const char VLCategory[] = "category";
// The constant has a capital D, the key does not; key lookups need the value's spelling.
inline constexpr const char VLCoDirectors[] = "codirectors";
inline constexpr const char VLComment[] = "comment";
inline constexpr const char VLComposer[] = "composer";
inline constexpr const char VLComposerID[] = "composerID";
inline constexpr const char VLContentID[] = "contentID";
inline constexpr const char VLContentRating[] = "contentRating";
inline constexpr const char VLContentRatingAnnotation[] = "contentRatingAnnotation";
inline constexpr const char VLCopyright[] = "copyright";
inline constexpr const char VLCountryCode[] = "countryCode";
inline constexpr const char VLCreationDate[] = "creationDate";
inline constexpr const char VLDetailURL[] = "detailURL";
inline constexpr const char VLDirectors[] = "directors";
inline constexpr const char VLDiscCount[] = "discCount";
inline constexpr const char VLDiscNumber[] = "discNumber";
inline constexpr const char VLDVDEpisodeNumber[] = "dvdEpisodeNumber";
inline constexpr const char VLDVDSeasonNumber[] = "dvdSeasonNumber";
inline constexpr const char VLEncodedBy[] = "encodedBy";
inline constexpr const char VLEncodingTool[] = "encodingTool";
inline constexpr const char VLEpisodeID[] = "episodeID";
inline constexpr const char VLEpisodeNumber[] = "episodeNumber";
inline constexpr const char VLGapless[] = "gapless";
inline constexpr const char VLGenre[] = "genre";
inline constexpr const char VLGenreID[] = "genreID";
// The MP4 writer cuts this number to 16 bits, while genreID gets 32; genre is the text beside
// them.
inline constexpr const char VLGenreType[] = "genreType";
inline constexpr const char VLGrouping[] = "grouping";
inline constexpr const char VLHD[] = "hd";
inline constexpr const char VLIncludeAdultContent[] = "includeAdultContent";
inline constexpr const char VLITunesAccount[] = "iTunesAccount";
inline constexpr const char VLITunesCountry[] = "iTunesCountry";
inline constexpr const char VLKeywords[] = "keywords";
inline constexpr const char VLLanguageCode[] = "languageCode";
inline constexpr const char VLLongDescription[] = "longDescription";
inline constexpr const char VLLyrics[] = "lyrics";
inline constexpr const char VLName[] = "name";
// Travels in the MP4 item `description`; longDescription has an item of its own.
inline constexpr const char VLShortDescription[] = "shortDescription";
// The one identifier number that the MP4 writer stores with 64 bits; contentID, artistID, genreID
// and composerID are cut to 32.
inline constexpr const char VLPlaylistID[] = "playlistID";
inline constexpr const char VLPodcast[] = "podcast";
inline constexpr const char VLProducers[] = "producers";
inline constexpr const char VLPurchaseDate[] = "purchaseDate";
inline constexpr const char VLRating[] = "rating";
inline constexpr const char VLReleaseDate[] = "releaseDate";
inline constexpr const char VLScreenwriters[] = "screenwriters";
inline constexpr const char VLSeasonDescription[] = "seasonDescription";
inline constexpr const char VLSeasonNumber[] = "seasonNumber";
inline constexpr const char VLShow[] = "show";
inline constexpr const char VLSortAlbum[] = "sortAlbum";
inline constexpr const char VLSortAlbumArtist[] = "sortAlbumArtist";
inline constexpr const char VLSortArtist[] = "sortArtist";
inline constexpr const char VLSortComposer[] = "sortComposer";
inline constexpr const char VLSortName[] = "sortName";
inline constexpr const char VLSortShow[] = "sortShow";
inline constexpr const char VLStudio[] = "studio";
inline constexpr const char VLTags[] = "tags";
inline constexpr const char VLTrackCount[] = "trackCount";
inline constexpr const char VLTrackNumber[] = "trackNumber";
inline constexpr const char VLTVNetwork[] = "tvNetwork";
inline constexpr const char VLUseDVDOrder[] = "useDVDOrder";
// Constant and value differ in wording: the key is useSquareArtwork, which shares the slot of
// artworkType instead of having one.
inline constexpr const char VLPreferredArtworkType[] = "useSquareArtwork";
// Carried by the MP4 item mediaType, cut to 8 bits on writing.
inline constexpr const char VLVideoKind[] = "videoKind";
inline constexpr const char VLWhereFrom[] = "whereFrom";
inline constexpr const char VLXID[] = "xid";
// Computed keys of the record.
inline constexpr const char VLArtwork[] = "artwork";
// Has no slot in VLMetaDataSlot, unlike contentRating, so there is no stored value under this
// name; the same holds for hdString.
inline constexpr const char VLContentRatingString[] = "contentRatingString";
inline constexpr const char VLHDString[] = "hdString";

// `contentRating` value meaning "no rating".
inline constexpr int64_t VLNoContentRating = 0x7FFFFFFF;
// Keys of a content-rating catalogue entry.
inline constexpr const char VLRatings[] = "ratings";
inline constexpr const char VLRatingsStandard[] = "standard";
// A key of the application's settings; the framework never reads it.
inline constexpr const char VLDatabaseForTVShow[] = "databaseForTvShow";
