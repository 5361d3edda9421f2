// Metadata items of VLMetaData: the record as iTunes-style items (key, key
// space, value) and back.
#include "VLMedia/VLMetaData.h"

#include "VLMedia/VLMedia.h"
#include "VLMedia/platform/VLPictureDecoder.h"

#include <QImage>
#include <QMetaMethod>

namespace {

// Key spaces that buildItem attaches to the items it makes. The two "com.apple.iTunes." names go
// in the long space, and the other keys go in the plain one.
const QString kITunes = QString::fromLatin1(VLMetadataKeySpaceiTunes);
const QString kITunesLong = QString::fromLatin1(VLMetadataKeySpaceiTunesLong);

struct MapEntry {
    const char *itemKey;
    const char *recordKey;
};

// Where a platform constant and a literal code stand for the same item
// they are one key here.
const MapEntry kMap[] = {
    {VLMetadataiTunesMetadataKeyContentRating, "advisoryRating"},
    {VLMetadataiTunesMetadataKeyAlbum, "album"},
    {"\u00A9alb", "album"},
    {VLMetadataiTunesMetadataKeyAlbumArtist, "albumArtist"},
    {VLMetadataiTunesMetadataKeyArtist, "artist"},
    {"\u00A9ART", "artist"},
    {VLMetadataiTunesMetadataKeyArtistID, "artistID"},
    {VLMetadataiTunesMetadataKeyCoverArt, "artwork"},
    {"catg", "category"},
    {VLMetadataiTunesMetadataKeyUserComment, "comment"},
    {"\u00A9cmt", "comment"},
    {VLMetadataiTunesMetadataKeyComposer, "composer"},
    {"\u00A9wrt", "composer"},
    {"cmID", "composerID"},
    {VLMetadataiTunesMetadataKeySongID, "contentID"},
    {"com.apple.iTunes.iTunEXTC", "contentRatingStringMP4"},
    {"com.apple.iTunes.iTunMOVI", "iTunMOVI"},
    {VLMetadataiTunesMetadataKeyCopyright, "copyright"},
    {VLMetadataiTunesMetadataKeyDiscNumber, "discNumber"},
    {VLMetadataiTunesMetadataKeyEncodedBy, "encodedBy"},
    {VLMetadataQuickTimeMetadataKeyEncodedBy, "encodedBy"},
    {VLMetadataQuickTimeUserDataKeyEncodedBy, "encodedBy"},
    {"\u00A9enc", "encodedBy"},
    {VLMetadataiTunesMetadataKeyEncodingTool, "encodingTool"},
    {"\u00A9too", "encodingTool"},
    {"tven", "episodeID"},
    {"tves", "episodeNumber"},
    {"pgap", "gapless"},
    {VLMetadataiTunesMetadataKeyUserGenre, "genre"},
    {"\u00A9gen", "genre"},
    {VLMetadataiTunesMetadataKeyGenreID, "genreID"},
    {VLMetadataiTunesMetadataKeyPredefinedGenre, "genreType"},
    {"\u00A9grp", "grouping"},
    {"hdvd", "hd"},
    {VLMetadataiTunesMetadataKeyAppleID, "iTunesAccount"},
    {"sfID", "iTunesCountry"},
    {"keyw", "keywords"},
    {"ldes", "longDescription"},
    {VLMetadataiTunesMetadataKeyLyrics, "lyrics"},
    {"\u00A9lyr", "lyrics"},
    {VLMetadataiTunesMetadataKeySongName, "name"},
    {"\u00A9nam", "name"},
    {VLMetadataiTunesMetadataKeyPlaylistID, "playlistID"},
    {"pcst", "podcast"},
    {"purd", "purchaseDate"},
    {VLMetadataiTunesMetadataKeyReleaseDate, "releaseDate"},
    {"\u00A9day", "releaseDate"},
    {"sdes", "seasonDescription"},
    {"tvsn", "seasonNumber"},
    {"desc", "shortDescription"},
    {"tvsh", "show"},
    {"soal", "sortAlbum"},
    {"soaa", "sortAlbumArtist"},
    {"soar", "sortArtist"},
    {"soco", "sortComposer"},
    {"sonm", "sortName"},
    {"sosn", "sortShow"},
    {VLMetadataiTunesMetadataKeyTrackNumber, "trackNumber"},
    {"tvnn", "tvNetwork"},
    {"stik", "videoKind"},
    {"xid ", "xid"},
};

// How builtValue derives an item's value from the record. The numeric forms differ in signedness
// and in how many low bits they keep. MovieInfo, Artwork, ContentRating and the two pair forms
// ignore the plain value of the record key and ask the record's own getters instead.
enum class Form {
    None,
    Text,
    Signed,
    Unsigned,
    Unsigned16,
    Unsigned32,
    True,
    VideoKind,
    MovieInfo,
    Artwork,
    ContentRating,
    DiscPair,
    TrackPair,
    Date,
};

// One row of the writing direction: which record key produces an item, under which item key, and
// how its value is formed. A row that leaves out dataLength gets an item without extra attributes.
struct Builder {
    const char *recordKey;
    Form form;
    const char *itemKey = nullptr;
    // The "dataLength" extra attribute, 0 for none.
    int dataLength = 0;
};

// A record key without a row here produces no item. The disc and track pairs are filed under
// discCount and trackCount alone; adding rows for discNumber or trackNumber as well would make
// metadataItems emit the same pair twice.
const Builder kBuilders[] = {
    {"actors", Form::MovieInfo, "com.apple.iTunes.iTunMOVI"},
    {"advisoryRating", Form::Signed, VLMetadataiTunesMetadataKeyContentRating, 1},
    {"album", Form::Text, VLMetadataiTunesMetadataKeyAlbum},
    {"albumArtist", Form::Text, VLMetadataiTunesMetadataKeyAlbumArtist},
    {"artist", Form::Text, VLMetadataiTunesMetadataKeyArtist},
    {"artistID", Form::Unsigned, VLMetadataiTunesMetadataKeyArtistID, 4},
    {"artworks", Form::Artwork, VLMetadataiTunesMetadataKeyCoverArt},
    {"category", Form::Text, "catg"},
    {"comment", Form::Text, VLMetadataiTunesMetadataKeyUserComment},
    {"composer", Form::Text, VLMetadataiTunesMetadataKeyComposer},
    {"composerID", Form::Unsigned, "cmID", 4},
    // The whole 32-bit identifier; only its low 16 bits would name another
    // item in the store.
    {"contentID", Form::Unsigned32, VLMetadataiTunesMetadataKeySongID},
    {"contentRating", Form::ContentRating, "com.apple.iTunes.iTunEXTC"},
    {"copyright", Form::Text, VLMetadataiTunesMetadataKeyCopyright},
    {"discCount", Form::DiscPair, VLMetadataiTunesMetadataKeyDiscNumber},
    {"encodedBy", Form::Text, VLMetadataiTunesMetadataKeyEncodedBy},
    {"encodingTool", Form::Text, VLMetadataiTunesMetadataKeyEncodingTool},
    {"episodeID", Form::Text, "tven"},
    {"episodeNumber", Form::Unsigned16, "tves"},
    {"gapless", Form::True, "pgap"},
    {"genre", Form::Text, VLMetadataiTunesMetadataKeyUserGenre},
    {"genreID", Form::Unsigned, VLMetadataiTunesMetadataKeyGenreID},
    {"genreType", Form::Unsigned, VLMetadataiTunesMetadataKeyPredefinedGenre},
    {"grouping", Form::Text, "\u00A9grp"},
    {"hd", Form::Signed, "hdvd", 1},
    {"iTunesAccount", Form::Text, VLMetadataiTunesMetadataKeyAppleID},
    {"iTunesCountry", Form::Unsigned, "sfID", 4},
    {"keywords", Form::Text, "keyw"},
    {"longDescription", Form::Text, "ldes"},
    {"lyrics", Form::Text, VLMetadataiTunesMetadataKeyLyrics},
    {"name", Form::Text, VLMetadataiTunesMetadataKeySongName},
    {"playlistID", Form::Unsigned, VLMetadataiTunesMetadataKeyPlaylistID},
    {"podcast", Form::True, "pcst"},
    {"purchaseDate", Form::Date, "purd"},
    {"releaseDate", Form::Date, VLMetadataiTunesMetadataKeyReleaseDate},
    {"seasonDescription", Form::Text, "sdes"},
    {"seasonNumber", Form::Unsigned16, "tvsn"},
    {"shortDescription", Form::Text, "desc"},
    {"show", Form::Text, "tvsh"},
    {"sortAlbum", Form::Text, "soal"},
    {"sortAlbumArtist", Form::Text, "soaa"},
    {"sortArtist", Form::Text, "soar"},
    {"sortComposer", Form::Text, "soco"},
    {"sortName", Form::Text, "sonm"},
    {"sortShow", Form::Text, "sosn"},
    {"trackCount", Form::TrackPair, VLMetadataiTunesMetadataKeyTrackNumber},
    {"tvNetwork", Form::Text, "tvnn"},
    {"videoKind", Form::VideoKind, "stik", 1},
    {"xid", Form::Text, "xid "},
};

// Finds the row by comparing the text of the names, not the pointers, so a caller may pass its own
// string literal.
const Builder *builderFor(const char *recordKey)
{
    for (const Builder &builder : kBuilders) {
        if (qstrcmp(builder.recordKey, recordKey) == 0)
            return &builder;
    }
    // Null is a normal answer, not an error: buildItem turns it into a null item, which is how
    // keys such as "studio" or "tags" stay out of the list.
    return nullptr;
}

// Packs a number and its count as two zero bytes, two big-endian 16-bit words and the requested
// padding. Track 3 of 12 with two trailing zeros becomes 00 00 00 03 00 0C 00 00. Each word keeps
// the low 16 bits, so 65537 would be written as 1. The function store reads the same offsets back.
QByteArray numberPair(quint64 number, quint64 count, int trailingZeros)
{
    QByteArray bytes(2, '\0');
    bytes.append(char((number >> 8) & 0xFF)).append(char(number & 0xFF));
    bytes.append(char((count >> 8) & 0xFF)).append(char(count & 0xFF));
    bytes.append(trailingZeros, '\0');
    return bytes;
}

// Returns an invalid QVariant when the record has nothing worth writing for this key. Zero, false
// and empty text count as nothing, so an explicitly set 0 can't be told from an unset field in the
// resulting items.
QVariant builtValue(const VLMetaData &record, const Builder &builder)
{
    const QString key = QString::fromLatin1(builder.recordKey);
    // Read through the generic accessor by name, so one switch can serve all rows; the cases below
    // then convert the variant to the width or type the item needs.
    const QVariant value = record.value(key);
    switch (builder.form) {
    case Form::None: return {};
    case Form::Text: return value.toString().isEmpty() ? QVariant() : QVariant(value.toString());
    case Form::Signed: return value.toLongLong() != 0 ? QVariant(value.toLongLong()) : QVariant();
    case Form::Unsigned: return value.toULongLong() != 0 ? QVariant(value.toULongLong()) : QVariant();
    // The zero test looks at the full value and the mask is applied afterwards. Episode 12 stays
    // 12, while 70000 would come out as 4464.
    case Form::Unsigned16:
        return value.toULongLong() != 0 ? QVariant(quint64(value.toULongLong() & 0xFFFF)) : QVariant();
    // Same order as the 16-bit case: test the full value, then keep the low 32 bits.
    case Form::Unsigned32:
        return value.toULongLong() != 0 ? QVariant(quint64(value.toULongLong() & 0xFFFFFFFF)) : QVariant();
    // A flag is written as true or not at all; false yields no item.
    case Form::True: return value.toBool() ? QVariant(true) : QVariant();
    // Unlike Signed, this form also drops negative values, so the lowest kind that is written is
    // 1.
    case Form::VideoKind: return value.toLongLong() >= 1 ? QVariant(value.toLongLong()) : QVariant();
    case Form::MovieInfo: {
        // The test is for a null string, not an empty one: a non-null but empty text would still
        // be passed on as a value. The content rating text below is dropped in both cases.
        const QString text = record.iTunMOVI();
        return text.isNull() ? QVariant() : QVariant(text);
    }
    case Form::Artwork: {
        // The picture bytes come from the record as one block, so the artworks key gives at most
        // one cover item.
        const QByteArray data = record.artworkData();
        return data.isEmpty() ? QVariant() : QVariant(data);
    }
    case Form::ContentRating: {
        const QString text = record.contentRatingStringMP4();
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    // The pair is left out when both halves are zero. If one half is known it is written with a
    // zero beside it: disc 0 of 2 gives 00 00 00 00 00 02.
    case Form::DiscPair:
        if (record.discNumber() == 0 && record.discCount() == 0)
            return {};
        return numberPair(record.discNumber(), record.discCount(), 0);
    case Form::TrackPair:
        if (record.trackNumber() == 0 && record.trackCount() == 0)
            return {};
        // The track pair has two padding bytes after the count, making it eight bytes long where
        // the disc pair has six.
        return numberPair(record.trackNumber(), record.trackCount(), 2);
    case Form::Date: {
        // An unset or unreadable date converts to an invalid QDateTime and gives no item. A valid
        // one is written as text, not as a date variant.
        const QDateTime date = value.toDateTime();
        return date.isValid() ? QVariant(VLMetaData::formattedDate(date)) : QVariant();
    }
    }
    return {};
}

// Shared body of the MetadataItem methods below. It looks up the row, derives the value and wraps
// both in an item. Whether the row is missing or make returns nothing, the caller gets a
// default-constructed item, which metadataItems filters out with isNull.
VLMetadataItem buildItem(const VLMetaData &record, const char *recordKey)
{
    const Builder *builder = builderFor(recordKey);
    if (!builder || builder->form == Form::None)
        return {};
    // The space follows from the form rather than from a field in the row, so a new row with a
    // "com.apple.iTunes." key and some other form would land in the plain space unless this test
    // is extended.
    const bool longKey = builder->form == Form::MovieInfo || builder->form == Form::ContentRating;
    QVariantMap extra;
    // The two attributes travel together: a row with a non-zero dataLength gets both, any other
    // row gets an empty map.
    if (builder->dataLength)
        extra = {{QStringLiteral("dataLength"), builder->dataLength}, {QStringLiteral("dataType"), 21}};
    return VLMetadataItem::make(QString::fromUtf8(builder->itemKey), longKey ? kITunesLong : kITunes,
                                builtValue(record, *builder), extra)
        .value_or(VLMetadataItem());
}

// Judges by the stored type, not by whether a conversion would work: the string "12" is not a
// number here, while a bool is. Types outside the list, such as float, are not treated as numbers.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::Double: return true;
    default: return false;
    }
}

