/*
 * Turns the movie database's JSON replies into the model structs through their static map()
 * functions. A map() reads its own properties from the mapper it is given and, for nested lists,
 * calls the mapper's array<T>() with the type of the elements. So a TV show brings in its seasons,
 * a season its episodes, and an episode its cast, crew and stills. Image paths take one more step:
 * imageAddress() turns them into full addresses under the client's image base. No state is kept
 * here between calls.
 */
#include "services/themoviedb/VLTheMovieDBModels.h"

#include "services/json/VLJSONModelMapper.h"
#include "services/themoviedb/VLTheMovieDBClient.h"

namespace {

// Reads a file path and resolves it against the client's image base URL; a missing or empty path
// gives an empty QUrl. Relative resolution drops what follows the last slash of the base's path,
// so the base has to end in a slash for its last segment to stay.
QUrl imageAddress(VLJSONModelMapper &mapper, const QString &keyPath)
{
    const QString filePath = mapper.text(keyPath);
    // Without this return, an image with no path would get the address of the "original/" folder
    // itself, which is not an empty URL.
    if (filePath.isEmpty())
        return {};
    QUrl relative;
    // Set as a path and not parsed as a URL string, so a '?' or '#' in the file name stays part of
    // the path.
    relative.setPath(QStringLiteral("original/") + filePath);
    return VLTheMovieDBClient::imagesBaseURL().resolved(relative);
}

} // namespace

VLTheMovieDBRelease VLTheMovieDBRelease::map(VLJSONModelMapper &m)
{
    VLTheMovieDBRelease r;
    r.certification = m.text(QStringLiteral("certification"));
    r.countryCode = m.text(QStringLiteral("iso_3166_1"));
    r.primary = m.boolean(QStringLiteral("primary"));
    r.releaseDate = m.date(QStringLiteral("release_date"));
    return r;
}

VLTheMovieDBContentRating VLTheMovieDBContentRating::map(VLJSONModelMapper &m)
{
    const QString ratingKey = QStringLiteral("rating");
    std::optional<QString> rating;
    // The key is tested first and read second, because text() alone gives an empty string both for
    // a missing key and for an empty rating. {"rating": ""} yields an empty text, an entry without
    // the key yields nullopt.
    if (m.value(ratingKey))
        rating = m.text(ratingKey);
    // Filled by position: the values must keep the order in which the header declares the members.
    return {m.text(QStringLiteral("iso_3166_1")), rating};
}

VLTheMovieDBAlternativeTitle VLTheMovieDBAlternativeTitle::map(VLJSONModelMapper &m)
{
    return {m.text(QStringLiteral("iso_3166_1")), m.text(QStringLiteral("title"))};
}

VLTheMovieDBGenre VLTheMovieDBGenre::map(VLJSONModelMapper &m)
{
    return {m.unsignedNumber(QStringLiteral("id")), m.text(QStringLiteral("name"))};
}

// Networks as well as production companies are read with this, since both are taken as entries
// with an "id" and a "name" (see VLTheMovieDBTVShow::map()).
VLTheMovieDBCompany VLTheMovieDBCompany::map(VLJSONModelMapper &m)
{
    return {m.unsignedNumber(QStringLiteral("id")), m.text(QStringLiteral("name"))};
}

VLTheMovieDBPerson VLTheMovieDBPerson::map(VLJSONModelMapper &m)
{
    // Name and path are both strings, so swapping them would still compile; their order must
    // follow the header. The path stays as received and, unlike an image's, is not made into an
    // address.
    return {m.unsignedNumber(QStringLiteral("id")), m.text(QStringLiteral("name")), m.text(QStringLiteral("profile_path"))};
}

