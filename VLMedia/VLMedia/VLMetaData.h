#pragma once

#include <VLMedia/metadata/VLArtworkValue.h>
#include <VLMedia/metadata/VLMetaDataKeys.h>
#include <VLMedia/metadata/VLMetadataItem.h>

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

class VLArchive;
struct AVDictionary;
// The record's storage slots; see metadata/VLMetaDataKeyTable.h.
enum class VLMetaDataSlot : int;
namespace vl::mp4 {
class File;
}
namespace libebml {
class EbmlElement;
}

// A list of artworks; a null artwork is the empty slot that stands for "no
// current artwork" in front of the others.
using VLArtworkList = QList<VLArtworkValue>;

enum VLVideoKindValue : int64_t {
    VLVideoKindHomeVideo = 0,
    VLVideoKindMusicVideo = 6,
    VLVideoKindMovie = 9,
    VLVideoKindTVShow = 10,
};

enum VLVideoDefinition : int64_t {
    VLVideoDefinitionSD = 0,
    VLVideoDefinitionHD = 1,
    VLVideoDefinitionHD1080p = 2,
    VLVideoDefinition4K = 3,
};

enum VLArtworkType : int64_t {
    VLArtworkTypeSystemDependent = 0,
    VLArtworkTypeSquare = 1,
    VLArtworkTypeSquareForced = 2,
    VLArtworkTypePoster = 3,
    VLArtworkTypeWide = 4,
};

