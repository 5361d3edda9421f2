#pragma once

#include "services/search/VLMetadataSearchSource.h"
#include "services/themoviedb/VLTheMovieDBModels.h"

// The movie database as the main source of a lookup: identifies the movie by
// its title and year unless the record carries its identifier, then writes
// the details (titles, descriptions, rating, studio, people, genre, artwork,
// content rating, attribution). Runs on the operation's thread and waits for
// its requests; cancelling the operation ends every wait.
class VLTheMovieDBMetadataSource : public VLMetadataSearchSource {
public:
    // The genres that may replace a movie's first genre, in this order.
    static const QStringList &preferredGenres();

    explicit VLTheMovieDBMetadataSource(std::shared_ptr<VLMetaData> metadata = nullptr);

    void updateMetaData(const std::shared_ptr<VLMetaData> &metadata) override;
    // Two searches (with and without the year), plus the alternative titles
    // of each reply's first movie whose country and `language` form a locale.
    QList<VLMetadataSearchResultPtr> search(const QString &term, const QString &language, const QDate &releaseDate,
                                            bool includeAdultContent) override;
    // The results of one search reply: one per movie, a second one titled
    // with the original title when it differs.
    static QList<VLMetadataSearchResultPtr> evaluateResponse(const QList<VLTheMovieDBMovie> &movies,
                                                             const QString &language);

    // Writes a details reply into the record (the movie's name only when
    // `keepName` is false).
    void writeDetails(const VLTheMovieDBMovie &movie, VLMetaData &record, bool keepName);
    // "Information courtesy of TMDb (<domain>). Used with permission."
    static QString attribution();
    // A locale exists whose country is `country` (any case) and whose
    // language is `language`.
    static bool isKnownLocale(const QString &country, const QString &language);
};
