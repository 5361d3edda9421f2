#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>

namespace vl::mp4 {
class File;
}

// What an MP4-family file says about its tracks that FFmpeg 5.1 does not
// report: the track-header flags, layer, alternate group and volume, the
// chap/fall/folw/forc references and the sample-entry type. Read with the
// project's MP4 file library, keyed by track id (FFmpeg's stream id).
class VLMP4TrackHeaderReader {
public:
    struct TrackHeader {
        uint32_t flags = 0;
        int16_t layer = 0;
        int16_t alternateGroup = 0;
        int16_t volume = 0; // 8.8 fixed point
        uint32_t sampleEntryType = 0;
        QMap<QString, QList<int>> references; // "chap", "fall"... -> track ids
    };

    static QMap<int, TrackHeader> read(const vl::mp4::File &file);
};
