#pragma once

#include "services/imvdb/VLIMVDbModels.h"
#include "services/search/VLMetadataSearchSource.h"

// The music-video database as the main source of a music video's lookup:
// identifies the video by "name (year)" unless the record carries its
// imvdbId, then writes the song title, release date, cast, crew by position,
// studio, artists, one picture and the attribution. Runs on the operation's
// thread and waits for its requests; cancelling the operation ends every wait.
class VLIMVDbMetadataSource : public VLMetadataSearchSource {
public:
    explicit VLIMVDbMetadataSource(std::shared_ptr<VLMetaData> metadata = nullptr);

    void updateMetaData(const std::shared_ptr<VLMetaData> &metadata) override;
    // One search of the term; the language, date and adult flag are not used.
    QList<VLMetadataSearchResultPtr> search(const QString &term, const QString &language, const QDate &releaseDate,
                                            bool includeAdultContent) override;

    // Writes a details reply into the record (the name only when `keepName`
    // is false).
    void writeDetails(const VLIMVDbVideo &video, VLMetaData &record, bool keepName);
    // "Information courtesy of IMVDb (imvdb.com). Used with permission."
    static QString attribution();
};
