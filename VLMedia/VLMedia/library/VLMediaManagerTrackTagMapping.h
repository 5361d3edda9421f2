#pragma once

#include <VLMedia/library/VLMediaLibraryStore.h>
#include <VLMedia/platform/VLError.h>

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class VLMetaData;

// How tags travel between the tag record (VLMetaData) and the file tracks of
// the three media library applications. Each application has its own reader
// and writer, and its own translation between the record's video kind and
// the track's media kind (VLLibraryMediaKind codes):
//
//   iTunes: 0 <-> kVdH, 6 <-> kVdV, 9 <-> kVdM, 10 <-> kVdT; other kinds read
//           as kUnk, other codes set kind 0.
//   Music:  6 <-> kVdV; other kinds read as kUnk; every code sets kind 6.
//   TV:     0 <-> kVdH, 9 <-> kVdM, 10 <-> kVdT; other kinds read as kUnk,
//           other codes set kind 0.
//
// Readers take texts as the track has them (an empty text stays empty),
// ratings only when the user set them (kRtU), the media kind only when it is
// not kUnk, and the artworks only when the track has any (keeping the images
// that decode). Writers write absent texts as "", the release date as the
// track's year (0 without a date, unchanged when equal), and of the
// artworks only the first image, replacing all of the track's; a record
// without artworks removes them, an empty list or a leading empty slot
// leaves them. Writers touch neither the media kind, the release date nor
// the rating kinds. Which properties each application reads and writes
// follows the applications' own scripting interfaces (see the tables in the
// source).
//
// Writers apply all their assignments in one library transaction, so a
// failure writes nothing and fills the error.
class VLMediaManagerTrackTagMapping {
public:
    using Track = VLMediaLibraryStore::Track;

    static uint32_t iTunesMediaKind(const VLMetaData &metadata);
    static void setITunesMediaKind(VLMetaData &metadata, uint32_t code);
    static uint32_t musicMediaKind(const VLMetaData &metadata);
    static void setMusicMediaKind(VLMetaData &metadata, uint32_t code);
    static uint32_t tvMediaKind(const VLMetaData &metadata);
    static void setTVMediaKind(VLMetaData &metadata, uint32_t code);

    // A new record with the initial values, filled by the reader; nullptr
    // without a track.
    static std::shared_ptr<VLMetaData> initWithITunesTrack(const Track *track);
    static std::shared_ptr<VLMetaData> initWithMusicTrack(const Track *track);
    static std::shared_ptr<VLMetaData> initWithTVTrack(const Track *track);

    static bool readFromITunesTrack(VLMetaData &metadata, const Track &track);
    static bool readFromMusicTrack(VLMetaData &metadata, const Track &track);
    static bool readFromTVTrack(VLMetaData &metadata, const Track &track);

    // Write into `track` (its persistent ID) in the library of `store`.
    static bool writeToITunesTrack(const VLMetaData &metadata, VLMediaLibraryStore &store, const Track &track,
                                   VLError *error = nullptr);
    static bool writeToMusicTrack(const VLMetaData &metadata, VLMediaLibraryStore &store, const Track &track,
                                  VLError *error = nullptr);
    static bool writeToTVTrack(const VLMetaData &metadata, VLMediaLibraryStore &store, const Track &track,
                               VLError *error = nullptr);

    // The tags of the file at `path` as the library reads them, or nullptr
    // when they cannot be read.
    static std::shared_ptr<VLMetaData> tagsOfFile(const QString &path);
    // What a library application takes from the file at `path` when it adds
    // or refreshes a track: the file's tags (`fileTags`, when given) as the
    // iTunes writer writes them, their release date, their video kind as
    // this application's media kind, and the file's base name as the name
    // when the file has no title.
    static VLMediaLibraryStore::Update updateFromFile(const QString &identifier, const QString &path,
                                                      const VLMetaData *fileTags);
};
