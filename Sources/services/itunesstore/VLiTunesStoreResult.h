#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

class VLJSONModelMapper;

// One entry of the store search's "results": a movie, TV episode or music
// video as the store sells it. Read by the JSON keys of the service (see
// map()); a missing key or a JSON null leaves a property empty or 0. Plain
// value, copied freely between threads.
struct VLiTunesStoreResult {
    QString wrapperType;
    QString kind;
    quint64 artistId = 0;
    quint64 trackId = 0;
    QString artistName;
    QString collectionName;
    QString trackName;
    QString artistCensoredName;
    QString collectionCensoredName;
    QString trackCensoredName;
    QUrl artistViewURL;
    QUrl collectionViewURL;
    QUrl trackViewURL;
    QUrl previewURL;
    QUrl artworkURL30;
    QUrl artworkURL60;
    QUrl artworkURL100;
    double collectionPrice = 0;
    double trackPrice = 0;
    double trackRentalPrice = 0;
    double collectionHDPrice = 0;
    double trackHDPrice = 0;
    double trackHDRentalPrice = 0;
    // An internet date and time with a zone ("2010-03-15T07:00:00Z"); invalid
    // when absent or written otherwise.
    QDateTime releaseDate;
    // "notExplicit" 0, "cleaned" 2, "explicit" 4; any other text reads 0.
    qint64 collectionExplicitness = 0;
    qint64 trackExplicitness = 0;
    quint64 discNumber = 0;
    quint64 discCount = 0;
    quint64 trackNumber = 0;
    quint64 trackCount = 0;
    double trackTimeMillis = 0;
    QString country;
    QString currency;
    // "primaryGenre", or the service's "primaryGenreName" when that is absent.
    QString primaryGenre;
    QString contentAdvisoryRating;
    QString shortDescription;
    QString longDescription;
    QUrl radioStationURL;

    // The artwork at the largest size the store serves: artworkURL100 with
    // every "100x100bb" replaced by "100000x100000-999"; empty without one.
    QUrl artworkURL() const;

    static qint64 explicitnessForString(const QString &text);
    static QDateTime internetDateTime(const QString &text);
    static VLiTunesStoreResult map(VLJSONModelMapper &mapper);
};
