#pragma once

#include "services/search/VLMetadataSearchSource.h"

// The TV-series database as the main source of a TV episode's lookup: it
// identifies the series by its title (unless the record names it by
// tvdbSeriesId), then writes the series, its cast, the episode and the artwork
// (the movie database's pictures of the same series first, then season and
// series pictures) into the record. Record writes are serialised; the episode
// is written after the series and the cast. A refused registration (the
// lookup was cancelled) ends the run.
class VLTheTVDBMetadataSource : public VLMetadataSearchSource {
public:
    using VLMetadataSearchSource::VLMetadataSearchSource;

    static constexpr double MatchThreshold = 0.875;
    static constexpr double AlternativeTitleFactor = 0.99999;

    void updateMetaData(const std::shared_ptr<VLMetaData> &metadata) override;
    // The series named `term`, in `language` and then in English: one result
    // for each series name and alias, all in `language`. Waits for the replies.
    QList<VLMetadataSearchResultPtr> search(const QString &term, const QString &language, const QDate &releaseDate,
                                            bool includeAdultContent) override;

    // "Information courtesy of The TVDB (<web address>). Used with permission."
    static QString attribution();
    // The genre of a series: the first of its genres in the known list, else
    // `current` when set, else its first genre.
    static QString genreFor(const QStringList &genres, const QString &current);
};
