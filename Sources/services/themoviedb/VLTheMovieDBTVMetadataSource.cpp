/*
 * Finds a TV show in the movie database and fills a metadata record from it. updateMetaData()
 * first settles the series identifier: one already on the record, one looked up from the TVDB
 * identifier, or the best scoring search hit. It then sends the show, season and episode requests
 * one after another, because the show reply may supply the season number, and the season reply the
 * episode number, that the next request needs. search() collects its results through a shared
 * VLTheMovieDBSearchCollector. Callbacks use the caller's objects, so both methods wait for their
 * requests to end.
 */
#include "services/themoviedb/VLTheMovieDBTVMetadataSource.h"

#include "VLLogger.h"
#include "base/text/VLTextHelpers.h"
#include "base/text/VLTitleSimilarity.h"
#include "services/operations/VLAsyncImage.h"
#include "services/themoviedb/VLTheMovieDBClient.h"
#include "services/themoviedb/VLTheMovieDBMetadataSearchResult.h"
#include "services/themoviedb/VLTheMovieDBMetadataSource.h"
#include "services/json/VLNumberRange.h"
#include "services/themoviedb/VLTheMovieDBSearchCollector.h"

#include <VLMedia/VLContentRatings.h>
#include <VLMedia/platform/VLDispatchGroup.h>

#include <algorithm>
#include <mutex>

namespace {

void logTVError(const VLServiceError &error)
{
    if (!error.isCancelled())
        (VLLogError)(QStringLiteral("error: %1").arg(error.message));
}

// Identifiers are positive; others read as missing.
QVariant tvIdentifier(const std::optional<qint64> &value)
{
    return value && *value >= 0 ? QVariant::fromValue(quint64(*value)) : QVariant();
}

// Moves a vote to a scale ten times as large: 8.0 becomes 80. Zero, negative and NaN votes fail
// the comparison and give 0, as does a product for which the conversion returns nothing.
quint64 tvTruncatedRating(double vote)
{
    return vote > 0 ? VLNumberRange::integer<quint64>(vote * 10).value_or(0) : 0;
}

QDateTime tvLocalMidnight(const QDate &date)
{
    return date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime();
}

// Sends one request, registered, and waits for its end; false when refused.
// A refused request is waited for too: its reply may have come before the
// refusal, and the callbacks use the caller's frame.
template <class Send>
bool sendAndWait(VLNetworkingOperation &operation, Send send)
{
    // The group is copied into the callback and the copies share one count: leave() on the copy
    // ends wait() here. The request therefore has to call done exactly once, from its reply or its
    // failure.
    VLDispatchGroup group;
    group.enter();
    const VLURLTaskPtr task = send([group] { group.leave(); });
    if (!task)
        return false;
    const bool added = operation.addTask(task);
    group.wait();
    // True says only that the request was accepted. One that failed also returns true, so the
    // caller goes on to its next step.
    return added;
}

} // namespace

const QStringList &VLTheMovieDBTVMetadataSource::preferredGenres()
{
    static const QStringList genres = {
        QStringLiteral("Action"),   QStringLiteral("Adventure"), QStringLiteral("Animation"),       QStringLiteral("Children"),
        QStringLiteral("Comedy"),   QStringLiteral("Documentary"), QStringLiteral("Drama"),         QStringLiteral("Family"),
        QStringLiteral("Fantasy"),  QStringLiteral("Horror"),    QStringLiteral("Reality"),         QStringLiteral("Science-Fiction"),
        QStringLiteral("Thriller"), QStringLiteral("Western"),
    };
    return genres;
}

// Sort order for artworks: the wanted language first, then other languages, then images without
// one; within a group the higher vote wins. With "en" wanted, an "en" image voted 5 precedes a
// "fr" one voted 9, which precedes one without language voted 10. wanted must not be empty, or two
// images without language would each come before the other and break the strict ordering that
// std::stable_sort needs.
bool VLTheMovieDBTVMetadataSource::imageComesBefore(const VLTheMovieDBImage &a, const VLTheMovieDBImage &b, const QString &wanted)
{
    if (a.language.isEmpty() || b.language.isEmpty() || a.language != b.language) {
        if (a.language == wanted)
            return true;
        if (b.language == wanted)
            return false;
        if (!a.language.isEmpty() && b.language.isEmpty())
            return true;
        if (a.language.isEmpty() && !b.language.isEmpty())
            return false;
    }
    return a.voteAverage > b.voteAverage;
}