// Second form tried by initWithMetadata. Numbers pass unchanged, and text is trimmed and parsed: "
// 12 " gives the integer 12, "12.5" gives the double 12.5, and "abc" gives an invalid variant.
// Bytes, dates and images give an invalid variant too.
QVariant numberForm(const QVariant &value)
{
    if (isNumber(value))
        return value;
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        // Integers are tried before doubles because a double can't hold every 64-bit integer
        // exactly; a long identifier would otherwise lose its last digits.
        const qlonglong number = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return number;
        const double real = value.toString().trimmed().toDouble(&ok);
        if (ok)
            return real;
    }
    return {};
}

// Third form tried, for text keys whose item carries something else. The number 7 becomes "7",
// true becomes "true", and a date is formatted the same way builtValue writes it. Other types give
// an invalid variant, which store refuses for a text key.
QVariant textForm(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return value;
    if (isNumber(value))
        return value.toString();
    if (value.typeId() == QMetaType::QDateTime)
        return VLMetaData::formattedDate(value.toDateTime());
    return {};
}

// Last form tried, for date keys. A QDateTime passes as it is, even an invalid one, which store
// then refuses; text is parsed, and a failed parse gives an invalid variant.
QVariant dateForm(const QVariant &value)
{
    if (value.typeId() == QMetaType::QDateTime)
        return value;
    if (value.typeId() == QMetaType::QString) {
        // The UTF-8 buffer is a temporary that lives until the end of this statement, so the
        // pointer is good for the duration of the call and no longer.
        const QDateTime date = VLMetaData::dateFromMetadata(value.toString().toUtf8().constData());
        return date.isValid() ? QVariant(date) : QVariant();
    }
    return {};
}

