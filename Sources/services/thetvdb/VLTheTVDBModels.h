#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class VLJSONModelMapper;

// The TV-series database's replies in typed form, read from the "data" member
// by the service's key paths (see map()). A missing key or a JSON null leaves a
// property empty. Conversions of the wire values:
//   integers ("id", "subKey", thumb sizes): a number, or the leading decimal
//     integer of a string (0 without one);
//   other numbers (identifiers, episode numbers): read as integers, missing
//     when out of range;
//   ratings ("siteRating", "ratingsInfo.average"): a number or decimal text;
//   relative image paths: resolved against VLTheTVDBClient::imagesBaseURL()
//     (the empty path gives the base itself);
//   dates: "yyyy-MM-dd" at local midnight, anything else gives no date;
//   actor roles: "|A|B|" split at the bars after trimming bars and blanks.
// Plain values, copied freely between threads.

struct VLTheTVDBSeriesSearchResult {
    qint64 seriesId = 0;
    QString seriesName;
    QStringList aliasNames;
    QUrl banner;
    QString overview;
    QDate firstAired;
    QString network;
    QString status;
    static VLTheTVDBSeriesSearchResult map(VLJSONModelMapper &mapper);
};

struct VLTheTVDBSeries {
    QStringList aliasNames;
    QString airsDayOfWeek;
    QString airsTime;
    QString contentRating; // "rating"
    QDate firstAired;
    QStringList genres; // "genre"
    QString imdbId;
    QString network;
    QString networkId;
    QString overview;
    double rating = 0; // "siteRating"
    quint64 ratingCount = 0;
    QString runtime;
    qint64 seriesId = 0;
    QString seriesName;
    QString status;
    QString added;
    std::optional<qint64> addedBy;
    QUrl banner;
    std::optional<qint64> lastUpdated;
    QUrl poster;
    QString zap2itId;
    static VLTheTVDBSeries map(VLJSONModelMapper &mapper);
};

struct VLTheTVDBEpisode {
    std::optional<qint64> dvdChapter;
    QString dvdDiscId;
    std::optional<qint64> dvdEpisodeNumber;
    std::optional<qint64> dvdSeasonNumber; // "dvdSeason"
    QStringList directors;
    QString episodeName;
    quint64 episodeNumber = 0; // "airedEpisodeNumber"
    QDate firstAired;
    QStringList guestStars;
    QString imdbId;
    QString overview;
    QString productionCode;
    double rating = 0; // "siteRating"
    quint64 ratingCount = 0;
    quint64 seasonNumber = 0; // "airedSeason"
    QStringList screenwriters; // "writers"
    std::optional<qint64> absoluteNumber;
    QUrl episodeImage; // "filename"
    std::optional<qint64> episodeId;
    std::optional<qint64> lastUpdated;
    std::optional<qint64> lastUpdatedBy;
    std::optional<qint64> seasonId; // "airedSeasonID"
    std::optional<qint64> seriesId;
    QDate thumbAdded;
    std::optional<qint64> thumbAuthor;
    quint64 thumbHeight = 0;
    quint64 thumbWidth = 0;
    QUrl showURL; // "showUrl"
    static VLTheTVDBEpisode map(VLJSONModelMapper &mapper);
};

struct VLTheTVDBActor {
    quint64 actorId = 0;
    QUrl image;
    QDateTime imageAdded; // "yyyy-MM-dd HH:mm:ss", local time
    std::optional<qint64> imageAuthor;
    QDateTime lastUpdated;
    QString name;
    std::optional<QStringList> roles; // "role"
    quint64 seriesId = 0;
    quint64 sortOrder = 0;
    static VLTheTVDBActor map(VLJSONModelMapper &mapper);
    // "|Walter White| Heisenberg|" gives {"Walter White", " Heisenberg"};
    // nothing but blanks and bars gives none.
    static std::optional<QStringList> rolesFromString(const QString &text);
};

struct VLTheTVDBImage {
    QUrl url; // "fileName"
    QString bannerType; // "keyType"
    double rating = 0; // "ratingsInfo.average"
    quint64 ratingCount = 0;
    qint64 season = 0; // "subKey"
    QUrl thumbnailURL;
    QString resolution;
    std::optional<qint64> artworkId;
    static VLTheTVDBImage map(VLJSONModelMapper &mapper);
};