// Joins network names to the text already there, skipping empty names and ones already in it.
// Whole entries between ", " are compared: "ABC, NBC" plus "NBC" and "BC" gives "ABC, NBC, BC".
QString VLTheMovieDBTVMetadataSource::networksAppended(const QString &current, const QStringList &networks)
{
    QString text = current;
    for (const QString &network : networks) {
        if (network.isEmpty() || text.split(QStringLiteral(", ")).contains(network))
            continue;
        text = text.isEmpty() ? network : text + QStringLiteral(", ") + network;
    }
    return text;
}

void VLTheMovieDBTVMetadataSource::updateMetaData(const std::shared_ptr<VLMetaData> &record)
{
    if (record->show().isEmpty()) {
        setMetadataFound(false);
        return;
    }
    record->setVideoKind(VLVideoKindTVShow);
    // The image sorting relies on a language that is not empty, so a default is stored before
    // anything uses it.
    if (record->languageCode().isEmpty())
        record->setLanguageCode(QStringLiteral("en"));
    const QString language = record->languageCode();
    std::shared_ptr<VLTheMovieDBClient> client = VLTheMovieDBClient::sharedClient();

    if (record->tvdbSeriesId().isValid() && !record->tmdbSeriesId().isValid()) {
        // Not registered: the look-up always runs to its end.
        VLDispatchGroup group;
        group.enter();
        // Either callback leaves the group once. A failed look-up, or one without shows, leaves
        // the identifier unset, and the title search below takes over.
        client->findId(
            QString::number(record->tvdbSeriesId().toLongLong()), QStringLiteral("tvdb_id"), language,
            [record, group](const VLTheMovieDBLookupResult &result) {
                if (!result.shows.isEmpty())
                    record->setTmdbSeriesId(tvIdentifier(result.shows.first().showId));
                group.leave();
            },
            [group](const VLServiceError &error) {
                logTVError(error);
                group.leave();
            });
        group.wait();
    }

    if (!record->tmdbSeriesId().isValid()) {
        const QList<VLMetadataSearchResultPtr> results =
            exhaustiveSearch(record->show(), language, QDate(), record->includeAdultContent());
        // Both names of each result are scored against the record's show. On equal scores the
        // later release date wins, and a dated result beats one without a date: of two hits with
        // the same score from 1978 and 2003, the 2003 one is taken.
        double bestScore = 0;
        QVariant bestId;
        QDateTime bestDate;
        for (const VLMetadataSearchResultPtr &result : results) {
            for (const QString &text : {result->show(), result->title()}) {
                if (text.isEmpty())
                    continue;
                const double score = similarityToString(record->show(), text);
                const QDateTime date = result->releaseDate();
                if (score > bestScore || (score == bestScore && date.isValid() && (!bestDate.isValid() || date > bestDate))) {
                    bestScore = score;
                    bestId = result->tmdbSeriesId();
                    bestDate = date;
                }
            }
        }
        if (bestScore < MatchThreshold) {
            setMetadataFound(false);
            return;
        }
        record->setTmdbSeriesId(bestId);
    }
    setMetadataFound(true);
    // Found is set before this check, so a run cancelled here still reports the match.
    if (isCancelled())
        return;
    const quint64 showId = record->tmdbSeriesId().toULongLong();
    // Guards the record while a reply is written. It lives in this frame and the callbacks borrow
    // it by reference, which holds only because sendAndWait() waits for done().
    std::mutex writing;

    const bool showSent = sendAndWait(*this, [&](std::function<void()> done) {
        return client->tv(
            showId, language,
            [&, done](const VLTheMovieDBTVShow &show) {
                std::unique_lock lock(writing);
                VLMetaData &r = *record;
                r.setImdbSeriesId(show.imdbId);
                r.setTvdbSeriesId(tvIdentifier(show.tvdbId));
                r.setShow(show.name);
                // Stands until the season reply brings an overview of its own.
                r.setSeasonDescription(show.overview);
                r.setAlbumRating(tvTruncatedRating(show.voteAverage));
                r.setDetailURL(show.homepage);
                // Only entries with a rating key count; an empty rating text does.
                for (const VLTheMovieDBContentRating &rating : show.contentRatings) {
                    if (!rating.rating)
                        continue;
                    // A rating the catalogue does not know gives 0, which would be
                    // written as the system's lowest rating: it is not taken.
                    if (!r.countryCode().isEmpty() && rating.countryCode == r.countryCode()) {
                        // The record's own country decides and ends the walk. With country "DE"
                        // and both ratings known, the list US, DE sets the US code and then
                        // replaces it, while the list DE, US stops before US.
                        const uint64_t code = VLContentRatings().ratingForString(*rating.rating, VLVideoKindTVShow, rating.countryCode);
                        if (code != 0)
                            r.setContentRating(code);
                        break;
                    }
                    // No break here, so an entry for the record's own country further on can still
                    // replace this rating.
                    if (rating.countryCode == QStringLiteral("US")) {
                        const uint64_t code = VLContentRatings().ratingForString(*rating.rating, VLVideoKindTVShow, QStringLiteral("US"));
                        if (code != 0)
                            r.setContentRating(code);
                    }
                }
                QStringList networks;
                for (const VLTheMovieDBCompany &network : show.networks)
                    networks.append(network.name);
                r.setTvNetwork(networksAppended(r.tvNetwork(), networks));
                // A genre already on the record gives way only to a preferred one. On a record
                // without a genre, the list "Soap", "Drama", "Comedy" sets "Soap" first and ends
                // with "Drama".
                for (const VLTheMovieDBGenre &genre : show.genres) {
                    if (r.genre().isEmpty())
                        r.setGenre(genre.name);
                    if (preferredGenres().contains(genre.name)) {
                        r.setGenre(genre.name);
                        break;
                    }
                }
                VLArtworkList artworks;
                const bool postersFirst = r.artworkType() == VLArtworkTypePoster;
                for (const QList<VLTheMovieDBImage> &kind : postersFirst ? QList{show.posters, show.backdrops}
                                                                         : QList{show.backdrops, show.posters}) {
                    QList<VLTheMovieDBImage> images = kind;
                    std::stable_sort(images.begin(), images.end(), [&](const auto &a, const auto &b) {
                        return imageComesBefore(a, b, language);
                    });
                    for (const VLTheMovieDBImage &image : images) {
                        // High priority is asked for until one image is accepted: a null result
                        // leaves the list empty, so the next image gets it instead.
                        if (auto async = imageWithURL(image.URL, artworks.isEmpty() ? VLQueuePriorityHigh : VLQueuePriorityLow))
                            artworks.append(VLArtworkValue(async));
                    }
                }
                r.setArtworks(artworks);
                // Without an episode number, the season is inferred from the release date. For
                // seasons starting 2010-01-05, 2011-01-10 and 2012-01-09, a release on 2011-03-01
                // gives season 2. This relies on ascending order, as the walk stops at the first
                // season that is undated or begins later.
                if (r.episodeNumber() == 0 && r.releaseDate().isValid()) {
                    const QDate released = r.releaseDate().date();
                    for (const VLTheMovieDBTVSeason &season : show.seasons) {
                        // Skipped before the date test: an undated or late season 0 at the head of
                        // the list would otherwise stop the walk.
                        if (season.seasonNumber == 0)
                            continue;
                        if (!season.airDate.isValid() || !(released > season.airDate))
                            break;
                        r.setSeasonNumber(season.seasonNumber);
                    }
                }
                // done() lets the waiting frame, and the mutex in it, go.
                lock.unlock();
                done();
            },
            [done](const VLServiceError &error) {
                logTVError(error);
                done();
            });
    });
    if (!showSent)
        return;

    if (record->seasonNumber() != 0) {
        const bool seasonSent = sendAndWait(*this, [&](std::function<void()> done) {
            return client->tvSeason(
                showId, record->seasonNumber(), language,
                [&, done](const VLTheMovieDBTVSeason &season) {
                    std::unique_lock lock(writing);
                    VLMetaData &r = *record;
                    r.setTmdbSeasonId(tvIdentifier(season.seasonId));
                    r.setTvdbSeasonId(tvIdentifier(season.tvdbId));
                    if (!season.overview.isEmpty())
                        r.setSeasonDescription(season.overview);
                    // Season posters go after the artworks already on the record. The list may
                    // thus hold images from the start, so a flag and not isEmpty() tells which
                    // poster gets the high priority.
                    VLArtworkList artworks = r.artworks().value_or(VLArtworkList());
                    bool first = true;
                    for (const VLTheMovieDBImage &poster : season.posters) {
                        if (auto async = imageWithURL(poster.URL, first ? VLQueuePriorityHigh : VLQueuePriorityLow)) {
                            first = false;
                            artworks.append(VLArtworkValue(async));
                        }
                    }
                    r.setArtworks(artworks);
                    // Completes what the show reply began: the season is searched for the episode
                    // of the release day. If two episodes share the day, the first listed is
                    // taken; if none matches, the number stays 0 and the episode request is
                    // skipped.
                    if (r.episodeNumber() == 0 && r.releaseDate().isValid()) {
                        // Calendar days: the release date may carry a time.
                        const QDate released = r.releaseDate().date();
                        for (const VLTheMovieDBTVEpisode &episode : season.episodes) {
                            if (episode.airDate == released) {
                                r.setEpisodeNumber(episode.episodeNumber);
                                break;
                            }
                        }
                    }
                    // done() lets the waiting frame, and the mutex in it, go.
                    lock.unlock();
                    done();
                },
                [done](const VLServiceError &error) {
                    logTVError(error);
                    done();
                });
        });
        if (!seasonSent)
            return;
    }

    // Does not depend on the season request: an episode of season 0 skips that one and is still
    // asked for here.
    if (record->episodeNumber() != 0) {
        const bool episodeSent = sendAndWait(*this, [&](std::function<void()> done) {
            return client->tvSeasonEpisodeNumber(
                showId, record->seasonNumber(), record->episodeNumber(), language,
                [&, done](const VLTheMovieDBTVEpisode &e) {
                    std::unique_lock lock(writing);
                    VLMetaData &r = *record;
                    r.setImdbId(e.imdbId);
                    r.setTvdbEpisodeId(tvIdentifier(e.tvdbId));
                    r.setSeasonNumber(e.seasonNumber);
                    r.setEpisodeNumber(e.episodeNumber);
                    r.setName(e.name.isEmpty() ? QStringLiteral("Episode %1").arg(e.episodeNumber) : e.name);
                    r.setLongDescription(e.overview);
                    r.setShortDescription(e.overview.isEmpty() ? QString() : taglineFromPlot(e.overview));
                    r.setEpisodeID(e.productionCode);
                    r.setReleaseDate(tvLocalMidnight(e.airDate));
                    r.setRating(tvTruncatedRating(e.voteAverage));
                    QList<VLTheMovieDBCast> cast = e.cast;
                    // Stable, so members with the same order keep the reply's sequence.
                    std::stable_sort(cast.begin(), cast.end(), [](const auto &a, const auto &b) { return a.order < b.order; });
                    QStringList actors, directors, producers, screenwriters;
                    for (const VLTheMovieDBCast &member : cast)
                        actors.append(member.name);
                    for (const VLTheMovieDBCrew &member : e.crew) {
                        if (member.department == QStringLiteral("Directing"))
                            directors.append(member.name);
                        else if (member.department == QStringLiteral("Writing"))
                            screenwriters.append(member.name);
                        else
                            producers.append(member.name);
                    }
                    r.setActors(actors);
                    r.setDirectors(directors);
                    r.setProducers(producers);
                    r.setScreenwriters(screenwriters);
                    if (r.name().isEmpty())
                        r.setName(QStringLiteral("Episode %1").arg(r.episodeNumber()));
                    r.setAlbum(QStringLiteral("%1, Season %2").arg(r.show()).arg(r.seasonNumber()));
                    // done() lets the waiting frame, and the mutex in it, go.
                    lock.unlock();
                    done();
                },
                [done](const VLServiceError &error) {
                    logTVError(error);
                    done();
                });
        });
        if (!episodeSent)
            return;
    }
    // Reached when no request was refused, even if one failed and was only logged.
    record->setComment(VLTheMovieDBMetadataSource::attribution());
}