// Serves regular cast and guest stars alike. Two numbers identify an entry: "cast_id" goes to
// castId, while plain "id" goes to personId.
VLTheMovieDBCast VLTheMovieDBCast::map(VLJSONModelMapper &m)
{
    VLTheMovieDBCast c;
    c.castId = m.unsignedNumber(QStringLiteral("cast_id"));
    c.character = m.text(QStringLiteral("character"));
    c.creditId = m.text(QStringLiteral("credit_id"));
    c.personId = m.unsignedNumber(QStringLiteral("id"));
    c.name = m.text(QStringLiteral("name"));
    // The TV metadata source sorts an episode's actors by this number, lowest first; an entry
    // without it reads 0 and so goes to the front.
    c.order = m.unsignedNumber(QStringLiteral("order"));
    c.profilePath = m.text(QStringLiteral("profile_path"));
    return c;
}

VLTheMovieDBCrew VLTheMovieDBCrew::map(VLJSONModelMapper &m)
{
    VLTheMovieDBCrew c;
    c.creditId = m.text(QStringLiteral("credit_id"));
    c.department = m.text(QStringLiteral("department"));
    c.personId = m.unsignedNumber(QStringLiteral("id"));
    c.job = m.text(QStringLiteral("job"));
    c.name = m.text(QStringLiteral("name"));
    c.profilePath = m.text(QStringLiteral("profile_path"));
    return c;
}

VLTheMovieDBImage VLTheMovieDBImage::map(VLJSONModelMapper &m)
{
    VLTheMovieDBImage i;
    i.aspectRatio = m.real(QStringLiteral("aspect_ratio"));
    // The URL is empty when "file_path" is missing, but the other properties are still read, so
    // whoever loads images has to cope with an empty address.
    i.URL = imageAddress(m, QStringLiteral("file_path"));
    i.height = m.unsignedNumber(QStringLiteral("height"));
    i.language = m.text(QStringLiteral("iso_639_1"));
    i.voteAverage = m.real(QStringLiteral("vote_average"));
    i.voteCount = m.unsignedNumber(QStringLiteral("vote_count"));
    i.width = m.unsignedNumber(QStringLiteral("width"));
    return i;
}

// A dotted key path steps into nested objects: "credits.cast" is the "cast" array inside the
// "credits" object. An entry without such an object leaves these lists empty, so the same map()
// can read both a full episode and a shorter entry in a season's list.
VLTheMovieDBTVEpisode VLTheMovieDBTVEpisode::map(VLJSONModelMapper &m)
{
    VLTheMovieDBTVEpisode e;
    e.airDate = m.date(QStringLiteral("air_date"));
    e.cast = m.array<VLTheMovieDBCast>(QStringLiteral("credits.cast"));
    e.crew = m.array<VLTheMovieDBCrew>(QStringLiteral("credits.crew"));
    e.guestStars = m.array<VLTheMovieDBCast>(QStringLiteral("credits.guest_stars"));
    e.episodeNumber = m.unsignedNumber(QStringLiteral("episode_number"));
    e.imdbId = m.text(QStringLiteral("external_ids.imdb_id"));
    e.freebaseId = m.text(QStringLiteral("external_ids.freebase_id"));
    e.freebaseMid = m.text(QStringLiteral("external_ids.freebase_mid"));
    e.tvdbId = m.integer(QStringLiteral("external_ids.tvdb_id"));
    e.tvrageId = m.integer(QStringLiteral("external_ids.tvrage_id"));
    e.stills = m.array<VLTheMovieDBImage>(QStringLiteral("images.stills"));
    e.name = m.text(QStringLiteral("name"));
    e.overview = m.text(QStringLiteral("overview"));
    e.episodeId = m.integer(QStringLiteral("id"));
    e.productionCode = m.text(QStringLiteral("production_code"));
    e.seasonNumber = m.unsignedNumber(QStringLiteral("season_number"));
    e.stillPath = m.text(QStringLiteral("still_path"));
    e.voteAverage = m.real(QStringLiteral("vote_average"));
    e.voteCount = m.unsignedNumber(QStringLiteral("vote_count"));
    return e;
}

