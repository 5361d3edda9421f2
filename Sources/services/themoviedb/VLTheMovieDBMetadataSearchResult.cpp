/*
 * Fills a search result from a movie or TV show model and compares two results by identifier. The
 * init methods set the title first and then the fields; the video kind they store later decides
 * which identifier isEqualToSearchResult() reads.
 */
#include "services/themoviedb/VLTheMovieDBMetadataSearchResult.h"

namespace {

QDateTime localMidnight(const QDate &date)
{
    // An invalid date becomes a null QDateTime, so a missing release date stays missing.
    return date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime();
}

// Identifiers are positive; others read as missing.
QVariant identifier(const std::optional<qint64> &value)
{
    return value && *value >= 0 ? QVariant::fromValue(quint64(*value)) : QVariant();
}

} // namespace

VLTheMovieDBMetadataSearchResult::VLTheMovieDBMetadataSearchResult(QObject *parent)
    : VLMetadataSearchResult(parent)
{
}

void VLTheMovieDBMetadataSearchResult::initWithMovie(const VLTheMovieDBMovie &movie, const QString &title,
                                                     const QString &language)
{
    initWithTitle(title);
    setReleaseDate(localMidnight(movie.releaseDate));
    setTmdbMovieId(identifier(movie.movieId));
    setName(movie.title);
    setVideoKind(VLVideoKindMovie);
    setLanguageCode(language);
}

void VLTheMovieDBMetadataSearchResult::initWithMovieAlternativeTitle(const VLTheMovieDBMovie &movie,
                                                                     const VLTheMovieDBAlternativeTitle &alternativeTitle,
                                                                     const QString &title, const QString &language)
{
    initWithMovie(movie, title, language);
    // Has to follow initWithMovie(), which sets the name to the movie's main title and would
    // overwrite this one.
    setName(alternativeTitle.title);
}

void VLTheMovieDBMetadataSearchResult::initWithShow(const VLTheMovieDBTVShow &show, const QString &title,
                                                    const QString &language)
{
    initWithTitle(title);
    setReleaseDate(localMidnight(show.firstAirDate));
    setTmdbSeriesId(identifier(show.showId));
    setShow(show.name);
    setVideoKind(VLVideoKindTVShow);
    setLanguageCode(language);
}

bool VLTheMovieDBMetadataSearchResult::isEqualToSearchResult(const VLMetadataSearchResult &other) const
{
    if (!VLMetadataSearchResult::isEqualToSearchResult(other))
        return false;
    // This object's kind picks the identifier for both sides.
    const bool show = videoKind() == VLVideoKindTVShow;
    const QVariant mine = show ? tmdbSeriesId() : tmdbMovieId();
    const QVariant theirs = show ? other.tmdbSeriesId() : other.tmdbMovieId();
    // A missing identifier on either side means not equal, even when both are missing; two invalid
    // values would otherwise both convert to 0 and match.
    return mine.isValid() && theirs.isValid() && mine.toULongLong() == theirs.toULongLong();
}
