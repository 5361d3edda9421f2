#pragma once

#include "Box.h"

#include <memory>

namespace vl::mp4 {

class ByteReader;

// Chooses the class of a box from its parent's type and its own, so that
// ilst items, "data", "name" and both forms of "meta" are typed by where they
// stand. Unknown boxes become GenericBox.
class BoxFactory {
public:
    static std::unique_ptr<Box> create(FourCC parentType, FourCC type, const ByteReader &payload);
    // A new, empty box of that type at that place (for building trees).
    static std::unique_ptr<Box> make(FourCC parentType, FourCC type);
    static bool isContainer(FourCC parentType, FourCC type);
};

} // namespace vl::mp4