// Sends the search and, from within its reply, a second request for the first hit's alternative
// titles; the date is not used. The collector counts the open requests: 1 for the search, 2 once
// the second is entered, 1 when the search reply ends and 0 when the second is done, which lets
// results() return.
QList<VLMetadataSearchResultPtr> VLTheMovieDBTVMetadataSource::search(const QString &term, const QString &language,
                                                                      const QDate &, bool includeAdultContent)
{
    setLastSearchFailure(QString());
    auto collector = std::make_shared<VLTheMovieDBSearchCollector>();
    std::shared_ptr<VLTheMovieDBClient> client = VLTheMovieDBClient::sharedClient();
    auto failed = collector->failure();
    auto alternativeTitles = [collector, language](const VLTheMovieDBTVShow &first) {
        return [collector, language, name = first.name](const VLTheMovieDBTVShow &show) {
            if (VLLogger::isLogging(VLLoggerFlagInfo)) {
                QStringList titles;
                for (const VLTheMovieDBAlternativeTitle &alternative : show.alternativeTitles)
                    titles.append(QStringLiteral("%1: %2").arg(alternative.country, alternative.title));
                (VLLogInfo)(QStringLiteral("Alternative titles for %1: (%2)").arg(name, titles.join(QStringLiteral(", "))));
            }
            for (const VLTheMovieDBAlternativeTitle &alternative : show.alternativeTitles) {
                if (!VLTheMovieDBMetadataSource::isKnownLocale(alternative.country, language))
                    continue;
                // Each accepted title adds two results made from the detailed reply, one under the
                // show's own name and one under the alternative, so two accepted titles add four.
                auto byName = std::make_shared<VLTheMovieDBMetadataSearchResult>();
                byName->initWithShow(show, show.name, language);
                auto byAlternative = std::make_shared<VLTheMovieDBMetadataSearchResult>();
                byAlternative->initWithShow(show, alternative.title, language);
                collector->add(QList<VLMetadataSearchResultPtr>{byName, byAlternative});
            }
            // Last, after the results are added, because the waiting results() may return at once.
            collector->leave();
        };
    };
    // Captures this as a plain pointer. search() stays in results() until the final leave(), so
    // the pointer holds up to there and must not be used after it.
    auto replied = [this, collector, client, language, failed, alternativeTitles](const QList<VLTheMovieDBTVShow> &shows) {
        for (qsizetype i = 0; i < shows.size(); ++i) {
            auto result = std::make_shared<VLTheMovieDBMetadataSearchResult>();
            result->initWithShow(shows[i], shows[i].name, language);
            collector->add(result);
            if (i == 0) {
                // Entered before the search reply leaves, so the count cannot touch 0 between the
                // two requests.
                collector->enter();
                // Refused: the task is cancelled, its failure leaves, and no
                // further results are added.
                if (!addTask(client->tv(tvIdentifier(shows[0].showId).toULongLong(), language,
                                        alternativeTitles(shows[0]), failed)))
                    break;
            }
        }
        collector->leave();
    };

    collector->enter();
    const bool sent = addTask(client->searchTv(term, language, includeAdultContent, replied, failed));
    // A refused search is waited for too: a reply that came before the
    // refusal still runs, and it uses this source.
    const QList<VLMetadataSearchResultPtr> results = collector->results();
    // A refused search gives an empty list and leaves the failure text cleared, even if a reply
    // got through.
    if (!sent)
        return {};
    setLastSearchFailure(collector->failureMessage());
    return results;
}
