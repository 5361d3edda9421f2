/*
 * Holds one record of media tags: a slot for each key of the key table, and beside them a list of
 * extra keys in the order they were first set. The typed setters and setValue() lead to the same
 * store step, which normalises the value, writes it under m_valuesLock and emits the change
 * signals after the lock is released. A record also keeps the values it started with; what differs
 * from them counts as set, and copying, merging and changedMetadata() rest on that. Title, artwork
 * and rating texts are worked out from the slots at each read. Files and FFmpeg dictionaries are
 * left to separate reader and writer classes.
 */
#include "VLMetaData.h"

#include "VLContentRatings.h"
#include "VLMedia.h"
#include "metadata/VLArtworkEncoder.h"
#include "metadata/VLITunesExtendedContentRating.h"
#include "metadata/VLITunesMovieInfo.h"
#include "metadata/VLMetaDataFFmpegReader.h"
#include "metadata/VLMetaDataKeyTable.h"
#include "metadata/VLMetaDataMP4Reader.h"
#include "metadata/VLMetaDataMP4Writer.h"
#include "metadata/VLMetaDataValues.h"
#include "metadata/VLTagTextConversion.h"
#include "platform/VLSettings.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QMetaProperty>

#include <algorithm>
#include <mutex>

namespace {

using Slot = VLMetaDataSlot;
using Keys = VLMetaDataKeyTable;

// Name and type of a key whose value is worked out on reading. declaredType() looks here after the
// key table, so a new key of this kind needs an entry or it has no declared type.
struct ComputedKey {
    const char *name;
    VLMetaData::ValueType type;
};
const ComputedKey kComputedKeys[] = {
    {"artwork", VLMetaData::ValueType::Image},
    {"artworkData", VLMetaData::ValueType::Data},
    {"title", VLMetaData::ValueType::Text},
    {"hdString", VLMetaData::ValueType::Text},
    {"contentRatingString", VLMetaData::ValueType::Text},
    {"contentRatingStringMP4", VLMetaData::ValueType::Text},
    {"iTunMOVI", VLMetaData::ValueType::Text},
};

// The labels shown for keys; the English text is also the lookup key of the
// host application's translations.
const char *const kDisplayLabels[][2] = {
    {"absoluteEpisodeNumber", "Absolute Episode Number"}, {"actors", "Actors"},
    {"advisoryRating", "Advisory Rating"}, {"album", "Album"}, {"albumArtist", "Album Artist"},
    {"albumRating", "Album Rating"}, {"artist", "Artist"}, {"artistID", "Artist ID"},
    {"artwork", "Artwork"}, {"artworks", "Artworks"}, {"category", "Category"},
    {"codirectors", "Co-Directors"}, {"comment", "Comment"}, {"compilation", "Compilation"},
    {"composer", "Composer"}, {"composerID", "Composer ID"}, {"contentID", "Content ID"},
    {"contentRating", "Content Rating"}, {"contentRatingAnnotation", "Content Rating Annotation"},
    {"contentRatingString", "Content Rating"}, {"copyright", "Copyright"}, {"countryCode", "Country Code"},
    {"creationDate", "Creation Date"}, {"detailURL", "Detail URL"}, {"directors", "Directors"},
    {"discCount", "Disc Count"}, {"discNumber", "Disc Number"}, {"dvdEpisodeNumber", "DVD Episode Number"},
    {"dvdSeasonNumber", "DVD Season Number"}, {"encodedBy", "Encoded by"}, {"encodingTool", "Encoding Tool"},
    {"episodeID", "Episode ID"}, {"episodeNumber", "Episode Number"}, {"trackCount", "Track Count"},
    {"tvNetwork", "TV Network"}, {"whereFrom", "Where from"}, {"gapless", "Gapless"}, {"genre", "Genre"},
    {"genreID", "Genre ID"}, {"genreType", "Genre Type"}, {"grouping", "Grouping"}, {"hd", "Definition"},
    {"hdString", "Definition"}, {"iTunesAccount", "iTunes Account"}, {"iTunesCountry", "iTunes Country"},
    {"keywords", "Keywords"}, {"languageCode", "Language Code"}, {"longDescription", "Description"},
    {"lyrics", "Lyrics"}, {"name", "Name"}, {"playlistID", "Playlist ID"}, {"podcast", "Podcast"},
    {"producers", "Producers"}, {"purchaseDate", "Purchase Date"}, {"rating", "Rating"},
    {"releaseDate", "Release Date"}, {"screenwriters", "Screenwriters"},
    {"seasonDescription", "Season Description"}, {"seasonNumber", "Season Number"},
    {"shortDescription", "Tagline"}, {"show", "Show"}, {"sortAlbum", "Sort Album"},
    {"sortAlbumArtist", "Sort Album Artist"}, {"sortArtist", "Sort Artist"},
    {"sortComposer", "Sort Composer"}, {"sortName", "Sort Name"}, {"sortShow", "Sort Show"},
    {"studio", "Studio"}, {"tags", "Tags"}, {"trackNumber", "Track Number"}, {"videoKind", "Video Kind"},
    {"xid", "XID"},
};

// The 31 text keys that start as the shared empty text.
const VLMetaDataSlot kEmptyTextSlots[] = {
    Slot::Album, Slot::AlbumArtist, Slot::Artist, Slot::Category, Slot::Comment, Slot::Composer, Slot::ContentRatingAnnotation, Slot::Copyright, Slot::EncodedBy, Slot::EncodingTool, Slot::EpisodeID, Slot::Genre, Slot::Grouping, Slot::ITunesAccount, Slot::Keywords, Slot::LongDescription, Slot::Lyrics, Slot::Name, Slot::SeasonDescription, Slot::ShortDescription, Slot::Show, Slot::SortAlbum, Slot::SortAlbumArtist, Slot::SortArtist, Slot::SortComposer, Slot::SortName, Slot::SortShow, Slot::Studio, Slot::TvNetwork, Slot::WhereFrom, Slot::Xid,
};

// Whether a slot no longer holds the value it started with: compared by
// value for scalars, by identity for objects.
template <typename Type, typename Stored>
bool differsFromInitial(Type type, const Stored &current, const Stored &initial)
{
    // A scalar set to the value it started with does not count as set: 0 stored over 0 is no
    // change. An object does count once it has another identity, so a language code "en" built
    // afresh and stored over the starting "en" is a change although the texts are equal.
    return VLMetaDataValues::isScalar(type) ? current.value != initial.value : current.identity != initial.identity;
}

// Finds a property declared by VLMetaData or a subclass of it, and fills `property` only when it
// returns true.
bool isPropertyOfRecordClass(const QMetaObject *metaObject, const QString &key, QMetaProperty *property)
{
    const int index = metaObject->indexOfProperty(key.toUtf8().constData());
    // One comparison refuses two cases: an unknown name has index -1, and a property inherited
    // from QObject lies below the offset. "objectName" is therefore treated as an extra key and
    // does not rename the QObject.
    if (index < VLMetaData::staticMetaObject.propertyOffset())
        return false;
    *property = metaObject->property(index);
    return true;
}

} // namespace

