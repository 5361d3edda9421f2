#include "VLMP4TrackHeaderReader.h"

QMap<int, VLMP4TrackHeaderReader::TrackHeader> VLMP4TrackHeaderReader::read(const QString &)
{
    // Filled in through the project's MP4 file library (mp4/) once its
    // read side is in place; until then FFmpeg's stream values stand alone.
    return {};
}
