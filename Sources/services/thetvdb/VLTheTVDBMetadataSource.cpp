/*
 * Looks up a TV episode with the TV-series database as the main source and writes series, cast,
 * episode and pictures into the record. updateMetaData first settles the series identifier, from
 * the record or from the best-scoring title found, then requests the details and blocks on
 * dispatch groups until the replies are in. The reply handlers share one Run and touch it and the
 * record under its mutex. Episode fields are written after series and cast, and pictures are
 * gathered last, those of the movie database before those of the TV-series database. search
 * collects names and aliases in the wanted language and then in English.
 */
#include "services/thetvdb/VLTheTVDBMetadataSource.h"

#include "VLLogger.h"
#include "base/text/VLTextHelpers.h"
#include "base/text/VLTitleSimilarity.h"
#include "services/operations/VLAsyncImage.h"
#include "services/themoviedb/VLTheMovieDBClient.h"
#include "services/themoviedb/VLTheMovieDBTVMetadataSource.h"
#include "services/thetvdb/VLTheTVDBClient.h"
#include "services/thetvdb/VLTheTVDBMetadataSearchResult.h"
#include "services/VLServiceSettings.h"
#include "services/json/VLNumberRange.h"

#include <VLMedia/VLContentRatings.h>
#include <VLMedia/platform/VLDispatchGroup.h>

#include <QSet>

#include <algorithm>
#include <mutex>

namespace {

// The language that fills gaps. It is compared exactly, so a code such as "en-US" does not count
// as English here and still causes the English follow-up requests.
const QString English = QStringLiteral("en");

// site is a number fixed for each call, which tells failures with the same handler name apart: 2
// is the series in the wanted language, 3 the series in English. Cancelled requests are not
// logged, since cancelling is a normal way to end a run.
void logTVDBError(const char *handler, int site, const VLServiceError &error)
{
    if (!error.isCancelled())
        (VLLogError)(QStringLiteral("Error %1 [Line %2]: %3").arg(QLatin1String(handler)).arg(site).arg(error.message));
}

// Midnight in local time, so that date() gives the same day back. An invalid date gives an invalid
// QDateTime.
QDateTime tvdbLocalMidnight(const QDate &date)
{
    return date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime();
}

// Ten times the rating as an integer: 8.5 gives 85. Zero, negative values and NaN fail the
// comparison and give 0, as does a value for which VLNumberRange has no integer.
quint64 tvdbTruncatedRating(double rating)
{
    return rating > 0 ? VLNumberRange::integer<quint64>(rating * 10).value_or(0) : 0;
}

// A missing, zero or negative number becomes 0. Without the test, -1 would wrap to the largest
// quint64.
quint64 integerValue(const std::optional<qint64> &value)
{
    return value && *value > 0 ? quint64(*value) : 0;
}

// One run's state, shared with the reply handlers.
struct Run {
    std::shared_ptr<VLMetaData> record;
    std::mutex mutex; // every record write and the fields below
    // The episode in the wanted language; empty if none was found or its request failed.
    std::optional<VLTheTVDBEpisode> episode;
    // Set only when the first reply lacked a name or an overview.
    std::optional<VLTheTVDBEpisode> englishEpisode;
    // The first hit of the episode query; while it is empty, no episode is requested.
    std::optional<qint64> episodeId;
    // The shows that the movie database lists under the series identifier, used only for pictures.
    QList<VLTheMovieDBTVShow> tmdbShows;
};

} // namespace

QString VLTheTVDBMetadataSource::attribution()
{
    return QStringLiteral("Information courtesy of The TVDB (%1). Used with permission.")
        .arg(VLServiceSettings::value(VLServiceSettings::TheTVDB, "WebAddress"));
}

// The first listed genre that is also in the known list wins, even over the current one: "Crime",
// "Drama" gives "Drama". With "Crime" alone a current "Comedy" stays, and an empty current genre
// becomes "Crime". The match is exact, including case.
QString VLTheTVDBMetadataSource::genreFor(const QStringList &genres, const QString &current)
{
    static const QStringList known = {
        QStringLiteral("Action"),   QStringLiteral("Adventure"), QStringLiteral("Animation"),
        QStringLiteral("Children"), QStringLiteral("Comedy"),    QStringLiteral("Documentary"),
        QStringLiteral("Drama"),    QStringLiteral("Family"),    QStringLiteral("Fantasy"),
        QStringLiteral("Horror"),   QStringLiteral("Reality"),   QStringLiteral("Science-Fiction"),
        QStringLiteral("Thriller"), QStringLiteral("Western"),
    };
    for (const QString &genre : genres) {
        if (known.contains(genre))
            return genre;
    }
    // Also catches an empty list, on which first() must not be called.
    if (!current.isEmpty() || genres.isEmpty())
        return current;
    return genres.first();
}