// Reads the settings, then either copies the cached starting values or builds them. Either way the
// record ends up equal to its own m_defaultValues, so a new record has nothing that counts as set.
VLMetaData::VLMetaData(QObject *parent) : QObject(parent)
{
    const QVariantMap settings = VLSettings::applicationValues();
    QString country = settings.value(QStringLiteral("countryCode")).toString();
    // Tests for null, not for empty: an absent setting falls back to "US", while one saved as an
    // empty text is kept as it is. The language below follows the same rule.
    if (country.isNull())
        country = QStringLiteral("US");
    QString language = settings.value(QStringLiteral("languageCode")).toString();
    if (language.isNull())
        language = QStringLiteral("en");
    const bool adult = settings.value(QStringLiteral("includeAdultContent"), false).toBool();

    // The initial values are the same for every record made under the same
    // settings: they are made once and copied. A copy shares the values'
    // buffers, so it holds the identities a record made value by value
    // would hold (the settings' texts, the shared empty text).
    struct Initial {
        // The three settings are the key of the cache. A further setting that influences the
        // starting values has to be added here, to the comparison and to the line that fills the
        // cache, or records would start with values of older settings.
        QString country;
        QString language;
        bool adult = false;
        std::shared_ptr<const std::vector<StoredValue>> values;
    };
    // The cache holds one set of values, and other settings replace it. Records made earlier keep
    // their own shared pointer to the set they started from, so replacing it does not disturb what
    // they count as changed.
    static std::mutex initialLock;
    static Initial initial;
    std::shared_ptr<const std::vector<StoredValue>> values;
    {
        // Held for the look-up only. Two threads may both find nothing and both build a set; the
        // later one stays in the cache, and each record goes on comparing with the set it was made
        // from.
        std::lock_guard lock(initialLock);
        if (initial.values && initial.country == country && initial.language == language && initial.adult == adult)
            values = initial.values;
    }
    if (!values) {
        // Made on this record, stored without change signals: nothing can be
        // connected to a record still being made.
        m_slots.resize(Keys::slotCount);
        // Numbers and flags begin as a typed zero or false. Slots of other types begin with an
        // invalid QVariant unless they are filled below.
        for (const Keys::Key &key : Keys::keys()) {
            if (key.type == ValueType::Unsigned64)
                storage(key.slot).value = QVariant::fromValue(quint64(0));
            else if (key.type == ValueType::Signed64)
                storage(key.slot).value = QVariant::fromValue(qint64(0));
            else if (key.type == ValueType::Boolean)
                storage(key.slot).value = QVariant::fromValue(false);
        }
        // Has to come after the loop, which would overwrite any of these values whose type it
        // handles.
        storeValue(Slot::ContentRating, QVariant::fromValue(quint64(VLNoContentRating)));
        storeValue(Slot::CountryCode, country);
        storeValue(Slot::LanguageCode, language);
        storeValue(Slot::IncludeAdultContent, QVariant::fromValue(adult));
        // These slots read as an empty text from the start, while a text slot outside the list,
        // such as ImdbId, reads as a null QString until it is set. All of them share one text and
        // so one identity.
        for (const VLMetaDataSlot textSlot : kEmptyTextSlots)
            storeValue(textSlot, VLMetaDataValues::sharedEmptyText());
        // Taken once the slots are complete. A value put into m_slots after this point would count
        // as set on the new record and be missing from the cached set.
        values = std::make_shared<const std::vector<StoredValue>>(m_slots);
        std::lock_guard lock(initialLock);
        initial = Initial{country, language, adult, values};
    } else {
        // Copies the identities along with the values, which keeps text slots equal to the
        // starting set under differsFromInitial().
        m_slots = *values;
    }
    m_defaultValues = std::move(values);
}

VLMetaData::~VLMetaData() = default;

// Goes through setValue() for each entry, so names the record does not know are kept as extra
// keys.
std::shared_ptr<VLMetaData> VLMetaData::metaDataFromDictionary(const QVariantMap &source)
{
    auto record = std::make_shared<VLMetaData>();
    record->addEntriesFromDictionary(source);
    return record;
}

