#pragma once

#include "services/search/VLMetadataSearchSource.h"
#include "services/themoviedb/VLTheMovieDBModels.h"

// The movie database as the main source of a TV episode's lookup: finds the
// show by the TV-series database's identifier or by its title (equal scores:
// the later first air date wins), then writes the show, the season and the
// episode, one reply after the other. Without an episode number the season
// and the episode are taken from the record's release date.
class VLTheMovieDBTVMetadataSource : public VLMetadataSearchSource {
public:
    using VLMetadataSearchSource::VLMetadataSearchSource;

    static constexpr double MatchThreshold = 0.875;

    void updateMetaData(const std::shared_ptr<VLMetaData> &metadata) override;
    // The genres that may replace a show's first genre, in this order.
    static const QStringList &preferredGenres();

    // The shows of one search reply, each titled with its name, and for the
    // first show its alternative titles of a country that has a locale in
    // `language`, each as a pair of results: titled with the show's name and
    // with the alternative title.
    QList<VLMetadataSearchResultPtr> search(const QString &term, const QString &language, const QDate &releaseDate,
                                            bool includeAdultContent) override;

    // The order of the show's pictures: the wanted language first, then any
    // language, then none; the better vote first.
    static bool imageComesBefore(const VLTheMovieDBImage &a, const VLTheMovieDBImage &b, const QString &wanted);
    // Appends each network to the record's text unless the text already names it.
    static QString networksAppended(const QString &current, const QStringList &networks);
};
