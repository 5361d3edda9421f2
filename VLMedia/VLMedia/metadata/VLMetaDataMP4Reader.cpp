/*
 * Fills a record from the tag items of an MP4 file. The core works on a file that is already open:
 * it fetches the typed tags once, passes those present to the record's setters, then gathers the
 * covers, and last parses the two freeform items, whose cast and crew data is applied to the
 * record filled so far. A wrapper opens a path, runs the core and closes the file again. A
 * separate check on the format name tells whether a file belongs to this family.
 */
#include "VLMetaDataMP4Reader.h"

#include "VLITunesMovieInfo.h"
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMetaData.h>
#include "VLTagTextConversion.h"
#include <VLMedia/mp4/CostBudget.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/mp4/Tags.h>


namespace {

// Freeform items are found by this meaning together with a name; the writer must use the same
// string, or its items would not be found here.
const QString kITunesMean = QStringLiteral("com.apple.iTunes");

void readText(const std::optional<QString> &item, VLMetaData &metaData, void (VLMetaData::*setter)(const QString &))
{
    // A present item without characters becomes an empty string that is not null, so it stays
    // distinct from "no value". The writer relies on that distinction for iTunesAccount, which it
    // removes only when null.
    if (item)
        (metaData.*setter)(item->isNull() ? QString(QLatin1StringView("")) : *item);
}

template <typename T, typename Setter>
void readNumber(const std::optional<T> &item, VLMetaData &metaData, Setter setter)
{
    // Tests presence, not the number: an item holding 0 still sets its key to 0.
    if (item)
        (metaData.*setter)(*item);
}

} // namespace

