/*
 * Turns a record into the tag items of an open MP4 file. It fetches the file's present tags,
 * overwrites them member by member, and stores the set once; small helpers turn "no value" into an
 * empty optional, which stands for an item to remove. The two freeform items are not part of that
 * set, so they are replaced on the file directly afterwards. A failed store is logged and the
 * freeform items are still replaced.
 */
#include "VLMetaDataMP4Writer.h"

#include "VLITunesMovieInfo.h"
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMetaData.h>
#include "VLTagTextConversion.h"
#include <VLMedia/mp4/File.h>
#include <VLMedia/mp4/Tags.h>

namespace {

// Must equal the meaning the reader searches for.
const QString kWriterITunesMean = QStringLiteral("com.apple.iTunes");

// A text item is written when it has at least one character.
std::optional<QString> text(const QString &value)
{
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

std::optional<QString> date(const QDateTime &value)
{
    if (!value.isValid())
        return std::nullopt;
    return VLTagTextConversion::formattedDate(value);
}

// Numbers are cut to the item's width; a key value of 0 removes the item.
template <typename T>
std::optional<T> nonZero(uint64_t value)
{
    // The test looks at the full 64 bits, before the cut. With a 16-bit item, 70000 is stored as
    // 70000 - 65536 = 4464.
    if (value == 0)
        return std::nullopt;
    return T(value);
}

std::optional<vl::mp4::Tags::IndexTotal> pair(uint64_t index, uint64_t total)
{
    // One non-zero half is enough to keep the item: index 0 with total 12 is written as {0, 12}.
    if (index == 0 && total == 0)
        return std::nullopt;
    return vl::mp4::Tags::IndexTotal{uint16_t(index), uint16_t(total)};
}

void replaceFreeformItem(vl::mp4::File &file, const QString &name, const QByteArray &value)
{
    // Removal has to come first, or it would take the new item along with the old ones. An empty
    // value therefore means removal alone.
    file.itmfRemoveItems(QByteArrayLiteral("----"), kWriterITunesMean, name);
    if (!value.isEmpty())
        file.itmfAddItem(vl::mp4::ItmfItem::freeform(kWriterITunesMean, name, value));
}

} // namespace

bool VLMetaDataMP4Writer::write(const VLMetaData &metaData, vl::mp4::File &file)
{
    const VLMetaData &m = metaData;
    // Starting from the file's own tags lets whatever is not assigned below, such as covers that
    // are kept, go back through the store unchanged.
    vl::mp4::Tags tags = vl::mp4::Tags::fetch(file);
    tags.name = text(m.name());
    tags.artist = text(m.artist());
    tags.albumArtist = text(m.albumArtist());
    tags.album = text(m.album());
    tags.grouping = text(m.grouping());
    tags.composer = text(m.composer());
    tags.comments = text(m.comment());
    tags.genre = text(m.genre());
    tags.genreType = nonZero<uint16_t>(m.genreType());
    tags.releaseDate = date(m.releaseDate());
    tags.track = pair(m.trackNumber(), m.trackCount());
    tags.disk = pair(m.discNumber(), m.discCount());
    // Written as 0 when false, as gapless is; podcast instead loses its item when false.
    tags.compilation = uint8_t(m.compilation() ? 1 : 0);
    tags.tvShow = text(m.show());
    tags.tvNetwork = text(m.tvNetwork());
    tags.tvEpisodeID = text(m.episodeID());
    tags.tvSeason = nonZero<uint32_t>(m.seasonNumber());
    tags.tvEpisode = nonZero<uint32_t>(m.episodeNumber());
    tags.description = text(m.shortDescription());
    tags.longDescription = text(m.longDescription());
    tags.lyrics = text(m.lyrics());
    tags.seasonDescription = text(m.seasonDescription());
    tags.sortName = text(m.sortName());
    tags.sortArtist = text(m.sortArtist());
    tags.sortAlbumArtist = text(m.sortAlbumArtist());
    tags.sortAlbum = text(m.sortAlbum());
    tags.sortComposer = text(m.sortComposer());
    tags.sortTVShow = text(m.sortShow());

    // The covers are replaced only when there is a replacement or the record
    // has no artwork: an artwork that fails to encode, or whose picture has
    // not arrived, must not cost the file its cover.
    const VLArtworkList artworks = m.artworks().value_or(VLArtworkList());
    const VLArtworkValue first = artworks.isEmpty() ? VLArtworkValue() : artworks.first();
    // A JPEG or PNG cover kept as its bytes is written back as it came.
    QByteArray format;
    QByteArray cover = m.artworkKeptData(&format);
    if (cover.isEmpty())
        cover = m.artworkData();
    // With cover bytes, a file holding three covers ends up with just the new one. Without bytes
    // and without an artwork, the three are removed and none is added. An artwork without bytes
    // skips this branch, so all three stay.
    if (!cover.isEmpty() || first.isNull()) {
        while (!tags.artwork.empty())
            tags.removeArtwork(0);
        // Any format other than "jpeg" is labelled PNG, which covers the fallback to artworkData.
        if (!cover.isEmpty())
            tags.addArtwork({cover, format == "jpeg" ? vl::mp4::Tags::ArtworkType::JPEG : vl::mp4::Tags::ArtworkType::PNG});
    } else if (!first.isValid()) {
        VLMEDIA_LOG_WARN("The artwork's picture has not arrived; the file keeps its cover art");
    } else {
        VLMEDIA_LOG_WARN("The artwork could not be encoded as PNG; the file keeps its cover art");
    }

    tags.copyright = text(m.copyright());
    tags.encodingTool = text(m.encodingTool());
    tags.encodedBy = text(m.encodedBy());
    tags.purchaseDate = date(m.purchaseDate());
    tags.podcast = m.podcast() ? std::optional<uint8_t>(1) : std::nullopt;
    tags.keywords = text(m.keywords());
    tags.category = text(m.category());
    // The 4K value gets no item, so reading the file back leaves hd unset; other values are
    // written, 0 included.
    tags.hdVideo = m.hd() == VLVideoDefinition4K ? std::nullopt : std::optional<uint8_t>(uint8_t(m.hd()));
    tags.mediaType = uint8_t(m.videoKind());
    tags.contentRating = uint8_t(m.advisoryRating());
    tags.gapless = uint8_t(m.gapless() ? 1 : 0);
    const QString account = m.iTunesAccount();
    // Only a null account removes the item. An empty one is written as an empty item, unlike the
    // fields that go through text().
    tags.iTunesAccount = account.isNull() ? std::nullopt : std::optional<QString>(account);
    tags.iTunesCountry = nonZero<uint32_t>(m.iTunesCountry());
    tags.contentID = nonZero<uint32_t>(m.contentID());
    tags.artistID = nonZero<uint32_t>(m.artistID());
    tags.playlistID = nonZero<uint64_t>(m.playlistID());
    tags.genreID = nonZero<uint32_t>(m.genreID());
    tags.composerID = nonZero<uint32_t>(m.composerID());
    tags.xid = text(m.xid());
    if (!tags.store(file))
        VLMEDIA_LOG_WARN("Failed to store the tags of %@: %@", file.path(), file.lastResult().description());

    // An empty rating string removes the item from the file.
    replaceFreeformItem(file, QStringLiteral("iTunEXTC"), m.contentRatingStringMP4().toUtf8());

    const VLITunesMovieInfo movieInfo = VLITunesMovieInfo::fromMetaData(m);
    QString refusal;
    // Without people the XML stays empty, and the call below then just drops any cast and crew
    // item the file had.
    const QByteArray people = movieInfo.hasPeople() ? movieInfo.toXML(true, &refusal) : QByteArray();
    if (!refusal.isEmpty())
        VLMEDIA_LOG_WARN("The cast and crew item of %@ is left out: %@", file.path(), refusal);
    replaceFreeformItem(file, QStringLiteral("iTunMOVI"), people);
    return true;
}
