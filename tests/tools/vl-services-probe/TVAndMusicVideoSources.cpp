/*
 * Picks a metadata source by its exact, case-sensitive name and hands the record on to it; an
 * unknown name gives null, which lets the caller report it.
 */
#include "TVAndMusicVideoSources.h"

#include "services/imvdb/VLIMVDbMetadataSource.h"
#include "services/themoviedb/VLTheMovieDBTVMetadataSource.h"
#include "services/thetvdb/VLTheTVDBMetadataSource.h"

std::shared_ptr<VLMetadataSearchSource> makeTVOrMusicVideoSource(const QString &name, std::shared_ptr<VLMetaData> record)
{
    if (name == QStringLiteral("tv-tvdb"))
        return std::make_shared<VLTheTVDBMetadataSource>(std::move(record));
    if (name == QStringLiteral("tv-tmdb"))
        return std::make_shared<VLTheMovieDBTVMetadataSource>(std::move(record));
    if (name == QStringLiteral("music-video"))
        return std::make_shared<VLIMVDbMetadataSource>(std::move(record));
    return nullptr;
}
