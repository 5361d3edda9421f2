/*
 * Declares value structs for movies, TV shows, seasons, episodes and their people, companies and
 * images, each with a static map() that builds it from a JSON mapper. The structs nest by value: a
 * look-up result holds movies, people, shows, seasons and episodes, a show holds seasons, and a
 * season holds episodes. The client's callbacks receive them filled, and
 * VLTheMovieDBTVMetadataSource copies their values into metadata records and search results. Every
 * member has a default or an empty state, so the longer map() functions start from a
 * default-constructed struct.
 */
#pragma once

#include <QDate>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// A forward declaration is enough, as map() takes the mapper by reference.
class VLJSONModelMapper;

// The movie database's replies in typed form. Each model reads its
// properties by the key paths of the service's JSON (see map()); a missing
// key or a JSON null leaves a property empty (absent numbers are nullopt,
// unsigned and real values 0). Dates are "yyyy-MM-dd" full dates, meant at
// local midnight. Plain values, copied freely between threads.

struct VLTheMovieDBRelease {
    QString certification;
    QString countryCode; // "iso_3166_1"
    bool primary = false;
    QDate releaseDate;
    static VLTheMovieDBRelease map(VLJSONModelMapper &mapper);
};

// The order of the members matters: map() fills this struct by position, so a new member goes at
// the end or map() changes with it.
struct VLTheMovieDBContentRating {
    // Compared with the record's country code and with "US" when the TV metadata source chooses a
    // rating.
    QString countryCode;
    // Absent when the entry has no "rating" key; an empty text still counts.
    std::optional<QString> rating;
    static VLTheMovieDBContentRating map(VLJSONModelMapper &mapper);
};

struct VLTheMovieDBAlternativeTitle {
    // Decides, together with the search language, whether the title is offered as a search result.
    QString country; // "iso_3166_1"
    QString title;
    static VLTheMovieDBAlternativeTitle map(VLJSONModelMapper &mapper);
};

struct VLTheMovieDBGenre {
    quint64 genreId = 0;
    // The TV metadata source looks this name up, by exact text, among its preferred genres.
    QString name;
    static VLTheMovieDBGenre map(VLJSONModelMapper &mapper);
};

struct VLTheMovieDBCompany {
    // 0 when the reply has no "id".
    quint64 companyId = 0;
    QString name;
    static VLTheMovieDBCompany map(VLJSONModelMapper &mapper);
};

struct VLTheMovieDBPerson {
    quint64 personId = 0;
    QString name;
    QString profilePath;
    static VLTheMovieDBPerson map(VLJSONModelMapper &mapper);
};

struct VLTheMovieDBCast {
    quint64 castId = 0;
    QString character;
    QString creditId;
    quint64 personId = 0;
    QString name;
    // Sort key for an episode's actors, ascending; equal numbers keep their reply order.
    quint64 order = 0;
    QString profilePath;
    static VLTheMovieDBCast map(VLJSONModelMapper &mapper);
};

struct VLTheMovieDBCrew {
    QString creditId;
    QString department;
    quint64 personId = 0;
    QString job;
    QString name;
    QString profilePath;
    static VLTheMovieDBCrew map(VLJSONModelMapper &mapper);
};

// A poster, backdrop or still. URL is "original/<file_path>" under the image
// base, the path inserted as received ("/x.jpg" gives "original//x.jpg").
struct VLTheMovieDBImage {
    double aspectRatio = 0;
    QUrl URL;
    quint64 height = 0;
    QString language; // ISO 639-1; empty when the image has none
    double voteAverage = 0;
    quint64 voteCount = 0;
    quint64 width = 0;
    static VLTheMovieDBImage map(VLJSONModelMapper &mapper);
};

struct VLTheMovieDBTVEpisode {
    // A null date when the reply has none; it does not equal a valid release date, so such an
    // episode is not found by date.
    QDate airDate;
    QList<VLTheMovieDBCast> cast;
    QList<VLTheMovieDBCrew> crew;
    QList<VLTheMovieDBCast> guestStars;
    quint64 episodeNumber = 0;
    QString imdbId;
    QString freebaseId;
    QString freebaseMid;
    std::optional<qint64> tvdbId;
    std::optional<qint64> tvrageId;
    QList<VLTheMovieDBImage> stills;
    QString name;
    QString overview;
    // Optional, so that a missing identifier and 0 stay apart; the episode and season numbers have
    // no such distinction.
    std::optional<qint64> episodeId;
    QString productionCode;
    quint64 seasonNumber = 0;
    QString stillPath;
    double voteAverage = 0;
    quint64 voteCount = 0;
    static VLTheMovieDBTVEpisode map(VLJSONModelMapper &mapper);
};