// The accessors from here on differ in how they turn the slot's QVariant into a C++ type and in
// what stands for "no value". For texts that is a null QString, both when reading and when
// setting.
QString VLMetaData::imdbId() const { return textValue(Slot::ImdbId); }
void VLMetaData::setImdbId(const QString &value) { setTextValue(Slot::ImdbId, value); }
QString VLMetaData::imdbSeriesId() const { return textValue(Slot::ImdbSeriesId); }
void VLMetaData::setImdbSeriesId(const QString &value) { setTextValue(Slot::ImdbSeriesId, value); }
// These ids pass as QVariant without conversion here, so a caller gets back whatever type
// normalising left in the slot.
QVariant VLMetaData::tmdbMovieId() const { return storedValue(Slot::TmdbMovieId); }
void VLMetaData::setTmdbMovieId(const QVariant &value) { setStoredValue(Slot::TmdbMovieId, value); }
QVariant VLMetaData::tmdbEpisodeId() const { return storedValue(Slot::TmdbEpisodeId); }
void VLMetaData::setTmdbEpisodeId(const QVariant &value) { setStoredValue(Slot::TmdbEpisodeId, value); }
QVariant VLMetaData::tmdbSeasonId() const { return storedValue(Slot::TmdbSeasonId); }
void VLMetaData::setTmdbSeasonId(const QVariant &value) { setStoredValue(Slot::TmdbSeasonId, value); }
QVariant VLMetaData::tmdbSeriesId() const { return storedValue(Slot::TmdbSeriesId); }
void VLMetaData::setTmdbSeriesId(const QVariant &value) { setStoredValue(Slot::TmdbSeriesId, value); }
QVariant VLMetaData::tvdbEpisodeId() const { return storedValue(Slot::TvdbEpisodeId); }
void VLMetaData::setTvdbEpisodeId(const QVariant &value) { setStoredValue(Slot::TvdbEpisodeId, value); }
QVariant VLMetaData::tvdbSeasonId() const { return storedValue(Slot::TvdbSeasonId); }
void VLMetaData::setTvdbSeasonId(const QVariant &value) { setStoredValue(Slot::TvdbSeasonId, value); }
QVariant VLMetaData::tvdbSeriesId() const { return storedValue(Slot::TvdbSeriesId); }
void VLMetaData::setTvdbSeriesId(const QVariant &value) { setStoredValue(Slot::TvdbSeriesId, value); }
QVariant VLMetaData::imvdbId() const { return storedValue(Slot::ImvdbId); }
void VLMetaData::setImvdbId(const QVariant &value) { setStoredValue(Slot::ImvdbId, value); }
// The number getters answer 0 for a slot that holds nothing convertible, so a caller cannot tell
// "not set" from a stored 0. Where that matters, ask changedMetadata() whether the key is there.
quint64 VLMetaData::absoluteEpisodeNumber() const { return storedValue(Slot::AbsoluteEpisodeNumber).toULongLong(); }
void VLMetaData::setAbsoluteEpisodeNumber(quint64 value) { setStoredValue(Slot::AbsoluteEpisodeNumber, QVariant::fromValue(value)); }
// std::nullopt means there is no list, which is not the same as an empty list; both can be stored
// and read back through the optional type.
std::optional<QStringList> VLMetaData::actors() const { return textListValue(Slot::Actors); }
void VLMetaData::setActors(const std::optional<QStringList> &value) { setTextListValue(Slot::Actors, value); }
qint64 VLMetaData::advisoryRating() const { return storedValue(Slot::AdvisoryRating).toLongLong(); }
void VLMetaData::setAdvisoryRating(qint64 value) { setStoredValue(Slot::AdvisoryRating, QVariant::fromValue(value)); }
QString VLMetaData::album() const { return textValue(Slot::Album); }
void VLMetaData::setAlbum(const QString &value) { setTextValue(Slot::Album, value); }
QString VLMetaData::albumArtist() const { return textValue(Slot::AlbumArtist); }
void VLMetaData::setAlbumArtist(const QString &value) { setTextValue(Slot::AlbumArtist, value); }
quint64 VLMetaData::albumRating() const { return storedValue(Slot::AlbumRating).toULongLong(); }
void VLMetaData::setAlbumRating(quint64 value) { setStoredValue(Slot::AlbumRating, QVariant::fromValue(value)); }
QString VLMetaData::artist() const { return textValue(Slot::Artist); }
void VLMetaData::setArtist(const QString &value) { setTextValue(Slot::Artist, value); }
quint64 VLMetaData::artistID() const { return storedValue(Slot::ArtistID).toULongLong(); }
void VLMetaData::setArtistID(quint64 value) { setStoredValue(Slot::ArtistID, QVariant::fromValue(value)); }
std::optional<VLArtworkList> VLMetaData::artworks() const { return artworkListValue(Slot::Artworks); }
void VLMetaData::setArtworks(const std::optional<VLArtworkList> &value) { setStoredValue(Slot::Artworks, value ? QVariant::fromValue(*value) : QVariant()); }
QString VLMetaData::category() const { return textValue(Slot::Category); }
void VLMetaData::setCategory(const QString &value) { setTextValue(Slot::Category, value); }
std::optional<QStringList> VLMetaData::codirectors() const { return textListValue(Slot::Codirectors); }
void VLMetaData::setCodirectors(const std::optional<QStringList> &value) { setTextListValue(Slot::Codirectors, value); }
QString VLMetaData::comment() const { return textValue(Slot::Comment); }
void VLMetaData::setComment(const QString &value) { setTextValue(Slot::Comment, value); }
QString VLMetaData::composer() const { return textValue(Slot::Composer); }
void VLMetaData::setComposer(const QString &value) { setTextValue(Slot::Composer, value); }
quint64 VLMetaData::composerID() const { return storedValue(Slot::ComposerID).toULongLong(); }
void VLMetaData::setComposerID(quint64 value) { setStoredValue(Slot::ComposerID, QVariant::fromValue(value)); }
quint64 VLMetaData::contentID() const { return storedValue(Slot::ContentID).toULongLong(); }
void VLMetaData::setContentID(quint64 value) { setStoredValue(Slot::ContentID, QVariant::fromValue(value)); }
quint64 VLMetaData::contentRating() const { return storedValue(Slot::ContentRating).toULongLong(); }
void VLMetaData::setContentRating(quint64 value) { setStoredValue(Slot::ContentRating, QVariant::fromValue(value)); }
QString VLMetaData::contentRatingAnnotation() const { return textValue(Slot::ContentRatingAnnotation); }
void VLMetaData::setContentRatingAnnotation(const QString &value) { setTextValue(Slot::ContentRatingAnnotation, value); }
QString VLMetaData::copyright() const { return textValue(Slot::Copyright); }
void VLMetaData::setCopyright(const QString &value) { setTextValue(Slot::Copyright, value); }
QString VLMetaData::countryCode() const { return textValue(Slot::CountryCode); }
void VLMetaData::setCountryCode(const QString &value) { setTextValue(Slot::CountryCode, value); }
QDateTime VLMetaData::creationDate() const { return storedValue(Slot::CreationDate).toDateTime(); }
// An invalid date clears the slot rather than being stored as a date, so changedMetadata() leaves
// the key out, since it skips values that are not valid. The other date setters do the same, and
// setDetailURL() does so for an empty URL.
void VLMetaData::setCreationDate(const QDateTime &value) { setStoredValue(Slot::CreationDate, value.isValid() ? QVariant(value) : QVariant()); }
QUrl VLMetaData::detailURL() const { return storedValue(Slot::DetailURL).toUrl(); }
void VLMetaData::setDetailURL(const QUrl &value) { setStoredValue(Slot::DetailURL, value.isEmpty() ? QVariant() : QVariant(value)); }
std::optional<QStringList> VLMetaData::directors() const { return textListValue(Slot::Directors); }
void VLMetaData::setDirectors(const std::optional<QStringList> &value) { setTextListValue(Slot::Directors, value); }
quint64 VLMetaData::discCount() const { return storedValue(Slot::DiscCount).toULongLong(); }
void VLMetaData::setDiscCount(quint64 value) { setStoredValue(Slot::DiscCount, QVariant::fromValue(value)); }
quint64 VLMetaData::discNumber() const { return storedValue(Slot::DiscNumber).toULongLong(); }
void VLMetaData::setDiscNumber(quint64 value) { setStoredValue(Slot::DiscNumber, QVariant::fromValue(value)); }
quint64 VLMetaData::dvdEpisodeNumber() const { return storedValue(Slot::DvdEpisodeNumber).toULongLong(); }
void VLMetaData::setDvdEpisodeNumber(quint64 value) { setStoredValue(Slot::DvdEpisodeNumber, QVariant::fromValue(value)); }
quint64 VLMetaData::dvdSeasonNumber() const { return storedValue(Slot::DvdSeasonNumber).toULongLong(); }
void VLMetaData::setDvdSeasonNumber(quint64 value) { setStoredValue(Slot::DvdSeasonNumber, QVariant::fromValue(value)); }
QString VLMetaData::encodedBy() const { return textValue(Slot::EncodedBy); }
void VLMetaData::setEncodedBy(const QString &value) { setTextValue(Slot::EncodedBy, value); }
QString VLMetaData::encodingTool() const { return textValue(Slot::EncodingTool); }
void VLMetaData::setEncodingTool(const QString &value) { setTextValue(Slot::EncodingTool, value); }
QString VLMetaData::episodeID() const { return textValue(Slot::EpisodeID); }
void VLMetaData::setEpisodeID(const QString &value) { setTextValue(Slot::EpisodeID, value); }
quint64 VLMetaData::episodeNumber() const { return storedValue(Slot::EpisodeNumber).toULongLong(); }
void VLMetaData::setEpisodeNumber(quint64 value) { setStoredValue(Slot::EpisodeNumber, QVariant::fromValue(value)); }
bool VLMetaData::gapless() const { return storedValue(Slot::Gapless).toBool(); }
void VLMetaData::setGapless(bool value) { setStoredValue(Slot::Gapless, QVariant::fromValue(value)); }
QString VLMetaData::genre() const { return textValue(Slot::Genre); }
void VLMetaData::setGenre(const QString &value) { setTextValue(Slot::Genre, value); }
quint64 VLMetaData::genreID() const { return storedValue(Slot::GenreID).toULongLong(); }
void VLMetaData::setGenreID(quint64 value) { setStoredValue(Slot::GenreID, QVariant::fromValue(value)); }
quint64 VLMetaData::genreType() const { return storedValue(Slot::GenreType).toULongLong(); }
void VLMetaData::setGenreType(quint64 value) { setStoredValue(Slot::GenreType, QVariant::fromValue(value)); }
QString VLMetaData::grouping() const { return textValue(Slot::Grouping); }
void VLMetaData::setGrouping(const QString &value) { setTextValue(Slot::Grouping, value); }
qint64 VLMetaData::hd() const { return storedValue(Slot::Hd).toLongLong(); }
void VLMetaData::setHd(qint64 value) { setStoredValue(Slot::Hd, QVariant::fromValue(value)); }
bool VLMetaData::includeAdultContent() const { return storedValue(Slot::IncludeAdultContent).toBool(); }
void VLMetaData::setIncludeAdultContent(bool value) { setStoredValue(Slot::IncludeAdultContent, QVariant::fromValue(value)); }
QString VLMetaData::iTunesAccount() const { return textValue(Slot::ITunesAccount); }
void VLMetaData::setITunesAccount(const QString &value) { setTextValue(Slot::ITunesAccount, value); }
quint64 VLMetaData::iTunesCountry() const { return storedValue(Slot::ITunesCountry).toULongLong(); }
void VLMetaData::setITunesCountry(quint64 value) { setStoredValue(Slot::ITunesCountry, QVariant::fromValue(value)); }
QString VLMetaData::keywords() const { return textValue(Slot::Keywords); }
void VLMetaData::setKeywords(const QString &value) { setTextValue(Slot::Keywords, value); }
QString VLMetaData::languageCode() const { return textValue(Slot::LanguageCode); }
void VLMetaData::setLanguageCode(const QString &value) { setTextValue(Slot::LanguageCode, value); }
QString VLMetaData::longDescription() const { return textValue(Slot::LongDescription); }
void VLMetaData::setLongDescription(const QString &value) { setTextValue(Slot::LongDescription, value); }
QString VLMetaData::lyrics() const { return textValue(Slot::Lyrics); }
void VLMetaData::setLyrics(const QString &value) { setTextValue(Slot::Lyrics, value); }
QString VLMetaData::name() const { return textValue(Slot::Name); }
void VLMetaData::setName(const QString &value) { setTextValue(Slot::Name, value); }
QString VLMetaData::shortDescription() const { return textValue(Slot::ShortDescription); }
void VLMetaData::setShortDescription(const QString &value) { setTextValue(Slot::ShortDescription, value); }
quint64 VLMetaData::playlistID() const { return storedValue(Slot::PlaylistID).toULongLong(); }
void VLMetaData::setPlaylistID(quint64 value) { setStoredValue(Slot::PlaylistID, QVariant::fromValue(value)); }
bool VLMetaData::podcast() const { return storedValue(Slot::Podcast).toBool(); }
void VLMetaData::setPodcast(bool value) { setStoredValue(Slot::Podcast, QVariant::fromValue(value)); }
std::optional<QStringList> VLMetaData::producers() const { return textListValue(Slot::Producers); }
void VLMetaData::setProducers(const std::optional<QStringList> &value) { setTextListValue(Slot::Producers, value); }
QDateTime VLMetaData::purchaseDate() const { return storedValue(Slot::PurchaseDate).toDateTime(); }
void VLMetaData::setPurchaseDate(const QDateTime &value) { setStoredValue(Slot::PurchaseDate, value.isValid() ? QVariant(value) : QVariant()); }
quint64 VLMetaData::rating() const { return storedValue(Slot::Rating).toULongLong(); }
void VLMetaData::setRating(quint64 value) { setStoredValue(Slot::Rating, QVariant::fromValue(value)); }
QDateTime VLMetaData::releaseDate() const { return storedValue(Slot::ReleaseDate).toDateTime(); }
void VLMetaData::setReleaseDate(const QDateTime &value) { setStoredValue(Slot::ReleaseDate, value.isValid() ? QVariant(value) : QVariant()); }
std::optional<QStringList> VLMetaData::screenwriters() const { return textListValue(Slot::Screenwriters); }
void VLMetaData::setScreenwriters(const std::optional<QStringList> &value) { setTextListValue(Slot::Screenwriters, value); }
QString VLMetaData::seasonDescription() const { return textValue(Slot::SeasonDescription); }
void VLMetaData::setSeasonDescription(const QString &value) { setTextValue(Slot::SeasonDescription, value); }
quint64 VLMetaData::seasonNumber() const { return storedValue(Slot::SeasonNumber).toULongLong(); }
void VLMetaData::setSeasonNumber(quint64 value) { setStoredValue(Slot::SeasonNumber, QVariant::fromValue(value)); }
QString VLMetaData::show() const { return textValue(Slot::Show); }
void VLMetaData::setShow(const QString &value) { setTextValue(Slot::Show, value); }
QString VLMetaData::sortAlbum() const { return textValue(Slot::SortAlbum); }
void VLMetaData::setSortAlbum(const QString &value) { setTextValue(Slot::SortAlbum, value); }
QString VLMetaData::sortAlbumArtist() const { return textValue(Slot::SortAlbumArtist); }
void VLMetaData::setSortAlbumArtist(const QString &value) { setTextValue(Slot::SortAlbumArtist, value); }
QString VLMetaData::sortArtist() const { return textValue(Slot::SortArtist); }
void VLMetaData::setSortArtist(const QString &value) { setTextValue(Slot::SortArtist, value); }
QString VLMetaData::sortComposer() const { return textValue(Slot::SortComposer); }
void VLMetaData::setSortComposer(const QString &value) { setTextValue(Slot::SortComposer, value); }
QString VLMetaData::sortName() const { return textValue(Slot::SortName); }
void VLMetaData::setSortName(const QString &value) { setTextValue(Slot::SortName, value); }
QString VLMetaData::sortShow() const { return textValue(Slot::SortShow); }
void VLMetaData::setSortShow(const QString &value) { setTextValue(Slot::SortShow, value); }
QString VLMetaData::studio() const { return textValue(Slot::Studio); }
void VLMetaData::setStudio(const QString &value) { setTextValue(Slot::Studio, value); }
std::optional<QStringList> VLMetaData::tags() const { return textListValue(Slot::Tags); }
void VLMetaData::setTags(const std::optional<QStringList> &value) { setTextListValue(Slot::Tags, value); }
quint64 VLMetaData::trackCount() const { return storedValue(Slot::TrackCount).toULongLong(); }
void VLMetaData::setTrackCount(quint64 value) { setStoredValue(Slot::TrackCount, QVariant::fromValue(value)); }
quint64 VLMetaData::trackNumber() const { return storedValue(Slot::TrackNumber).toULongLong(); }
void VLMetaData::setTrackNumber(quint64 value) { setStoredValue(Slot::TrackNumber, QVariant::fromValue(value)); }
QString VLMetaData::tvNetwork() const { return textValue(Slot::TvNetwork); }
void VLMetaData::setTvNetwork(const QString &value) { setTextValue(Slot::TvNetwork, value); }
bool VLMetaData::useDVDOrder() const { return storedValue(Slot::UseDVDOrder).toBool(); }
void VLMetaData::setUseDVDOrder(bool value) { setStoredValue(Slot::UseDVDOrder, QVariant::fromValue(value)); }
qint64 VLMetaData::videoKind() const { return storedValue(Slot::VideoKind).toLongLong(); }
void VLMetaData::setVideoKind(qint64 value) { setStoredValue(Slot::VideoKind, QVariant::fromValue(value)); }
QString VLMetaData::whereFrom() const { return textValue(Slot::WhereFrom); }
void VLMetaData::setWhereFrom(const QString &value) { setTextValue(Slot::WhereFrom, value); }
QString VLMetaData::xid() const { return textValue(Slot::Xid); }
void VLMetaData::setXid(const QString &value) { setTextValue(Slot::Xid, value); }

