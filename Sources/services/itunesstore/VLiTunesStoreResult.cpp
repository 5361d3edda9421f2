/*
 * Converts one JSON entry of a store search into a plain value. map reads the keys one by one
 * through the mapper and passes the date and explicitness texts through the two converters here.
 * It does not stop at a value of the wrong kind: the mapper remembers the failure and the caller
 * discards the result. artworkURL works later, on the stored address alone.
 */
#include "services/itunesstore/VLiTunesStoreResult.h"

#include "services/json/VLJSONModelMapper.h"

#include <QRegularExpression>

// The size is part of the address, so a text replacement is enough: "a/100x100bb.jpg" becomes
// "a/100000x100000-999.jpg". An address without that piece comes back with its size unchanged.
QUrl VLiTunesStoreResult::artworkURL() const
{
    if (artworkURL100.isEmpty())
        return {};
    QString text = artworkURL100.toString(QUrl::FullyEncoded);
    text.replace(QStringLiteral("100x100bb"), QStringLiteral("100000x100000-999"));
    return QUrl(text);
}

qint64 VLiTunesStoreResult::explicitnessForString(const QString &text)
{
    if (text == QStringLiteral("explicit"))
        return 4;
    if (text == QStringLiteral("cleaned"))
        return 2;
    return 0;
}

QDateTime VLiTunesStoreResult::internetDateTime(const QString &text)
{
    // Date, "T", time with seconds and a zone; fractional seconds are not part of the format.
    static const QRegularExpression format(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:?\\d{2})$"));
    // Qt::ISODate alone is looser: it would also take a text without a zone and read it as local
    // time. The pattern checks only the shape, so a month 13 gets past it and is turned into an
    // invalid date by the parser.
    if (!format.match(text).hasMatch())
        return {};
    return QDateTime::fromString(text, Qt::ISODate);
}

VLiTunesStoreResult VLiTunesStoreResult::map(VLJSONModelMapper &m)
{
    VLiTunesStoreResult r;
    r.wrapperType = m.text(QStringLiteral("wrapperType"));
    r.kind = m.text(QStringLiteral("kind"));
    // A missing, negative or out-of-range number becomes 0, which applyResult takes as "no value"
    // for the identifiers and the disc and track numbers.
    r.artistId = m.unsignedNumber(QStringLiteral("artistId"));
    r.trackId = m.unsignedNumber(QStringLiteral("trackId"));
    r.artistName = m.text(QStringLiteral("artistName"));
    r.collectionName = m.text(QStringLiteral("collectionName"));
    r.trackName = m.text(QStringLiteral("trackName"));
    r.artistCensoredName = m.text(QStringLiteral("artistCensoredName"));
    r.collectionCensoredName = m.text(QStringLiteral("collectionCensoredName"));
    r.trackCensoredName = m.text(QStringLiteral("trackCensoredName"));
    r.artistViewURL = m.url(QStringLiteral("artistViewUrl"));
    r.collectionViewURL = m.url(QStringLiteral("collectionViewUrl"));
    r.trackViewURL = m.url(QStringLiteral("trackViewUrl"));
    r.previewURL = m.url(QStringLiteral("previewUrl"));
    r.artworkURL30 = m.url(QStringLiteral("artworkUrl30"));
    r.artworkURL60 = m.url(QStringLiteral("artworkUrl60"));
    r.artworkURL100 = m.url(QStringLiteral("artworkUrl100"));
    r.collectionPrice = m.real(QStringLiteral("collectionPrice"));
    r.trackPrice = m.real(QStringLiteral("trackPrice"));
    r.trackRentalPrice = m.real(QStringLiteral("trackRentalPrice"));
    r.collectionHDPrice = m.real(QStringLiteral("collectionHdPrice"));
    r.trackHDPrice = m.real(QStringLiteral("trackHdPrice"));
    r.trackHDRentalPrice = m.real(QStringLiteral("trackHdRentalPrice"));
    // A missing key gives the empty text, which fails the format and leaves the date invalid.
    r.releaseDate = internetDateTime(m.text(QStringLiteral("releaseDate")));
    r.collectionExplicitness = explicitnessForString(m.text(QStringLiteral("collectionExplicitness")));
    r.trackExplicitness = explicitnessForString(m.text(QStringLiteral("trackExplicitness")));
    r.discNumber = m.unsignedNumber(QStringLiteral("discNumber"));
    r.discCount = m.unsignedNumber(QStringLiteral("discCount"));
    r.trackNumber = m.unsignedNumber(QStringLiteral("trackNumber"));
    r.trackCount = m.unsignedNumber(QStringLiteral("trackCount"));
    r.trackTimeMillis = m.real(QStringLiteral("trackTimeMillis"));
    r.country = m.text(QStringLiteral("country"));
    r.currency = m.text(QStringLiteral("currency"));
    r.primaryGenre = m.text(QStringLiteral("primaryGenre"));
    // The second key is read only when the first gave nothing, so "primaryGenre" wins when both
    // are present.
    if (r.primaryGenre.isEmpty())
        r.primaryGenre = m.text(QStringLiteral("primaryGenreName"));
    r.contentAdvisoryRating = m.text(QStringLiteral("contentAdvisoryRating"));
    r.shortDescription = m.text(QStringLiteral("shortDescription"));
    r.longDescription = m.text(QStringLiteral("longDescription"));
    r.radioStationURL = m.url(QStringLiteral("radioStationUrl"));
    return r;
}
