#pragma once

#include "services/imvdb/VLIMVDbModels.h"
#include "services/search/VLMetadataSearchResult.h"

// A search result of the music-video database: one video, video kind 6, its
// identifier in imvdbId, named by its title ("song (year)" when it has a
// release date).
class VLIMVDbMetadataSearchResult : public VLMetadataSearchResult {
    Q_OBJECT

public:
    Q_INVOKABLE explicit VLIMVDbMetadataSearchResult(QObject *parent = nullptr);

    void initWithVideo(const VLIMVDbVideo &video, const QString &title);
};
