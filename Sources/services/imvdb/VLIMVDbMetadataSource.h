#pragma once

#include "services/search/VLMetadataSearchSource.h"

// The music-video database as the main source of a music video's lookup.
// Until it is built it identifies nothing: it writes nothing and answers
// metadataFound false.
class VLIMVDbMetadataSource : public VLMetadataSearchSource {
public:
    using VLMetadataSearchSource::VLMetadataSearchSource;

    void updateMetaData(const std::shared_ptr<VLMetaData> &) override { setMetadataFound(false); }
    QList<VLMetadataSearchResultPtr> search(const QString &, const QString &, const QDate &, bool) override { return {}; }
};
