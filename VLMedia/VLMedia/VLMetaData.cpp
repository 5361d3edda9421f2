#include "VLMetaData.h"

#include "metadata/VLArtworkEncoder.h"
#include "VLContentRatings.h"
#include "metadata/VLITunesExtendedContentRating.h"
#include "metadata/VLITunesMovieInfo.h"
#include "VLMedia.h"
#include "metadata/VLMetaDataFFmpegReader.h"
#include "metadata/VLMetaDataMP4Reader.h"
#include "metadata/VLMetaDataMP4Writer.h"
#include "metadata/VLTagTextConversion.h"
#include "platform/VLArchive.h"
#include "platform/VLSettings.h"

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QHash>
#include <QMetaMethod>
#include <QMetaProperty>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

struct KeyInfo {
    const char *name;
    VLMetaData::ValueType type;
    int storage;
};

// The default keys in their binding order, then the two further stored keys.
// `useSquareArtwork` has no storage of its own: it is `artworkType`.
const KeyInfo kKeys[] = {
    {"imdbId", VLMetaData::ValueType::Text, 0},
    {"imdbSeriesId", VLMetaData::ValueType::Text, 1},
    {"tmdbMovieId", VLMetaData::ValueType::NumberObject, 2},
    {"tmdbEpisodeId", VLMetaData::ValueType::NumberObject, 3},
    {"tmdbSeasonId", VLMetaData::ValueType::NumberObject, 4},
    {"tmdbSeriesId", VLMetaData::ValueType::NumberObject, 5},
    {"tvdbEpisodeId", VLMetaData::ValueType::NumberObject, 6},
    {"tvdbSeasonId", VLMetaData::ValueType::NumberObject, 7},
    {"tvdbSeriesId", VLMetaData::ValueType::NumberObject, 8},
    {"imvdbId", VLMetaData::ValueType::NumberObject, 9},
    {"absoluteEpisodeNumber", VLMetaData::ValueType::Unsigned64, 10},
    {"actors", VLMetaData::ValueType::TextList, 11},
    {"advisoryRating", VLMetaData::ValueType::Signed64, 12},
    {"album", VLMetaData::ValueType::Text, 13},
    {"albumArtist", VLMetaData::ValueType::Text, 14},
    {"albumRating", VLMetaData::ValueType::Unsigned64, 15},
    {"artist", VLMetaData::ValueType::Text, 16},
    {"artistID", VLMetaData::ValueType::Unsigned64, 17},
    {"artworks", VLMetaData::ValueType::ImageList, 18},
    {"category", VLMetaData::ValueType::Text, 19},
    {"codirectors", VLMetaData::ValueType::TextList, 20},
    {"comment", VLMetaData::ValueType::Text, 21},
    {"composer", VLMetaData::ValueType::Text, 22},
    {"composerID", VLMetaData::ValueType::Unsigned64, 23},
    {"contentID", VLMetaData::ValueType::Unsigned64, 24},
    {"contentRating", VLMetaData::ValueType::Unsigned64, 25},
    {"contentRatingAnnotation", VLMetaData::ValueType::Text, 26},
    {"copyright", VLMetaData::ValueType::Text, 27},
    {"countryCode", VLMetaData::ValueType::Text, 28},
    {"creationDate", VLMetaData::ValueType::Date, 29},
    {"detailURL", VLMetaData::ValueType::URL, 30},
    {"directors", VLMetaData::ValueType::TextList, 31},
    {"discCount", VLMetaData::ValueType::Unsigned64, 32},
    {"discNumber", VLMetaData::ValueType::Unsigned64, 33},
    {"dvdEpisodeNumber", VLMetaData::ValueType::Unsigned64, 34},
    {"dvdSeasonNumber", VLMetaData::ValueType::Unsigned64, 35},
    {"encodedBy", VLMetaData::ValueType::Text, 36},
    {"encodingTool", VLMetaData::ValueType::Text, 37},
    {"episodeID", VLMetaData::ValueType::Text, 38},
    {"episodeNumber", VLMetaData::ValueType::Unsigned64, 39},
    {"gapless", VLMetaData::ValueType::Boolean, 40},
    {"genre", VLMetaData::ValueType::Text, 41},
    {"genreID", VLMetaData::ValueType::Unsigned64, 42},
    {"genreType", VLMetaData::ValueType::Unsigned64, 43},
    {"grouping", VLMetaData::ValueType::Text, 44},
    {"hd", VLMetaData::ValueType::Signed64, 45},
    {"includeAdultContent", VLMetaData::ValueType::Boolean, 46},
    {"iTunesAccount", VLMetaData::ValueType::Text, 47},
    {"iTunesCountry", VLMetaData::ValueType::Unsigned64, 48},
    {"keywords", VLMetaData::ValueType::Text, 49},
    {"languageCode", VLMetaData::ValueType::Text, 50},
    {"longDescription", VLMetaData::ValueType::Text, 51},
    {"lyrics", VLMetaData::ValueType::Text, 52},
    {"name", VLMetaData::ValueType::Text, 53},
    {"shortDescription", VLMetaData::ValueType::Text, 54},
    {"playlistID", VLMetaData::ValueType::Unsigned64, 55},
    {"podcast", VLMetaData::ValueType::Boolean, 56},
    {"producers", VLMetaData::ValueType::TextList, 57},
    {"purchaseDate", VLMetaData::ValueType::Date, 58},
    {"rating", VLMetaData::ValueType::Unsigned64, 59},
    {"releaseDate", VLMetaData::ValueType::Date, 60},
    {"screenwriters", VLMetaData::ValueType::TextList, 61},
    {"seasonDescription", VLMetaData::ValueType::Text, 62},
    {"seasonNumber", VLMetaData::ValueType::Unsigned64, 63},
    {"show", VLMetaData::ValueType::Text, 64},
    {"sortAlbum", VLMetaData::ValueType::Text, 65},
    {"sortAlbumArtist", VLMetaData::ValueType::Text, 66},
    {"sortArtist", VLMetaData::ValueType::Text, 67},
    {"sortComposer", VLMetaData::ValueType::Text, 68},
    {"sortName", VLMetaData::ValueType::Text, 69},
    {"sortShow", VLMetaData::ValueType::Text, 70},
    {"studio", VLMetaData::ValueType::Text, 71},
    {"tags", VLMetaData::ValueType::TextList, 72},
    {"trackCount", VLMetaData::ValueType::Unsigned64, 73},
    {"trackNumber", VLMetaData::ValueType::Unsigned64, 74},
    {"tvNetwork", VLMetaData::ValueType::Text, 75},
    {"useDVDOrder", VLMetaData::ValueType::Boolean, 76},
    {"useSquareArtwork", VLMetaData::ValueType::Signed64, 82},
    {"videoKind", VLMetaData::ValueType::Signed64, 78},
    {"whereFrom", VLMetaData::ValueType::Text, 79},
    {"xid", VLMetaData::ValueType::Text, 80},
    {"compilation", VLMetaData::ValueType::Boolean, 81},
    {"artworkType", VLMetaData::ValueType::Signed64, 82},
};

