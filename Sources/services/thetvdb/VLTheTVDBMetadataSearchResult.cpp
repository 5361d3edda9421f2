/*
 * Fills a search result from one title of a series and adds the series identifier to the test for
 * equal results.
 */
#include "services/thetvdb/VLTheTVDBMetadataSearchResult.h"

VLTheTVDBMetadataSearchResult::VLTheTVDBMetadataSearchResult(QObject *parent)
    : VLMetadataSearchResult(parent)
{
}

void VLTheTVDBMetadataSearchResult::initWithShow(const VLTheTVDBSeriesSearchResult &series, const QString &title,
                                                 const QString &language)
{
    initWithTitle(title, title != series.seriesName);
    setTvdbSeriesId(QVariant::fromValue(series.seriesId));
    setShow(series.seriesName);
    setVideoKind(VLVideoKindTVShow);
    setLanguageCode(language);
}

bool VLTheTVDBMetadataSearchResult::isEqualToSearchResult(const VLMetadataSearchResult &other) const
{
    const QVariant mine = tvdbSeriesId();
    const QVariant theirs = other.tvdbSeriesId();
    // Validity is tested first because an invalid QVariant converts to 0, which would make two
    // results without an identifier look like the same series.
    return mine.isValid() && theirs.isValid() && mine.toLongLong() == theirs.toLongLong() &&
           VLMetadataSearchResult::isEqualToSearchResult(other);
}