VLTheMovieDBTVSeason VLTheMovieDBTVSeason::map(VLJSONModelMapper &m)
{
    VLTheMovieDBTVSeason s;
    s.airDate = m.date(QStringLiteral("air_date"));
    s.cast = m.array<VLTheMovieDBCast>(QStringLiteral("credits.cast"));
    s.crew = m.array<VLTheMovieDBCrew>(QStringLiteral("credits.crew"));
    s.episodes = m.array<VLTheMovieDBTVEpisode>(QStringLiteral("episodes"));
    s.freebaseId = m.text(QStringLiteral("external_ids.freebase_id"));
    s.freebaseMid = m.text(QStringLiteral("external_ids.freebase_mid"));
    s.tvdbId = m.integer(QStringLiteral("external_ids.tvdb_id"));
    s.tvrageId = m.integer(QStringLiteral("external_ids.tvrage_id"));
    s.posters = m.array<VLTheMovieDBImage>(QStringLiteral("images.posters"));
    s.name = m.text(QStringLiteral("name"));
    s.overview = m.text(QStringLiteral("overview"));
    s.posterPath = m.text(QStringLiteral("poster_path"));
    s.seasonId = m.integer(QStringLiteral("id"));
    s.seasonNumber = m.unsignedNumber(QStringLiteral("season_number"));
    return s;
}

VLTheMovieDBMovie VLTheMovieDBMovie::map(VLJSONModelMapper &m)
{
    VLTheMovieDBMovie v;
    v.adult = m.boolean(QStringLiteral("adult"));
    // Movies list these under "titles", TV shows under "results"; the entries are read with the
    // same model.
    v.alternativeTitles = m.array<VLTheMovieDBAlternativeTitle>(QStringLiteral("alternative_titles.titles"));
    v.backdropPath = m.text(QStringLiteral("backdrop_path"));
    v.budget = m.unsignedNumber(QStringLiteral("budget"));
    v.cast = m.array<VLTheMovieDBCast>(QStringLiteral("credits.cast"));
    v.crew = m.array<VLTheMovieDBCrew>(QStringLiteral("credits.crew"));
    v.genres = m.array<VLTheMovieDBGenre>(QStringLiteral("genres"));
    v.homepage = m.url(QStringLiteral("homepage"));
    v.movieId = m.integer(QStringLiteral("id"));
    v.backdrops = m.array<VLTheMovieDBImage>(QStringLiteral("images.backdrops"));
    v.posters = m.array<VLTheMovieDBImage>(QStringLiteral("images.posters"));
    v.imdbId = m.text(QStringLiteral("imdb_id"));
    v.originalLanguage = m.text(QStringLiteral("original_language"));
    v.originalTitle = m.text(QStringLiteral("original_title"));
    v.overview = m.text(QStringLiteral("overview"));
    v.popularity = m.real(QStringLiteral("popularity"));
    v.posterPath = m.text(QStringLiteral("poster_path"));
    v.productionCompanies = m.array<VLTheMovieDBCompany>(QStringLiteral("production_companies"));
    // Kept as raw JSON: these entries have no model struct, so the reader must take them apart.
    v.productionCountries = m.plainArray(QStringLiteral("production_countries"));
    v.releaseDate = m.date(QStringLiteral("release_date"));
    v.releases = m.array<VLTheMovieDBRelease>(QStringLiteral("releases.countries"));
    v.revenue = m.unsignedNumber(QStringLiteral("revenue"));
    // Optional, unlike budget and revenue, where a missing value and a real 0 look the same.
    v.runtime = m.integer(QStringLiteral("runtime"));
    v.spokenLanguages = m.plainArray(QStringLiteral("spoken_languages"));
    v.status = m.text(QStringLiteral("status"));
    v.tagline = m.text(QStringLiteral("tagline"));
    v.title = m.text(QStringLiteral("title"));
    v.voteAverage = m.real(QStringLiteral("vote_average"));
    v.voteCount = m.unsignedNumber(QStringLiteral("vote_count"));
    return v;
}