constexpr int kDefaultKeyCount = 81;
constexpr int kStorageCount = 83;
constexpr int kIdKeyCount = 10;
constexpr int kNameStorage = 53;
constexpr int kShowStorage = 64;
constexpr int kVideoKindStorage = 78;

const QHash<QString, int> &keyIndexes()
{
    static const QHash<QString, int> indexes = [] {
        QHash<QString, int> result;
        for (int i = 0; i < int(std::size(kKeys)); ++i)
            result.insert(QString::fromLatin1(kKeys[i].name), i);
        return result;
    }();
    return indexes;
}

int keyIndex(const QString &key) { return keyIndexes().value(key, -1); }

const KeyInfo *keyForStorage(int storage)
{
    static const std::vector<const KeyInfo *> byStorage = [] {
        std::vector<const KeyInfo *> result(kStorageCount, nullptr);
        // The alias shares `artworkType`'s storage; the owner comes later in the table.
        for (const KeyInfo &info : kKeys)
            result[info.storage] = &info;
        return result;
    }();
    return storage >= 0 && storage < kStorageCount ? byStorage[storage] : nullptr;
}

bool isScalar(VLMetaData::ValueType type)
{
    return type == VLMetaData::ValueType::Unsigned64 || type == VLMetaData::ValueType::Signed64 ||
           type == VLMetaData::ValueType::Boolean;
}

// The process-wide empty text that a new record stores into its text keys. It
// owns an allocated buffer so that its identity differs from any other empty
// text.
const QString &sharedEmptyText()
{
    static const QString text = [] {
        QString s;
        s.reserve(1);
        return s;
    }();
    return text;
}

quint64 freshIdentity()
{
    static std::atomic<quint64> counter{0};
    // Odd, so it never equals an (aligned) buffer address.
    return (counter.fetch_add(1, std::memory_order_relaxed) << 1) | 1;
}

template <typename T>
quint64 bufferIdentity(T value)
{
    const auto *header = value.data_ptr().d_ptr();
    return header ? quint64(quintptr(header)) : freshIdentity();
}

// Lists hide their header; a non-empty list's element buffer identifies it
// just as well, while empty lists count as new objects.
template <typename T>
quint64 listIdentity(const QList<T> &list)
{
    return list.isEmpty() ? freshIdentity() : quint64(quintptr(list.constData()));
}

// Identity of a value being stored: implicitly shared values are identified by
// their shared buffer, everything else is a new object.
quint64 identityOf(const QVariant &value)
{
    if (!value.isValid())
        return 0;
    switch (value.metaType().id()) {
    case QMetaType::QString: return bufferIdentity(value.toString());
    case QMetaType::QStringList: return listIdentity(value.toStringList());
    case QMetaType::QByteArray: return bufferIdentity(value.toByteArray());
    default:
        if (value.metaType() == QMetaType::fromType<VLArtworkList>())
            return listIdentity(value.value<VLArtworkList>());
        return freshIdentity();
    }
}

// A copy that is a new object: implicitly shared values get a buffer of their own.
QVariant detachedCopy(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString: {
        const QString text = value.toString();
        QString copy(text.constData(), text.size());
        if (copy.isNull())
            copy = QString(QLatin1StringView(""));
        return copy;
    }
    case QMetaType::QStringList: {
        const QStringList list = value.toStringList();
        QStringList copy;
        copy.reserve(list.size());
        for (const QString &text : list)
            copy.append(text);
        return copy;
    }
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return QByteArray(data.constData(), data.size());
    }
    default:
        if (value.metaType() == QMetaType::fromType<VLArtworkList>()) {
            const VLArtworkList list = value.value<VLArtworkList>();
            VLArtworkList copy;
            copy.reserve(list.size());
            for (const QImage &image : list)
                copy.append(image);
            return QVariant::fromValue(copy);
        }
        return value;
    }
}

