#include "rules/builtin/VLBuiltinRules.h"

#include <QJsonDocument>

namespace {

// Rules 21 and 24 refuse a picture size such as "[848x480" as season and
// episode.
const char BuiltinRulesJson[] = R"json([
 {
  "active": true,
  "description": "720p",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/.+(720p|720i)\"",
  "rows": [
   {
    "type": "hd",
    "value": 1
   }
  ]
 },
 {
  "active": true,
  "description": "1080p",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/.+(1080p|1080i)\"",
  "rows": [
   {
    "type": "hd",
    "value": 2
   }
  ]
 },
 {
  "active": true,
  "description": "Dutch",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/.+(dutch)\"",
  "rows": [
   {
    "type": "languageCode",
    "value": "nl"
   }
  ]
 },
 {
  "active": true,
  "description": "Swedish",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/.+(swedish)\"",
  "rows": [
   {
    "type": "languageCode",
    "value": "sv"
   }
  ]
 },
 {
  "active": true,
  "description": "German",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/.+(german)\"",
  "rows": [
   {
    "type": "languageCode",
    "value": "de"
   }
  ]
 },
 {
  "active": true,
  "description": "English",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/.+(english)\"",
  "rows": [
   {
    "type": "languageCode",
    "value": "en"
   }
  ]
 },
 {
  "active": true,
  "description": "Movie default",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/('name'[^/]+)\" AND (trackMetadata.name == \"\" or trackMetadata.name == nil)",
  "rows": [
   {
    "type": "name",
    "value": "{name|strip|clean}"
   },
   {
    "type": "videoKind",
    "value": 9
   }
  ]
 },
 {
  "active": true,
  "description": "VIDEO_TS Movie default",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/('name'[^/]+)/VIDEO_TS/(VIDEO_TS|VTS_).*.VOB\"",
  "rows": [
   {
    "type": "name",
    "value": "{name|clean}"
   },
   {
    "type": "videoKind",
    "value": 9
   }
  ]
 },
 {
  "active": true,
  "description": "dvdmedia Movie default",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/('name'[^/]+).dvdmedia/VIDEO_TS/(VIDEO_TS|VTS_).*.VOB\"",
  "rows": [
   {
    "type": "name",
    "value": "{name|clean}"
   },
   {
    "type": "videoKind",
    "value": 9
   }
  ]
 },
 {
  "active": true,
  "description": "EyeTV Movie default",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/('name'[^/]+).eyetv/.*.mpg\"",
  "rows": [
   {
    "type": "name",
    "value": "{name|clean}"
   },
   {
    "type": "videoKind",
    "value": 9
   }
  ]
 },
 {
  "active": true,
  "description": "Movie with year",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/('name'[^/]+)('date'[1][8][8-9][0-9]|[1][9][0-9][0-9]|[2][0][0-9][0-9])[^/]*$\"",
  "rows": [
   {
    "type": "name",
    "value": "{name|clean}"
   },
   {
    "type": "releaseDate",
    "value": "{date}"
   },
   {
    "type": "videoKind",
    "value": 9
   }
  ]
 },
 {
  "active": true,
  "description": "Movie Container with year",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/('name'[^/]+)('date'[1][8][8-9][0-9]|[1][9][0-9][0-9]|[2][0][0-9][0-9])[^/]*(.dvdmedia|.eyetv|/VIDEO_TS)\"",
  "rows": [
   {
    "type": "name",
    "value": "{name|clean}"
   },
   {
    "type": "releaseDate",
    "value": "{date}"
   },
   {
    "type": "videoKind",
    "value": 9
   }
  ]
 },
 {
  "active": true,
  "description": "iTunes Movie",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/iTunes Media/Movies/('name'[^/]+)/([0-9]+ )?\\\\1\\.(?:m4v|mp4|mov)\"",
  "rows": [
   {
    "type": "name",
    "value": "{name}"
   },
   {
    "type": "videoKind",
    "value": 9
   }
  ]
 },
 {
  "active": true,
  "description": "iTunes Movie 720p",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/iTunes Media/Movies/('name'[^/]+)/([0-9]+ )?\\\\1 (?:\\\\(HD\\\\))\\.(?:m4v|mp4|mov)\"",
  "rows": [
   {
    "type": "name",
    "value": "{name}"
   },
   {
    "type": "videoKind",
    "value": 9
   },
   {
    "type": "hd",
    "value": 1
   }
  ]
 },
 {
  "active": true,
  "description": "iTunes Movie 1080p",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/iTunes Media/Movies/('name'[^/]+)/([0-9]+ )?\\\\1 (?:\\\\(1080p HD\\\\))\\.(?:m4v|mp4|mov)\"",
  "rows": [
   {
    "type": "name",
    "value": "{name}"
   },
   {
    "type": "videoKind",
    "value": 9
   },
   {
    "type": "hd",
    "value": 2
   }
  ]
 },
 {
  "active": true,
  "description": "iTunes Home Videos",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/iTunes Media/Home Videos/([0-9]+ )?('name'[^/]+)\\.(?:m4v|mp4|mov)\"",
  "rows": [
   {
    "type": "name",
    "value": "{name}"
   },
   {
    "type": "videoKind",
    "value": 0
   }
  ]
 },
 {
  "active": true,
  "description": "iTunes Home Videos 720p",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/iTunes Media/Home Videos/([0-9]+ )?('name'[^/]+) (?:\\\\(HD\\\\))\\.(?:m4v|mp4|mov)\"",
  "rows": [
   {
    "type": "name",
    "value": "{name}"
   },
   {
    "type": "videoKind",
    "value": 0
   },
   {
    "type": "hd",
    "value": 1
   }
  ]
 },
 {
  "active": true,
  "description": "iTunes Home Videos 1080p",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/iTunes Media/Home Videos/([0-9]+ )?('name'[^/]+) (?:\\\\(1080p HD\\\\))\\.(?:m4v|mp4|mov)\"",
  "rows": [
   {
    "type": "name",
    "value": "{name}"
   },
   {
    "type": "videoKind",
    "value": 0
   },
   {
    "type": "hd",
    "value": 2
   }
  ]
 },
 {
  "active": true,
  "description": "TV Show Name_EP",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/('show'.+)[eE][pP]_?('episode'[0-9]+)\"",
  "rows": [
   {
    "type": "seasonNumber",
    "value": 0
   },
   {
    "type": "episodeNumber",
    "value": "{episode}"
   },
   {
    "type": "show",
    "value": "{show|clean}"
   },
   {
    "type": "videoKind",
    "value": 10
   },
   {
    "type": "name",
    "value": "{fileName|strip}"
   }
  ]
 },
 {
  "active": true,
  "description": "TV Show Rules Name_Season#_#",
  "state": "VideoLoaded",
  "predicate": "track == 0 AND fileURL MATCHES \".*/('show'.+)[/ ]+[sS]eason[\\._ ]('season'[0-9]+)/('episode'[0-9]+)\"",
  "rows": [
   {
    "type": "seasonNumber",
    "value": "{season}"
   },
   {
    "type": "episodeNumber",
    "value": "{episode}"
   },
   {
    "type": "show",
    "value": "{show|clean}"
   },
   {
    "type": "videoKind",
    "value": 10
   },
   {
    "type": "name",
    "value": "{fileName|strip}"
   }
  ]
 },
 {
  "active": true,
  "description": "TV Show Name_##X## Folder",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/('show'.+)[^a-zA-Z0-9]('season'[0-9]{1,3})[xX]('episode'[0-9]{1,3})(?![0-9])(?<![0-9]{3}[xX][0-9]{3})\"",
  "rows": [
   {
    "type": "seasonNumber",
    "value": "{season}"
   },
   {
    "type": "episodeNumber",
    "value": "{episode}"
   },
   {
    "type": "show",
    "value": "{show|clean}"
   },
   {
    "type": "videoKind",
    "value": 10
   },
   {
    "type": "name",
    "value": "{fileName|strip}"
   }
  ]
 },
 {
  "active": true,
  "description": "TV Show Name_S##E## Folder",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/('show'.+)[sS]('season'[0-9]+)[ ._-]*[eE]('episode'[0-9]+)\"",
  "rows": [
   {
    "type": "seasonNumber",
    "value": "{season}"
   },
   {
    "type": "episodeNumber",
    "value": "{episode}"
   },
   {
    "type": "show",
    "value": "{show|clean}"
   },
   {
    "type": "videoKind",
    "value": 10
   },
   {
    "type": "name",
    "value": "{fileName|strip}"
   }
  ]
 },
 {
  "active": true,
  "description": "TV Show Name_Season#_##X##",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/('show'.+)[/ ]+[sS]eason[\\._ ]('season'[0-9]+)/.*[0-9]+[xX]('episode'[0-9]+)\"",
  "rows": [
   {
    "type": "seasonNumber",
    "value": "{season}"
   },
   {
    "type": "episodeNumber",
    "value": "{episode}"
   },
   {
    "type": "show",
    "value": "{show|clean}"
   },
   {
    "type": "videoKind",
    "value": 10
   },
   {
    "type": "name",
    "value": "{fileName|strip}"
   }
  ]
 },
 {
  "active": true,
  "description": "TV Show Name_##X##",
  "state": "VideoLoaded",
  "predicate": "originalFilename MATCHES \"('show'.+)[^a-zA-Z0-9]('season'[0-9]{1,3})[xX]('episode'[0-9]{1,3})(?![0-9])(?<![0-9]{3}[xX][0-9]{3})\"",
  "rows": [
   {
    "type": "seasonNumber",
    "value": "{season}"
   },
   {
    "type": "episodeNumber",
    "value": "{episode}"
   },
   {
    "type": "show",
    "value": "{show|clean}"
   },
   {
    "type": "videoKind",
    "value": 10
   },
   {
    "type": "name",
    "value": "{fileName|strip}"
   }
  ]
 },
 {
  "active": true,
  "description": "TV Show Name_S##E##",
  "state": "VideoLoaded",
  "predicate": "originalFilename MATCHES \"('show'.+)[sS]('season'[0-9]+)[ ._-]*[eE]('episode'[0-9]+)\"",
  "rows": [
   {
    "type": "seasonNumber",
    "value": "{season}"
   },
   {
    "type": "episodeNumber",
    "value": "{episode}"
   },
   {
    "type": "show",
    "value": "{show|clean}"
   },
   {
    "type": "videoKind",
    "value": 10
   },
   {
    "type": "name",
    "value": "{fileName|strip}"
   }
  ]
 },
 {
  "active": true,
  "description": "TV Show Name_Season#_S##E##",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/('show'.+)[/ ]+[sS]eason[\\._ ]('season'[0-9]+)/.*[sS][0-9]+[ ._-]*[eE]('episode'[0-9]+)\"",
  "rows": [
   {
    "type": "seasonNumber",
    "value": "{season}"
   },
   {
    "type": "episodeNumber",
    "value": "{episode}"
   },
   {
    "type": "show",
    "value": "{show|clean}"
   },
   {
    "type": "videoKind",
    "value": 10
   },
   {
    "type": "name",
    "value": "{fileName|strip}"
   }
  ]
 },
 {
  "active": true,
  "description": "TV Show Name_Season#_Episode#",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/('show'.+)[/ ]+[sS]eason[\\._ ]('season'[0-9]+)[/ ]+[eE]pisode[\\._ ]('episode'[0-9]+)('episode_name'.*)\"",
  "rows": [
   {
    "type": "seasonNumber",
    "value": "{season}"
   },
   {
    "type": "episodeNumber",
    "value": "{episode}"
   },
   {
    "type": "show",
    "value": "{show|clean}"
   },
   {
    "type": "videoKind",
    "value": 10
   },
   {
    "type": "name",
    "value": "{episode_name|strip|clean}"
   }
  ]
 },
 {
  "active": true,
  "description": "4-digit TV Show",
  "state": "VideoLoaded",
  "predicate": "metaData.videoKind == 9 AND fileURL MATCHES \".*/('show'.+)[^0-9]('season'[03-9][0-9]|[1][1-7]|[2][1-9])('episode'[0-9][0-9])[^0-9p](?!.*?([1][8][8-9][0-9]|[1][9][0-9][0-9]|[2][0][0-9][0-9]))\"",
  "rows": [
   {
    "type": "seasonNumber",
    "value": "{season}"
   },
   {
    "type": "episodeNumber",
    "value": "{episode}"
   },
   {
    "type": "show",
    "value": "{show|clean}"
   },
   {
    "type": "videoKind",
    "value": 10
   }
  ]
 },
 {
  "active": true,
  "description": "iTunes TV Show (track number only)",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/iTunes Media/TV Shows/('show'[^/]+)/Season ('season'[0-9]+)/('trackNumber'[0-9]+) ('name'.*)\\.(?:m4v|mp4|mov)\"",
  "rows": [
   {
    "type": "name",
    "value": "{name}"
   },
   {
    "type": "trackNumber",
    "value": "{trackNumber}"
   },
   {
    "type": "videoKind",
    "value": 10
   }
  ]
 },
 {
  "active": true,
  "description": "iTunes TV Show (disc + track number)",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/iTunes Media/TV Shows/('show'[^/]+)/Season ('season'[0-9]+)/('discNumber'[0-9]+)-('trackNumber'[0-9]+) ('name'.*)\\.(?:m4v|mp4|mov)\"",
  "rows": [
   {
    "type": "name",
    "value": "{name}"
   },
   {
    "type": "discNumber",
    "value": "{discNumber}"
   },
   {
    "type": "trackNumber",
    "value": "{trackNumber}"
   },
   {
    "type": "videoKind",
    "value": 10
   }
  ]
 },
 {
  "active": true,
  "description": "iTunes TV Show 720p (track number only)",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/iTunes Media/TV Shows/('show'[^/]+)/Season ('season'[0-9]+)/('trackNumber'[0-9]+) ('name'.*)(?:\\\\(HD\\\\))\\.(?:m4v|mp4|mov)\"",
  "rows": [
   {
    "type": "name",
    "value": "{name}"
   },
   {
    "type": "trackNumber",
    "value": "{trackNumber}"
   },
   {
    "type": "videoKind",
    "value": 10
   },
   {
    "type": "hd",
    "value": 1
   }
  ]
 },
 {
  "active": true,
  "description": "iTunes TV Show 720p (disc + track number)",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/iTunes Media/TV Shows/('show'[^/]+)/Season ('season'[0-9]+)/('discNumber'[0-9]+)-('trackNumber'[0-9]+) ('name'.*)(?:\\\\(HD\\\\))\\.(?:m4v|mp4|mov)\"",
  "rows": [
   {
    "type": "name",
    "value": "{name}"
   },
   {
    "type": "discNumber",
    "value": "{discNumber}"
   },
   {
    "type": "trackNumber",
    "value": "{trackNumber}"
   },
   {
    "type": "videoKind",
    "value": 10
   },
   {
    "type": "hd",
    "value": 1
   }
  ]
 },
 {
  "active": true,
  "description": "iTunes TV Show 1080p (track number only)",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/iTunes Media/TV Shows/('show'[^/]+)/Season ('season'[0-9]+)/('trackNumber'[0-9]+) ('name'.*)(?:\\\\(1080p HD\\\\))\\.(?:m4v|mp4|mov)\"",
  "rows": [
   {
    "type": "name",
    "value": "{name}"
   },
   {
    "type": "trackNumber",
    "value": "{trackNumber}"
   },
   {
    "type": "videoKind",
    "value": 10
   },
   {
    "type": "hd",
    "value": 2
   }
  ]
 },
 {
  "active": true,
  "description": "iTunes TV Show 1080p (disc + track number)",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/iTunes Media/TV Shows/('show'[^/]+)/Season ('season'[0-9]+)/('discNumber'[0-9]+)-('trackNumber'[0-9]+) ('name'.*)(?:\\\\(1080p HD\\\\))\\.(?:m4v|mp4|mov)\"",
  "rows": [
   {
    "type": "name",
    "value": "{name}"
   },
   {
    "type": "discNumber",
    "value": "{discNumber}"
   },
   {
    "type": "trackNumber",
    "value": "{trackNumber}"
   },
   {
    "type": "videoKind",
    "value": 10
   },
   {
    "type": "hd",
    "value": 2
   }
  ]
 },
 {
  "active": true,
  "description": "Daily Show YYYYMMDD",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/('show'.+)('year'[0-9]{4})[\\._ -]('month'[0-9]{2})[\\._ -]('day'[0-9]{2})\" AND metaData.videoKind != 10",
  "rows": [
   {
    "type": "show",
    "value": "{show|clean}"
   },
   {
    "type": "releaseDate",
    "value": "{year}-{month}-{day}"
   },
   {
    "type": "name",
    "value": "{releaseDate}"
   },
   {
    "type": "videoKind",
    "value": 10
   }
  ]
 },
 {
  "active": true,
  "description": "Daily Show MMDDYYYY",
  "state": "VideoLoaded",
  "predicate": "fileURL MATCHES \".*/('show'.+)('month'[0-9]{2})[\\._ -]('day'[0-9]{2})[\\._ -]('year'[0-9]{4})\" AND metaData.videoKind != 10",
  "rows": [
   {
    "type": "show",
    "value": "{show|clean}"
   },
   {
    "type": "releaseDate",
    "value": "{year}-{month}-{day}"
   },
   {
    "type": "name",
    "value": "{releaseDate}"
   },
   {
    "type": "videoKind",
    "value": 10
   }
  ]
 },
 {
  "active": true,
  "description": "DVD Season and Episode TV Shows",
  "state": "VideoLoaded",
  "predicate": "metaData.videoKind == 10",
  "rows": [
   {
    "type": "dvdSeasonNumber",
    "value": "{seasonNumber}"
   },
   {
    "type": "dvdEpisodeNumber",
    "value": "{episodeNumber}"
   }
  ]
 },
 {
  "active": true,
  "description": "Episode Number and track Number should match",
  "state": "VideoMetadataDidChange",
  "predicate": "metaData.videoKind == 10 and metaData.trackNumber = 0",
  "rows": [
   {
    "type": "trackNumber",
    "value": "{episodeNumber}"
   }
  ]
 },
 {
  "active": true,
  "description": "Episode ID for TV Shows",
  "state": "VideoMetadataDidChange",
  "predicate": "metaData.videoKind == 10 and (metaData.episodeID == \"\" or metaData.episodeID == nil)",
  "rows": [
   {
    "type": "episodeID",
    "value": "S{seasonNumber|pad}E{episodeNumber|pad}"
   }
  ]
 },
 {
  "active": true,
  "description": "Artist for TV Shows",
  "state": "VideoMetadataDidChange",
  "predicate": "metaData.videoKind == 10 and (metaData.artist == \"\" or metaData.artist == nil)",
  "rows": [
   {
    "type": "artist",
    "value": "{show}"
   }
  ]
 },
 {
  "active": true,
  "description": "Album Artist for TV Shows",
  "state": "VideoMetadataDidChange",
  "predicate": "metaData.videoKind == 10 and (metaData.albumArtist == \"\" or metaData.albumArtist == nil)",
  "rows": [
   {
    "type": "albumArtist",
    "value": "{show}"
   }
  ]
 },
 {
  "active": true,
  "description": "Album for TV Shows",
  "state": "VideoMetadataDidChange",
  "predicate": "metaData.videoKind == 10 and (metaData.album == \"\" or metaData.album == nil)",
  "rows": [
   {
    "type": "album",
    "value": "{show}, Season {seasonNumber}"
   }
  ]
 },
 {
  "active": true,
  "description": "Content ID not allowed for Home Videos",
  "state": "VideoMetadataDidChange",
  "predicate": "metaData.videoKind == 0",
  "rows": [
   {
    "type": "contentID",
    "value": 0
   }
  ]
 },
 {
  "active": true,
  "description": "Encoding tool",
  "state": "VideoMetadataDidChange",
  "predicate": "preset.identifier != \"VLPresetUpdate\" AND preset.identifier != \"VLPresetUpdateRename\"",
  "rows": [
   {
    "type": "encodingTool",
    "value": "Vidlore {versionNumber}"
   }
  ]
 },
 {
  "active": true,
  "description": "FanSub",
  "state": "VideoLoaded",
  "predicate": "originalFilename MATCHES \"\\\\[('crc'[A-F0-9]{8})\\\\](.*)\"",
  "rows": [
   {
    "type": "producers",
    "value": "{originalFilename|anitomy\u2063release_group}"
   },
   {
    "type": "seasonNumber",
    "value": "{originalFilename|anitomy\u2063anime_season}"
   },
   {
    "type": "episodeNumber",
    "value": "{originalFilename|anitomy\u2063episode_number}"
   }
  ]
 },
 {
  "active": true,
  "description": "FanSub General/Movie",
  "state": "VideoLoaded",
  "predicate": "originalFilename MATCHES \"\\\\[('crc'[A-F0-9]{8})\\\\](.*)\" AND metaData.seasonNumber == 0",
  "rows": [
   {
    "type": "name",
    "value": "{originalFilename|anitomy\u2063anime_title}"
   },
   {
    "type": "videoKind",
    "value": 9
   }
  ]
 },
 {
  "active": true,
  "description": "FanSub TV Show",
  "state": "VideoLoaded",
  "predicate": "originalFilename MATCHES \"\\\\[('crc'[A-F0-9]{8})\\\\](.*)\" AND metaData.seasonNumber != 0",
  "rows": [
   {
    "type": "show",
    "value": "{originalFilename|anitomy\u2063anime_title}"
   },
   {
    "type": "videoKind",
    "value": 10
   },
   {
    "type": "name",
    "value": "{originalFilename|anitomy\u2063episode_title}"
   }
  ]
 }
])json";

} // namespace

QJsonArray VLBuiltinRules::builtinRules()
{
    return QJsonDocument::fromJson(QByteArray(BuiltinRulesJson)).array();
}
