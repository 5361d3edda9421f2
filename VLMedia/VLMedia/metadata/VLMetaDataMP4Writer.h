#pragma once

class VLMetaData;
namespace vl::mp4 {
class File;
}

// Writes a record's tags into an MP4 file that the caller opened for
// modification (or is creating) and closes afterwards: every iTunes-style item
// the record has a key for is set or removed in one fetch and one store, the
// "iTunEXTC" and "iTunMOVI" freeform items are replaced, and every other item
// is left as it was. At most one cover is written, a PNG of the current
// artwork; existing covers are kept when that artwork cannot be encoded.
// Problems are logged, never reported: the result is always true.
class VLMetaDataMP4Writer {
public:
    static bool write(const VLMetaData &metaData, vl::mp4::File &file);
};