// Stores one form of an item's value when the key takes it. Scalars take
// numbers, and absent as 0; the disc and track numbers also take their MP4
// pair bytes, which carry the count beside the number.
bool store(VLMetaData &record, const QString &key, const QVariant &form)
{
    // The record's own type declaration decides what is accepted, so kMap needs no type column. A
    // name the record doesn't declare is refused whatever the form.
    const auto type = VLMetaData::declaredType(key);
    if (!type)
        return false;
    switch (*type) {
    case VLMetaData::ValueType::Text:
        if (form.typeId() != QMetaType::QString)
            return false;
        break;
    case VLMetaData::ValueType::Unsigned64:
    case VLMetaData::ValueType::Signed64:
    case VLMetaData::ValueType::Signed32:
    case VLMetaData::ValueType::Boolean:
        // Six bytes is the least that holds both words at offsets 2 and 4; the eight-byte track
        // form passes as well. Shorter bytes fall through to the number test and are refused
        // there.
        if (form.typeId() == QMetaType::QByteArray && form.toByteArray().size() >= 6 &&
            (key == QLatin1String("discNumber") || key == QLatin1String("trackNumber"))) {
            const QByteArray bytes = form.toByteArray();
            // Reads a big-endian 16-bit word. The uchar casts matter where char is signed: without
            // them a byte of 0x80 or above would be sign-extended and spoil the result. For 00 00
            // 00 03 00 0C, word(2) is 3 and word(4) is 12.
            const auto word = [&bytes](int at) { return quint64(uchar(bytes[at])) << 8 | uchar(bytes[at + 1]); };
            record.setValue(key, word(2));
            // The count has no item key of its own in kMap, so it is set here along with the
            // number, even when it is zero.
            record.setValue(key == QLatin1String("discNumber") ? QStringLiteral("discCount") : QStringLiteral("trackCount"),
                            word(4));
            return true;
        }
        // An invalid form passes on purpose. If "abc" arrives for a numeric key, the text is
        // refused first, then numberForm's invalid result is accepted, so the search ends there
        // and the field is set as absent.
        if (form.isValid() && !isNumber(form))
            return false;
        break;
    case VLMetaData::ValueType::Date:
        // A date has no such fallback: an invalid form or an invalid date is refused, and the
        // field keeps what it had.
        if (form.typeId() != QMetaType::QDateTime || !form.toDateTime().isValid())
            return false;
        break;
    case VLMetaData::ValueType::Image: {
        QImage image;
        // A ready image is taken as it is and bytes are decoded first. With any other type, or
        // when decoding yields a null image, the field is left alone.
        if (form.typeId() == QMetaType::QImage)
            image = form.value<QImage>();
        else if (form.typeId() == QMetaType::QByteArray)
            image = VLPictureDecoder::decode(form.toByteArray());
        if (image.isNull())
            return false;
        // Stores the decoded image and returns at once, since the common path at the end would
        // store the raw form, which may still be encoded bytes.
        record.setValue(key, image);
        return true;
    }
    // Value types not listed above, such as text lists, URLs and number objects, can't be filled
    // from an item.
    default: return false;
    }
    record.setValue(key, form);
    return true;
}