std::optional<qint64> integerOf(const QVariant &value)
{
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (ok)
        return number;
    const quint64 unsignedNumber = value.toULongLong(&ok);
    if (ok)
        return qint64(unsignedNumber);
    return std::nullopt;
}

// Brings a value given through generic access into the stored form of its
// key. Values of a foreign kind store absent (0 for scalars).
QVariant normalised(VLMetaData::ValueType type, const QVariant &value)
{
    using T = VLMetaData::ValueType;
    switch (type) {
    case T::Unsigned64: return QVariant::fromValue(quint64(integerOf(value).value_or(0)));
    case T::Signed64: return QVariant::fromValue(qint64(integerOf(value).value_or(0)));
    case T::Boolean: return QVariant::fromValue(value.isValid() && value.toBool());
    case T::Text:
        if (value.metaType().id() == QMetaType::QString)
            return value.toString().isNull() ? QVariant() : value;
        return value.canConvert<QString>() && value.isValid() ? QVariant(value.toString()) : QVariant();
    case T::NumberObject: {
        const auto number = integerOf(value);
        return number ? QVariant::fromValue(*number) : QVariant();
    }
    case T::TextList:
        if (value.metaType().id() == QMetaType::QStringList)
            return value;
        if (value.metaType().id() == QMetaType::QVariantList)
            return value.toStringList();
        return {};
    case T::ImageList:
        if (value.metaType() == QMetaType::fromType<VLArtworkList>())
            return value;
        if (value.metaType().id() == QMetaType::QVariantList) {
            VLArtworkList list;
            for (const QVariant &entry : value.toList())
                list.append(entry.value<QImage>());
            return QVariant::fromValue(list);
        }
        return {};
    case T::Date: {
        const QDateTime date = value.toDateTime();
        return date.isValid() ? QVariant(date) : QVariant();
    }
    case T::URL: {
        const QUrl url = value.metaType().id() == QMetaType::QString ? QUrl(value.toString()) : value.toUrl();
        return url.isEmpty() ? QVariant() : QVariant(url);
    }
    default: return value;
    }
}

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
const char *const kEmptyTextKeys[] = {
    "album", "albumArtist", "artist", "category", "comment", "composer", "contentRatingAnnotation",
    "copyright", "encodedBy", "encodingTool", "episodeID", "genre", "grouping", "iTunesAccount",
    "keywords", "longDescription", "lyrics", "name", "seasonDescription", "shortDescription", "show",
    "sortAlbum", "sortAlbumArtist", "sortArtist", "sortComposer", "sortName", "sortShow", "studio",
    "tvNetwork", "whereFrom", "xid",
};

bool isPropertyOfRecordClass(const QMetaObject *metaObject, const QString &key, QMetaProperty *property)
{
    const int index = metaObject->indexOfProperty(key.toUtf8().constData());
    if (index < VLMetaData::staticMetaObject.propertyOffset())
        return false;
    *property = metaObject->property(index);
    return true;
}

} // namespace

VLMetaData::VLMetaData(QObject *parent) : QObject(parent), m_slots(kStorageCount)
{
    for (const KeyInfo &info : kKeys) {
        if (info.type == ValueType::Unsigned64)
            m_slots[info.storage].value = QVariant::fromValue(quint64(0));
        else if (info.type == ValueType::Signed64)
            m_slots[info.storage].value = QVariant::fromValue(qint64(0));
        else if (info.type == ValueType::Boolean)
            m_slots[info.storage].value = QVariant::fromValue(false);
    }
    setContentRating(quint64(VLNoContentRating));

    const auto settings = VLSettings::applicationSettings();
    const QString country = settings->value(QStringLiteral("countryCode")).toString();
    setCountryCode(country.isNull() ? QStringLiteral("US") : country);
    const QString language = settings->value(QStringLiteral("languageCode")).toString();
    setLanguageCode(language.isNull() ? QStringLiteral("en") : language);
    setIncludeAdultContent(settings->value(QStringLiteral("includeAdultContent"), false).toBool());

    for (const char *key : kEmptyTextKeys)
        setStoredValue(kKeys[keyIndex(QLatin1StringView(key))].storage, sharedEmptyText());

    m_defaultValues = m_slots;
}

VLMetaData::~VLMetaData() = default;

std::shared_ptr<VLMetaData> VLMetaData::metaDataFromDictionary(const QVariantMap &source)
{
    auto record = std::make_shared<VLMetaData>();
    record->addEntriesFromDictionary(source);
    return record;
}

