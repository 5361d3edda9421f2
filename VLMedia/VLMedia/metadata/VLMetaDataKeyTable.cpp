/*
 * Holds the fixed list of record keys, each with its name, value type and storage slot, and
 * answers lookups by name and by slot. Everything rests on one constant array whose order carries
 * meaning: identifiers first, then the other default keys, then compilation and artworkType.
 * Compile-time checks tie that order to the counts declared with the class. The two lookups build
 * their index on first use and hand out pointers or references into the array, so these stay valid
 * for the whole run.
 */
#include "VLMetaDataKeyTable.h"

#include <QHash>

#include <array>
#include <vector>

namespace {

using S = VLMetaDataSlot;
using T = VLMetaData::ValueType;

// Insert a new key inside its group, not at the end, and adjust the slot enum and the counts to
// match, or the assertions below fail. useSquareArtwork and artworkType are two names for one
// slot, with artworkType placed later so that keyForSlot settles on it.
constexpr VLMetaDataKeyTable::Key kKeys[] = {
    {"imdbId", T::Text, S::ImdbId},
    {"imdbSeriesId", T::Text, S::ImdbSeriesId},
    {"tmdbMovieId", T::NumberObject, S::TmdbMovieId},
    {"tmdbEpisodeId", T::NumberObject, S::TmdbEpisodeId},
    {"tmdbSeasonId", T::NumberObject, S::TmdbSeasonId},
    {"tmdbSeriesId", T::NumberObject, S::TmdbSeriesId},
    {"tvdbEpisodeId", T::NumberObject, S::TvdbEpisodeId},
    {"tvdbSeasonId", T::NumberObject, S::TvdbSeasonId},
    {"tvdbSeriesId", T::NumberObject, S::TvdbSeriesId},
    {"imvdbId", T::NumberObject, S::ImvdbId},
    {"absoluteEpisodeNumber", T::Unsigned64, S::AbsoluteEpisodeNumber},
    {"actors", T::TextList, S::Actors},
    {"advisoryRating", T::Signed64, S::AdvisoryRating},
    {"album", T::Text, S::Album},
    {"albumArtist", T::Text, S::AlbumArtist},
    {"albumRating", T::Unsigned64, S::AlbumRating},
    {"artist", T::Text, S::Artist},
    {"artistID", T::Unsigned64, S::ArtistID},
    {"artworks", T::ImageList, S::Artworks},
    {"category", T::Text, S::Category},
    {"codirectors", T::TextList, S::Codirectors},
    {"comment", T::Text, S::Comment},
    {"composer", T::Text, S::Composer},
    {"composerID", T::Unsigned64, S::ComposerID},
    {"contentID", T::Unsigned64, S::ContentID},
    {"contentRating", T::Unsigned64, S::ContentRating},
    {"contentRatingAnnotation", T::Text, S::ContentRatingAnnotation},
    {"copyright", T::Text, S::Copyright},
    {"countryCode", T::Text, S::CountryCode},
    {"creationDate", T::Date, S::CreationDate},
    {"detailURL", T::URL, S::DetailURL},
    {"directors", T::TextList, S::Directors},
    {"discCount", T::Unsigned64, S::DiscCount},
    {"discNumber", T::Unsigned64, S::DiscNumber},
    {"dvdEpisodeNumber", T::Unsigned64, S::DvdEpisodeNumber},
    {"dvdSeasonNumber", T::Unsigned64, S::DvdSeasonNumber},
    {"encodedBy", T::Text, S::EncodedBy},
    {"encodingTool", T::Text, S::EncodingTool},
    {"episodeID", T::Text, S::EpisodeID},
    {"episodeNumber", T::Unsigned64, S::EpisodeNumber},
    {"gapless", T::Boolean, S::Gapless},
    {"genre", T::Text, S::Genre},
    {"genreID", T::Unsigned64, S::GenreID},
    {"genreType", T::Unsigned64, S::GenreType},
    {"grouping", T::Text, S::Grouping},
    {"hd", T::Signed64, S::Hd},
    {"includeAdultContent", T::Boolean, S::IncludeAdultContent},
    {"iTunesAccount", T::Text, S::ITunesAccount},
    {"iTunesCountry", T::Unsigned64, S::ITunesCountry},
    {"keywords", T::Text, S::Keywords},
    {"languageCode", T::Text, S::LanguageCode},
    {"longDescription", T::Text, S::LongDescription},
    {"lyrics", T::Text, S::Lyrics},
    {"name", T::Text, S::Name},
    {"shortDescription", T::Text, S::ShortDescription},
    {"playlistID", T::Unsigned64, S::PlaylistID},
    {"podcast", T::Boolean, S::Podcast},
    {"producers", T::TextList, S::Producers},
    {"purchaseDate", T::Date, S::PurchaseDate},
    {"rating", T::Unsigned64, S::Rating},
    {"releaseDate", T::Date, S::ReleaseDate},
    {"screenwriters", T::TextList, S::Screenwriters},
    {"seasonDescription", T::Text, S::SeasonDescription},
    {"seasonNumber", T::Unsigned64, S::SeasonNumber},
    {"show", T::Text, S::Show},
    {"sortAlbum", T::Text, S::SortAlbum},
    {"sortAlbumArtist", T::Text, S::SortAlbumArtist},
    {"sortArtist", T::Text, S::SortArtist},
    {"sortComposer", T::Text, S::SortComposer},
    {"sortName", T::Text, S::SortName},
    {"sortShow", T::Text, S::SortShow},
    {"studio", T::Text, S::Studio},
    {"tags", T::TextList, S::Tags},
    {"trackCount", T::Unsigned64, S::TrackCount},
    {"trackNumber", T::Unsigned64, S::TrackNumber},
    {"tvNetwork", T::Text, S::TvNetwork},
    {"useDVDOrder", T::Boolean, S::UseDVDOrder},
    {"useSquareArtwork", T::Signed64, S::ArtworkType},
    {"videoKind", T::Signed64, S::VideoKind},
    {"whereFrom", T::Text, S::WhereFrom},
    {"xid", T::Text, S::Xid},
    {"compilation", T::Boolean, S::Compilation},
    {"artworkType", T::Signed64, S::ArtworkType},
};

// Counts how often the table names each slot and compares that with the expected number. It
// catches a slot that was forgotten or used twice by a copied row, which a check of the table's
// length alone would miss when the two errors cancel out.
constexpr bool everySlotNamedOnce()
{
    std::array<int, VLMetaDataKeyTable::slotCount> uses{};
    for (const auto &key : kKeys)
        ++uses[std::size_t(key.slot)];
    for (int slot = 0; slot < VLMetaDataKeyTable::slotCount; ++slot) {
        // The artwork slot is named by useSquareArtwork and by artworkType, hence two.
        const int expected = slot == int(S::ArtworkType) ? 2 : 1;
        if (uses[std::size_t(slot)] != expected)
            return false;
    }
    return true;
}

// The table has 83 rows for 82 slots; the extra row is the second name of the artwork slot.
static_assert(std::size(kKeys) == VLMetaDataKeyTable::slotCount + 1, "one key per slot, and the alias");
static_assert(everySlotNamedOnce(), "each slot has one key; artworkType's also has its alias");
// compilation sits at table index 81 but has slot 80: useSquareArtwork comes before it and takes a
// row without adding a slot of its own. Table indexes and slot numbers are therefore not
// interchangeable.
static_assert(int(S::Compilation) == VLMetaDataKeyTable::defaultKeyCount - 1 &&
                  kKeys[VLMetaDataKeyTable::defaultKeyCount].slot == S::Compilation,
              "the default keys end before compilation and artworkType");
// Pins the last identifier, imvdbId, to index 9, so the first idKeyCount rows can be taken as the
// identifiers.
static_assert(kKeys[VLMetaDataKeyTable::idKeyCount - 1].slot == S::ImvdbId, "the identifiers lead the table");

} // namespace

