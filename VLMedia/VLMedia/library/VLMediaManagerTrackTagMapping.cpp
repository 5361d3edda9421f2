/*
 * Translates tags between library tracks and VLMetaData records for three application families.
 * Two tables drive the work: read() walks the reading table to fill a record from a track, and
 * writerUpdate() walks the writing table to turn a record into a store update, which write()
 * applies through the store. Media kinds go through a pair of functions per family, since the
 * families do not support the same kinds. updateFromFile() builds on the same writer to make the
 * update for a media file from the file's own tags. Most of the public methods only choose the
 * family.
 */
#include <VLMedia/library/VLMediaManagerTrackTagMapping.h>

#include <VLMedia/VLMediaManagerApplication.h>
#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/mp4/File.h>

#include <QBuffer>
#include <QFileInfo>

namespace {

// The values are single bits, so that a table line can name several families at once. ITunes | TV
// is 5, and 5 & Music is 0, so Music skips such a line. A function that takes a Family expects
// exactly one bit.
enum Family : uint8_t { ITunes = 1, Music = 2, TV = 4 };
constexpr uint8_t allFamilies = ITunes | Music | TV;

// Selects the branch in read() and writerUpdate(). Text and Number go through the accessors in the
// table line; the other kinds have code of their own.
enum class FieldKind { Text, Number, AlbumRating, Rating, Artworks, ReleaseDate, MediaKind };

// One line of a reading or writing table: a track property, the record's
// accessors for it, and the applications that take it.
struct Field {
    // Has to match a column name of the store: an unknown name makes the whole update fail when
    // writing and gives an empty value when reading. "artworks" is the exception, as it travels in
    // the separate artwork list of the track or update.
    const char *trackProperty;
    FieldKind kind;
    uint8_t families;
    // Only the pair that fits the kind is set. The Text and Number branches call through these
    // pointers without a test, so a line of either kind must have both of its accessors.
    QString (VLMetaData::*getText)() const = nullptr;
    void (VLMetaData::*setText)(const QString &) = nullptr;
    quint64 (VLMetaData::*getNumber)() const = nullptr;
    void (VLMetaData::*setNumber)(quint64) = nullptr;
};

constexpr Field text(const char *property, uint8_t families, QString (VLMetaData::*get)() const,
                     void (VLMetaData::*set)(const QString &))
{
    return Field{property, FieldKind::Text, families, get, set, nullptr, nullptr};
}

constexpr Field number(const char *property, uint8_t families, quint64 (VLMetaData::*get)() const,
                       void (VLMetaData::*set)(quint64))
{
    return Field{property, FieldKind::Number, families, nullptr, nullptr, get, set};
}

// Leaves all accessors null, so it is meant for kinds that read() and writerUpdate() handle by
// name, not for Text or Number.
constexpr Field special(const char *property, FieldKind kind, uint8_t families)
{
    return Field{property, kind, families};
}

using M = VLMetaData;

// Wider than the writing table in places: TV tracks, for example, have their disc numbers read but
// not written. Lyrics do not appear here, so reading a track leaves the record's lyrics alone.
const Field readingTable[] = {
    text("album", allFamilies, &M::album, &M::setAlbum),
    text("albumArtist", ITunes | Music, &M::albumArtist, &M::setAlbumArtist),
    special("albumRating", FieldKind::AlbumRating, allFamilies),
    text("artist", ITunes | Music, &M::artist, &M::setArtist),
    special("artworks", FieldKind::Artworks, allFamilies),
    text("category", allFamilies, &M::category, &M::setCategory),
    text("comment", allFamilies, &M::comment, &M::setComment),
    text("composer", ITunes | Music, &M::composer, &M::setComposer),
    number("discCount", allFamilies, &M::discCount, &M::setDiscCount),
    number("discNumber", allFamilies, &M::discNumber, &M::setDiscNumber),
    text("episodeID", allFamilies, &M::episodeID, &M::setEpisodeID),
    number("episodeNumber", allFamilies, &M::episodeNumber, &M::setEpisodeNumber),
    text("genre", allFamilies, &M::genre, &M::setGenre),
    text("grouping", allFamilies, &M::grouping, &M::setGrouping),
    text("longDescription", allFamilies, &M::longDescription, &M::setLongDescription),
    text("name", allFamilies, &M::name, &M::setName),
    text("objectDescription", allFamilies, &M::shortDescription, &M::setShortDescription),
    special("rating", FieldKind::Rating, allFamilies),
    special("releaseDate", FieldKind::ReleaseDate, allFamilies),
    number("seasonNumber", allFamilies, &M::seasonNumber, &M::setSeasonNumber),
    text("show", allFamilies, &M::show, &M::setShow),
    text("sortAlbum", allFamilies, &M::sortAlbum, &M::setSortAlbum),
    text("sortArtist", ITunes | Music, &M::sortArtist, &M::setSortArtist),
    text("sortAlbumArtist", ITunes | Music, &M::sortAlbumArtist, &M::setSortAlbumArtist),
    text("sortName", allFamilies, &M::sortName, &M::setSortName),
    text("sortComposer", ITunes | Music, &M::sortComposer, &M::setSortComposer),
    text("sortShow", allFamilies, &M::sortShow, &M::setSortShow),
    number("trackCount", allFamilies, &M::trackCount, &M::setTrackCount),
    number("trackNumber", allFamilies, &M::trackNumber, &M::setTrackNumber),
    special("mediaKind", FieldKind::MediaKind, allFamilies),
};

// Ratings are plain numbers here, since the test of the rating kind matters only for reading. The
// record's release date goes to "year", and there is no line for the media kind, so writing to a
// track does not change it.
const Field writingTable[] = {
    text("album", allFamilies, &M::album, &M::setAlbum),
    text("albumArtist", ITunes | Music, &M::albumArtist, &M::setAlbumArtist),
    number("albumRating", allFamilies, &M::albumRating, &M::setAlbumRating),
    text("artist", ITunes | Music, &M::artist, &M::setArtist),
    special("artworks", FieldKind::Artworks, allFamilies),
    text("category", allFamilies, &M::category, &M::setCategory),
    text("comment", allFamilies, &M::comment, &M::setComment),
    text("composer", ITunes | Music, &M::composer, &M::setComposer),
    number("discCount", ITunes | Music, &M::discCount, &M::setDiscCount),
    number("discNumber", ITunes | Music, &M::discNumber, &M::setDiscNumber),
    text("episodeID", ITunes | TV, &M::episodeID, &M::setEpisodeID),
    number("episodeNumber", ITunes | TV, &M::episodeNumber, &M::setEpisodeNumber),
    text("genre", allFamilies, &M::genre, &M::setGenre),
    text("grouping", allFamilies, &M::grouping, &M::setGrouping),
    text("longDescription", allFamilies, &M::longDescription, &M::setLongDescription),
    text("lyrics", ITunes, &M::lyrics, &M::setLyrics),
    text("name", allFamilies, &M::name, &M::setName),
    text("objectDescription", allFamilies, &M::shortDescription, &M::setShortDescription),
    number("rating", allFamilies, &M::rating, &M::setRating),
    special("year", FieldKind::ReleaseDate, allFamilies),
    number("seasonNumber", ITunes | TV, &M::seasonNumber, &M::setSeasonNumber),
    text("show", ITunes | TV, &M::show, &M::setShow),
    text("sortAlbum", allFamilies, &M::sortAlbum, &M::setSortAlbum),
    text("sortArtist", ITunes | Music, &M::sortArtist, &M::setSortArtist),
    text("sortAlbumArtist", ITunes | Music, &M::sortAlbumArtist, &M::setSortAlbumArtist),
    text("sortName", allFamilies, &M::sortName, &M::setSortName),
    text("sortComposer", ITunes | Music, &M::sortComposer, &M::setSortComposer),
    text("sortShow", ITunes | TV, &M::sortShow, &M::setSortShow),
    number("trackCount", allFamilies, &M::trackCount, &M::setTrackCount),
    number("trackNumber", allFamilies, &M::trackNumber, &M::setTrackNumber),
};

uint32_t mediaKindOf(Family family, const VLMetaData &metadata)
{
    switch (family) {
    case ITunes: return VLMediaManagerTrackTagMapping::iTunesMediaKind(metadata);
    case Music: return VLMediaManagerTrackTagMapping::musicMediaKind(metadata);
    case TV: return VLMediaManagerTrackTagMapping::tvMediaKind(metadata);
    }
    // Reached only when the value is not exactly one family, such as a combination of bits.
    return VLLibraryMediaKindUnknown;
}

void setMediaKindOf(Family family, VLMetaData &metadata, uint32_t code)
{
    switch (family) {
    case ITunes: VLMediaManagerTrackTagMapping::setITunesMediaKind(metadata, code); break;
    case Music: VLMediaManagerTrackTagMapping::setMusicMediaKind(metadata, code); break;
    case TV: VLMediaManagerTrackTagMapping::setTVMediaKind(metadata, code); break;
    }
}

// ITunes is the fallback for every identifier that is neither Music nor TV, including unknown
// ones.
Family familyOf(const QString &identifier)
{
    if (VLMediaManagerApplication::isIdentifier(identifier, kIdentifierMusic))
        return Music;
    if (VLMediaManagerApplication::isIdentifier(identifier, kIdentifierTV))
        return TV;
    return ITunes;
}

// Turns a null string into an empty one. The store's text columns are NOT NULL and Qt binds a null
// QString as NULL, so without this an unset text would make the whole update fail. When reading, a
// property missing from the track becomes empty text in the same way.
QString presentText(const QVariant &value)
{
    const QString text = value.toString();
    return text.isNull() ? QStringLiteral("") : text;
}

// Text, number and date fields of the family overwrite the record even when the track's value is
// empty or 0. Ratings not set by the user, an empty artwork list and an unknown media kind leave
// what the record already has. The result is always true.
bool read(Family family, VLMetaData &metadata, const VLMediaLibraryStore::Track &track)
{
    const QVariantMap &properties = track.properties;
    for (const Field &field : readingTable) {
        if (!(field.families & family))
            continue;
        const QString property = QLatin1String(field.trackProperty);
        const QVariant value = properties.value(property);
        switch (field.kind) {
        case FieldKind::Text: (metadata.*field.setText)(presentText(value)); break;
        case FieldKind::Number: (metadata.*field.setNumber)(value.toULongLong()); break;
        case FieldKind::AlbumRating:
            // The rating is taken over only when its kind says that the user set it; any other
            // kind leaves the record's rating unchanged.
            if (properties.value(QStringLiteral("albumRatingKind")).toLongLong() == VLLibraryRatingKindUser)
                metadata.setAlbumRating(value.toULongLong());
            break;
        case FieldKind::Rating:
            if (properties.value(QStringLiteral("ratingKind")).toLongLong() == VLLibraryRatingKindUser)
                metadata.setRating(value.toULongLong());
            break;
        case FieldKind::Artworks: {
            // A track without artworks does not clear those of the record.
            if (track.artworks.isEmpty())
                break;
            VLArtworkList images;
            for (const QByteArray &data : track.artworks) {
                const VLArtworkValue artwork = VLArtworkValue::fromEncodedData(data);
                // Data that gives a null artwork is dropped. If that happens to every item, the
                // list set below is empty and still replaces the record's artworks.
                if (!artwork.isNull())
                    images << artwork;
            }
            metadata.setArtworks(images);
            break;
        }
        // A track without a release date passes an invalid QDateTime on, so an earlier date in the
        // record does not survive.
        case FieldKind::ReleaseDate: metadata.setReleaseDate(value.toDateTime()); break;
        case FieldKind::MediaKind: {
            const auto code = uint32_t(value.toLongLong());
            // The setters turn codes they do not list into some video kind, so an unknown kind has
            // to be stopped here.
            if (code != VLLibraryMediaKindUnknown)
                setMediaKindOf(family, metadata, code);
            break;
        }
        }
    }
    return true;
}

// Gives an empty array for a null image, since nothing is written then; writerUpdate() tests for
// that before it replaces any artwork.
QByteArray encodedImage(const QImage &image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// The assignments of one application's writer. `currentYear` is the track's
// year, or nullopt to assign the year whatever it is.
VLMediaLibraryStore::Update writerUpdate(Family family, const VLMetaData &metadata, std::optional<qint64> currentYear)
{
    // Starts without an artwork list, which the store takes as "leave the artworks alone". Only
    // the artwork branch below can change that.
    VLMediaLibraryStore::Update update;
    for (const Field &field : writingTable) {
        if (!(field.families & family))
            continue;
        const QString property = QLatin1String(field.trackProperty);
        switch (field.kind) {
        case FieldKind::Text: update.assignments << std::pair{property, QVariant(presentText((metadata.*field.getText)()))}; break;
        // The record's numbers are unsigned, while the store keeps signed 64-bit integers, hence
        // the conversion.
        case FieldKind::Number: update.assignments << std::pair{property, QVariant(qint64((metadata.*field.getNumber)()))}; break;
        case FieldKind::Artworks: {
            // A record with no artwork value at all removes the track's artworks, while one with
            // an empty list leaves them. Otherwise only the first picture is written, so a track
            // that had three artworks ends up with one.
            const std::optional<VLArtworkList> artworks = metadata.artworks();
            if (!artworks) {
                update.artworks = QList<QByteArray>();
            } else if (!artworks->isEmpty() && artworks->first().isValid()) {
                // A first artwork whose picture has not arrived leaves the track's as they are.
                const QByteArray data = encodedImage(artworks->first().image());
                // An image that cannot be encoded must not cost the track its artworks.
                if (!data.isEmpty())
                    update.artworks = QList<QByteArray>{data};
            }
            break;
        }
        case FieldKind::ReleaseDate: {
            const QDateTime date = metadata.releaseDate();
            if (!date.isValid()) {
                // 0 stands for "no year" and is also the column's default. It is assigned whatever
                // the track's current year is.
                update.assignments << std::pair{property, QVariant(qint64(0))};
            } else {
                // The year is that of the local date. 31 December 2019 at 23:30 UTC counts as 2020
                // where local time is one hour ahead.
                const qint64 year = date.toLocalTime().date().year();
                // An unchanged year is left out of the update. With no current year to compare, as
                // for a new file, it is always assigned.
                if (!currentYear || *currentYear != year)
                    update.assignments << std::pair{property, QVariant(year)};
            }
            break;
        }
        // The writing table has no lines of these kinds; the cases only complete the switch.
        case FieldKind::AlbumRating:
        case FieldKind::Rating:
        case FieldKind::MediaKind: break;
        }
    }
    return update;
}

bool write(Family family, const VLMetaData &metadata, VLMediaLibraryStore &store,
           const VLMediaLibraryStore::Track &track, VLError *error)
{
    // The year compared is the one in the track passed in, not a fresh read from the store, and a
    // missing year counts as 0. The store applies the resulting update in one transaction.
    const VLMediaLibraryStore::Update update =
        writerUpdate(family, metadata, track.properties.value(QStringLiteral("year")).toLongLong());
    return store.updateTrack(track.persistentID, update, error);
}

// A null track gives a null record, so callers have to test the result. Otherwise the fields that
// read() skips keep the defaults of a new record.
std::shared_ptr<VLMetaData> initWith(Family family, const VLMediaLibraryStore::Track *track)
{
    if (!track)
        return nullptr;
    auto metadata = std::make_shared<VLMetaData>();
    read(family, *metadata, *track);
    return metadata;
}

} // namespace

// Video kinds without a counterpart give Unknown, the value that read() later ignores, so such a
// kind is not forced into another one on the way back.
uint32_t VLMediaManagerTrackTagMapping::iTunesMediaKind(const VLMetaData &metadata)
{
    switch (metadata.videoKind()) {
    case VLVideoKindHomeVideo: return VLLibraryMediaKindHomeVideo;
    case VLVideoKindMusicVideo: return VLLibraryMediaKindMusicVideo;
    case VLVideoKindMovie: return VLLibraryMediaKindMovie;
    case VLVideoKindTVShow: return VLLibraryMediaKindTVShow;
    default: return VLLibraryMediaKindUnknown;
    }
}

// Any code not listed becomes a home video, Unknown included, which is why read() filters that one
// out before calling.
void VLMediaManagerTrackTagMapping::setITunesMediaKind(VLMetaData &metadata, uint32_t code)
{
    switch (code) {
    case VLLibraryMediaKindMovie: metadata.setVideoKind(VLVideoKindMovie); break;
    case VLLibraryMediaKindMusicVideo: metadata.setVideoKind(VLVideoKindMusicVideo); break;
    case VLLibraryMediaKindTVShow: metadata.setVideoKind(VLVideoKindTVShow); break;
    default: metadata.setVideoKind(VLVideoKindHomeVideo); break;
    }
}

// Music video is the one video kind this family knows; movies, TV shows and home videos all give
// Unknown.
uint32_t VLMediaManagerTrackTagMapping::musicMediaKind(const VLMetaData &metadata)
{
    return metadata.videoKind() == VLVideoKindMusicVideo ? VLLibraryMediaKindMusicVideo : VLLibraryMediaKindUnknown;
}

// The code is ignored because there is only one kind to set. The caller must therefore not pass
// Unknown, which would also mark the record as a music video.
void VLMediaManagerTrackTagMapping::setMusicMediaKind(VLMetaData &metadata, uint32_t)
{
    metadata.setVideoKind(VLVideoKindMusicVideo);
}

// Unlike the iTunes version, this one gives Unknown for a music video.
uint32_t VLMediaManagerTrackTagMapping::tvMediaKind(const VLMetaData &metadata)
{
    switch (metadata.videoKind()) {
    case VLVideoKindHomeVideo: return VLLibraryMediaKindHomeVideo;
    case VLVideoKindTVShow: return VLLibraryMediaKindTVShow;
    case VLVideoKindMovie: return VLLibraryMediaKindMovie;
    default: return VLLibraryMediaKindUnknown;
    }
}

// A music video code is not listed for this family, so it ends up as a home video here, where the
// iTunes version keeps it.
void VLMediaManagerTrackTagMapping::setTVMediaKind(VLMetaData &metadata, uint32_t code)
{
    switch (code) {
    case VLLibraryMediaKindMovie: metadata.setVideoKind(VLVideoKindMovie); break;
    case VLLibraryMediaKindTVShow: metadata.setVideoKind(VLVideoKindTVShow); break;
    default: metadata.setVideoKind(VLVideoKindHomeVideo); break;
    }
}

// The three init methods build a new record and return null for a null track. The readFrom methods
// below fill an existing record instead, and so keep the values that read() does not touch.
std::shared_ptr<VLMetaData> VLMediaManagerTrackTagMapping::initWithITunesTrack(const Track *track)
{
    return initWith(ITunes, track);
}

std::shared_ptr<VLMetaData> VLMediaManagerTrackTagMapping::initWithMusicTrack(const Track *track)
{
    return initWith(Music, track);
}

std::shared_ptr<VLMetaData> VLMediaManagerTrackTagMapping::initWithTVTrack(const Track *track)
{
    return initWith(TV, track);
}

bool VLMediaManagerTrackTagMapping::readFromITunesTrack(VLMetaData &metadata, const Track &track)
{
    return read(ITunes, metadata, track);
}

bool VLMediaManagerTrackTagMapping::readFromMusicTrack(VLMetaData &metadata, const Track &track)
{
    return read(Music, metadata, track);
}

bool VLMediaManagerTrackTagMapping::readFromTVTrack(VLMetaData &metadata, const Track &track)
{
    return read(TV, metadata, track);
}

// The writers leave the passed track as it was, so its properties are out of date after a
// successful write and have to be fetched from the store again.
bool VLMediaManagerTrackTagMapping::writeToITunesTrack(const VLMetaData &metadata, VLMediaLibraryStore &store,
                                                       const Track &track, VLError *error)
{
    return write(ITunes, metadata, store, track, error);
}

bool VLMediaManagerTrackTagMapping::writeToMusicTrack(const VLMetaData &metadata, VLMediaLibraryStore &store,
                                                      const Track &track, VLError *error)
{
    return write(Music, metadata, store, track, error);
}

bool VLMediaManagerTrackTagMapping::writeToTVTrack(const VLMetaData &metadata, VLMediaLibraryStore &store,
                                                   const Track &track, VLError *error)
{
    return write(TV, metadata, store, track, error);
}

// Returns null when the file cannot be read, which updateFromFile() accepts as "no tags". The
// parsed file is still owned here and is destroyed on return.
std::shared_ptr<VLMetaData> VLMediaManagerTrackTagMapping::tagsOfFile(const QString &path)
{
    const std::unique_ptr<vl::mp4::File> file = vl::mp4::File::read(path);
    return file ? VLMetaData::initWithFile(file.get()) : nullptr;
}

// The result always has a name and a media kind. Without file tags it has nothing else, so the
// other properties and the artworks keep their stored or default values.
VLMediaLibraryStore::Update VLMediaManagerTrackTagMapping::updateFromFile(const QString &identifier, const QString &path,
                                                                          const VLMetaData *fileTags)
{
    VLMediaLibraryStore::Update update;
    // An empty record stands in for missing tags, so that the name and media kind below need no
    // separate path.
    const VLMetaData plain;
    const VLMetaData &tags = fileTags ? *fileTags : plain;
    if (fileTags) {
        // The library reads the file with every field it has, whichever
        // application it belongs to; the writers' narrower tables are what
        // the applications let a script change.
        update = writerUpdate(ITunes, tags, std::nullopt);
        // The writing table carries only the year, so the full date is added here. An invalid date
        // is stored as NULL and clears an earlier one.
        update.assignments << std::pair{QStringLiteral("releaseDate"), QVariant(tags.releaseDate())};
    }
    // A file without a title tag is named after the file itself, without the folder and the last
    // suffix: /music/one.two.m4a gives "one.two".
    const QString name = tags.name().isEmpty() ? QFileInfo(path).completeBaseName() : tags.name();
    // The writer may already have assigned the tag's name, possibly empty; the store applies
    // assignments in order, so this later one wins. The media kind follows the real application,
    // although the fields above used the iTunes table: a TV show added to Music gets Unknown.
    update.assignments << std::pair{QStringLiteral("name"), QVariant(name)}
                       << std::pair{QStringLiteral("mediaKind"), QVariant(qint64(mediaKindOf(familyOf(identifier), tags)))};
    return update;
}
