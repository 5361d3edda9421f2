#pragma once

#include "services/operations/VLNetworkingOperation.h"

#include <VLMedia/VLMetaData.h>

#include <atomic>
#include <functional>
#include <memory>

class VLMetadataSourceOperation;

// One online lookup of one video, on a copy of its record: the main source
// the video kind chooses (TV shows: the TV-series database when the setting
// "databaseForTvShow" is 1, else the movie database's TV source; music videos:
// the music-video database; every other kind: the movie database), then the
// artwork sources, one after another. When the main source identified the
// video, artwork that cannot be loaded is dropped from the front of the list
// and the record gets a content identifier. Cancelling ends every source and
// download at once; a cancelled lookup's record is not to be used.
class VLMetadataOperation : public VLNetworkingOperation {
public:
    explicit VLMetadataOperation(const std::shared_ptr<VLMetaData> &metadata);

    void main() override;

    std::shared_ptr<VLMetaData> metadata() const { return m_metadata; }
    void setMetadata(std::shared_ptr<VLMetaData> metadata) { m_metadata = std::move(metadata); }
    bool metadataFound() const { return m_metadataFound; }
    void setMetadataFound(bool found) { m_metadataFound = found; }
    // Why nothing was found when the main source's service failed (its
    // plain words: "TheMovieDB cannot be reached. ..."), else "". Read once
    // the operation has finished.
    QString failure() const { return m_failure; }

    // The identifier of a record without one: the leading number of imdbId
    // (when at least 1), tvdbEpisodeId, tmdbMovieId, tmdbEpisodeId, else the
    // byte sum of the MD5 digest of the name's UTF-8 bytes.
    static quint64 contentIdentifier(const VLMetaData &record);

    // Makes the sources; tests replace it. Arguments: the class to make
    // ("VLTheMovieDBMetadataSource", ...) and the record.
    using SourceFactory =
        std::function<std::shared_ptr<VLMetadataSourceOperation>(const char *className, const std::shared_ptr<VLMetaData> &)>;
    static void setSourceFactory(SourceFactory factory);

private:
    std::shared_ptr<VLMetadataSourceOperation> makeSource(const char *className) const;
    bool checkArtworks();

    std::shared_ptr<VLMetaData> m_metadata;
    std::atomic<bool> m_metadataFound = false;
    QString m_failure;
};