QString VLMetaData::imdbId() const { return textValue(0); }
void VLMetaData::setImdbId(const QString &value) { setStoredValue(0, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::imdbSeriesId() const { return textValue(1); }
void VLMetaData::setImdbSeriesId(const QString &value) { setStoredValue(1, value.isNull() ? QVariant() : QVariant(value)); }
QVariant VLMetaData::tmdbMovieId() const { return storedValue(2); }
void VLMetaData::setTmdbMovieId(const QVariant &value) { setStoredValue(2, value); }
QVariant VLMetaData::tmdbEpisodeId() const { return storedValue(3); }
void VLMetaData::setTmdbEpisodeId(const QVariant &value) { setStoredValue(3, value); }
QVariant VLMetaData::tmdbSeasonId() const { return storedValue(4); }
void VLMetaData::setTmdbSeasonId(const QVariant &value) { setStoredValue(4, value); }
QVariant VLMetaData::tmdbSeriesId() const { return storedValue(5); }
void VLMetaData::setTmdbSeriesId(const QVariant &value) { setStoredValue(5, value); }
QVariant VLMetaData::tvdbEpisodeId() const { return storedValue(6); }
void VLMetaData::setTvdbEpisodeId(const QVariant &value) { setStoredValue(6, value); }
QVariant VLMetaData::tvdbSeasonId() const { return storedValue(7); }
void VLMetaData::setTvdbSeasonId(const QVariant &value) { setStoredValue(7, value); }
QVariant VLMetaData::tvdbSeriesId() const { return storedValue(8); }
void VLMetaData::setTvdbSeriesId(const QVariant &value) { setStoredValue(8, value); }
QVariant VLMetaData::imvdbId() const { return storedValue(9); }
void VLMetaData::setImvdbId(const QVariant &value) { setStoredValue(9, value); }
quint64 VLMetaData::absoluteEpisodeNumber() const { return storedValue(10).toULongLong(); }
void VLMetaData::setAbsoluteEpisodeNumber(quint64 value) { setStoredValue(10, QVariant::fromValue(value)); }
std::optional<QStringList> VLMetaData::actors() const { return textListValue(11); }
void VLMetaData::setActors(const std::optional<QStringList> &value) { setStoredValue(11, value ? QVariant(*value) : QVariant()); }
qint64 VLMetaData::advisoryRating() const { return storedValue(12).toLongLong(); }
void VLMetaData::setAdvisoryRating(qint64 value) { setStoredValue(12, QVariant::fromValue(value)); }
QString VLMetaData::album() const { return textValue(13); }
void VLMetaData::setAlbum(const QString &value) { setStoredValue(13, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::albumArtist() const { return textValue(14); }
void VLMetaData::setAlbumArtist(const QString &value) { setStoredValue(14, value.isNull() ? QVariant() : QVariant(value)); }
quint64 VLMetaData::albumRating() const { return storedValue(15).toULongLong(); }
void VLMetaData::setAlbumRating(quint64 value) { setStoredValue(15, QVariant::fromValue(value)); }
QString VLMetaData::artist() const { return textValue(16); }
void VLMetaData::setArtist(const QString &value) { setStoredValue(16, value.isNull() ? QVariant() : QVariant(value)); }
quint64 VLMetaData::artistID() const { return storedValue(17).toULongLong(); }
void VLMetaData::setArtistID(quint64 value) { setStoredValue(17, QVariant::fromValue(value)); }
std::optional<VLArtworkList> VLMetaData::artworks() const { return artworkListValue(18); }
void VLMetaData::setArtworks(const std::optional<VLArtworkList> &value) { setStoredValue(18, value ? QVariant::fromValue(*value) : QVariant()); }
QString VLMetaData::category() const { return textValue(19); }
void VLMetaData::setCategory(const QString &value) { setStoredValue(19, value.isNull() ? QVariant() : QVariant(value)); }
std::optional<QStringList> VLMetaData::codirectors() const { return textListValue(20); }
void VLMetaData::setCodirectors(const std::optional<QStringList> &value) { setStoredValue(20, value ? QVariant(*value) : QVariant()); }
QString VLMetaData::comment() const { return textValue(21); }
void VLMetaData::setComment(const QString &value) { setStoredValue(21, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::composer() const { return textValue(22); }
void VLMetaData::setComposer(const QString &value) { setStoredValue(22, value.isNull() ? QVariant() : QVariant(value)); }
quint64 VLMetaData::composerID() const { return storedValue(23).toULongLong(); }
void VLMetaData::setComposerID(quint64 value) { setStoredValue(23, QVariant::fromValue(value)); }
quint64 VLMetaData::contentID() const { return storedValue(24).toULongLong(); }
void VLMetaData::setContentID(quint64 value) { setStoredValue(24, QVariant::fromValue(value)); }
quint64 VLMetaData::contentRating() const { return storedValue(25).toULongLong(); }
void VLMetaData::setContentRating(quint64 value) { setStoredValue(25, QVariant::fromValue(value)); }
QString VLMetaData::contentRatingAnnotation() const { return textValue(26); }
void VLMetaData::setContentRatingAnnotation(const QString &value) { setStoredValue(26, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::copyright() const { return textValue(27); }
void VLMetaData::setCopyright(const QString &value) { setStoredValue(27, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::countryCode() const { return textValue(28); }
void VLMetaData::setCountryCode(const QString &value) { setStoredValue(28, value.isNull() ? QVariant() : QVariant(value)); }
QDateTime VLMetaData::creationDate() const { return storedValue(29).toDateTime(); }
void VLMetaData::setCreationDate(const QDateTime &value) { setStoredValue(29, value.isValid() ? QVariant(value) : QVariant()); }
QUrl VLMetaData::detailURL() const { return storedValue(30).toUrl(); }
void VLMetaData::setDetailURL(const QUrl &value) { setStoredValue(30, value.isEmpty() ? QVariant() : QVariant(value)); }
std::optional<QStringList> VLMetaData::directors() const { return textListValue(31); }
void VLMetaData::setDirectors(const std::optional<QStringList> &value) { setStoredValue(31, value ? QVariant(*value) : QVariant()); }
quint64 VLMetaData::discCount() const { return storedValue(32).toULongLong(); }
void VLMetaData::setDiscCount(quint64 value) { setStoredValue(32, QVariant::fromValue(value)); }
quint64 VLMetaData::discNumber() const { return storedValue(33).toULongLong(); }
void VLMetaData::setDiscNumber(quint64 value) { setStoredValue(33, QVariant::fromValue(value)); }
quint64 VLMetaData::dvdEpisodeNumber() const { return storedValue(34).toULongLong(); }
void VLMetaData::setDvdEpisodeNumber(quint64 value) { setStoredValue(34, QVariant::fromValue(value)); }
quint64 VLMetaData::dvdSeasonNumber() const { return storedValue(35).toULongLong(); }
void VLMetaData::setDvdSeasonNumber(quint64 value) { setStoredValue(35, QVariant::fromValue(value)); }
QString VLMetaData::encodedBy() const { return textValue(36); }
void VLMetaData::setEncodedBy(const QString &value) { setStoredValue(36, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::encodingTool() const { return textValue(37); }
void VLMetaData::setEncodingTool(const QString &value) { setStoredValue(37, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::episodeID() const { return textValue(38); }
void VLMetaData::setEpisodeID(const QString &value) { setStoredValue(38, value.isNull() ? QVariant() : QVariant(value)); }
quint64 VLMetaData::episodeNumber() const { return storedValue(39).toULongLong(); }
void VLMetaData::setEpisodeNumber(quint64 value) { setStoredValue(39, QVariant::fromValue(value)); }
bool VLMetaData::gapless() const { return storedValue(40).toBool(); }
void VLMetaData::setGapless(bool value) { setStoredValue(40, QVariant::fromValue(value)); }
QString VLMetaData::genre() const { return textValue(41); }
void VLMetaData::setGenre(const QString &value) { setStoredValue(41, value.isNull() ? QVariant() : QVariant(value)); }
quint64 VLMetaData::genreID() const { return storedValue(42).toULongLong(); }
void VLMetaData::setGenreID(quint64 value) { setStoredValue(42, QVariant::fromValue(value)); }
quint64 VLMetaData::genreType() const { return storedValue(43).toULongLong(); }
void VLMetaData::setGenreType(quint64 value) { setStoredValue(43, QVariant::fromValue(value)); }
QString VLMetaData::grouping() const { return textValue(44); }
void VLMetaData::setGrouping(const QString &value) { setStoredValue(44, value.isNull() ? QVariant() : QVariant(value)); }
qint64 VLMetaData::hd() const { return storedValue(45).toLongLong(); }
void VLMetaData::setHd(qint64 value) { setStoredValue(45, QVariant::fromValue(value)); }
bool VLMetaData::includeAdultContent() const { return storedValue(46).toBool(); }
void VLMetaData::setIncludeAdultContent(bool value) { setStoredValue(46, QVariant::fromValue(value)); }
QString VLMetaData::iTunesAccount() const { return textValue(47); }
void VLMetaData::setITunesAccount(const QString &value) { setStoredValue(47, value.isNull() ? QVariant() : QVariant(value)); }
quint64 VLMetaData::iTunesCountry() const { return storedValue(48).toULongLong(); }
void VLMetaData::setITunesCountry(quint64 value) { setStoredValue(48, QVariant::fromValue(value)); }
QString VLMetaData::keywords() const { return textValue(49); }
void VLMetaData::setKeywords(const QString &value) { setStoredValue(49, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::languageCode() const { return textValue(50); }
void VLMetaData::setLanguageCode(const QString &value) { setStoredValue(50, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::longDescription() const { return textValue(51); }
void VLMetaData::setLongDescription(const QString &value) { setStoredValue(51, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::lyrics() const { return textValue(52); }
void VLMetaData::setLyrics(const QString &value) { setStoredValue(52, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::name() const { return textValue(53); }
void VLMetaData::setName(const QString &value) { setStoredValue(53, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::shortDescription() const { return textValue(54); }
void VLMetaData::setShortDescription(const QString &value) { setStoredValue(54, value.isNull() ? QVariant() : QVariant(value)); }
quint64 VLMetaData::playlistID() const { return storedValue(55).toULongLong(); }
void VLMetaData::setPlaylistID(quint64 value) { setStoredValue(55, QVariant::fromValue(value)); }
bool VLMetaData::podcast() const { return storedValue(56).toBool(); }
void VLMetaData::setPodcast(bool value) { setStoredValue(56, QVariant::fromValue(value)); }
std::optional<QStringList> VLMetaData::producers() const { return textListValue(57); }
void VLMetaData::setProducers(const std::optional<QStringList> &value) { setStoredValue(57, value ? QVariant(*value) : QVariant()); }
QDateTime VLMetaData::purchaseDate() const { return storedValue(58).toDateTime(); }
void VLMetaData::setPurchaseDate(const QDateTime &value) { setStoredValue(58, value.isValid() ? QVariant(value) : QVariant()); }
quint64 VLMetaData::rating() const { return storedValue(59).toULongLong(); }
void VLMetaData::setRating(quint64 value) { setStoredValue(59, QVariant::fromValue(value)); }
QDateTime VLMetaData::releaseDate() const { return storedValue(60).toDateTime(); }
void VLMetaData::setReleaseDate(const QDateTime &value) { setStoredValue(60, value.isValid() ? QVariant(value) : QVariant()); }
std::optional<QStringList> VLMetaData::screenwriters() const { return textListValue(61); }
void VLMetaData::setScreenwriters(const std::optional<QStringList> &value) { setStoredValue(61, value ? QVariant(*value) : QVariant()); }
QString VLMetaData::seasonDescription() const { return textValue(62); }
void VLMetaData::setSeasonDescription(const QString &value) { setStoredValue(62, value.isNull() ? QVariant() : QVariant(value)); }
quint64 VLMetaData::seasonNumber() const { return storedValue(63).toULongLong(); }
void VLMetaData::setSeasonNumber(quint64 value) { setStoredValue(63, QVariant::fromValue(value)); }
QString VLMetaData::show() const { return textValue(64); }
void VLMetaData::setShow(const QString &value) { setStoredValue(64, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::sortAlbum() const { return textValue(65); }
void VLMetaData::setSortAlbum(const QString &value) { setStoredValue(65, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::sortAlbumArtist() const { return textValue(66); }
void VLMetaData::setSortAlbumArtist(const QString &value) { setStoredValue(66, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::sortArtist() const { return textValue(67); }
void VLMetaData::setSortArtist(const QString &value) { setStoredValue(67, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::sortComposer() const { return textValue(68); }
void VLMetaData::setSortComposer(const QString &value) { setStoredValue(68, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::sortName() const { return textValue(69); }
void VLMetaData::setSortName(const QString &value) { setStoredValue(69, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::sortShow() const { return textValue(70); }
void VLMetaData::setSortShow(const QString &value) { setStoredValue(70, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::studio() const { return textValue(71); }
void VLMetaData::setStudio(const QString &value) { setStoredValue(71, value.isNull() ? QVariant() : QVariant(value)); }
std::optional<QStringList> VLMetaData::tags() const { return textListValue(72); }
void VLMetaData::setTags(const std::optional<QStringList> &value) { setStoredValue(72, value ? QVariant(*value) : QVariant()); }
quint64 VLMetaData::trackCount() const { return storedValue(73).toULongLong(); }
void VLMetaData::setTrackCount(quint64 value) { setStoredValue(73, QVariant::fromValue(value)); }
quint64 VLMetaData::trackNumber() const { return storedValue(74).toULongLong(); }
void VLMetaData::setTrackNumber(quint64 value) { setStoredValue(74, QVariant::fromValue(value)); }
QString VLMetaData::tvNetwork() const { return textValue(75); }
void VLMetaData::setTvNetwork(const QString &value) { setStoredValue(75, value.isNull() ? QVariant() : QVariant(value)); }
bool VLMetaData::useDVDOrder() const { return storedValue(76).toBool(); }
void VLMetaData::setUseDVDOrder(bool value) { setStoredValue(76, QVariant::fromValue(value)); }
qint64 VLMetaData::videoKind() const { return storedValue(78).toLongLong(); }
void VLMetaData::setVideoKind(qint64 value) { setStoredValue(78, QVariant::fromValue(value)); }
QString VLMetaData::whereFrom() const { return textValue(79); }
void VLMetaData::setWhereFrom(const QString &value) { setStoredValue(79, value.isNull() ? QVariant() : QVariant(value)); }
QString VLMetaData::xid() const { return textValue(80); }
void VLMetaData::setXid(const QString &value) { setStoredValue(80, value.isNull() ? QVariant() : QVariant(value)); }

bool VLMetaData::compilation() const { return storedValue(81).toBool(); }
void VLMetaData::setCompilation(bool value) { setStoredValue(81, QVariant::fromValue(value)); }
qint64 VLMetaData::artworkType() const { return storedValue(82).toLongLong(); }
void VLMetaData::setArtworkType(qint64 value) { setStoredValue(82, QVariant::fromValue(value)); }

QVariant VLMetaData::storedValue(int index) const
{
    std::shared_lock lock(m_valuesLock);
    return m_slots[index].value;
}

void VLMetaData::setStoredValue(int index, const QVariant &value)
{
    const KeyInfo *info = keyForStorage(index);
    const QVariant stored = info ? normalised(info->type, value) : value;
    {
        std::unique_lock lock(m_valuesLock);
        m_slots[index] = Slot{stored, info && isScalar(info->type) ? 0 : identityOf(stored)};
    }
    notifyStored(index);
}

QString VLMetaData::textValue(int index) const { return storedValue(index).toString(); }

std::optional<QStringList> VLMetaData::textListValue(int index) const
{
    const QVariant value = storedValue(index);
    if (!value.isValid())
        return std::nullopt;
    return value.toStringList();
}

std::optional<VLArtworkList> VLMetaData::artworkListValue(int index) const
{
    const QVariant value = storedValue(index);
    if (!value.isValid())
        return std::nullopt;
    return value.value<VLArtworkList>();
}

void VLMetaData::notifyStored(int index)
{
    const KeyInfo *info = keyForStorage(index);
    if (!info)
        return;
    // Signals are found by name so that the key table stays the one place that
    // lists the keys.
    static const std::vector<QMetaMethod> signalsByStorage = [] {
        std::vector<QMetaMethod> result(kStorageCount);
        for (const KeyInfo &key : kKeys) {
            const int property = staticMetaObject.indexOfProperty(key.name);
            if (property >= 0)
                result[key.storage] = staticMetaObject.property(property).notifySignal();
        }
        return result;
    }();
    signalsByStorage[index].invoke(this, Qt::DirectConnection);
    if (index == kNameStorage || index == kShowStorage || index == kVideoKindStorage)
        emit titleChanged();
    emit valueChanged(QString::fromLatin1(info->name));
    if (index == 82)
        emit valueChanged(QStringLiteral("useSquareArtwork"));
}

QVariant VLMetaData::value(const QString &key) const
{
    const int index = keyIndex(key);
    if (index >= 0)
        return storedValue(kKeys[index].storage);
    QMetaProperty property;
    if (isPropertyOfRecordClass(metaObject(), key, &property))
        return property.read(this);
    return extraValue(key);
}

void VLMetaData::setValue(const QString &key, const QVariant &value)
{
    const int index = keyIndex(key);
    if (index >= 0) {
        setStoredValue(kKeys[index].storage, value);
        return;
    }
    QMetaProperty property;
    if (isPropertyOfRecordClass(metaObject(), key, &property)) {
        if (property.isWritable())
            property.write(this, value.isValid() ? value : QVariant(property.metaType()));
        return;
    }
    setExtraValue(key, value);
}

QVariant VLMetaData::extraValue(const QString &key) const
{
    std::shared_lock lock(m_tagsLock);
    for (const auto &[name, value] : m_tagsDict)
        if (name == key)
            return value;
    return {};
}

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
    emit valueChanged(key);
}

std::optional<VLMetaData::ValueType> VLMetaData::declaredType(const QString &key)
{
    const int index = keyIndex(key);
    if (index >= 0)
        return kKeys[index].type;
    for (const ComputedKey &computed : kComputedKeys)
        if (key == QLatin1StringView(computed.name))
            return computed.type;
    return std::nullopt;
}

QStringList VLMetaData::idKeys()
{
    QStringList keys;
    for (int i = 0; i < kIdKeyCount; ++i)
        keys.append(QString::fromLatin1(kKeys[i].name));
    return keys;
}

QStringList VLMetaData::defaultKeys()
{
    QStringList keys;
    for (int i = 0; i < kDefaultKeyCount; ++i)
        keys.append(QString::fromLatin1(kKeys[i].name));
    return keys;
}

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
    for (auto it = source.begin(); it != source.end(); ++it)
        setValue(it.key(), it.value());
}

void VLMetaData::addEntriesFromMetaData(const VLMetaData &source)
{
    for (const QString &key : source.allKeys())
        setValue(key, source.value(key));
}

void VLMetaData::removeObjectsForKeys(const QStringList &keys)
{
    for (const QString &key : keys)
        setValue(key, QVariant());
}

QVariantMap VLMetaData::changedMetadata() const
{
    QVariantMap changed;
    std::shared_lock valuesLock(m_valuesLock);
    for (int i = 0; i < kDefaultKeyCount; ++i) {
        const KeyInfo &info = kKeys[i];
        const Slot &current = m_slots[info.storage];
        const Slot &initial = m_defaultValues[info.storage];
        const bool differs = isScalar(info.type) ? current.value != initial.value : current.identity != initial.identity;
        if (differs && current.value.isValid())
            changed.insert(QString::fromLatin1(info.name), current.value);
    }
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
    const QVariantMap changed = other.changedMetadata();
    for (auto it = changed.begin(); it != changed.end(); ++it)
        setValue(it.key(), detachedCopy(it.value()));
}

std::shared_ptr<VLMetaData> VLMetaData::copy() const
{
    QObject *instance = metaObject()->newInstance(Q_ARG(QObject *, nullptr));
    auto *record = qobject_cast<VLMetaData *>(instance);
    if (!record) {
        delete instance;
        record = new VLMetaData;
    }
    std::shared_ptr<VLMetaData> result(record);
    for (const QString &key : allKeys())
        result->setValue(key, detachedCopy(value(key)));
    return result;
}

VLArchive VLMetaData::archive() const
{
    VLArchive archive(QStringLiteral("VLMetaData"), 1);
    for (int i = 0; i < kDefaultKeyCount; ++i) {
        const KeyInfo &info = kKeys[i];
        const QString key = QString::fromLatin1(info.name);
        const QVariant current = storedValue(info.storage);
        if (!current.isValid()) {
            archive.setNull(key);
            continue;
        }
        switch (info.type) {
        case ValueType::Unsigned64: archive.setInt(key, int64_t(current.toULongLong())); break;
        case ValueType::Boolean: archive.setBool(key, current.toBool()); break;
        case ValueType::Text: archive.setString(key, current.toString()); break;
        case ValueType::TextList: archive.setArray(key, QCborArray::fromStringList(current.toStringList())); break;
        case ValueType::Date: archive.setDate(key, current.toDateTime()); break;
        case ValueType::URL: archive.setUrl(key, current.toUrl()); break;
        case ValueType::ImageList: {
            QCborArray images;
            bool failed = false;
            for (const QImage &image : current.value<VLArtworkList>()) {
                if (image.isNull()) {
                    images.append(QCborValue(QCborValue::Null));
                    continue;
                }
                const QByteArray png = VLArtworkEncoder::pngData(image, false);
                if (png.isEmpty()) {
                    failed = true;
                    break;
                }
                images.append(png);
            }
            if (failed)
                VLLogWarn("Exception encoding: %@", QStringLiteral("artworks: an image could not be encoded as PNG"));
            else
                archive.setArray(key, images);
            break;
        }
        default: archive.setInt(key, current.toLongLong()); break;
        }
    }
    QCborMap tags;
    {
        std::shared_lock lock(m_tagsLock);
        for (const auto &[key, value] : m_tagsDict) {
            const QCborValue encoded = QCborValue::fromVariant(value);
            if (encoded.isUndefined() || encoded.isInvalid())
                VLLogWarn("Exception encoding: %@", vlFormat("%@: a value of type %s cannot be archived", key, value.typeName()));
            else
                tags.insert(key, encoded);
        }
    }
    archive.setValue(QStringLiteral("tagsDict"), tags);
    return archive;
}

std::shared_ptr<VLMetaData> VLMetaData::fromArchive(const VLArchive &archive)
{
    auto record = std::make_shared<VLMetaData>();
    for (int i = 0; i < kDefaultKeyCount; ++i) {
        const KeyInfo &info = kKeys[i];
        const QString key = QString::fromLatin1(info.name);
        // A key the archive lacks keeps its initial value: reading it as 0 or
        // absent would invent a content rating (0 is a real code in some
        // systems) and drop the country that rating texts need.
        if (!archive.contains(key))
            continue;
        const QCborValue stored = archive.value(key);
        QVariant decoded;
        switch (info.type) {
        case ValueType::TextList:
            if (stored.isArray())
                decoded = stored.toArray().toVariantList();
            break;
        case ValueType::ImageList:
            if (stored.isArray()) {
                VLArtworkList images;
                for (const QCborValue &entry : stored.toArray())
                    images.append(entry.isByteArray() ? QImage::fromData(entry.toByteArray()) : QImage());
                decoded = QVariant::fromValue(images);
            }
            break;
        case ValueType::Date: decoded = stored.isDateTime() ? QVariant(stored.toDateTime()) : QVariant(); break;
        case ValueType::URL: decoded = stored.isUrl() ? QVariant(stored.toUrl()) : QVariant(); break;
        default: decoded = stored.isNull() || stored.isUndefined() ? QVariant() : stored.toVariant(); break;
        }
        record->setStoredValue(info.storage, decoded);
    }
    const QCborValue tags = archive.value(QStringLiteral("tagsDict"));
    if (tags.isMap()) {
        const QCborMap map = tags.toMap();
        std::unique_lock lock(record->m_tagsLock);
        for (auto it = map.begin(); it != map.end(); ++it)
            record->m_tagsDict.emplace_back(it.key().toString(), it.value().toVariant());
    }
    return record;
}

QString VLMetaData::displayValueForKey(const QString &key)
{
    for (const auto &entry : kDisplayLabels)
        if (key == QLatin1StringView(entry[0]))
            return QCoreApplication::translate("Localizable", entry[1]);
    return key;
}

QImage VLMetaData::artwork() const
{
    const auto list = artworks();
    if (!list || list->isEmpty())
        return {};
    return list->first();
}

void VLMetaData::setArtwork(const QImage &image)
{
    VLArtworkList list = artworks().value_or(VLArtworkList());
    list.removeAll(QImage());
    if (!image.isNull())
        list.removeAll(image);
    list.prepend(image);
    setArtworks(list);
}

QByteArray VLMetaData::artworkData() const
{
    const QImage image = artwork();
    if (image.isNull())
        return {};
    const bool square = artworkType() == VLArtworkTypeSquareForced && videoKind() == VLVideoKindTVShow;
    return VLArtworkEncoder::pngData(image, square);
}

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
    default: return QStringLiteral("SD");
    }
}

QString VLMetaData::contentRatingString() const
{
    return VLContentRatings().ratingNameFor(contentRating(), videoKind(), countryCode());
}

QString VLMetaData::contentRatingStringMP4() const
{
    return VLITunesExtendedContentRating::format(VLContentRatings(), contentRating(), videoKind(), countryCode(),
                                                 contentRatingAnnotation());
}

void VLMetaData::setContentRatingStringMP4(const QString &text)
{
    const VLITunesExtendedContentRating parsed = VLITunesExtendedContentRating::parse(text);
    if (parsed.code)
        setContentRating(*parsed.code);
    if (!parsed.annotation.isNull())
        setContentRatingAnnotation(parsed.annotation);
}

QString VLMetaData::iTunMOVI() const
{
    const QByteArray xml = VLITunesMovieInfo::fromMetaData(*this).toXML(false);
    return xml.isEmpty() ? QString() : QString::fromUtf8(xml);
}

void VLMetaData::setITunMOVI(const QString &text)
{
    if (const auto info = VLITunesMovieInfo::fromXML(text.toUtf8(), false))
        info->applyTo(*this);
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

bool VLMetaData::readFromDictionary(const AVDictionary *dictionary)
{
    VLMetaDataFFmpegReader::read(dictionary, *this);
    return true;
}

std::shared_ptr<VLMetaData> VLMetaData::initWithFile(vl::mp4::File *file)
{
    if (!file)
        return nullptr;
    auto record = std::make_shared<VLMetaData>();
    record->readFromFile(file);
    return record;
}

bool VLMetaData::readFromFile(vl::mp4::File *file)
{
    return file && VLMetaDataMP4Reader::read(*file, *this);
}

bool VLMetaData::writeToFile(vl::mp4::File *file) const
{
    return file && VLMetaDataMP4Writer::write(*this, *file);
}
