/*
 * Identifies a movie, fills the record from its details and supplies title search results.
 * updateMetaData() uses the record's identifier or scores the names from exhaustiveSearch() to
 * find one, then blocks until the details reply has gone through writeDetails() or failed.
 * search() sends its requests asynchronously; their callbacks gather results in one shared
 * collector, where enter() and leave() count the requests still open. Both methods hand callbacks
 * that use their own objects to the networking queue, so they must not return before those
 * callbacks are done.
 */
#include "services/themoviedb/VLTheMovieDBMetadataSource.h"

#include "VLLogger.h"
#include "base/text/VLTextHelpers.h"
#include "base/text/VLTitleSimilarity.h"
#include "services/operations/VLAsyncImage.h"
#include "services/themoviedb/VLTheMovieDBClient.h"
#include "services/themoviedb/VLTheMovieDBMetadataSearchResult.h"
#include "services/themoviedb/VLTheMovieDBSearchCollector.h"
#include "services/VLServiceSettings.h"
#include "services/json/VLNumberRange.h"

#include <VLMedia/VLContentRatings.h>
#include <VLMedia/platform/VLDispatchGroup.h>
#include <VLMedia/platform/VLSemaphore.h>

#include <QHash>
#include <QLocale>

#include <algorithm>
#include <mutex>

namespace {

// Lowest accepted name similarity; a score of exactly 0.875 still passes.
constexpr double MatchThreshold = 0.875;
// Small enough to act only as a tie-breaker: a perfect score from another year becomes 0.9999999,
// just below a perfect score from the right year.
constexpr double OtherYearFactor = 0.9999999;

void logError(const VLServiceError &error)
{
    if (!error.isCancelled())
        (VLLogError)(QStringLiteral("error: %1").arg(error.message));
}

QString titleWithYear(const QString &title, int year)
{
    // Year 0, which yearOf() returns for an invalid date, leaves the title without a suffix; 1999
    // gives "Title (1999)".
    return year != 0 ? QStringLiteral("%1 (%2)").arg(title).arg(year) : title;
}

int yearOf(const QDate &date)
{
    return date.isValid() ? date.year() : 0;
}

// The artwork order: images in the wanted language, then images with any
// language, then the rest; within equal standing the better vote first.
bool comesBefore(const VLTheMovieDBImage &a, const VLTheMovieDBImage &b, const QString &wanted)
{
    // Settles two images of the same language by vote, so the tests below see at most one image in
    // the wanted language. With "de" wanted, en 8.0, de 5.0, no language 9.0 and de 6.0 sort as de
    // 6.0, de 5.0, en 8.0, no language 9.0.
    if (!a.language.isEmpty() && !b.language.isEmpty() && a.language == b.language)
        return a.voteAverage > b.voteAverage;
    // The check for an empty `wanted` matters: without it, images with no language would equal it
    // and move to the front.
    if (a.language == wanted && !wanted.isEmpty())
        return true;
    if (b.language == wanted && !wanted.isEmpty())
        return false;
    if (!a.language.isEmpty() && b.language.isEmpty())
        return true;
    if (a.language.isEmpty() && !b.language.isEmpty())
        return false;
    return a.voteAverage > b.voteAverage;
}

std::optional<QStringList> namesOrAbsent(const QStringList &names)
{
    return names.isEmpty() ? std::nullopt : std::optional<QStringList>(names);
}

} // namespace

const QStringList &VLTheMovieDBMetadataSource::preferredGenres()
{
    static const QStringList genres = {
        QStringLiteral("Action"),  QStringLiteral("Adventure"), QStringLiteral("Animation"), QStringLiteral("Comedy"),
        QStringLiteral("Documentary"), QStringLiteral("Drama"), QStringLiteral("Family"), QStringLiteral("Fantasy"),
        QStringLiteral("History"), QStringLiteral("Horror"), QStringLiteral("Music"), QStringLiteral("Romance"),
        QStringLiteral("Science Fiction"), QStringLiteral("Thriller"), QStringLiteral("Western"),
    };
    return genres;
}