// Adds to the record without clearing it first, and returns true even if covers or the cast item
// were left out.
bool VLMetaDataMP4Reader::read(const vl::mp4::File &file, VLMetaData &metaData)
{
    const vl::mp4::Tags tags = vl::mp4::Tags::fetch(file);
    VLMetaData &m = metaData;
    readText(tags.name, m, &VLMetaData::setName);
    readText(tags.artist, m, &VLMetaData::setArtist);
    readText(tags.albumArtist, m, &VLMetaData::setAlbumArtist);
    readText(tags.album, m, &VLMetaData::setAlbum);
    readText(tags.grouping, m, &VLMetaData::setGrouping);
    readText(tags.composer, m, &VLMetaData::setComposer);
    readText(tags.comments, m, &VLMetaData::setComment);
    readText(tags.genre, m, &VLMetaData::setGenre);
    readNumber(tags.genreType, m, &VLMetaData::setGenreType);
    if (tags.releaseDate)
        m.setReleaseDate(VLTagTextConversion::dateFromText(*tags.releaseDate));
    // Both halves are set whenever the item exists: "3 of 0" gives number 3 and count 0, replacing
    // an earlier count.
    if (tags.track) {
        m.setTrackNumber(tags.track->index);
        m.setTrackCount(tags.track->total);
    }
    if (tags.disk) {
        m.setDiscNumber(tags.disk->index);
        m.setDiscCount(tags.disk->total);
    }
    // Any non-zero byte counts as true, so a stored 2 reads as true and is written back as 1.
    if (tags.compilation)
        m.setCompilation(*tags.compilation != 0);
    readText(tags.tvShow, m, &VLMetaData::setShow);
    readText(tags.tvNetwork, m, &VLMetaData::setTvNetwork);
    readText(tags.tvEpisodeID, m, &VLMetaData::setEpisodeID);
    readNumber(tags.tvSeason, m, &VLMetaData::setSeasonNumber);
    readNumber(tags.tvEpisode, m, &VLMetaData::setEpisodeNumber);
    readText(tags.description, m, &VLMetaData::setShortDescription);
    readText(tags.longDescription, m, &VLMetaData::setLongDescription);
    readText(tags.lyrics, m, &VLMetaData::setLyrics);
    readText(tags.seasonDescription, m, &VLMetaData::setSeasonDescription);
    readText(tags.sortName, m, &VLMetaData::setSortName);
    readText(tags.sortArtist, m, &VLMetaData::setSortArtist);
    readText(tags.sortAlbumArtist, m, &VLMetaData::setSortAlbumArtist);
    readText(tags.sortAlbum, m, &VLMetaData::setSortAlbum);
    readText(tags.sortComposer, m, &VLMetaData::setSortComposer);
    readText(tags.sortTVShow, m, &VLMetaData::setSortShow);
    readText(tags.copyright, m, &VLMetaData::setCopyright);
    readText(tags.encodingTool, m, &VLMetaData::setEncodingTool);
    readText(tags.encodedBy, m, &VLMetaData::setEncodedBy);
    if (tags.purchaseDate)
        m.setPurchaseDate(VLTagTextConversion::dateFromText(*tags.purchaseDate));
    if (tags.podcast)
        m.setPodcast(*tags.podcast != 0);
    readText(tags.keywords, m, &VLMetaData::setKeywords);
    readText(tags.category, m, &VLMetaData::setCategory);
    readNumber(tags.hdVideo, m, &VLMetaData::setHd);
    readNumber(tags.mediaType, m, &VLMetaData::setVideoKind);
    // This numeric rating goes to advisoryRating; the rating kept as text comes from "iTunEXTC"
    // below.
    readNumber(tags.contentRating, m, &VLMetaData::setAdvisoryRating);
    if (tags.gapless)
        m.setGapless(*tags.gapless != 0);
    readText(tags.iTunesAccount, m, &VLMetaData::setITunesAccount);
    readNumber(tags.iTunesCountry, m, &VLMetaData::setITunesCountry);
    readNumber(tags.contentID, m, &VLMetaData::setContentID);
    readNumber(tags.artistID, m, &VLMetaData::setArtistID);
    readNumber(tags.playlistID, m, &VLMetaData::setPlaylistID);
    readNumber(tags.genreID, m, &VLMetaData::setGenreID);
    readNumber(tags.composerID, m, &VLMetaData::setComposerID);
    readText(tags.xid, m, &VLMetaData::setXid);

    // Covers are checked here and decoded only when they are shown or written.
    VLArtworkList artworks;
    // A picture that is refused costs only itself: of three covers with a bad second one, the
    // first and third remain, in that order.
    for (const vl::mp4::Tags::Artwork &art : tags.artwork) {
        QString problem;
        const VLArtworkValue artwork = VLArtworkValue::fromEncodedData(art.data, &problem);
        if (!artwork.isNull())
            artworks.append(artwork);
        else
            VLMEDIA_LOG_WARN("A cover picture of %@ is left out: %@", file.path(), problem);
    }
    // Setting an empty list would wipe artworks the record already had from another source.
    if (!artworks.isEmpty())
        m.setArtworks(artworks);

    // The setter runs for each value found, so with several the last call is the latest to take
    // effect.
    for (const vl::mp4::ItmfItem &item : file.itmfItemsByMeaning(kITunesMean, QStringLiteral("iTunEXTC")))
        for (const vl::mp4::ItmfItem::Data &data : item.dataList)
            m.setContentRatingStringMP4(QString::fromUtf8(data.value));
    for (const vl::mp4::ItmfItem &item : file.itmfItemsByMeaning(kITunesMean, QStringLiteral("iTunMOVI"))) {
        for (const vl::mp4::ItmfItem::Data &data : item.dataList) {
            QString refusal;
            // A missing result with an empty refusal is passed over silently; only a stated
            // refusal is logged.
            if (const auto info = VLITunesMovieInfo::fromXML(data.value, false, &refusal, file.budget().get()))
                info->applyTo(m);
            else if (!refusal.isEmpty())
                VLMEDIA_LOG_WARN("The cast and crew item of %@ is left out: %@", file.path(), refusal);
        }
    }
    return true;
}

bool VLMetaDataMP4Reader::readFile(const QString &path, VLMetaData &metaData)
{
    vl::mp4::Result result;
    const std::unique_ptr<vl::mp4::File> file = vl::mp4::File::read(path, &result);
    // Returning here leaves the record untouched, since nothing has been read into it yet.
    if (!file) {
        VLMEDIA_LOG_WARN("Failed to read the MP4 tags of %@: %@", path, result.description());
        return false;
    }
    read(*file, metaData);
    file->close();
    return true;
}

bool VLMetaDataMP4Reader::isMP4FamilyFormat(const char *formatName)
{
    if (!formatName)
        return false;
    // Whole names are compared, with case: "mov,mp4,m4a" matches, while a longer name that merely
    // contains "mp4" does not.
    const QList<QByteArray> names = QByteArray(formatName).split(',');
    return names.contains("mp4") || names.contains("mov");
}