// Serves the entries of a search as well as the details of a single show. Whatever an entry does
// not carry stays empty, so a caller that needs the alternative titles or seasons has to ask for
// the show itself.
VLTheMovieDBTVShow VLTheMovieDBTVShow::map(VLJSONModelMapper &m)
{
    VLTheMovieDBTVShow s;
    s.alternativeTitles = m.array<VLTheMovieDBAlternativeTitle>(QStringLiteral("alternative_titles.results"));
    s.backdropPath = m.text(QStringLiteral("backdrop_path"));
    s.contentRatings = m.array<VLTheMovieDBContentRating>(QStringLiteral("content_ratings.results"));
    s.cast = m.array<VLTheMovieDBCast>(QStringLiteral("credits.cast"));
    s.crew = m.array<VLTheMovieDBCrew>(QStringLiteral("credits.crew"));
    s.episodeRunTime = m.plainArray(QStringLiteral("episode_run_time"));
    s.imdbId = m.text(QStringLiteral("external_ids.imdb_id"));
    s.freebaseId = m.text(QStringLiteral("external_ids.freebase_id"));
    s.freebaseMid = m.text(QStringLiteral("external_ids.freebase_mid"));
    s.tvdbId = m.integer(QStringLiteral("external_ids.tvdb_id"));
    s.tvrageId = m.integer(QStringLiteral("external_ids.tvrage_id"));
    s.firstAirDate = m.date(QStringLiteral("first_air_date"));
    s.genres = m.array<VLTheMovieDBGenre>(QStringLiteral("genres"));
    s.backdrops = m.array<VLTheMovieDBImage>(QStringLiteral("images.backdrops"));
    s.posters = m.array<VLTheMovieDBImage>(QStringLiteral("images.posters"));
    s.homepage = m.url(QStringLiteral("homepage"));
    s.showId = m.integer(QStringLiteral("id"));
    s.inProduction = m.boolean(QStringLiteral("in_production"));
    s.languages = m.plainArray(QStringLiteral("languages"));
    s.lastAirDate = m.date(QStringLiteral("last_air_date"));
    s.name = m.text(QStringLiteral("name"));
    s.networks = m.array<VLTheMovieDBCompany>(QStringLiteral("networks"));
    s.numberOfEpisodes = m.integer(QStringLiteral("number_of_episodes"));
    s.numberOfSeasons = m.integer(QStringLiteral("number_of_seasons"));
    s.originCountry = m.plainArray(QStringLiteral("origin_country"));
    s.originalLanguage = m.text(QStringLiteral("original_language"));
    s.originalName = m.text(QStringLiteral("original_name"));
    s.overview = m.text(QStringLiteral("overview"));
    s.popularity = m.real(QStringLiteral("popularity"));
    s.posterPath = m.text(QStringLiteral("poster_path"));
    s.productionCompanies = m.array<VLTheMovieDBCompany>(QStringLiteral("production_companies"));
    // The TV metadata source walks these in list order to find the season of a release date, so
    // the order matters.
    s.seasons = m.array<VLTheMovieDBTVSeason>(QStringLiteral("seasons"));
    s.status = m.text(QStringLiteral("status"));
    s.type = m.text(QStringLiteral("type"));
    s.voteAverage = m.real(QStringLiteral("vote_average"));
    s.voteCount = m.unsignedNumber(QStringLiteral("vote_count"));
    return s;
}

// A look-up can match several kinds of things, so each kind has its own list, and a list without
// matches stays empty.
VLTheMovieDBLookupResult VLTheMovieDBLookupResult::map(VLJSONModelMapper &m)
{
    VLTheMovieDBLookupResult r;
    r.movies = m.array<VLTheMovieDBMovie>(QStringLiteral("movie_results"));
    r.people = m.array<VLTheMovieDBPerson>(QStringLiteral("person_results"));
    r.shows = m.array<VLTheMovieDBTVShow>(QStringLiteral("tv_results"));
    r.seasons = m.array<VLTheMovieDBTVSeason>(QStringLiteral("tv_season_results"));
    r.episodes = m.array<VLTheMovieDBTVEpisode>(QStringLiteral("tv_episode_results"));
    return r;
}