// Text for the debug log. Bytes are shown as hex in angle brackets, so the two bytes 00 0A read
// <000a>; other values use their ordinary string conversion.
QString describe(const QVariant &value)
{
    if (value.typeId() == QMetaType::QByteArray)
        return QLatin1Char('<') + QString::fromLatin1(value.toByteArray().toHex()) + QLatin1Char('>');
    return value.toString();
}

} // namespace

// Builds a fresh map on each call, so callers should fetch it once, outside their loops. If two
// rows have the same key text, the later row wins.
QMap<QString, QString> VLMetaData::metadataMap()
{
    QMap<QString, QString> map;
    for (const MapEntry &entry : kMap)
        map.insert(QString::fromUtf8(entry.itemKey), QString::fromLatin1(entry.recordKey));
    return map;
}

// Builds a new record by looking up each item's key and offering its value to store in up to four
// forms. Items are applied in list order with no check for an earlier item on the same record key.
// Unknown keys and values that no form fits are skipped, so the result is never null.
std::shared_ptr<VLMetaData> VLMetaData::initWithMetadata(const QList<VLMetadataItem> &items)
{
    auto record = std::make_shared<VLMetaData>();
    const QMap<QString, QString> map = metadataMap();
    for (const VLMetadataItem &item : items) {
        const QString keyText = item.keyText();
        const auto found = map.constFind(keyText);
        if (found == map.constEnd()) {
            VLMEDIA_LOG_DEBUG("#: %@ (%@) not found (value: %@)", keyText, item.identifier(), describe(item.value));
            continue;
        }
        VLMEDIA_LOG_DEBUG("#: %@ %@ - %@", keyText, *found, describe(item.value));
        // Order matters: the original value goes first and the first accepted form ends the
        // search, so conversions are used only where needed. The number 12 for a text key is
        // refused twice and then stored as "12"; a date given as text for a date key is refused
        // three times before dateForm parses it.
        for (const QVariant &form : {item.value, numberForm(item.value), textForm(item.value), dateForm(item.value)}) {
            if (store(*record, *found, form))
                break;
        }
    }
    return record;
}