bool VLMetaData::compilation() const { return storedValue(Slot::Compilation).toBool(); }
void VLMetaData::setCompilation(bool value) { setStoredValue(Slot::Compilation, QVariant::fromValue(value)); }
qint64 VLMetaData::artworkType() const { return storedValue(Slot::ArtworkType).toLongLong(); }
void VLMetaData::setArtworkType(qint64 value) { setStoredValue(Slot::ArtworkType, QVariant::fromValue(value)); }

// Takes no lock and checks no bounds. Callers hold m_valuesLock, shared for reading and exclusive
// for writing; only the constructor goes without, as no other thread can know the record yet.
VLMetaData::StoredValue &VLMetaData::storage(VLMetaDataSlot slot) { return m_slots[std::size_t(slot)]; }

const VLMetaData::StoredValue &VLMetaData::storage(VLMetaDataSlot slot) const { return m_slots[std::size_t(slot)]; }

// Returns a copy of the QVariant made under the lock, so the caller can go on using it while
// another thread replaces the slot.
QVariant VLMetaData::storedValue(VLMetaDataSlot slot) const
{
    std::shared_lock lock(m_valuesLock);
    return storage(slot).value;
}

// Stores first and signals second, with the lock released in between. A listener therefore reads
// the new value and may call getters or setters of this record without waiting on a lock its own
// thread holds. The signals go out even when the new value equals the old one; setValueIfChanged()
// is the way to avoid that.
void VLMetaData::setStoredValue(VLMetaDataSlot slot, const QVariant &value)
{
    storeValue(slot, value);
    notifyStored(slot);
}

