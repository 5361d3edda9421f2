/*
 * Fills a search result from one video, using the given title as both title and name.
 */
#include "services/imvdb/VLIMVDbMetadataSearchResult.h"

VLIMVDbMetadataSearchResult::VLIMVDbMetadataSearchResult(QObject *parent)
    : VLMetadataSearchResult(parent)
{
}

void VLIMVDbMetadataSearchResult::initWithVideo(const VLIMVDbVideo &video, const QString &title)
{
    initWithTitle(title);
    // A video without an identifier gets an invalid QVariant, which updateMetaData() does not
    // accept as a match.
    setImvdbId(video.videoID ? QVariant::fromValue(*video.videoID) : QVariant());
    setName(title);
    setReleaseDate(video.releaseDate);
    setVideoKind(VLVideoKindMusicVideo);
}
