/*
 * Builds the models of the music-video database from JSON, field by field through a
 * VLJSONModelMapper. A video maps its artists, cast, crew and directors through the smaller types'
 * own map functions. The release date is the one value computed here, from a count of seconds; the
 * rest is taken as the mapper returns it.
 */
#include "services/imvdb/VLIMVDbModels.h"

#include "services/json/VLJSONModelMapper.h"

#include <limits>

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
    p.entityId = m.integer(QStringLiteral("entity_id"));
    p.entityName = m.text(QStringLiteral("entity_name"));
    p.entitySlug = m.text(QStringLiteral("entity_slug"));
    p.entityURL = m.url(QStringLiteral("entity_url"));
    p.positionCode = m.text(QStringLiteral("position_code"));
    p.positionId = m.integer(QStringLiteral("position_id"));
    p.positionName = m.text(QStringLiteral("position_name"));
    p.positionNotes = m.text(QStringLiteral("position_notes"));
    return p;
}

VLIMVDbVideo VLIMVDbVideo::map(VLJSONModelMapper &m)
{
    VLIMVDbVideo v;
    // May be absent, so users have to test it before reading the value, as the search result and
    // the metadata source do.
    v.videoID = m.integer(QStringLiteral("id"));
    v.productionStatus = m.text(QStringLiteral("production_status"));
    v.songTitle = m.text(QStringLiteral("song_title"));
    v.songSlug = m.text(QStringLiteral("song_slug"));
    v.url = m.url(QStringLiteral("url"));
    v.multipleVersions = m.boolean(QStringLiteral("multiple_versions"));
    v.versionName = m.text(QStringLiteral("version_name"));
    v.versionNumber = m.unsignedNumber(QStringLiteral("version_number"));
    v.isIMVDbPick = m.boolean(QStringLiteral("is_imvdb_pick"));
    v.aspectRatio = m.text(QStringLiteral("aspect_ratio"));
    // Independent of releaseDate: the titles used for matching take their year from the date, not
    // from this field.
    v.year = m.integer(QStringLiteral("year"));
    v.verifiedCredits = m.boolean(QStringLiteral("verified_credits"));
    v.artists = m.array<VLIMVDbArtist>(QStringLiteral("artists"));
    v.image = m.url(QStringLiteral("image.o"));
    // Seconds whose milliseconds fit; others are out of range.
    const std::optional<qint64> stamp = m.integer(QStringLiteral("release_date_stamp"));
    // QDateTime counts in milliseconds, so the seconds are multiplied by 1000 and must stay within
    // about 9.22e15 either way. 1262304000 gives 1 January 2010, 00:00 UTC, and 0 is a valid date
    // in 1970. A missing or larger stamp leaves the date unset, and the title then carries no
    // year.
    if (stamp && *stamp > std::numeric_limits<qint64>::min() / 1000 && *stamp < std::numeric_limits<qint64>::max() / 1000)
        v.releaseDate = QDateTime::fromSecsSinceEpoch(*stamp, Qt::UTC);
    v.featuredArtists = m.array<VLIMVDbArtist>(QStringLiteral("featured_artists"));
    v.cast = m.array<VLIMVDbEntityPosition>(QStringLiteral("credits.cast"));
    v.crew = m.array<VLIMVDbEntityPosition>(QStringLiteral("credits.crew"));
    // Kept apart from the crew, which may name directors as well.
    v.directors = m.array<VLIMVDbEntityPosition>(QStringLiteral("directors"));
    return v;
}