// Writes a slot without any signal. Normalising is done before the lock is taken, which keeps the
// exclusive section down to one assignment.
void VLMetaData::storeValue(VLMetaDataSlot slot, const QVariant &value)
{
    const ValueType type = Keys::keyForSlot(slot).type;
    const QVariant stored = VLMetaDataValues::normalised(type, value);
    std::unique_lock lock(m_valuesLock);
    // The identity is taken from the normalised value, since that is what the slot will hold and
    // what differsFromInitial() compares later. Scalars are compared by value, so theirs is just
    // 0. Value and identity are replaced together under one lock and must not drift apart.
    storage(slot) = StoredValue{stored, VLMetaDataValues::isScalar(type) ? 0 : VLMetaDataValues::identityOf(stored)};
}

QString VLMetaData::textValue(VLMetaDataSlot slot) const { return storedValue(slot).toString(); }

// A null QString is passed on as an invalid QVariant, which clears the slot; an empty but non-null
// text is passed on as a text.
void VLMetaData::setTextValue(VLMetaDataSlot slot, const QString &value)
{
    setStoredValue(slot, value.isNull() ? QVariant() : QVariant(value));
}

std::optional<QStringList> VLMetaData::textListValue(VLMetaDataSlot slot) const
{
    const QVariant value = storedValue(slot);
    if (!value.isValid())
        return std::nullopt;
    return value.toStringList();
}

void VLMetaData::setTextListValue(VLMetaDataSlot slot, const std::optional<QStringList> &value)
{
    setStoredValue(slot, value ? QVariant(*value) : QVariant());
}

std::optional<VLArtworkList> VLMetaData::artworkListValue(VLMetaDataSlot slot) const
{
    const QVariant value = storedValue(slot);
    if (!value.isValid())
        return std::nullopt;
    return value.value<VLArtworkList>();
}

// These reach the same slots as the optional-typed accessors, with an invalid QVariant in the
// place of std::nullopt. Setting through them goes the same way and emits the same signals.
QVariant VLMetaData::actorsVariant() const { return storedValue(Slot::Actors); }
void VLMetaData::setActorsVariant(const QVariant &value) { setStoredValue(Slot::Actors, value); }
QVariant VLMetaData::artworksVariant() const { return storedValue(Slot::Artworks); }
void VLMetaData::setArtworksVariant(const QVariant &value) { setStoredValue(Slot::Artworks, value); }
QVariant VLMetaData::codirectorsVariant() const { return storedValue(Slot::Codirectors); }
void VLMetaData::setCodirectorsVariant(const QVariant &value) { setStoredValue(Slot::Codirectors, value); }
QVariant VLMetaData::directorsVariant() const { return storedValue(Slot::Directors); }
void VLMetaData::setDirectorsVariant(const QVariant &value) { setStoredValue(Slot::Directors, value); }
QVariant VLMetaData::producersVariant() const { return storedValue(Slot::Producers); }
void VLMetaData::setProducersVariant(const QVariant &value) { setStoredValue(Slot::Producers, value); }
QVariant VLMetaData::screenwritersVariant() const { return storedValue(Slot::Screenwriters); }
void VLMetaData::setScreenwritersVariant(const QVariant &value) { setStoredValue(Slot::Screenwriters, value); }
QVariant VLMetaData::tagsVariant() const { return storedValue(Slot::Tags); }
void VLMetaData::setTagsVariant(const QVariant &value) { setStoredValue(Slot::Tags, value); }

