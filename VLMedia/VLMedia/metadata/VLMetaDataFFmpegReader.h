#pragma once

struct AVDictionary;
class VLMetaData;

// Maps the container-level tags of an FFmpeg dictionary onto a record: the
// names FFmpeg uses for MP4 files (also the ones FFmpeg 5.1 reports, such as
// "date", "episode_sort" and the four-character codes), the Matroska names
// beginning with "MOVIE/", "EPISODE/", "SEASON/" and "COLLECTION/", and the
// "iTunEXTC" and "iTunMOVI" items. Names are matched case-sensitively; later
// entries overwrite earlier ones; unknown names are logged at Info. Malformed
// values are read loosely and never fail. The dictionary is only read.
class VLMetaDataFFmpegReader {
public:
    static void read(const AVDictionary *dictionary, VLMetaData &metaData);
};