// The span covers the whole table, both artwork names included, so a loop over it meets that slot
// twice.
std::span<const VLMetaDataKeyTable::Key> VLMetaDataKeyTable::keys() { return kKeys; }

// Exact, case-sensitive lookup that returns null for an unknown name. Each artwork name finds its
// own row, though both rows lead to the same slot.
const VLMetaDataKeyTable::Key *VLMetaDataKeyTable::keyNamed(const QString &name)
{
    // Filled once, on the first call; C++ makes the initialization of a local static safe when
    // several threads arrive together.
    static const QHash<QString, const Key *> byName = [] {
        QHash<QString, const Key *> result;
        for (const Key &key : kKeys)
            result.insert(QString::fromLatin1(key.name), &key);
        return result;
    }();
    return byName.value(name, nullptr);
}

// Returns a reference without a null or range check, so the slot must be a real one, below
// slotCount. For those, everySlotNamedOnce guarantees that no entry stays null.
const VLMetaDataKeyTable::Key &VLMetaDataKeyTable::keyForSlot(VLMetaDataSlot slot)
{
    static const std::vector<const Key *> bySlot = [] {
        std::vector<const Key *> result(slotCount, nullptr);
        // The alias shares `artworkType`'s slot; the owner comes later in the table.
        for (const Key &key : kKeys)
            result[std::size_t(key.slot)] = &key;
        return result;
    }();
    return *bySlot[std::size_t(slot)];
}