// Announces a stored slot in a fixed order: the notify signal of the key's own property, then
// titleChanged if the title depends on the slot, then valueChanged with the key's name. Must be
// called without m_valuesLock held, because listeners usually read the record.
void VLMetaData::notifyStored(VLMetaDataSlot slot)
{
    const Keys::Key &key = Keys::keyForSlot(slot);
    // Signals are found by name so that the key table stays the one place that
    // lists the keys.
    static const std::vector<QMetaMethod> signalsBySlot = [] {
        // Built once, at the first notification, and shared by the records. A key without a
        // property of the same name keeps an invalid QMetaMethod, and invoking that does nothing,
        // so such a key is announced by valueChanged alone.
        std::vector<QMetaMethod> result(Keys::slotCount);
        for (const Keys::Key &entry : Keys::keys()) {
            const int property = staticMetaObject.indexOfProperty(entry.name);
            if (property >= 0)
                result[std::size_t(entry.slot)] = staticMetaObject.property(property).notifySignal();
        }
        return result;
    }();
    // With a direct connection the signal is emitted in the calling thread before this call
    // returns, which keeps it ahead of the signals below.
    signalsBySlot[std::size_t(slot)].invoke(this, Qt::DirectConnection);
    // These are the three slots title() reads. If title() comes to depend on another slot, it has
    // to be added here, or listeners keep showing the old title.
    if (slot == Slot::Name || slot == Slot::Show || slot == Slot::VideoKind)
        emit titleChanged();
    emit valueChanged(QString::fromLatin1(key.name));
    // One store is announced under two names here: first the slot's own key, then
    // useSquareArtwork.
    if (slot == Slot::ArtworkType)
        emit valueChanged(QStringLiteral("useSquareArtwork"));
}

// Looks in three places in turn: the slots of the key table, the properties of the class, and the
// extra keys. The first that knows the name answers, so an extra key cannot hide a slot or a
// property. An unknown name gives an invalid QVariant.
QVariant VLMetaData::value(const QString &key) const
{
    if (const Keys::Key *stored = Keys::keyNamed(key))
        return storedValue(stored->slot);
    QMetaProperty property;
    // metaObject() is virtual, so properties added by a subclass are found as well.
    if (isPropertyOfRecordClass(metaObject(), key, &property))
        return property.read(this);
    return extraValue(key);
}

// Uses the same order as value(), so what is set under a name is looked up in the same place. Only
// a name that is neither a slot nor a property becomes an extra key.
void VLMetaData::setValue(const QString &key, const QVariant &value)
{
    if (const Keys::Key *stored = Keys::keyNamed(key)) {
        setStoredValue(stored->slot, value);
        return;
    }
    QMetaProperty property;
    if (isPropertyOfRecordClass(metaObject(), key, &property)) {
        // A value for a read-only property is dropped and not turned into an extra key, where
        // value() would never reach it. An invalid value, such as removeObjectsForKeys() passes,
        // is replaced by a default-made value of the property's type, for instance a null QString
        // for a text.
        if (property.isWritable())
            property.write(this, value.isValid() ? value : QVariant(property.metaType()));
        return;
    }
    setExtraValue(key, value);
}

// Searches the list from the front. setExtraValue() keeps a name from being listed twice, so the
// first match is the only one.
QVariant VLMetaData::extraValue(const QString &key) const
{
    std::shared_lock lock(m_tagsLock);
    for (const auto &[name, value] : m_tagsDict)
        if (name == key)
            return value;
    return {};
}

// An invalid value removes the key; any other replaces the entry in place or is appended. A key
// thus keeps its position while it exists, and one that is removed and set again moves to the end.
void VLMetaData::setExtraValue(const QString &key, const QVariant &value)
{
    {
        std::unique_lock lock(m_tagsLock);
        auto it = std::find_if(m_tagsDict.begin(), m_tagsDict.end(), [&](const auto &entry) { return entry.first == key; });
        if (!value.isValid()) {
            if (it != m_tagsDict.end())
                m_tagsDict.erase(it);
        } else if (it != m_tagsDict.end()) {
            it->second = value;
        } else {
            m_tagsDict.emplace_back(key, value);
        }
    }
    // Emitted after the block above has released m_tagsLock: a listener that calls value() for
    // this key takes the same lock. Removing a key that was not there is announced too.
    emit valueChanged(key);
}

// Answers from the key table and the list of computed keys, without asking the meta-object. Extra
// keys, and properties named in neither place, give std::nullopt.
std::optional<VLMetaData::ValueType> VLMetaData::declaredType(const QString &key)
{
    if (const Keys::Key *stored = Keys::keyNamed(key))
        return stored->type;
    for (const ComputedKey &computed : kComputedKeys)
        if (key == QLatin1StringView(computed.name))
            return computed.type;
    return std::nullopt;
}

QStringList VLMetaData::idKeys()
{
    QStringList keys;
    // Relies on the id keys being the first idKeyCount entries of the table. A key inserted among
    // them, or a change of their number, has to be matched by that count.
    for (const Keys::Key &key : Keys::keys().first(Keys::idKeyCount))
        keys.append(QString::fromLatin1(key.name));
    return keys;
}

// allKeys(), changedMetadata() and copy() walk this same table list. A slot left out of it could
// still be read and set by name, but it would be neither copied, merged nor reported as changed.
QStringList VLMetaData::defaultKeys()
{
    QStringList keys;
    for (const Keys::Key &key : Keys::defaultKeys())
        keys.append(QString::fromLatin1(key.name));
    return keys;
}

// Lists the table's keys first, whether or not they are set, and then the extra keys in the order
// they were added.
QStringList VLMetaData::allKeys() const
{
    QStringList keys = defaultKeys();
    std::shared_lock lock(m_tagsLock);
    for (const auto &entry : m_tagsDict)
        keys.append(entry.first);
    return keys;
}

void VLMetaData::addEntriesFromDictionary(const QVariantMap &source)
{
    // A QVariantMap is walked in ascending key order. If two names lead to the same slot the later
    // one wins: "artworks" is applied after "artwork".
    for (auto it = source.begin(); it != source.end(); ++it)
        setValue(it.key(), it.value());
}

// Takes over the listed keys whether set or not, so a slot without a value in `source` clears a
// value held here. Use mergeMetaData() to bring over only what was set. Values are read one by
// one, so a source being changed by another thread may contribute both old and new ones.
void VLMetaData::addEntriesFromMetaData(const VLMetaData &source)
{
    for (const QString &key : source.allKeys())
        setValue(key, source.value(key));
}

