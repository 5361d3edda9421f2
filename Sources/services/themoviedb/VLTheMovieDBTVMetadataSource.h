#pragma once

#include "services/search/VLMetadataSearchSource.h"

// The movie database as the main source of a TV show's lookup.
// Until it is built it identifies nothing: it writes nothing and answers
// metadataFound false.
class VLTheMovieDBTVMetadataSource : public VLMetadataSearchSource {
public:
    using VLMetadataSearchSource::VLMetadataSearchSource;

    void updateMetaData(const std::shared_ptr<VLMetaData> &) override { setMetadataFound(false); }
    QList<VLMetadataSearchResultPtr> search(const QString &, const QString &, const QDate &, bool) override { return {}; }
};