// Finds the builder method for each key by name through Qt's meta-object: "album" leads to
// albumMetadataItem(). A new key therefore needs a method of exactly that name, visible to the
// meta-object system, or it is logged and left out. Items come out in the order of allKeys.
QList<VLMetadataItem> VLMetaData::metadataItems() const
{
    QList<VLMetadataItem> items;
    const QMetaObject *meta = metaObject();
    for (const QString &key : allKeys()) {
        const QByteArray builderName = key.toUtf8() + "MetadataItem";
        // indexOfMethod expects a full normalized signature, hence the empty parentheses.
        const int index = meta->indexOfMethod(builderName + "()");
        if (index < 0) {
            VLMEDIA_LOG_WARN("Missing selector %@ for %@!", QString::fromUtf8(builderName), key);
            continue;
        }
        VLMetadataItem item;
        // invoke wants a non-const object, but the methods reached here are const, so the cast
        // leads to no change. The direct connection runs the call at once in this thread, which is
        // needed to get a return value.
        meta->method(index).invoke(const_cast<VLMetaData *>(this), Qt::DirectConnection, Q_RETURN_ARG(VLMetadataItem, item));
        // A null item means the key has no row in kBuilders or nothing to write, which is
        // ordinary, so it is dropped without a log line.
        if (!item.isNull())
            items.append(item);
    }
    return items;
}