// Blocks its thread several times until replies have arrived. The client's callbacks run on
// VLApplication::networkingQueue, so a call from there could wait for handlers that get no chance
// to run.
void VLTheTVDBMetadataSource::updateMetaData(const std::shared_ptr<VLMetaData> &record)
{
    if (record->show().isEmpty() && !record->tvdbSeriesId().isValid()) {
        setMetadataFound(false);
        return;
    }
    record->setVideoKind(VLVideoKindTVShow);
    if (record->languageCode().isEmpty())
        record->setLanguageCode(English);
    const QString language = record->languageCode();

    // An identifier already in the record skips the search and its threshold.
    if (!record->tvdbSeriesId().isValid()) {
        const QList<VLMetadataSearchResultPtr> candidates =
            exhaustiveSearch(record->show(), language, QDate(), record->includeAdultContent());
        double bestScore = 0;
        QVariant bestId;
        for (const VLMetadataSearchResultPtr &candidate : candidates) {
            if (candidate->title().isEmpty())
                continue;
            double score = similarityToString(record->show(), candidate->title());
            // The scaled score is the one compared with the other candidates and with the
            // threshold.
            if (candidate->isAlternativeTitle())
                score *= AlternativeTitleFactor;
            // The strict comparison lets the first of several equal candidates win, and a score of
            // 0 is not chosen.
            if (score > bestScore) {
                bestScore = score;
                bestId = candidate->tvdbSeriesId();
            }
        }
        // With no usable candidate the score is still 0 and bestId invalid, so the threshold has
        // to stay above 0 to stop the run here.
        if (bestScore < MatchThreshold) {
            setMetadataFound(false);
            return;
        }
        record->setTvdbSeriesId(bestId);
    }
    // The series is known from here on; a later failure to load details does not take this back.
    setMetadataFound(true);
    if (isCancelled())
        return;

    const qint64 seriesId = record->tvdbSeriesId().toLongLong();
    const bool english = language == English;
    std::shared_ptr<VLTheTVDBClient> client = VLTheTVDBClient::sharedClient();
    std::shared_ptr<VLTheMovieDBClient> tmdb = VLTheMovieDBClient::sharedClient();
    // Shared ownership lets a late reply write to valid state even if this method has already
    // returned early.
    auto run = std::make_shared<Run>();
    run->record = record;

    // A refused task is cancelled, so its failure handler still leaves its group.
    VLDispatchGroup tmdbGroup;
    // Entered before the request is made, so that a quick reply cannot leave the group first. This
    // holds for the other groups too.
    tmdbGroup.enter();
    if (!addTask(tmdb->findId(
            QString::number(seriesId), QStringLiteral("tvdb_id"), language,
            [run, tmdbGroup, seriesId](const VLTheMovieDBLookupResult &result) {
                // No show is not an error: tmdbShows stays empty and the pictures come from the
                // TV-series database alone.
                if (result.shows.isEmpty()) {
                    if (VLLogger::isLogging(VLLoggerFlagVerbose))
                        (VLLogVerbose)(QStringLiteral("No match found on tmdb for tvdb_id %1: no show").arg(seriesId));
                } else {
                    std::lock_guard lock(run->mutex);
                    run->tmdbShows = result.shows;
                }
                tmdbGroup.leave();
            },
            [tmdbGroup](const VLServiceError &error) {
                logTVDBError("findId", 1, error);
                tmdbGroup.leave();
            })))
        return;

    VLDispatchGroup details;
    details.enter();
    // Ends the group's entry itself or passes it on to the English request, whose handlers then
    // leave instead. One enter thus matches one leave on each path.
    auto seriesReply = [this, run, details, client, seriesId, english](const VLTheTVDBSeries &s) {
        VLMetaData &r = *run->record;
        {
            // The lock ends with this block, before the follow-up request goes out: that request's
            // handler takes the same mutex, which is not recursive.
            std::lock_guard lock(run->mutex);
            r.setImdbSeriesId(s.imdbId);
            r.setShow(s.seriesName);
            r.setSeasonDescription(s.overview);
            r.setAlbumRating(tvdbTruncatedRating(s.rating));
            if (!s.contentRating.isEmpty()) {
                // An unknown rating gives 0, the system's lowest rating once written: not taken.
                const uint64_t code = VLContentRatings().ratingForString(s.contentRating, r.videoKind(), QStringLiteral("US"));
                if (code != 0)
                    r.setContentRating(code);
            }
            r.setTvNetwork(s.network);
            // Without genres in the reply the record keeps its own.
            if (!s.genres.isEmpty())
                r.setGenre(genreFor(s.genres, r.genre()));
        }
        // English is asked for only if the name or the overview is empty, and not if the first
        // request was already in English.
        if (english || (!s.seriesName.isEmpty() && !s.overview.isEmpty())) {
            details.leave();
            return;
        }
        // Copied as flags because s is only valid during this call. The English reply then fills
        // just the gaps and leaves a translated name or overview alone.
        const bool needsName = s.seriesName.isEmpty();
        const bool needsOverview = s.overview.isEmpty();
        addTask(client->series(
            seriesId, English,
            [run, details, needsName, needsOverview](const VLTheTVDBSeries &en) {
                std::lock_guard lock(run->mutex);
                if (needsName)
                    run->record->setShow(en.seriesName);
                if (needsOverview)
                    run->record->setSeasonDescription(en.overview);
                details.leave();
            },
            [details](const VLServiceError &error) {
                logTVDBError("series", 3, error);
                details.leave();
            }));
    };
    if (!addTask(client->series(seriesId, language, seriesReply, [details](const VLServiceError &error) {
            logTVDBError("series", 2, error);
            details.leave();
        })))
        return;

    // A second entry in the same group, so details.wait() covers both the series and the cast.
    details.enter();
    if (!addTask(client->actorsForSeries(
            seriesId,
            [run, details](const QList<VLTheTVDBActor> &actors) {
                QStringList names;
                for (const VLTheTVDBActor &actor : actors) {
                    if (!actor.name.isEmpty())
                        names.append(actor.name);
                }
                std::lock_guard lock(run->mutex);
                // Replaces the record's actors. The guest stars are added to this list later,
                // which is why the episode waits for it.
                run->record->setActors(names);
                details.leave();
            },
            [details](const VLServiceError &error) {
                logTVDBError("actorsForSeries", 4, error);
                details.leave();
            })))
        return;

    // The episode: by DVD numbers, aired numbers, air date or absolute number.
    VLDispatchGroup episodeQuery;
    auto episodesReply = [run, episodeQuery](const QList<VLTheTVDBEpisode> &episodes) {
        if (episodes.isEmpty()) {
            (VLLogInfo)(QStringLiteral("No episode found!"));
        } else {
            std::lock_guard lock(run->mutex);
            // Only the identifier of the first hit is kept; the full episode is requested with it
            // below. Further hits are just named in the log.
            run->episodeId = episodes.first().episodeId;
            if (episodes.size() > 1) {
                QStringList names;
                for (const VLTheTVDBEpisode &e : episodes)
                    names.append(QStringLiteral("%1 (%2)").arg(e.episodeName).arg(integerValue(e.episodeId)));
                (VLLogWarning)(QStringLiteral("Multiple episodes found: %1").arg(names.join(QStringLiteral(", "))));
            }
        }
        episodeQuery.leave();
    };
    auto episodesFailed = [episodeQuery](const VLServiceError &error) {
        logTVDBError("episodeQuery", 5, error);
        episodeQuery.leave();
    };
    const quint64 season = record->seasonNumber();
    const quint64 number = record->episodeNumber();
    // Stays null if the record names no episode, for example season 2 with episode 0 and no DVD
    // order. Nothing has entered episodeQuery then, and the wait below returns at once.
    VLURLTaskPtr query;
    if (record->useDVDOrder() && record->dvdEpisodeNumber() != 0) {
        episodeQuery.enter();
        query = client->seriesDvdSeasonNumberDvdEpisodeNumber(seriesId, season, number, language, episodesReply, episodesFailed);
    } else if (number != 0) {
        // Season 0 is allowed here: an episode number alone is enough for a query by numbers.
        episodeQuery.enter();
        query = client->seriesSeasonNumberEpisodeNumber(seriesId, season, number, language, episodesReply, episodesFailed);
    } else if (record->releaseDate().isValid() && season == 0) {
        // Reached only with neither a season nor an episode number, since those would say more
        // than a date. The time of day is dropped.
        const QDate date = record->releaseDate().date();
        if (VLLogger::isLogging(VLLoggerFlagVerbose))
            (VLLogVerbose)(QStringLiteral("Searching show based on release date: %1").arg(date.toString(Qt::ISODate)));
        episodeQuery.enter();
        query = client->seriesReleaseDate(seriesId, date, language, episodesReply, episodesFailed);
    } else if (record->absoluteEpisodeNumber() != 0 && season == 0) {
        episodeQuery.enter();
        query = client->seriesAbsoluteEpisodeNumber(seriesId, record->absoluteEpisodeNumber(), language, episodesReply,
                                                    episodesFailed);
    }
    if (query && !addTask(query))
        return;
    // The next request needs the identifier, so this query cannot run beside it.
    episodeQuery.wait();

    std::optional<qint64> episodeId;
    {
        std::lock_guard lock(run->mutex);
        episodeId = run->episodeId;
    }
    VLDispatchGroup episodeGroup;
    if (episodeId) {
        episodeGroup.enter();
        const qint64 id = *episodeId;
        // Follows the pattern of seriesReply but stores the episodes in Run and leaves the record
        // alone, because the series and the cast may not be written yet.
        auto episodeReply = [this, run, episodeGroup, client, id, english](const VLTheTVDBEpisode &e) {
            {
                std::lock_guard lock(run->mutex);
                run->episode = e;
            }
            if (english || (!e.episodeName.isEmpty() && !e.overview.isEmpty())) {
                episodeGroup.leave();
                return;
            }
            addTask(client->episode(
                id, English,
                [run, episodeGroup](const VLTheTVDBEpisode &en) {
                    {
                        std::lock_guard lock(run->mutex);
                        run->englishEpisode = en;
                    }
                    episodeGroup.leave();
                },
                [episodeGroup](const VLServiceError &error) {
                    logTVDBError("episode", 7, error);
                    episodeGroup.leave();
                }));
        };
        if (!addTask(client->episode(id, language, episodeReply, [episodeGroup](const VLServiceError &error) {
                logTVDBError("episode", 6, error);
                episodeGroup.leave();
            })))
            return;
    } else {
        (VLLogWarning)(QStringLiteral("No matching episode found for %1").arg(record->show()));
    }

    // The episode goes in after the series and the cast: its guest stars
    // follow the cast and the album names the series.
    details.wait();
    episodeGroup.wait();
    {
        std::lock_guard lock(run->mutex);
        if (run->episode) {
            const VLTheTVDBEpisode &e = *run->episode;
            VLMetaData &r = *record;
            // The service's numbers replace those of the record. A record found by its date gets
            // its season and episode here, and the name, album and picture requests below use
            // them.
            r.setSeasonNumber(e.seasonNumber);
            r.setEpisodeNumber(e.episodeNumber);
            r.setDvdSeasonNumber(integerValue(e.dvdSeasonNumber));
            r.setDvdEpisodeNumber(integerValue(e.dvdEpisodeNumber));
            r.setAbsoluteEpisodeNumber(integerValue(e.absoluteNumber));
            // A missing identifier is written as an invalid QVariant, which clears one left from
            // an earlier lookup.
            r.setTvdbEpisodeId(e.episodeId ? QVariant::fromValue(*e.episodeId) : QVariant());
            r.setImdbId(e.imdbId);
            r.setTvdbSeasonId(e.seasonId ? QVariant::fromValue(*e.seasonId) : QVariant());
            QString name = e.episodeName;
            QString overview = e.overview;
            // Filled field by field: with a German name and no German overview, the German name
            // stays and the English overview is taken.
            if (run->englishEpisode) {
                if (name.isEmpty())
                    name = run->englishEpisode->episodeName;
                if (overview.isEmpty())
                    overview = run->englishEpisode->overview;
            }
            r.setName(name);
            r.setLongDescription(overview);
            // Derived from the overview chosen above, so it has to follow the English fallback.
            r.setShortDescription(taglineFromPlot(overview));
            r.setEpisodeID(e.productionCode);
            r.setDirectors(e.directors);
            r.setScreenwriters(e.screenwriters);
            // Guest stars follow the regular cast. If the record has no actor list at all, they
            // are not written.
            if (std::optional<QStringList> actors = r.actors())
                r.setActors(*actors + e.guestStars);
            r.setReleaseDate(tvdbLocalMidnight(e.firstAired));
            r.setRating(tvdbTruncatedRating(e.rating));
            // Last resort when neither language has a name: episode 5 becomes "Episode 5". It
            // needs the episode number set above.
            if (r.name().isEmpty())
                r.setName(QStringLiteral("Episode %1").arg(r.episodeNumber()));
            // Built from the series name and the new season number, for example "Dark, Season 2".
            r.setAlbum(QStringLiteral("%1, Season %2").arg(r.show()).arg(r.seasonNumber()));
        }
    }

    // Artwork, one request at a time so that the order is fixed.
    tmdbGroup.wait();
    // Type 3 stands for posters and 4 for wide pictures. The wanted kind goes first because the
    // order of requests is the order of the record's artworks, and the first picture also gets the
    // high priority.
    const QList<int> types = record->artworkType() == VLArtworkTypePoster ? QList<int>{3, 4} : QList<int>{4, 3};
    QList<VLTheMovieDBTVShow> shows;
    {
        std::lock_guard lock(run->mutex);
        shows = run->tmdbShows;
    }
    QHash<int, QList<QUrl>> tmdbImages;
    // Set when a movie database request is refused. The run then ends at the check in the loop
    // below, before artworks and comment are written.
    bool refused = false;
    for (int type : types) {
        for (const VLTheMovieDBTVShow &show : shows) {
            // The identifier is cast to an unsigned type below, so a missing, zero or negative one
            // is skipped.
            if (!show.showId || *show.showId <= 0)
                continue;
            // A group of its own for each request: waiting on it finishes one reply before the
            // next request is sent.
            VLDispatchGroup one;
            one.enter();
            // Needs no lock, since it is read only after the wait, when the handler is done with
            // it. Shared ownership keeps it valid for a handler that runs after a refusal.
            auto found = std::make_shared<QList<QUrl>>();
            if (!addTask(tmdb->tv(
                    quint64(*show.showId), language,
                    [found, one, type, language](const VLTheMovieDBTVShow &tvShow) {
                        // A copy, because the reply is const and has to be sorted.
                        QList<VLTheMovieDBImage> images = type == 3 ? tvShow.posters : tvShow.backdrops;
                        std::stable_sort(images.begin(), images.end(),
                                         [&](const VLTheMovieDBImage &a, const VLTheMovieDBImage &b) {
                                             return VLTheMovieDBTVMetadataSource::imageComesBefore(a, b, language);
                                         });
                        for (const VLTheMovieDBImage &image : images)
                            found->append(image.URL);
                        one.leave();
                    },
                    [one](const VLServiceError &error) {
                        logTVDBError("tv", 8, error);
                        one.leave();
                    }))) {
                refused = true;
                break;
            }
            one.wait();
            tmdbImages[type] += *found;
        }
        if (refused)
            break;
    }

    VLArtworkList artworks;
    QSet<QUrl> taken;
    // Returns false only when no image object could be made, which ends the whole run. An empty or
    // already taken address is skipped and counts as success.
    auto take = [&](const QUrl &url) {
        if (url.isEmpty() || taken.contains(url))
            return true;
        const int priority = artworks.isEmpty() ? VLQueuePriorityHigh : VLQueuePriorityLow;
        std::shared_ptr<VLAsyncImage> image = imageWithURL(url, priority);
        if (!image)
            return false;
        // Noted only after the image was made, so that the set matches the list of artworks.
        taken.insert(url);
        artworks.append(VLArtworkValue(image));
        return true;
    };
    // With posters wanted and language "de", the order is: movie database posters, season pictures
    // in German and in English, series pictures in German and in English, then the same for wide
    // pictures.
    for (int type : types) {
        for (const QUrl &url : tmdbImages.value(type)) {
            if (!take(url))
                return;
        }
        if (refused)
            return;
        using Request = std::function<VLURLTaskPtr(VLTheTVDBClient::ModelSuccess<QList<VLTheTVDBImage>>,
                                                   VLTheTVDBClient::ModelFailure)>;
        // Holds closures and not tasks, so that a request is created only when its turn comes.
        QList<Request> requests;
        // Read again because the episode may have changed the season since the start.
        const quint64 seasonNow = record->seasonNumber();
        for (const QString &lang : english ? QStringList{language} : QStringList{language, English}) {
            // Captures by value: type and lang are loop variables, and the closure outlives the
            // inner loop.
            requests.append([=](auto success, auto failure) {
                return client->imagesForSeriesSeasonArtworkType(seriesId, seasonNow, type, lang, success, failure);
            });
        }
        for (const QString &lang : english ? QStringList{language} : QStringList{language, English}) {
            requests.append([=](auto success, auto failure) {
                return client->imagesForSeriesArtworkType(seriesId, type, lang, success, failure);
            });
        }
        for (const Request &request : requests) {
            auto found = std::make_shared<QList<QUrl>>();
            VLDispatchGroup one;
            one.enter();
            VLURLTaskPtr task = request(
                [found, one](const QList<VLTheTVDBImage> &images) {
                    for (const VLTheTVDBImage &image : images)
                        found->append(image.url);
                    one.leave();
                },
                [one](const VLServiceError &error) {
                    logTVDBError("images", 9, error);
                    one.leave();
                });
            // A refusal ends the run without writing artworks. A request that merely fails adds no
            // pictures and the loop goes on.
            if (!addTask(task))
                return;
            one.wait();
            for (const QUrl &url : *found) {
                if (!take(url))
                    return;
            }
        }
    }

    // Reached only if nothing was refused. The new list replaces the old artworks, even if it is
    // empty.
    record->setArtworks(artworks);
    record->setComment(attribution());
}

