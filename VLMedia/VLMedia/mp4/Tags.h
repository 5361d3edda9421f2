#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace vl::mp4 {

class File;

// The iTunes-style tags of a file, one field per item code, as fetched from
// and stored to moov.udta.meta.ilst. An empty optional means "no item".
// store() replaces or removes every code this struct knows (all items of a
// code, not only the first) and leaves every other item as it was, so codes
// the caller never sets (akID, iTunSMPB, freeform items) survive.
class Tags {
public:
    enum class ArtworkType { Undefined = 0, BMP = 1, GIF = 2, JPEG = 3, PNG = 4 };
    struct Artwork {
        QByteArray data;
        ArtworkType type = ArtworkType::PNG;
    };
    struct IndexTotal {
        uint16_t index = 0;
        uint16_t total = 0;
    };

    // Texts (UTF-8 items, type 1).
    std::optional<QString> name, artist, albumArtist, album, grouping, composer, comments, genre, releaseDate;
    std::optional<QString> tvShow, tvNetwork, tvEpisodeID, description, longDescription, lyrics;
    std::optional<QString> seasonDescription; // "sdes"
    std::optional<QString> sortName, sortArtist, sortAlbumArtist, sortAlbum, sortComposer, sortTVShow;
    std::optional<QString> copyright, encodingTool, encodedBy, purchaseDate, keywords, category;
    std::optional<QString> iTunesAccount, xid;
    // Numbers.
    std::optional<uint16_t> genreType; // gnre: ID3 genre + 1
    std::optional<IndexTotal> track, disk;
    std::optional<uint16_t> tempo;
    std::optional<uint8_t> compilation, podcast, hdVideo, mediaType, contentRating, gapless;
    std::optional<uint32_t> tvSeason, tvEpisode, iTunesCountry, contentID, artistID, genreID, composerID;
    std::optional<uint64_t> playlistID;
    // covr images in file order.
    std::vector<Artwork> artwork;

    void addArtwork(const Artwork &art) { artwork.push_back(art); }
    void removeArtwork(size_t index)
    {
        if (index < artwork.size())
            artwork.erase(artwork.begin() + std::ptrdiff_t(index));
    }

    // Reads the tags of an open file (none when it has no ilst).
    static Tags fetch(const File &file);
    // Writes them into the file's tree (creating meta/hdlr/ilst when missing);
    // the file is written on close. False when the file is read-only.
    bool store(File &file) const;
};

} // namespace vl::mp4