// These methods look uncalled because metadataItems reaches them by name; renaming one breaks that
// lookup at run time, not at compile time. The database identifiers from here to tvdbSeriesId, and
// absoluteEpisodeNumber, have no row in kBuilders and give null items.
VLMetadataItem VLMetaData::imdbIdMetadataItem() const { return buildItem(*this, "imdbId"); }
VLMetadataItem VLMetaData::imdbSeriesIdMetadataItem() const { return buildItem(*this, "imdbSeriesId"); }
VLMetadataItem VLMetaData::tmdbMovieIdMetadataItem() const { return buildItem(*this, "tmdbMovieId"); }
VLMetadataItem VLMetaData::tmdbEpisodeIdMetadataItem() const { return buildItem(*this, "tmdbEpisodeId"); }
VLMetadataItem VLMetaData::tmdbSeasonIdMetadataItem() const { return buildItem(*this, "tmdbSeasonId"); }
VLMetadataItem VLMetaData::tmdbSeriesIdMetadataItem() const { return buildItem(*this, "tmdbSeriesId"); }
VLMetadataItem VLMetaData::tvdbEpisodeIdMetadataItem() const { return buildItem(*this, "tvdbEpisodeId"); }
VLMetadataItem VLMetaData::tvdbSeasonIdMetadataItem() const { return buildItem(*this, "tvdbSeasonId"); }
VLMetadataItem VLMetaData::tvdbSeriesIdMetadataItem() const { return buildItem(*this, "tvdbSeriesId"); }
VLMetadataItem VLMetaData::absoluteEpisodeNumberMetadataItem() const { return buildItem(*this, "absoluteEpisodeNumber"); }
// The item holds the whole iTunMOVI text of the record, not just the actors list.
VLMetadataItem VLMetaData::actorsMetadataItem() const { return buildItem(*this, "actors"); }
VLMetadataItem VLMetaData::advisoryRatingMetadataItem() const { return buildItem(*this, "advisoryRating"); }
VLMetadataItem VLMetaData::albumMetadataItem() const { return buildItem(*this, "album"); }
VLMetadataItem VLMetaData::albumArtistMetadataItem() const { return buildItem(*this, "albumArtist"); }
VLMetadataItem VLMetaData::albumRatingMetadataItem() const { return buildItem(*this, "albumRating"); }
VLMetadataItem VLMetaData::artistMetadataItem() const { return buildItem(*this, "artist"); }
VLMetadataItem VLMetaData::artistIDMetadataItem() const { return buildItem(*this, "artistID"); }
VLMetadataItem VLMetaData::artworksMetadataItem() const { return buildItem(*this, "artworks"); }
VLMetadataItem VLMetaData::categoryMetadataItem() const { return buildItem(*this, "category"); }
VLMetadataItem VLMetaData::codirectorsMetadataItem() const { return buildItem(*this, "codirectors"); }
VLMetadataItem VLMetaData::commentMetadataItem() const { return buildItem(*this, "comment"); }
VLMetadataItem VLMetaData::composerMetadataItem() const { return buildItem(*this, "composer"); }
VLMetadataItem VLMetaData::composerIDMetadataItem() const { return buildItem(*this, "composerID"); }
VLMetadataItem VLMetaData::contentIDMetadataItem() const { return buildItem(*this, "contentID"); }
// The value is the record's MP4 rating string, not the number stored under contentRating.
VLMetadataItem VLMetaData::contentRatingMetadataItem() const { return buildItem(*this, "contentRating"); }
VLMetadataItem VLMetaData::contentRatingAnnotationMetadataItem() const { return buildItem(*this, "contentRatingAnnotation"); }
VLMetadataItem VLMetaData::copyrightMetadataItem() const { return buildItem(*this, "copyright"); }
VLMetadataItem VLMetaData::countryCodeMetadataItem() const { return buildItem(*this, "countryCode"); }
VLMetadataItem VLMetaData::creationDateMetadataItem() const { return buildItem(*this, "creationDate"); }
VLMetadataItem VLMetaData::detailURLMetadataItem() const { return buildItem(*this, "detailURL"); }
VLMetadataItem VLMetaData::directorsMetadataItem() const { return buildItem(*this, "directors"); }
// Carries the disc number as well as the count, as one pair of bytes.
VLMetadataItem VLMetaData::discCountMetadataItem() const { return buildItem(*this, "discCount"); }
// Gives a null item, since the discCount item already holds the number. The method must still
// exist, or metadataItems would warn about a missing selector.
VLMetadataItem VLMetaData::discNumberMetadataItem() const { return buildItem(*this, "discNumber"); }
VLMetadataItem VLMetaData::dvdEpisodeNumberMetadataItem() const { return buildItem(*this, "dvdEpisodeNumber"); }
VLMetadataItem VLMetaData::dvdSeasonNumberMetadataItem() const { return buildItem(*this, "dvdSeasonNumber"); }
VLMetadataItem VLMetaData::encodedByMetadataItem() const { return buildItem(*this, "encodedBy"); }
VLMetadataItem VLMetaData::encodingToolMetadataItem() const { return buildItem(*this, "encodingTool"); }
VLMetadataItem VLMetaData::episodeIDMetadataItem() const { return buildItem(*this, "episodeID"); }
VLMetadataItem VLMetaData::episodeNumberMetadataItem() const { return buildItem(*this, "episodeNumber"); }
VLMetadataItem VLMetaData::gaplessMetadataItem() const { return buildItem(*this, "gapless"); }
VLMetadataItem VLMetaData::genreMetadataItem() const { return buildItem(*this, "genre"); }
VLMetadataItem VLMetaData::genreIDMetadataItem() const { return buildItem(*this, "genreID"); }
VLMetadataItem VLMetaData::genreTypeMetadataItem() const { return buildItem(*this, "genreType"); }
VLMetadataItem VLMetaData::groupingMetadataItem() const { return buildItem(*this, "grouping"); }
VLMetadataItem VLMetaData::hdMetadataItem() const { return buildItem(*this, "hd"); }
VLMetadataItem VLMetaData::iTunesAccountMetadataItem() const { return buildItem(*this, "iTunesAccount"); }
VLMetadataItem VLMetaData::iTunesCountryMetadataItem() const { return buildItem(*this, "iTunesCountry"); }
VLMetadataItem VLMetaData::keywordsMetadataItem() const { return buildItem(*this, "keywords"); }
VLMetadataItem VLMetaData::languageCodeMetadataItem() const { return buildItem(*this, "languageCode"); }
VLMetadataItem VLMetaData::longDescriptionMetadataItem() const { return buildItem(*this, "longDescription"); }
VLMetadataItem VLMetaData::lyricsMetadataItem() const { return buildItem(*this, "lyrics"); }
VLMetadataItem VLMetaData::nameMetadataItem() const { return buildItem(*this, "name"); }
VLMetadataItem VLMetaData::shortDescriptionMetadataItem() const { return buildItem(*this, "shortDescription"); }
VLMetadataItem VLMetaData::playlistIDMetadataItem() const { return buildItem(*this, "playlistID"); }
VLMetadataItem VLMetaData::podcastMetadataItem() const { return buildItem(*this, "podcast"); }
VLMetadataItem VLMetaData::producersMetadataItem() const { return buildItem(*this, "producers"); }
VLMetadataItem VLMetaData::purchaseDateMetadataItem() const { return buildItem(*this, "purchaseDate"); }
VLMetadataItem VLMetaData::ratingMetadataItem() const { return buildItem(*this, "rating"); }
VLMetadataItem VLMetaData::releaseDateMetadataItem() const { return buildItem(*this, "releaseDate"); }
VLMetadataItem VLMetaData::screenwritersMetadataItem() const { return buildItem(*this, "screenwriters"); }
VLMetadataItem VLMetaData::seasonDescriptionMetadataItem() const { return buildItem(*this, "seasonDescription"); }
VLMetadataItem VLMetaData::seasonNumberMetadataItem() const { return buildItem(*this, "seasonNumber"); }
VLMetadataItem VLMetaData::showMetadataItem() const { return buildItem(*this, "show"); }
VLMetadataItem VLMetaData::sortAlbumMetadataItem() const { return buildItem(*this, "sortAlbum"); }
VLMetadataItem VLMetaData::sortAlbumArtistMetadataItem() const { return buildItem(*this, "sortAlbumArtist"); }
VLMetadataItem VLMetaData::sortArtistMetadataItem() const { return buildItem(*this, "sortArtist"); }
VLMetadataItem VLMetaData::sortComposerMetadataItem() const { return buildItem(*this, "sortComposer"); }
VLMetadataItem VLMetaData::sortNameMetadataItem() const { return buildItem(*this, "sortName"); }
VLMetadataItem VLMetaData::sortShowMetadataItem() const { return buildItem(*this, "sortShow"); }
VLMetadataItem VLMetaData::studioMetadataItem() const { return buildItem(*this, "studio"); }
VLMetadataItem VLMetaData::tagsMetadataItem() const { return buildItem(*this, "tags"); }
// Carries the track number too, in the same way as discCount.
VLMetadataItem VLMetaData::trackCountMetadataItem() const { return buildItem(*this, "trackCount"); }
// Null for the same reason as discNumber: the number travels in the trackCount item.
VLMetadataItem VLMetaData::trackNumberMetadataItem() const { return buildItem(*this, "trackNumber"); }
VLMetadataItem VLMetaData::tvNetworkMetadataItem() const { return buildItem(*this, "tvNetwork"); }
VLMetadataItem VLMetaData::useDVDOrderMetadataItem() const { return buildItem(*this, "useDVDOrder"); }
VLMetadataItem VLMetaData::useSquareArtworkMetadataItem() const { return buildItem(*this, "useSquareArtwork"); }
VLMetadataItem VLMetaData::videoKindMetadataItem() const { return buildItem(*this, "videoKind"); }
VLMetadataItem VLMetaData::whereFromMetadataItem() const { return buildItem(*this, "whereFrom"); }
VLMetadataItem VLMetaData::xidMetadataItem() const { return buildItem(*this, "xid"); }