struct VLTheMovieDBTVSeason {
    QDate airDate;
    QList<VLTheMovieDBCast> cast;
    QList<VLTheMovieDBCrew> crew;
    QList<VLTheMovieDBTVEpisode> episodes;
    QString freebaseId;
    QString freebaseMid;
    std::optional<qint64> tvdbId;
    std::optional<qint64> tvrageId;
    QList<VLTheMovieDBImage> posters;
    QString name;
    QString overview;
    QString posterPath;
    std::optional<qint64> seasonId;
    // A season numbered 0 is passed over when a season is looked for by release date.
    quint64 seasonNumber = 0;
    static VLTheMovieDBTVSeason map(VLJSONModelMapper &mapper);
};

struct VLTheMovieDBMovie {
    bool adult = false;
    QList<VLTheMovieDBAlternativeTitle> alternativeTitles; // "alternative_titles.titles"
    QString backdropPath;
    quint64 budget = 0;
    QList<VLTheMovieDBCast> cast;
    QList<VLTheMovieDBCrew> crew;
    QList<VLTheMovieDBGenre> genres;
    QUrl homepage;
    std::optional<qint64> movieId;
    QList<VLTheMovieDBImage> backdrops;
    QList<VLTheMovieDBImage> posters;
    QString imdbId;
    QString originalLanguage;
    QString originalTitle;
    QString overview;
    double popularity = 0;
    QString posterPath;
    QList<VLTheMovieDBCompany> productionCompanies;
    QJsonArray productionCountries;
    QDate releaseDate;
    QList<VLTheMovieDBRelease> releases; // "releases.countries"
    quint64 revenue = 0;
    std::optional<qint64> runtime;
    QJsonArray spokenLanguages;
    QString status;
    QString tagline;
    QString title;
    double voteAverage = 0;
    quint64 voteCount = 0;
    static VLTheMovieDBMovie map(VLJSONModelMapper &mapper);
};

struct VLTheMovieDBTVShow {
    QList<VLTheMovieDBAlternativeTitle> alternativeTitles; // "alternative_titles.results"
    QString backdropPath;
    QList<VLTheMovieDBContentRating> contentRatings;
    QList<VLTheMovieDBCast> cast;
    QList<VLTheMovieDBCrew> crew;
    // The elements keep their JSON types, so a reader converts them itself.
    QJsonArray episodeRunTime;
    QString imdbId;
    QString freebaseId;
    QString freebaseMid;
    std::optional<qint64> tvdbId;
    std::optional<qint64> tvrageId;
    QDate firstAirDate;
    QList<VLTheMovieDBGenre> genres;
    QList<VLTheMovieDBImage> backdrops;
    QList<VLTheMovieDBImage> posters;
    QUrl homepage;
    // The key for the detail, season and episode requests; when a look-up's first show lacks it,
    // the record is left without a series identifier.
    std::optional<qint64> showId;
    bool inProduction = false;
    QJsonArray languages;
    QDate lastAirDate;
    QString name;
    QList<VLTheMovieDBCompany> networks;
    std::optional<qint64> numberOfEpisodes;
    std::optional<qint64> numberOfSeasons;
    QJsonArray originCountry;
    QString originalLanguage;
    QString originalName;
    QString overview;
    double popularity = 0;
    QString posterPath;
    QList<VLTheMovieDBCompany> productionCompanies;
    QList<VLTheMovieDBTVSeason> seasons;
    QString status;
    QString type;
    double voteAverage = 0;
    quint64 voteCount = 0;
    static VLTheMovieDBTVShow map(VLJSONModelMapper &mapper);
};

// The reply of "find/<id>".
struct VLTheMovieDBLookupResult {
    // The lists are independent: a reply may fill one and leave the others empty.
    QList<VLTheMovieDBMovie> movies;
    QList<VLTheMovieDBPerson> people;
    QList<VLTheMovieDBTVShow> shows;
    QList<VLTheMovieDBTVSeason> seasons;
    QList<VLTheMovieDBTVEpisode> episodes;
    static VLTheMovieDBLookupResult map(VLJSONModelMapper &mapper);
};
