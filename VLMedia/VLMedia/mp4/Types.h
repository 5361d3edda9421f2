#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace vl::mp4 {

using TrackId = uint32_t;
using EditId = uint32_t;

inline constexpr TrackId invalidTrackId = 0;
inline constexpr EditId invalidEditId = 0; // "append" for addTrackEdit
// "Use the track's fixed sample duration" for writeSample.
inline constexpr uint64_t invalidDuration = std::numeric_limits<uint64_t>::max();

// File creation: chunk offsets as co64 and mdat with a 64-bit size from the
// start. Without it both still switch to 64 bits when an offset needs it.
inline constexpr uint32_t createData64Bit = 1;
// close(): leave the esds/btrt bit rates as they are.
inline constexpr uint32_t closeDoNotComputeBitrate = 1;

// sdtp flags of writeSampleDependency, one byte per sample.
enum SampleDependency : uint8_t {
    sdtpHasRedundancy = 0x01,
    sdtpNoRedundancy = 0x02,
    sdtpHasDependents = 0x04,
    sdtpNoDependents = 0x08,
    sdtpIsDependent = 0x10,
    sdtpIsIndependent = 0x20,
    sdtpEarlierDisplayTimesAllowed = 0x40,
};

inline constexpr uint8_t mpeg4AudioType = 0x40;

enum class ChapterType { None = 0, Nero = 1, QuickTime = 2, Any = 3 };

// One chapter: start and duration in milliseconds, title in UTF-8.
struct Chapter {
    uint64_t start = 0;
    uint64_t duration = 0;
    QString title;
};

// The ftyp and movie settings of a new file.
struct CreateOptions {
    uint32_t flags = 0; // createData64Bit
    QByteArray majorBrand = "mp42";
    uint32_t minorVersion = 0;
    std::vector<QByteArray> compatibleBrands{"mp42", "isom"};
    bool addIods = true;
    uint32_t timeScale = 1000;
};

// What readSample reports about one sample (times in the track's time scale).
struct SampleInfo {
    uint64_t decodeTime = 0;
    uint64_t duration = 0;
    int64_t renderingOffset = 0;
    uint32_t size = 0;
    uint64_t fileOffset = 0;
    bool isSync = true;
    uint8_t dependencyFlags = 0; // the sdtp byte, 0 without sdtp
};

// Optimising progress: fraction done, 0 to 1.
using ProgressCallback = std::function<void(double fraction)>;

} // namespace vl::mp4
