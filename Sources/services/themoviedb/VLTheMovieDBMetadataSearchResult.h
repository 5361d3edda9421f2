#pragma once

#include "services/search/VLMetadataSearchResult.h"
#include "services/themoviedb/VLTheMovieDBModels.h"

// A search result of the movie database: a movie (video kind 9, its
// identifier in tmdbMovieId) or a TV show (kind 10, tmdbSeriesId).
class VLTheMovieDBMetadataSearchResult : public VLMetadataSearchResult {
    Q_OBJECT

public:
    Q_INVOKABLE explicit VLTheMovieDBMetadataSearchResult(QObject *parent = nullptr);

    void initWithMovie(const VLTheMovieDBMovie &movie, const QString &title, const QString &language);
    // As initWithMovie, with the alternative title as the record's name; the
    // alternative-title flag stays unset.
    void initWithMovieAlternativeTitle(const VLTheMovieDBMovie &movie, const VLTheMovieDBAlternativeTitle &alternativeTitle,
                                       const QString &title, const QString &language);
    void initWithShow(const VLTheMovieDBTVShow &show, const QString &title, const QString &language);

    // The base test, and both identifiers present and equal (series for kind
    // 10, movie otherwise).
    bool isEqualToSearchResult(const VLMetadataSearchResult &other) const override;
};
