#include "services/imvdb/VLIMVDbModels.h"

#include "services/json/VLJSONModelMapper.h"

#include <cmath>

namespace {

std::optional<qint64> integer(VLJSONModelMapper &m, const QString &keyPath)
{
    const std::optional<double> found = m.number(keyPath);
    if (!found || !std::isfinite(*found))
        return std::nullopt;
    return qint64(*found);
}

} // namespace

VLIMVDbArtist VLIMVDbArtist::map(VLJSONModelMapper &m)
{
    VLIMVDbArtist a;
    a.name = m.text(QStringLiteral("name"));
    a.slug = m.text(QStringLiteral("slug"));
    a.url = m.url(QStringLiteral("url"));
    return a;
}

VLIMVDbEntityPosition VLIMVDbEntityPosition::map(VLJSONModelMapper &m)
{
    VLIMVDbEntityPosition p;
    p.entityId = integer(m, QStringLiteral("entity_id"));
    p.entityName = m.text(QStringLiteral("entity_name"));
    p.entitySlug = m.text(QStringLiteral("entity_slug"));
    p.entityURL = m.url(QStringLiteral("entity_url"));
    p.positionCode = m.text(QStringLiteral("position_code"));
    p.positionId = integer(m, QStringLiteral("position_id"));
    p.positionName = m.text(QStringLiteral("position_name"));
    p.positionNotes = m.text(QStringLiteral("position_notes"));
    return p;
}

VLIMVDbVideo VLIMVDbVideo::map(VLJSONModelMapper &m)
{
    VLIMVDbVideo v;
    v.videoID = integer(m, QStringLiteral("id"));
    v.productionStatus = m.text(QStringLiteral("production_status"));
    v.songTitle = m.text(QStringLiteral("song_title"));
    v.songSlug = m.text(QStringLiteral("song_slug"));
    v.url = m.url(QStringLiteral("url"));
    v.multipleVersions = m.boolean(QStringLiteral("multiple_versions"));
    v.versionName = m.text(QStringLiteral("version_name"));
    v.versionNumber = m.unsignedNumber(QStringLiteral("version_number"));
    v.isIMVDbPick = m.boolean(QStringLiteral("is_imvdb_pick"));
    v.aspectRatio = m.text(QStringLiteral("aspect_ratio"));
    v.year = integer(m, QStringLiteral("year"));
    v.verifiedCredits = m.boolean(QStringLiteral("verified_credits"));
    v.artists = m.array<VLIMVDbArtist>(QStringLiteral("artists"));
    v.image = m.url(QStringLiteral("image.o"));
    if (const std::optional<double> stamp = m.number(QStringLiteral("release_date_stamp")); stamp && std::isfinite(*stamp))
        v.releaseDate = QDateTime::fromSecsSinceEpoch(qint64(*stamp), Qt::UTC);
    v.featuredArtists = m.array<VLIMVDbArtist>(QStringLiteral("featured_artists"));
    v.cast = m.array<VLIMVDbEntityPosition>(QStringLiteral("credits.cast"));
    v.crew = m.array<VLIMVDbEntityPosition>(QStringLiteral("credits.crew"));
    v.directors = m.array<VLIMVDbEntityPosition>(QStringLiteral("directors"));
    return v;
}