// Works by setting an invalid value: an extra key disappears, while a slot stays and gets what
// normalising makes of "no value". It does not go back to its starting value, so a removed country
// code is not reset to the one from the settings.
void VLMetaData::removeObjectsForKeys(const QStringList &keys)
{
    for (const QString &key : keys)
        setValue(key, QVariant());
}

// Collects the slots that differ from their starting values and still hold something, then the
// extra keys. A scalar that starts at 0 is listed after being set to 80 and disappears from the
// result when set back to 0. A slot that was cleared is left out, so merging cannot carry a
// clearing to another record.
QVariantMap VLMetaData::changedMetadata() const
{
    QVariantMap changed;
    std::shared_lock valuesLock(m_valuesLock);
    for (const Keys::Key &key : Keys::defaultKeys()) {
        const StoredValue &current = storage(key.slot);
        if (differsFromInitial(key.type, current, (*m_defaultValues)[std::size_t(key.slot)]) && current.value.isValid())
            changed.insert(QString::fromLatin1(key.name), current.value);
    }
    // Released before m_tagsLock is taken, so this method never holds both locks and adds no
    // locking order for others to respect.
    valuesLock.unlock();
    // Extra keys have no initial value: every one that is set counts.
    std::shared_lock tagsLock(m_tagsLock);
    for (const auto &[key, value] : m_tagsDict)
        if (value.isValid())
            changed.insert(key, value);
    return changed;
}

void VLMetaData::mergeMetaData(const VLMetaData &other)
{
    // A finished snapshot: no lock of `other` is held while the values are set and signalled here,
    // so even merging a record into itself does not block.
    const QVariantMap changed = other.changedMetadata();
    for (auto it = changed.begin(); it != changed.end(); ++it)
        setValue(it.key(), VLMetaDataValues::detachedCopy(it.value()));
}

// Does the work of mergeMetaData() but skips values already set here, sparing listeners the
// signals. Say `other` has the name "A" and the rating 80 set, and this record has only the name
// "A" set: the rating alone is stored and the result is true. Repeating the call stores nothing
// and gives false. Extra keys are stored on each call, as holdsChangedValue() does not look at
// them.
bool VLMetaData::mergeMetaDataChanges(const VLMetaData &other)
{
    const QVariantMap changed = other.changedMetadata();
    bool stored = false;
    for (auto it = changed.begin(); it != changed.end(); ++it) {
        if (holdsChangedValue(it.key(), it.value()))
            continue;
        setValue(it.key(), VLMetaDataValues::detachedCopy(it.value()));
        stored = true;
    }
    return stored;
}

// True means that the value was stored and signalled, not that it differs from the previous one: a
// value equal to one still counting as unset is stored as well. The test and the store are
// separate steps, so another thread may set the key in between.
bool VLMetaData::setValueIfChanged(const QString &key, const QVariant &value)
{
    if (holdsChangedValue(key, value))
        return false;
    setValue(key, value);
    return true;
}

bool VLMetaData::holdsChangedValue(const QString &key, const QVariant &value) const
{
    const Keys::Key *stored = Keys::keyNamed(key);
    // Extra keys and computed properties have no starting value to compare with, so they answer
    // false and the callers store them.
    if (!stored)
        return false;
    // Only a value already changed since construction: storing an equal one
    // over the initial value marks the key as set, which copies carry.
    // A value whose type has no equality compares unequal: it is stored.
    const QVariant normalised = VLMetaDataValues::normalised(stored->type, value);
    // `value` was normalised before this, because the slot holds a normalised value and the two
    // can only be compared fairly in the same form. Both conditions below are read under one lock,
    // so they speak of the same stored value.
    std::shared_lock lock(m_valuesLock);
    const StoredValue &current = storage(stored->slot);
    return current.value == normalised
           && differsFromInitial(stored->type, current, (*m_defaultValues)[std::size_t(stored->slot)]);
}

// Makes a record of the same class and sets on it what was set on this one. What was not set comes
// from the new record's own construction, so if the settings have changed since, the copy has the
// present country and language, not those this record began with.
std::shared_ptr<VLMetaData> VLMetaData::copy() const
{
    // A subclass is made through its invokable constructor; the record
    // itself directly, since finding a constructor by its signature costs
    // more than the record's making.
    VLMetaData *record = nullptr;
    if (metaObject() == &VLMetaData::staticMetaObject) {
        record = new VLMetaData;
    } else {
        // Works only for a subclass that declares an invokable constructor taking a QObject
        // pointer; otherwise newInstance() returns null and a plain VLMetaData takes its place.
        // Q_ARG has to match that parameter type by name.
        QObject *instance = metaObject()->newInstance(Q_ARG(QObject *, nullptr));
        record = qobject_cast<VLMetaData *>(instance);
        if (!record) {
            delete instance;
            record = new VLMetaData;
        }
    }
    std::shared_ptr<VLMetaData> result(record);
    // Only the values set on this record are taken over, so the copy counts
    // as set exactly what this record does and merging it wipes nothing.
    QList<std::pair<QString, QVariant>> setValues;
    {
        // The values are gathered first and set after both locks are released, because setting
        // runs signal code. The two locks are taken one after the other, so a change made by
        // another thread between them may appear in the extra keys only.
        std::shared_lock valuesLock(m_valuesLock);
        for (const Keys::Key &key : Keys::defaultKeys()) {
            const StoredValue &current = storage(key.slot);
            // Unlike changedMetadata(), this keeps cleared values. Were they skipped, a country
            // code removed from this record would come back in the copy as the one from the
            // settings.
            if (differsFromInitial(key.type, current, (*m_defaultValues)[std::size_t(key.slot)]))
                setValues.append({QString::fromLatin1(key.name), current.value});
        }
    }
    {
        std::shared_lock tagsLock(m_tagsLock);
        for (const auto &[key, value] : m_tagsDict)
            setValues.append({key, value});
    }
    for (const auto &[key, value] : setValues)
        result->setValue(key, VLMetaDataValues::detachedCopy(value));
    return result;
}

// Looks up the English label and asks the application's translations for it; without a translation
// the English label itself is returned. A key without a label, such as an extra key, is shown by
// its own name.
QString VLMetaData::displayValueForKey(const QString &key)
{
    for (const auto &entry : kDisplayLabels)
        if (key == QLatin1StringView(entry[0]))
            return QCoreApplication::translate("Localizable", entry[1]);
    return key;
}

// The first entry of the list is the one that counts as the record's artwork; artworkKeptData()
// uses the same entry.
QImage VLMetaData::artwork() const
{
    const auto list = artworks();
    if (!list || list->isEmpty())
        return {};
    return list->first().image();
}

