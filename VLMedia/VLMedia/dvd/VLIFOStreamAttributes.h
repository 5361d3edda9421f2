#pragma once

#include <VLMedia/dvd/VLAudioAttributes.h>
#include <VLMedia/dvd/VLSubpictureAttributes.h>
#include <VLMedia/dvd/VLVideoAttributes.h>

#include <QList>

#include <memory>
#include <optional>

class VLIFOBytes;

// The stream attribute block that both information files hold for their
// menus (at 0x100) and title sets hold for their titles (at 0x200): video
// attributes, an audio count and up to 8 audio records, a subpicture count
// and its records.
struct VLIFOStreamAttributes {
    enum class Kind { Menu, Title };

    std::shared_ptr<VLVideoAttributes> video;
    // Absent when the count is 0.
    std::optional<QList<std::shared_ptr<VLAudioAttributes>>> audio;
    // Menus have at most one record, titles up to 32.
    QList<std::shared_ptr<VLSubpictureAttributes>> subpictures;

    static VLIFOStreamAttributes read(const VLIFOBytes &file, int64_t offset, Kind kind);
};
