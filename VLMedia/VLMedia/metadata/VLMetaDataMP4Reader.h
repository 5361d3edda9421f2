#pragma once

#include <QString>

class VLMetaData;
namespace vl::mp4 {
class File;
}

// Reads the iTunes-style tags of an MP4 file into a record: every item the
// writer knows that the file holds sets its key (items the file lacks leave
// keys alone), every decodable cover becomes an artwork in file order, and
// the "iTunEXTC" and "iTunMOVI" freeform items are parsed.
//
// Laid over the FFmpeg dictionary result when a movie opens an MP4-family
// file: FFmpeg 5.1 reports several items under other names or not at all, and
// an in-place update must not drop what it failed to read.
class VLMetaDataMP4Reader {
public:
    // The cast and crew list is charged to the file's budget as it is read.
    static bool read(const vl::mp4::File &file, VLMetaData &metaData);
    // Opens the file for reading, reads its tags into the record and closes
    // it; false when the file cannot be read as MP4.
    static bool readFile(const QString &path, VLMetaData &metaData);
    // True for FFmpeg's input format names of the MP4 family ("mov,mp4,...").
    static bool isMP4FamilyFormat(const char *formatName);
};
