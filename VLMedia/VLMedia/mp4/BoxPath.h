#pragma once

#include "Box.h"

#include <QString>

namespace vl::mp4 {

class ContainerBox;

// Resolves paths such as "mdia.minf.stbl.stsd.*[0].avcC.AVCProfileIndication"
// from a starting box. Components name child types (exact first, then
// case-insensitively); "*" matches any type and "[n]" picks the n-th match.
// The components left once no child matches are the property name, handed
// to the box ("entries[1].trackId", "decConfigDescr.avgBitrate").
class BoxPath {
public:
    struct Resolution {
        Box *box = nullptr;
        QString property; // empty when the whole path named boxes
    };

    static Resolution resolve(Box *start, const QString &path);
    // The box the whole path names, or null; with `create`, missing
    // containers along the way are made (never typed leaf boxes).
    static Box *findBox(Box *start, const QString &path, bool create = false);
};

} // namespace vl::mp4