// Puts the picture first and keeps the others behind it. Setting B on the list A, B gives B, A
// rather than B, A, B, since equal pictures are removed before the new one goes in. A null image
// skips that comparison but is still put in front.
void VLMetaData::setArtwork(const QImage &image)
{
    VLArtworkList list = artworks().value_or(VLArtworkList());
    list.removeAll(VLArtworkValue());
    // An artwork already showing this picture (one found online among them)
    // gives way to it.
    if (!image.isNull())
        list.removeIf([&image](const VLArtworkValue &artwork) { return artwork.isValid() && artwork.image() == image; });
    list.prepend(image);
    setArtworks(list);
}

// Gives PNG bytes or nothing. Bytes kept as PNG are returned as they are; a kept JPEG is not
// handed out here but encoded anew from the decoded picture.
QByteArray VLMetaData::artworkData() const
{
    QByteArray format;
    const QByteArray kept = artworkKeptData(&format);
    if (format == "png")
        return kept;
    const QImage image = artwork();
    if (image.isNull())
        return {};
    // The square form is asked for only when the artwork type forces it and the record is a TV
    // show. artworkKeptData() tests the same two conditions, and the two must stay alike, or kept
    // bytes could be returned where a square picture is wanted.
    const bool square = artworkType() == VLArtworkTypeSquareForced && videoKind() == VLVideoKindTVShow;
    return VLArtworkEncoder::pngData(image, square);
}

// Returns the first artwork's own encoded bytes when they can be used unchanged, and names their
// format. `format` must not be null; it is cleared at the start, so an empty format tells the
// caller there were no usable bytes.
QByteArray VLMetaData::artworkKeptData(QByteArray *format) const
{
    format->clear();
    const auto list = artworks();
    if (!list || list->isEmpty())
        return {};
    const VLArtworkValue &first = list->first();
    const QByteArray kept = first.encodedFormat();
    if (kept != "jpeg" && kept != "png")
        return {};
    const bool square = artworkType() == VLArtworkTypeSquareForced && videoKind() == VLVideoKindTVShow;
    // Bytes cannot be used unchanged if the picture would have to be made square first: with the
    // square form forced, 600 by 900 is refused here and left to artworkData() to encode, while
    // 600 by 600 passes.
    if (square && first.size().width() != first.size().height())
        return {};
    *format = kept;
    return first.encodedData();
}

// For a TV show the show's name comes first, for other kinds the record's name. Only a null show
// name falls through to the record's name; one that is empty but not null is returned as the
// title. The result itself is never null.
QString VLMetaData::title() const
{
    if (videoKind() == VLVideoKindTVShow) {
        const QString showName = show();
        if (!showName.isNull())
            return showName;
    }
    const QString text = name();
    return text.isNull() ? QString(QLatin1StringView("")) : text;
}

QString VLMetaData::hdString() const
{
    switch (hd()) {
    case VLVideoDefinitionHD: return QStringLiteral("HD");
    case VLVideoDefinitionHD1080p: return QStringLiteral("HD 1080p");
    case VLVideoDefinition4K: return QStringLiteral("4K");
    // Also reached by a record whose definition was never set and by values outside the three
    // cases.
    default: return QStringLiteral("SD");
    }
}

// Depends on three slots, as the name is looked up by code, video kind and country. Changing the
// country or the kind may change the text although contentRating() stays the same.
QString VLMetaData::contentRatingString() const
{
    return VLContentRatings().ratingNameFor(contentRating(), videoKind(), countryCode());
}

QString VLMetaData::contentRatingStringMP4() const
{
    return VLITunesExtendedContentRating::format(VLContentRatings(), contentRating(), videoKind(), countryCode(),
                                                 contentRatingAnnotation());
}

// Writes only the parts the parser found. A text without a code leaves the present rating alone,
// and one without an annotation leaves the present annotation, so this cannot be used to clear
// either of them.
void VLMetaData::setContentRatingStringMP4(const QString &text)
{
    const VLITunesExtendedContentRating parsed = VLITunesExtendedContentRating::parse(text);
    if (parsed.code)
        setContentRating(*parsed.code);
    if (!parsed.annotation.isNull())
        setContentRatingAnnotation(parsed.annotation);
}

// Builds the XML from the record at each call and gives a null QString when there is none, so
// callers can tell "nothing to write" from a text.
QString VLMetaData::iTunMOVI() const
{
    const QByteArray xml = VLITunesMovieInfo::fromMetaData(*this).toXML(false);
    return xml.isEmpty() ? QString() : QString::fromUtf8(xml);
}

// Has three outcomes: parsed text is applied to this record, a refusal with a reason is logged,
// and text that gives neither passes silently. In the last two the record stays as it was.
void VLMetaData::setITunMOVI(const QString &text)
{
    QString refusal;
    if (const auto info = VLITunesMovieInfo::fromXML(text.toUtf8(), false, &refusal))
        info->applyTo(*this);
    else if (!refusal.isEmpty())
        VLMEDIA_LOG_WARN("The cast and crew are left out: %@", refusal);
}

QString VLMetaData::stringFromMetadata(const char *bytes) { return VLTagTextConversion::stringFromMetadata(bytes); }
QDateTime VLMetaData::dateFromMetadata(const char *bytes) { return VLTagTextConversion::dateFromMetadata(bytes); }
QString VLMetaData::formattedDate(const QDateTime &date) { return VLTagTextConversion::formattedDate(date); }

std::optional<QStringList> VLMetaData::nameArrayFromPropertyList(const QVariantList &list)
{
    return VLITunesMovieInfo::nameArrayFromPropertyList(list);
}

std::shared_ptr<VLMetaData> VLMetaData::initWithDictionary(const AVDictionary *dictionary)
{
    auto record = std::make_shared<VLMetaData>();
    record->readFromDictionary(dictionary);
    return record;
}

// Has no failure to report: the reader returns nothing that is looked at here, and the result is
// always true.
bool VLMetaData::readFromDictionary(const AVDictionary *dictionary)
{
    VLMetaDataFFmpegReader::read(dictionary, *this);
    return true;
}

// Only a missing file gives nullptr. The result of reading is not passed on, so after a failed
// read the caller still gets a record; call readFromFile() on a record of your own when the
// outcome matters.
std::shared_ptr<VLMetaData> VLMetaData::initWithFile(vl::mp4::File *file)
{
    if (!file)
        return nullptr;
    auto record = std::make_shared<VLMetaData>();
    record->readFromFile(file);
    return record;
}

// Reads into the record as it stands, without resetting it first. False stands both for a null
// file and for a failure the reader reports.
bool VLMetaData::readFromFile(vl::mp4::File *file)
{
    return file && VLMetaDataMP4Reader::read(*file, *this);
}

bool VLMetaData::writeToFile(vl::mp4::File *file) const
{
    return file && VLMetaDataMP4Writer::write(*this, *file);
}