// The tag record of one video: 81 default keys in a fixed order, two further
// stored keys (`compilation`, `artworkType`), computed keys, and extra keys
// of any name. Every key is a Qt property named like the key and notifies on
// every store, whether or not the value differs.
//
// Absent values: a null QString, an invalid QDateTime, an empty QUrl, an
// invalid QVariant (number objects) and std::nullopt (lists). An empty text
// is present. Scalars are never absent; storing absent into one stores 0.
//
// Change tracking compares each object value with the value it held at the
// end of construction by identity, not content: every stored value carries
// an identity token. Implicitly shared Qt values (texts, lists, data) keep the
// identity of their shared buffer, so storing back the very value read from
// the record keeps its identity, while an equal but separately built value
// (even a new empty text) is a change.
//
// Thread safety: each property is read and written atomically on its own;
// bulk operations are not atomic as a whole. Change signals are emitted on
// the thread that stored the value.
class VLMetaData : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString imdbId READ imdbId WRITE setImdbId NOTIFY imdbIdChanged)
    Q_PROPERTY(QString imdbSeriesId READ imdbSeriesId WRITE setImdbSeriesId NOTIFY imdbSeriesIdChanged)
    Q_PROPERTY(QVariant tmdbMovieId READ tmdbMovieId WRITE setTmdbMovieId NOTIFY tmdbMovieIdChanged)
    Q_PROPERTY(QVariant tmdbEpisodeId READ tmdbEpisodeId WRITE setTmdbEpisodeId NOTIFY tmdbEpisodeIdChanged)
    Q_PROPERTY(QVariant tmdbSeasonId READ tmdbSeasonId WRITE setTmdbSeasonId NOTIFY tmdbSeasonIdChanged)
    Q_PROPERTY(QVariant tmdbSeriesId READ tmdbSeriesId WRITE setTmdbSeriesId NOTIFY tmdbSeriesIdChanged)
    Q_PROPERTY(QVariant tvdbEpisodeId READ tvdbEpisodeId WRITE setTvdbEpisodeId NOTIFY tvdbEpisodeIdChanged)
    Q_PROPERTY(QVariant tvdbSeasonId READ tvdbSeasonId WRITE setTvdbSeasonId NOTIFY tvdbSeasonIdChanged)
    Q_PROPERTY(QVariant tvdbSeriesId READ tvdbSeriesId WRITE setTvdbSeriesId NOTIFY tvdbSeriesIdChanged)
    Q_PROPERTY(QVariant imvdbId READ imvdbId WRITE setImvdbId NOTIFY imvdbIdChanged)
    Q_PROPERTY(quint64 absoluteEpisodeNumber READ absoluteEpisodeNumber WRITE setAbsoluteEpisodeNumber NOTIFY absoluteEpisodeNumberChanged)
    Q_PROPERTY(QVariant actors READ actorsVariant WRITE setActorsVariant NOTIFY actorsChanged)
    Q_PROPERTY(qint64 advisoryRating READ advisoryRating WRITE setAdvisoryRating NOTIFY advisoryRatingChanged)
    Q_PROPERTY(QString album READ album WRITE setAlbum NOTIFY albumChanged)
    Q_PROPERTY(QString albumArtist READ albumArtist WRITE setAlbumArtist NOTIFY albumArtistChanged)
    Q_PROPERTY(quint64 albumRating READ albumRating WRITE setAlbumRating NOTIFY albumRatingChanged)
    Q_PROPERTY(QString artist READ artist WRITE setArtist NOTIFY artistChanged)
    Q_PROPERTY(quint64 artistID READ artistID WRITE setArtistID NOTIFY artistIDChanged)
    Q_PROPERTY(QVariant artworks READ artworksVariant WRITE setArtworksVariant NOTIFY artworksChanged)
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY categoryChanged)
    Q_PROPERTY(QVariant codirectors READ codirectorsVariant WRITE setCodirectorsVariant NOTIFY codirectorsChanged)
    Q_PROPERTY(QString comment READ comment WRITE setComment NOTIFY commentChanged)
    Q_PROPERTY(QString composer READ composer WRITE setComposer NOTIFY composerChanged)
    Q_PROPERTY(quint64 composerID READ composerID WRITE setComposerID NOTIFY composerIDChanged)
    Q_PROPERTY(quint64 contentID READ contentID WRITE setContentID NOTIFY contentIDChanged)
    Q_PROPERTY(quint64 contentRating READ contentRating WRITE setContentRating NOTIFY contentRatingChanged)
    Q_PROPERTY(QString contentRatingAnnotation READ contentRatingAnnotation WRITE setContentRatingAnnotation NOTIFY contentRatingAnnotationChanged)
    Q_PROPERTY(QString copyright READ copyright WRITE setCopyright NOTIFY copyrightChanged)
    Q_PROPERTY(QString countryCode READ countryCode WRITE setCountryCode NOTIFY countryCodeChanged)
    Q_PROPERTY(QDateTime creationDate READ creationDate WRITE setCreationDate NOTIFY creationDateChanged)
    Q_PROPERTY(QUrl detailURL READ detailURL WRITE setDetailURL NOTIFY detailURLChanged)
    Q_PROPERTY(QVariant directors READ directorsVariant WRITE setDirectorsVariant NOTIFY directorsChanged)
    Q_PROPERTY(quint64 discCount READ discCount WRITE setDiscCount NOTIFY discCountChanged)
    Q_PROPERTY(quint64 discNumber READ discNumber WRITE setDiscNumber NOTIFY discNumberChanged)
    Q_PROPERTY(quint64 dvdEpisodeNumber READ dvdEpisodeNumber WRITE setDvdEpisodeNumber NOTIFY dvdEpisodeNumberChanged)
    Q_PROPERTY(quint64 dvdSeasonNumber READ dvdSeasonNumber WRITE setDvdSeasonNumber NOTIFY dvdSeasonNumberChanged)
    Q_PROPERTY(QString encodedBy READ encodedBy WRITE setEncodedBy NOTIFY encodedByChanged)
    Q_PROPERTY(QString encodingTool READ encodingTool WRITE setEncodingTool NOTIFY encodingToolChanged)
    Q_PROPERTY(QString episodeID READ episodeID WRITE setEpisodeID NOTIFY episodeIDChanged)
    Q_PROPERTY(quint64 episodeNumber READ episodeNumber WRITE setEpisodeNumber NOTIFY episodeNumberChanged)
    Q_PROPERTY(bool gapless READ gapless WRITE setGapless NOTIFY gaplessChanged)
    Q_PROPERTY(QString genre READ genre WRITE setGenre NOTIFY genreChanged)
    Q_PROPERTY(quint64 genreID READ genreID WRITE setGenreID NOTIFY genreIDChanged)
    Q_PROPERTY(quint64 genreType READ genreType WRITE setGenreType NOTIFY genreTypeChanged)
    Q_PROPERTY(QString grouping READ grouping WRITE setGrouping NOTIFY groupingChanged)
    Q_PROPERTY(qint64 hd READ hd WRITE setHd NOTIFY hdChanged)
    Q_PROPERTY(bool includeAdultContent READ includeAdultContent WRITE setIncludeAdultContent NOTIFY includeAdultContentChanged)
    Q_PROPERTY(QString iTunesAccount READ iTunesAccount WRITE setITunesAccount NOTIFY iTunesAccountChanged)
    Q_PROPERTY(quint64 iTunesCountry READ iTunesCountry WRITE setITunesCountry NOTIFY iTunesCountryChanged)
    Q_PROPERTY(QString keywords READ keywords WRITE setKeywords NOTIFY keywordsChanged)
    Q_PROPERTY(QString languageCode READ languageCode WRITE setLanguageCode NOTIFY languageCodeChanged)
    Q_PROPERTY(QString longDescription READ longDescription WRITE setLongDescription NOTIFY longDescriptionChanged)
    Q_PROPERTY(QString lyrics READ lyrics WRITE setLyrics NOTIFY lyricsChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString shortDescription READ shortDescription WRITE setShortDescription NOTIFY shortDescriptionChanged)
    Q_PROPERTY(quint64 playlistID READ playlistID WRITE setPlaylistID NOTIFY playlistIDChanged)
    Q_PROPERTY(bool podcast READ podcast WRITE setPodcast NOTIFY podcastChanged)
    Q_PROPERTY(QVariant producers READ producersVariant WRITE setProducersVariant NOTIFY producersChanged)
    Q_PROPERTY(QDateTime purchaseDate READ purchaseDate WRITE setPurchaseDate NOTIFY purchaseDateChanged)
    Q_PROPERTY(quint64 rating READ rating WRITE setRating NOTIFY ratingChanged)
    Q_PROPERTY(QDateTime releaseDate READ releaseDate WRITE setReleaseDate NOTIFY releaseDateChanged)
    Q_PROPERTY(QVariant screenwriters READ screenwritersVariant WRITE setScreenwritersVariant NOTIFY screenwritersChanged)
    Q_PROPERTY(QString seasonDescription READ seasonDescription WRITE setSeasonDescription NOTIFY seasonDescriptionChanged)
    Q_PROPERTY(quint64 seasonNumber READ seasonNumber WRITE setSeasonNumber NOTIFY seasonNumberChanged)
    Q_PROPERTY(QString show READ show WRITE setShow NOTIFY showChanged)
    Q_PROPERTY(QString sortAlbum READ sortAlbum WRITE setSortAlbum NOTIFY sortAlbumChanged)
    Q_PROPERTY(QString sortAlbumArtist READ sortAlbumArtist WRITE setSortAlbumArtist NOTIFY sortAlbumArtistChanged)
    Q_PROPERTY(QString sortArtist READ sortArtist WRITE setSortArtist NOTIFY sortArtistChanged)
    Q_PROPERTY(QString sortComposer READ sortComposer WRITE setSortComposer NOTIFY sortComposerChanged)
    Q_PROPERTY(QString sortName READ sortName WRITE setSortName NOTIFY sortNameChanged)
    Q_PROPERTY(QString sortShow READ sortShow WRITE setSortShow NOTIFY sortShowChanged)
    Q_PROPERTY(QString studio READ studio WRITE setStudio NOTIFY studioChanged)
    Q_PROPERTY(QVariant tags READ tagsVariant WRITE setTagsVariant NOTIFY tagsChanged)
    Q_PROPERTY(quint64 trackCount READ trackCount WRITE setTrackCount NOTIFY trackCountChanged)
    Q_PROPERTY(quint64 trackNumber READ trackNumber WRITE setTrackNumber NOTIFY trackNumberChanged)
    Q_PROPERTY(QString tvNetwork READ tvNetwork WRITE setTvNetwork NOTIFY tvNetworkChanged)
    Q_PROPERTY(bool useDVDOrder READ useDVDOrder WRITE setUseDVDOrder NOTIFY useDVDOrderChanged)
    Q_PROPERTY(qint64 useSquareArtwork READ artworkType WRITE setArtworkType NOTIFY artworkTypeChanged)
    Q_PROPERTY(qint64 videoKind READ videoKind WRITE setVideoKind NOTIFY videoKindChanged)
    Q_PROPERTY(QString whereFrom READ whereFrom WRITE setWhereFrom NOTIFY whereFromChanged)
    Q_PROPERTY(QString xid READ xid WRITE setXid NOTIFY xidChanged)
    Q_PROPERTY(bool compilation READ compilation WRITE setCompilation NOTIFY compilationChanged)
    Q_PROPERTY(qint64 artworkType READ artworkType WRITE setArtworkType NOTIFY artworkTypeChanged)
    Q_PROPERTY(QImage artwork READ artwork WRITE setArtwork NOTIFY artworksChanged)
    Q_PROPERTY(QByteArray artworkData READ artworkData NOTIFY artworksChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString hdString READ hdString NOTIFY hdChanged)
    Q_PROPERTY(QString contentRatingString READ contentRatingString NOTIFY contentRatingChanged)
    Q_PROPERTY(QString contentRatingStringMP4 READ contentRatingStringMP4 WRITE setContentRatingStringMP4 NOTIFY contentRatingChanged)
    Q_PROPERTY(QString iTunMOVI READ iTunMOVI WRITE setITunMOVI)