bool VLTheMovieDBMetadataSource::isKnownLocale(const QString &country, const QString &language)
{
    const QLocale::Language wanted = QLocale::codeToLanguage(language);
    // QLocale returns AnyLanguage for a code it does not know, and that would match locales of
    // every language below.
    if (wanted == QLocale::AnyLanguage || country.isEmpty())
        return false;
    const QList<QLocale> locales = QLocale::matchingLocales(wanted, QLocale::AnyScript, QLocale::AnyTerritory);
    for (const QLocale &locale : locales) {
        // "AT" with "de" is accepted because a German locale for Austria exists; "JP" with "de" is
        // not.
        if (QLocale::territoryToCode(locale.territory()).compare(country, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

VLTheMovieDBMetadataSource::VLTheMovieDBMetadataSource(std::shared_ptr<VLMetaData> metadata)
    : VLMetadataSearchSource(std::move(metadata))
{
}

QString VLTheMovieDBMetadataSource::attribution()
{
    QString domain = VLServiceSettings::value(VLServiceSettings::TheMovieDB, "WebDomain");
    // A setting written with a scheme parses to a host and is cut down to it. A bare domain parses
    // as a path with an empty host and is used as written.
    const QUrl asUrl(domain);
    if (!asUrl.host().isEmpty())
        domain = asUrl.host();
    return QStringLiteral("Information courtesy of TMDb (%1). Used with permission.").arg(domain);
}

void VLTheMovieDBMetadataSource::updateMetaData(const std::shared_ptr<VLMetaData> &record)
{
    if (record->name().isEmpty() && !record->tmdbMovieId().isValid()) {
        setMetadataFound(false);
        return;
    }
    // Taken before the search below stores an identifier. Read afterwards, it would be true for
    // searched movies too, and they would keep the typed name instead of the database's title.
    const bool keepName = record->tmdbMovieId().isValid() && !record->name().isEmpty();

    if (!record->tmdbMovieId().isValid()) {
        const QString name = record->name();
        const QDate releaseDate = record->releaseDate().date();
        const QList<VLMetadataSearchResultPtr> results =
            exhaustiveSearch(name, record->languageCode(), releaseDate, record->includeAdultContent());
        double bestScore = 0;
        QVariant bestIdentifier;
        // The same titles come back under several terms; score each once.
        QHash<QString, double> scores;
        for (const VLMetadataSearchResultPtr &result : results) {
            const QString resultName = result->name();
            if (resultName.isEmpty())
                continue;
            auto cached = scores.constFind(resultName);
            double score = cached != scores.constEnd() ? *cached : similarityToString(name, resultName);
            // Stores the plain similarity, before the year factor, because the same name can
            // return with a different year.
            scores.insert(resultName, score);
            const QDate resultDate = result->releaseDate().date();
            // With 1995 wanted, a perfect match from 1986 scores 0.9999999 and a later perfect
            // match from 1995 replaces it. In the other order the 1986 result does not exceed 1.0
            // and is passed over. A result without a date is not reduced.
            if (score > bestScore && releaseDate.isValid() && resultDate.isValid() && releaseDate.year() != resultDate.year())
                score *= OtherYearFactor;
            if (score > bestScore) {
                bestScore = score;
                bestIdentifier = result->tmdbMovieId();
            }
        }
        if (bestScore < MatchThreshold || !bestIdentifier.isValid()) {
            setMetadataFound(false);
            return;
        }
        record->setTmdbMovieId(bestIdentifier);
    }

    // Found means identified: the flag stays true when the operation is cancelled here or the
    // details request fails.
    setMetadataFound(true);
    if (isCancelled())
        return;

    VLSemaphore done;
    VLURLTaskPtr task = VLTheMovieDBClient::sharedClient()->movie(
        record->tmdbMovieId().toULongLong(), record->languageCode(),
        [&](const VLTheMovieDBMovie &movie) {
            // The record is written before the signal, because the waiting thread may return as
            // soon as it is signalled and end the frame these references point into.
            writeDetails(movie, *record, keepName);
            done.signal();
        },
        [&](const VLServiceError &error) {
            logError(error);
            done.signal();
        });
    // A refused task is cancelled, and its failure callback comes at once; the
    // callbacks hold references into this frame either way.
    addTask(task);
    done.wait();
}

void VLTheMovieDBMetadataSource::writeDetails(const VLTheMovieDBMovie &movie, VLMetaData &record, bool keepName)
{
    record.setImdbId(movie.imdbId);
    if (!keepName)
        record.setName(movie.title);
    record.setReleaseDate(movie.releaseDate.isValid() ? QDateTime(movie.releaseDate, QTime(0, 0)) : QDateTime());
    // Scales the vote by ten, so 7.5 is stored as 75; a vote of zero or below, or one the
    // conversion rejects, is stored as 0.
    record.setRating(movie.voteAverage > 0 ? VLNumberRange::integer<quint64>(movie.voteAverage * 10).value_or(0) : 0);
    record.setShortDescription(movie.tagline);
    record.setLongDescription(movie.overview);
    // Reads both descriptions back from the record, so it must come after the two setters above.
    if (record.shortDescription().isEmpty() && !record.longDescription().isEmpty())
        record.setShortDescription(taglineFromPlot(record.longDescription()));

    QStringList companies;
    for (const VLTheMovieDBCompany &company : movie.productionCompanies)
        companies.append(company.name);
    record.setStudio(companies.isEmpty() ? QString() : companies.join(QStringLiteral(", ")));

    QList<VLTheMovieDBCast> cast = movie.cast;
    // Sorts a copy, as the movie is const; entries with equal `order` keep the reply's sequence.
    std::stable_sort(cast.begin(), cast.end(), [](const auto &a, const auto &b) { return a.order < b.order; });
    QStringList actors;
    for (const VLTheMovieDBCast &entry : cast)
        actors.append(entry.name);
    record.setActors(namesOrAbsent(actors));
    QStringList directors, screenwriters, producers;
    // Departments are compared exactly, and each entry outside the two named ones is listed as a
    // producer.
    for (const VLTheMovieDBCrew &entry : movie.crew) {
        if (entry.department == QStringLiteral("Directing"))
            directors.append(entry.name);
        else if (entry.department == QStringLiteral("Writing"))
            screenwriters.append(entry.name);
        else
            producers.append(entry.name);
    }
    record.setDirectors(namesOrAbsent(directors));
    record.setProducers(namesOrAbsent(producers));
    record.setScreenwriters(namesOrAbsent(screenwriters));

    // The first genre only fills an empty field, while the first preferred one replaces whatever
    // is there and ends the loop. "Crime", "Drama", "Action" on an empty record sets "Crime", then
    // "Drama". The movie's order decides, not the order of preferredGenres().
    for (const VLTheMovieDBGenre &genre : movie.genres) {
        if (record.genre().isEmpty())
            record.setGenre(genre.name);
        if (preferredGenres().contains(genre.name)) {
            record.setGenre(genre.name);
            break;
        }
    }

    const QString wanted = record.languageCode();
    const bool postersFirst = record.artworkType() == VLArtworkTypePoster;
    VLArtworkList artworks;
    // The record's artwork type decides which kind leads; each kind is sorted by itself, so the
    // two never mix.
    for (const QList<VLTheMovieDBImage> &kind : postersFirst ? QList{movie.posters, movie.backdrops}
                                                              : QList{movie.backdrops, movie.posters}) {
        QList<VLTheMovieDBImage> images = kind;
        std::stable_sort(images.begin(), images.end(),
                         [&wanted](const auto &a, const auto &b) { return comesBefore(a, b, wanted); });
        for (const VLTheMovieDBImage &image : images) {
            // High priority lasts until one image has been added, so if imageWithURL() yields
            // nothing for the first, the next one gets it.
            const int priority = artworks.isEmpty() ? VLQueuePriorityHigh : VLQueuePriorityLow;
            if (auto asyncImage = imageWithURL(image.URL, priority))
                artworks.append(VLArtworkValue(asyncImage));
        }
    }
    record.setArtworks(artworks);

    const VLContentRatings ratings;
    const QString country = record.countryCode();
    // The record's own country wins wherever it stands in the list: its first known rating
    // overwrites a US one written earlier and ends the loop. US ratings are only a fallback and do
    // not end it, so for a record of another country the last known US rating stays until the own
    // country's turns up.
    for (const VLTheMovieDBRelease &release : movie.releases) {
        if (release.certification.isEmpty())
            continue;
        // A certification the catalogue does not know gives 0, which would be
        // written as the system's lowest rating: such a release is skipped.
        if (!country.isEmpty() && release.countryCode == country) {
            const uint64_t rating = ratings.ratingForString(release.certification, VLVideoKindMovie, release.countryCode);
            if (rating != 0) {
                record.setContentRating(rating);
                break;
            }
        } else if (release.countryCode == QStringLiteral("US")) {
            const uint64_t rating = ratings.ratingForString(release.certification, VLVideoKindMovie, QStringLiteral("US"));
            if (rating != 0)
                record.setContentRating(rating);
        }
    }
    record.setComment(attribution());
}

QList<VLMetadataSearchResultPtr> VLTheMovieDBMetadataSource::evaluateResponse(const QList<VLTheMovieDBMovie> &movies,
                                                                              const QString &language)
{
    QList<VLMetadataSearchResultPtr> results;
    for (const VLTheMovieDBMovie &movie : movies) {
        const int year = yearOf(movie.releaseDate);
        auto result = std::make_shared<VLTheMovieDBMetadataSearchResult>();
        result->initWithMovie(movie, titleWithYear(movie.title, year), language);
        results.append(result);
        // Both results carry the same movie, identifier and name; only the title passed in
        // differs, for example "A (2001)" and "B (2001)".
        if (!movie.originalTitle.isEmpty() && movie.originalTitle != movie.title) {
            auto original = std::make_shared<VLTheMovieDBMetadataSearchResult>();
            original->initWithMovie(movie, titleWithYear(movie.originalTitle, year), language);
            results.append(original);
        }
    }
    return results;
}

QList<VLMetadataSearchResultPtr> VLTheMovieDBMetadataSource::search(const QString &term, const QString &language,
                                                                    const QDate &releaseDate, bool includeAdultContent)
{
    // Cleared first, so a search that is refused below leaves no message from an earlier one.
    setLastSearchFailure(QString());
    auto collector = std::make_shared<VLTheMovieDBSearchCollector>();
    std::shared_ptr<VLTheMovieDBClient> client = VLTheMovieDBClient::sharedClient();
    auto failed = collector->failure();
    // Runs once per search reply. It captures `this` for evaluateResponse() and addTask(), which
    // is why search() has to wait for it.
    auto replied = [this, collector, client, language, failed](const QList<VLTheMovieDBMovie> &movies) {
        collector->add(evaluateResponse(movies, language));
        if (!movies.isEmpty()) {
            const VLTheMovieDBMovie first = movies.first();
            const int year = yearOf(first.releaseDate);
            // Counted in before the request starts and before this reply's own leave() below;
            // otherwise the count could reach zero while the details are still on their way, and
            // their titles would be lost.
            collector->enter();
            VLURLTaskPtr task = client->movie(
                first.movieId && *first.movieId >= 0 ? quint64(*first.movieId) : 0, language,
                [collector, first, year, language](const VLTheMovieDBMovie &details) {
                    for (const VLTheMovieDBAlternativeTitle &alternative : details.alternativeTitles) {
                        if (!isKnownLocale(alternative.country, language))
                            continue;
                        auto result = std::make_shared<VLTheMovieDBMetadataSearchResult>();
                        // Identifier and date come from the search reply's movie; the details
                        // contribute only the alternative title.
                        result->initWithMovieAlternativeTitle(first, alternative, titleWithYear(alternative.title, year),
                                                              language);
                        collector->add(result);
                    }
                    collector->leave();
                },
                failed);
            addTask(task); // refused: the task is cancelled and its failure leaves
        }
        collector->leave();
    };

    // A refused search is waited for too: a reply that came before the
    // refusal still runs, and it uses this source.
    collector->enter();
    bool sent = addTask(client->searchMovie(term, language, releaseDate, includeAdultContent, replied, failed));
    // The undated search goes out only if the first was accepted. It also finds movies whose year
    // differs from the wanted one, and can repeat those of the first.
    if (sent) {
        collector->enter();
        sent = addTask(client->searchMovie(term, language, QDate(), includeAdultContent, replied, failed));
    }
    // Called before `sent` is tested, as the callbacks of a refused search must finish too; what
    // they gathered is then dropped in favour of an empty list.
    const QList<VLMetadataSearchResultPtr> results = collector->results();
    if (!sent)
        return {};
    setLastSearchFailure(collector->failureMessage());
    return results;
}
