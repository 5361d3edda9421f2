#pragma once

#include <VLMedia/mp4/DamageReport.h>

#include <QList>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

class VLOpenedFile;
namespace vl::mp4 {
class File;
}

// The structure check a movie's files go through before FFmpeg reads them as
// MP4/QuickTime. Whether they are MP4 is what FFmpeg's own probe picks, not
// the file's first box or its name: FFmpeg takes a file for MP4 whatever box
// comes first. FFmpeg sizes its sample index by the counts of sample tables
// and track runs before it reads a sample, so a file whose counts its bytes
// cannot hold is read only up to the damage, and refused when nothing with
// a sample comes before it. Runs on the calling thread; reads the files only.
class VLMP4InputCheck {
public:
    struct Outcome {
        // FFmpeg reads the files as MP4/QuickTime.
        bool isMP4 = false;
        // The files must not be handed to FFmpeg: nothing before their damage
        // holds a sample, or several files together read as one MP4 (a title
        // set's parts are never that), which the check cannot follow.
        bool refused = false;
        // Refused for what reading them would cost, not for damage.
        bool overBudget = false;
        // What the check found, for a single MP4 file.
        std::optional<vl::mp4::DamageReport> damage;
        // The bytes FFmpeg may read, or -1 for all of them.
        int64_t readableLength = -1;
        // Why the files are refused.
        QString refusal;
        // The file as the check parsed it, when it can be read as MP4 (for
        // the tag reader, which reads no other copy).
        std::shared_ptr<vl::mp4::File> file;
    };

    // With `opened` (one per path) the check reads their descriptors and
    // charges their budget, and refuses a file whose tracks of pictures
    // (PNG, JPEG) FFmpeg's probe could not decode within it.
    static Outcome check(const QStringList &paths, const QList<std::shared_ptr<VLOpenedFile>> &opened = {});
    // What FFmpeg's probe holds at least once it has decoded the first
    // picture of every track of pictures, as their headers give them.
    static int64_t probedPictureBytes(const vl::mp4::File &file);
};
