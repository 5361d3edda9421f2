#pragma once

#include "services/search/VLMetadataSearchResult.h"
#include "services/thetvdb/VLTheTVDBModels.h"

// A search result of the TV-series database: one title of a series (its name
// or an alias), video kind 10, the series identifier in tvdbSeriesId.
class VLTheTVDBMetadataSearchResult : public VLMetadataSearchResult {
    Q_OBJECT
public:
    Q_INVOKABLE explicit VLTheTVDBMetadataSearchResult(QObject *parent = nullptr);

    // An alternative title unless `title` is exactly the series name.
    void initWithShow(const VLTheTVDBSeriesSearchResult &series, const QString &title, const QString &language);
    // The base test, and both series identifiers present and equal.
    bool isEqualToSearchResult(const VLMetadataSearchResult &other) const override;
};