public:
    // Declared value types; the application classifies keys by them.
    enum class ValueType {
        Text,
        Unsigned64,
        Signed64,
        Boolean,
        Signed32,
        TextList,
        ImageList,
        Date,
        URL,
        NumberObject,
        Image,
        Data,
    };
    Q_ENUM(ValueType)

    // A new record with the initial values; "countryCode", "languageCode" and
    // "includeAdultContent" come from the application settings.
    Q_INVOKABLE explicit VLMetaData(QObject *parent = nullptr);
    ~VLMetaData() override;

    static std::shared_ptr<VLMetaData> metaDataFromDictionary(const QVariantMap &source);

    // Typed access.
    QString imdbId() const;
    void setImdbId(const QString &value);
    QString imdbSeriesId() const;
    void setImdbSeriesId(const QString &value);
    QVariant tmdbMovieId() const;
    void setTmdbMovieId(const QVariant &value);
    QVariant tmdbEpisodeId() const;
    void setTmdbEpisodeId(const QVariant &value);
    QVariant tmdbSeasonId() const;
    void setTmdbSeasonId(const QVariant &value);
    QVariant tmdbSeriesId() const;
    void setTmdbSeriesId(const QVariant &value);
    QVariant tvdbEpisodeId() const;
    void setTvdbEpisodeId(const QVariant &value);
    QVariant tvdbSeasonId() const;
    void setTvdbSeasonId(const QVariant &value);
    QVariant tvdbSeriesId() const;
    void setTvdbSeriesId(const QVariant &value);
    QVariant imvdbId() const;
    void setImvdbId(const QVariant &value);
    quint64 absoluteEpisodeNumber() const;
    void setAbsoluteEpisodeNumber(quint64 value);
    std::optional<QStringList> actors() const;
    void setActors(const std::optional<QStringList> &value);
    qint64 advisoryRating() const;
    void setAdvisoryRating(qint64 value);
    QString album() const;
    void setAlbum(const QString &value);
    QString albumArtist() const;
    void setAlbumArtist(const QString &value);
    quint64 albumRating() const;
    void setAlbumRating(quint64 value);
    QString artist() const;
    void setArtist(const QString &value);
    quint64 artistID() const;
    void setArtistID(quint64 value);
    std::optional<VLArtworkList> artworks() const;
    void setArtworks(const std::optional<VLArtworkList> &value);
    QString category() const;
    void setCategory(const QString &value);
    std::optional<QStringList> codirectors() const;
    void setCodirectors(const std::optional<QStringList> &value);
    QString comment() const;
    void setComment(const QString &value);
    QString composer() const;
    void setComposer(const QString &value);
    quint64 composerID() const;
    void setComposerID(quint64 value);
    quint64 contentID() const;
    void setContentID(quint64 value);
    quint64 contentRating() const;
    void setContentRating(quint64 value);
    QString contentRatingAnnotation() const;
    void setContentRatingAnnotation(const QString &value);
    QString copyright() const;
    void setCopyright(const QString &value);
    QString countryCode() const;
    void setCountryCode(const QString &value);
    QDateTime creationDate() const;
    void setCreationDate(const QDateTime &value);
    QUrl detailURL() const;
    void setDetailURL(const QUrl &value);
    std::optional<QStringList> directors() const;
    void setDirectors(const std::optional<QStringList> &value);
    quint64 discCount() const;
    void setDiscCount(quint64 value);
    quint64 discNumber() const;
    void setDiscNumber(quint64 value);
    quint64 dvdEpisodeNumber() const;
    void setDvdEpisodeNumber(quint64 value);
    quint64 dvdSeasonNumber() const;
    void setDvdSeasonNumber(quint64 value);
    QString encodedBy() const;
    void setEncodedBy(const QString &value);
    QString encodingTool() const;
    void setEncodingTool(const QString &value);
    QString episodeID() const;
    void setEpisodeID(const QString &value);
    quint64 episodeNumber() const;
    void setEpisodeNumber(quint64 value);
    bool gapless() const;
    void setGapless(bool value);
    QString genre() const;
    void setGenre(const QString &value);
    quint64 genreID() const;
    void setGenreID(quint64 value);
    quint64 genreType() const;
    void setGenreType(quint64 value);
    QString grouping() const;
    void setGrouping(const QString &value);
    qint64 hd() const;
    void setHd(qint64 value);
    bool includeAdultContent() const;
    void setIncludeAdultContent(bool value);
    QString iTunesAccount() const;
    void setITunesAccount(const QString &value);
    quint64 iTunesCountry() const;
    void setITunesCountry(quint64 value);
    QString keywords() const;
    void setKeywords(const QString &value);
    QString languageCode() const;
    void setLanguageCode(const QString &value);
    QString longDescription() const;
    void setLongDescription(const QString &value);
    QString lyrics() const;
    void setLyrics(const QString &value);
    QString name() const;
    void setName(const QString &value);
    QString shortDescription() const;
    void setShortDescription(const QString &value);
    quint64 playlistID() const;
    void setPlaylistID(quint64 value);
    bool podcast() const;
    void setPodcast(bool value);
    std::optional<QStringList> producers() const;
    void setProducers(const std::optional<QStringList> &value);
    QDateTime purchaseDate() const;
    void setPurchaseDate(const QDateTime &value);
    quint64 rating() const;
    void setRating(quint64 value);
    QDateTime releaseDate() const;
    void setReleaseDate(const QDateTime &value);
    std::optional<QStringList> screenwriters() const;
    void setScreenwriters(const std::optional<QStringList> &value);
    QString seasonDescription() const;
    void setSeasonDescription(const QString &value);
    quint64 seasonNumber() const;
    void setSeasonNumber(quint64 value);
    QString show() const;
    void setShow(const QString &value);
    QString sortAlbum() const;
    void setSortAlbum(const QString &value);
    QString sortAlbumArtist() const;
    void setSortAlbumArtist(const QString &value);
    QString sortArtist() const;
    void setSortArtist(const QString &value);
    QString sortComposer() const;
    void setSortComposer(const QString &value);
    QString sortName() const;
    void setSortName(const QString &value);
    QString sortShow() const;
    void setSortShow(const QString &value);
    QString studio() const;
    void setStudio(const QString &value);
    std::optional<QStringList> tags() const;
    void setTags(const std::optional<QStringList> &value);
    quint64 trackCount() const;
    void setTrackCount(quint64 value);
    quint64 trackNumber() const;
    void setTrackNumber(quint64 value);
    QString tvNetwork() const;
    void setTvNetwork(const QString &value);
    bool useDVDOrder() const;
    void setUseDVDOrder(bool value);
    qint64 videoKind() const;
    void setVideoKind(qint64 value);
    QString whereFrom() const;
    void setWhereFrom(const QString &value);
    QString xid() const;
    void setXid(const QString &value);
    bool compilation() const;
    void setCompilation(bool value);
    qint64 artworkType() const;
    void setArtworkType(qint64 value);

    // Generic access by key name. Stored keys box their values (scalars as
    // numbers); computed keys and properties of subclasses are reached too;
    // any other name is an extra key, absent until set. Storing an invalid
    // QVariant into a scalar stores 0, into an extra key removes it.
    QVariant value(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    // The declared type of a property, or nullopt for an extra key.
    static std::optional<ValueType> declaredType(const QString &key);

    static QStringList idKeys();
    static QStringList defaultKeys();
    // The default keys followed by the extra keys.
    QStringList allKeys() const;

    // Sets every key of the source; a record as source copies all its keys,
    // absent values included.
    void addEntriesFromDictionary(const QVariantMap &source);
    void addEntriesFromMetaData(const VLMetaData &source);
    void removeObjectsForKeys(const QStringList &keys);
    // The keys whose value changed since construction (identity for objects,
    // value for scalars); keys now absent are left out.
    QVariantMap changedMetadata() const;
    // Stores a copy of every value of other's changedMetadata.
    void mergeMetaData(const VLMetaData &other);
    // The same, leaving the values this record already holds alone (no
    // change signal for them); answers whether any value was stored.
    bool mergeMetaDataChanges(const VLMetaData &other);
    // setValue, unless the key already holds an equal value it was given
    // since construction; answers whether the value was stored.
    bool setValueIfChanged(const QString &key, const QVariant &value);

    // A new record of this object's own class with copies of all values.
    // Subclasses need a Q_INVOKABLE constructor taking a QObject parent.
    virtual std::shared_ptr<VLMetaData> copy() const;

    // Keyed archive form: the 81 default keys (absent values as explicit
    // empty slots) and the extra keys under "tagsDict".
    VLArchive archive() const;
    // A missing key keeps its initial value; an empty slot stores absent (0
    // for scalars).
    static std::shared_ptr<VLMetaData> fromArchive(const VLArchive &archive);

    // The label of a key for the user interface, or the key itself.
    static QString displayValueForKey(const QString &key);

    // Computed forms. The artwork is the first one's picture: null when the
    // list is empty, starts with the empty slot, or its picture has not arrived.
    QImage artwork() const;
    void setArtwork(const QImage &image);
    QByteArray artworkData() const;
    // The artwork's bytes as they came, for files to take unchanged: those of
    // a JPEG or PNG picture kept as its bytes ("jpeg" or "png" in `format`),
    // unless the forced square form changes the picture; empty otherwise.
    QByteArray artworkKeptData(QByteArray *format) const;
    virtual QString title() const;
    QString hdString() const;
    QString contentRatingString() const;
    QString contentRatingStringMP4() const;
    void setContentRatingStringMP4(const QString &text);
    QString iTunMOVI() const;
    void setITunMOVI(const QString &text);

    // Text and date conversions of tag values.
    static QString stringFromMetadata(const char *bytes);
    static QDateTime dateFromMetadata(const char *bytes);
    static QString formattedDate(const QDateTime &date);
    static std::optional<QStringList> nameArrayFromPropertyList(const QVariantList &list);

    // Readers and the MP4 writer. The FFmpeg dictionary is only read.
    static std::shared_ptr<VLMetaData> initWithDictionary(const AVDictionary *dictionary);
    bool readFromDictionary(const AVDictionary *dictionary);
    // Reads the iTunes-style tags of an open MP4 file; nullptr for a null file.
    static std::shared_ptr<VLMetaData> initWithFile(vl::mp4::File *file);
    bool readFromFile(vl::mp4::File *file);
    // Writes the record into a file the caller opened for modification and
    // closes afterwards.
    bool writeToFile(vl::mp4::File *file) const;

    // EyeTV sidecars (property lists, XML or binary): the recording file
    // (".eyetvr": "info" -> name, longDescription) and the programme file
    // (".eyetvp": "epg info" -> season and episode numbers, descriptions). A
    // missing or unreadable file gives a fresh record.
    static std::shared_ptr<VLMetaData> initWithFromURLEyeTVr(const QUrl &url);
    static std::shared_ptr<VLMetaData> initWithFromURLEyeTVp(const QUrl &url);

    // Matroska structure walk: logs the element tree of the file (head,
    // segments, their top-level elements and tags) and always returns null.
    static std::shared_ptr<VLMetaData> initWithMKVURL(const QUrl &url);
    // An element as a plain value: masters as lists of {class name: value},
    // numbers, texts, bytes, doubles and dates; void elements give nothing.
    static QVariant parseElement(const libebml::EbmlElement &element);

    // Metadata items (iTunes-style MP4 tags as key, key space and value).
    // {item key text -> record key}.
    static QMap<QString, QString> metadataMap();
    // A new record from the items, in order; items of unknown keys and values
    // no form of which the key takes are skipped (logged at Debug).
    static std::shared_ptr<VLMetaData> initWithMetadata(const QList<VLMetadataItem> &items);
    // One item per key with a value, by the builder named after the key with
    // "MetadataItem" appended; a key without a builder logs a warning.
    QList<VLMetadataItem> metadataItems() const;
    // The builders; a null item when the key makes none.
    Q_INVOKABLE VLMetadataItem imdbIdMetadataItem() const;
    Q_INVOKABLE VLMetadataItem imdbSeriesIdMetadataItem() const;
    Q_INVOKABLE VLMetadataItem tmdbMovieIdMetadataItem() const;
    Q_INVOKABLE VLMetadataItem tmdbEpisodeIdMetadataItem() const;
    Q_INVOKABLE VLMetadataItem tmdbSeasonIdMetadataItem() const;
    Q_INVOKABLE VLMetadataItem tmdbSeriesIdMetadataItem() const;
    Q_INVOKABLE VLMetadataItem tvdbEpisodeIdMetadataItem() const;
    Q_INVOKABLE VLMetadataItem tvdbSeasonIdMetadataItem() const;
    Q_INVOKABLE VLMetadataItem tvdbSeriesIdMetadataItem() const;
    Q_INVOKABLE VLMetadataItem absoluteEpisodeNumberMetadataItem() const;
    Q_INVOKABLE VLMetadataItem actorsMetadataItem() const;
    Q_INVOKABLE VLMetadataItem advisoryRatingMetadataItem() const;
    Q_INVOKABLE VLMetadataItem albumMetadataItem() const;
    Q_INVOKABLE VLMetadataItem albumArtistMetadataItem() const;
    Q_INVOKABLE VLMetadataItem albumRatingMetadataItem() const;
    Q_INVOKABLE VLMetadataItem artistMetadataItem() const;
    Q_INVOKABLE VLMetadataItem artistIDMetadataItem() const;
    Q_INVOKABLE VLMetadataItem artworksMetadataItem() const;
    Q_INVOKABLE VLMetadataItem categoryMetadataItem() const;
    Q_INVOKABLE VLMetadataItem codirectorsMetadataItem() const;
    Q_INVOKABLE VLMetadataItem commentMetadataItem() const;
    Q_INVOKABLE VLMetadataItem composerMetadataItem() const;
    Q_INVOKABLE VLMetadataItem composerIDMetadataItem() const;
    Q_INVOKABLE VLMetadataItem contentIDMetadataItem() const;
    Q_INVOKABLE VLMetadataItem contentRatingMetadataItem() const;
    Q_INVOKABLE VLMetadataItem contentRatingAnnotationMetadataItem() const;
    Q_INVOKABLE VLMetadataItem copyrightMetadataItem() const;
    Q_INVOKABLE VLMetadataItem countryCodeMetadataItem() const;
    Q_INVOKABLE VLMetadataItem creationDateMetadataItem() const;
    Q_INVOKABLE VLMetadataItem detailURLMetadataItem() const;
    Q_INVOKABLE VLMetadataItem directorsMetadataItem() const;
    Q_INVOKABLE VLMetadataItem discCountMetadataItem() const;
    Q_INVOKABLE VLMetadataItem discNumberMetadataItem() const;
    Q_INVOKABLE VLMetadataItem dvdEpisodeNumberMetadataItem() const;
    Q_INVOKABLE VLMetadataItem dvdSeasonNumberMetadataItem() const;
    Q_INVOKABLE VLMetadataItem encodedByMetadataItem() const;
    Q_INVOKABLE VLMetadataItem encodingToolMetadataItem() const;
    Q_INVOKABLE VLMetadataItem episodeIDMetadataItem() const;
    Q_INVOKABLE VLMetadataItem episodeNumberMetadataItem() const;
    Q_INVOKABLE VLMetadataItem gaplessMetadataItem() const;
    Q_INVOKABLE VLMetadataItem genreMetadataItem() const;
    Q_INVOKABLE VLMetadataItem genreIDMetadataItem() const;
    Q_INVOKABLE VLMetadataItem genreTypeMetadataItem() const;
    Q_INVOKABLE VLMetadataItem groupingMetadataItem() const;
    Q_INVOKABLE VLMetadataItem hdMetadataItem() const;
    Q_INVOKABLE VLMetadataItem iTunesAccountMetadataItem() const;
    Q_INVOKABLE VLMetadataItem iTunesCountryMetadataItem() const;
    Q_INVOKABLE VLMetadataItem keywordsMetadataItem() const;
    Q_INVOKABLE VLMetadataItem languageCodeMetadataItem() const;
    Q_INVOKABLE VLMetadataItem longDescriptionMetadataItem() const;
    Q_INVOKABLE VLMetadataItem lyricsMetadataItem() const;
    Q_INVOKABLE VLMetadataItem nameMetadataItem() const;
    Q_INVOKABLE VLMetadataItem shortDescriptionMetadataItem() const;
    Q_INVOKABLE VLMetadataItem playlistIDMetadataItem() const;
    Q_INVOKABLE VLMetadataItem podcastMetadataItem() const;
    Q_INVOKABLE VLMetadataItem producersMetadataItem() const;
    Q_INVOKABLE VLMetadataItem purchaseDateMetadataItem() const;
    Q_INVOKABLE VLMetadataItem ratingMetadataItem() const;
    Q_INVOKABLE VLMetadataItem releaseDateMetadataItem() const;
    Q_INVOKABLE VLMetadataItem screenwritersMetadataItem() const;
    Q_INVOKABLE VLMetadataItem seasonDescriptionMetadataItem() const;
    Q_INVOKABLE VLMetadataItem seasonNumberMetadataItem() const;
    Q_INVOKABLE VLMetadataItem showMetadataItem() const;
    Q_INVOKABLE VLMetadataItem sortAlbumMetadataItem() const;
    Q_INVOKABLE VLMetadataItem sortAlbumArtistMetadataItem() const;
    Q_INVOKABLE VLMetadataItem sortArtistMetadataItem() const;
    Q_INVOKABLE VLMetadataItem sortComposerMetadataItem() const;
    Q_INVOKABLE VLMetadataItem sortNameMetadataItem() const;
    Q_INVOKABLE VLMetadataItem sortShowMetadataItem() const;
    Q_INVOKABLE VLMetadataItem studioMetadataItem() const;
    Q_INVOKABLE VLMetadataItem tagsMetadataItem() const;
    Q_INVOKABLE VLMetadataItem trackCountMetadataItem() const;
    Q_INVOKABLE VLMetadataItem trackNumberMetadataItem() const;
    Q_INVOKABLE VLMetadataItem tvNetworkMetadataItem() const;
    Q_INVOKABLE VLMetadataItem useDVDOrderMetadataItem() const;
    Q_INVOKABLE VLMetadataItem useSquareArtworkMetadataItem() const;
    Q_INVOKABLE VLMetadataItem videoKindMetadataItem() const;
    Q_INVOKABLE VLMetadataItem whereFromMetadataItem() const;
    Q_INVOKABLE VLMetadataItem xidMetadataItem() const;

signals:
    void imdbIdChanged();
    void imdbSeriesIdChanged();
    void tmdbMovieIdChanged();
    void tmdbEpisodeIdChanged();
    void tmdbSeasonIdChanged();
    void tmdbSeriesIdChanged();
    void tvdbEpisodeIdChanged();
    void tvdbSeasonIdChanged();
    void tvdbSeriesIdChanged();
    void imvdbIdChanged();
    void absoluteEpisodeNumberChanged();
    void actorsChanged();
    void advisoryRatingChanged();
    void albumChanged();
    void albumArtistChanged();
    void albumRatingChanged();
    void artistChanged();
    void artistIDChanged();
    void artworksChanged();
    void categoryChanged();
    void codirectorsChanged();
    void commentChanged();
    void composerChanged();
    void composerIDChanged();
    void contentIDChanged();
    void contentRatingChanged();
    void contentRatingAnnotationChanged();
    void copyrightChanged();
    void countryCodeChanged();
    void creationDateChanged();
    void detailURLChanged();
    void directorsChanged();
    void discCountChanged();
    void discNumberChanged();
    void dvdEpisodeNumberChanged();
    void dvdSeasonNumberChanged();
    void encodedByChanged();
    void encodingToolChanged();
    void episodeIDChanged();
    void episodeNumberChanged();
    void gaplessChanged();
    void genreChanged();
    void genreIDChanged();
    void genreTypeChanged();
    void groupingChanged();
    void hdChanged();
    void includeAdultContentChanged();
    void iTunesAccountChanged();
    void iTunesCountryChanged();
    void keywordsChanged();
    void languageCodeChanged();
    void longDescriptionChanged();
    void lyricsChanged();
    void nameChanged();
    void shortDescriptionChanged();
    void playlistIDChanged();
    void podcastChanged();
    void producersChanged();
    void purchaseDateChanged();
    void ratingChanged();
    void releaseDateChanged();
    void screenwritersChanged();
    void seasonDescriptionChanged();
    void seasonNumberChanged();
    void showChanged();
    void sortAlbumChanged();
    void sortAlbumArtistChanged();
    void sortArtistChanged();
    void sortComposerChanged();
    void sortNameChanged();
    void sortShowChanged();
    void studioChanged();
    void tagsChanged();
    void trackCountChanged();
    void trackNumberChanged();
    void tvNetworkChanged();
    void useDVDOrderChanged();
    void videoKindChanged();
    void whereFromChanged();
    void xidChanged();
    void compilationChanged();
    void artworkTypeChanged();
    void titleChanged();
    // Any key stored, extra keys included.
    void valueChanged(const QString &key);

private:
    struct StoredValue {
        QVariant value;
        quint64 identity = 0;
    };

    QVariant actorsVariant() const;
    void setActorsVariant(const QVariant &value);
    QVariant artworksVariant() const;
    void setArtworksVariant(const QVariant &value);
    QVariant codirectorsVariant() const;
    void setCodirectorsVariant(const QVariant &value);
    QVariant directorsVariant() const;
    void setDirectorsVariant(const QVariant &value);
    QVariant producersVariant() const;
    void setProducersVariant(const QVariant &value);
    QVariant screenwritersVariant() const;
    void setScreenwritersVariant(const QVariant &value);
    QVariant tagsVariant() const;
    void setTagsVariant(const QVariant &value);
    // The caller holds m_valuesLock, or is the constructor.
    StoredValue &storage(VLMetaDataSlot slot);
    const StoredValue &storage(VLMetaDataSlot slot) const;
    QVariant storedValue(VLMetaDataSlot slot) const;
    void setStoredValue(VLMetaDataSlot slot, const QVariant &value);
    // Stores without telling: for the record being made.
    void storeValue(VLMetaDataSlot slot, const QVariant &value);
    bool holdsChangedValue(const QString &key, const QVariant &value) const;
    QString textValue(VLMetaDataSlot slot) const;
    void setTextValue(VLMetaDataSlot slot, const QString &value);
    std::optional<QStringList> textListValue(VLMetaDataSlot slot) const;
    void setTextListValue(VLMetaDataSlot slot, const std::optional<QStringList> &value);
    std::optional<VLArtworkList> artworkListValue(VLMetaDataSlot slot) const;
    void notifyStored(VLMetaDataSlot slot);
    QVariant extraValue(const QString &key) const;
    void setExtraValue(const QString &key, const QVariant &value);

    mutable std::shared_mutex m_valuesLock;
    std::vector<StoredValue> m_slots;
    // The initial values, shared by every record made under the same settings.
    std::shared_ptr<const std::vector<StoredValue>> m_defaultValues;
    // Guards the extra keys and the key list derived from them.
    mutable std::shared_mutex m_tagsLock;
    std::vector<std::pair<QString, QVariant>> m_tagsDict;
};