// Neither the release date nor the adult flag is used. Sends one request, or two in sequence if
// the language is not English, and blocks until the last handler has left the group.
QList<VLMetadataSearchResultPtr> VLTheTVDBMetadataSource::search(const QString &term, const QString &language,
                                                                 const QDate &, bool)
{
    // Shared with the handlers, which may still run after a refused request has made this method
    // return.
    struct Collected {
        std::mutex mutex;
        QList<VLMetadataSearchResultPtr> results;
        QString failure;
        VLDispatchGroup done;
    };
    // Cleared first, so that a failure of an earlier search is not reported for this one.
    setLastSearchFailure(QString());
    auto collected = std::make_shared<Collected>();
    std::shared_ptr<VLTheTVDBClient> client = VLTheTVDBClient::sharedClient();

    // The English pass sets unlessListed and skips a title already listed for the same series. If
    // series 42 is "Dark" in both languages, it is listed once; a differing English title is added
    // as a second result.
    auto add = [collected, language](const VLTheTVDBSeriesSearchResult &series, const QString &title, bool unlessListed) {
        std::lock_guard lock(collected->mutex);
        if (unlessListed) {
            for (const VLMetadataSearchResultPtr &result : collected->results) {
                if (result->tvdbSeriesId().toLongLong() == series.seriesId && result->title() == title)
                    return;
            }
        }
        auto result = std::make_shared<VLTheTVDBMetadataSearchResult>();
        // Results of the English pass also carry the wanted language, not "en".
        result->initWithShow(series, title, language);
        collected->results.append(result);
    };
    auto failed = [collected](const VLServiceError &error) {
        logTVDBError("searchTv", 10, error);
        // A cancelled request leaves no failure text. Otherwise the first failure is kept and a
        // later one does not replace it.
        if (!error.isCancelled()) {
            std::lock_guard lock(collected->mutex);
            if (collected->failure.isEmpty())
                collected->failure = error.userDescription(QStringLiteral("TheTVDB"));
        }
        collected->done.leave();
    };
    auto englishReply = [collected, add](const QList<VLTheTVDBSeriesSearchResult> &found) {
        for (const VLTheTVDBSeriesSearchResult &series : found) {
            add(series, series.seriesName, true);
            for (const QString &alias : series.aliasNames)
                add(series, alias, true);
        }
        collected->done.leave();
    };
    // Keeps the single entry in the group open while the English request runs; englishReply or
    // failed leaves it. If only the English request fails, the first results are still returned,
    // along with the failure text.
    auto firstReply = [this, collected, add, client, term, language, englishReply, failed](
                          const QList<VLTheTVDBSeriesSearchResult> &found) {
        for (const VLTheTVDBSeriesSearchResult &series : found) {
            add(series, series.seriesName, false);
            for (const QString &alias : series.aliasNames)
                add(series, alias, false);
        }
        if (language == English) {
            collected->done.leave();
            return;
        }
        addTask(client->searchTv(term, English, englishReply, failed));
    };

    collected->done.enter();
    // A refused first request gives an empty list and no failure text.
    if (!addTask(client->searchTv(term, language, firstReply, failed)))
        return {};
    collected->done.wait();
    std::lock_guard lock(collected->mutex);
    setLastSearchFailure(collected->failure);
    return collected->results;
}
