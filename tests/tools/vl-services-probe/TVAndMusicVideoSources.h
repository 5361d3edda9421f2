#pragma once

#include "services/search/VLMetadataSearchSource.h"

#include <memory>

// The probe's SOURCE names of the TV and music-video sources: "tv-tvdb" (the
// TV-series database), "tv-tmdb" (the movie database's TV source) and
// "music-video" (the music-video database). Null for any other name.
std::shared_ptr<VLMetadataSearchSource> makeTVOrMusicVideoSource(const QString &name, std::shared_ptr<VLMetaData> record);
