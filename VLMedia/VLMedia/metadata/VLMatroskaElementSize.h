#pragma once

#include <cstdint>

namespace libebml {
class EbmlElement;
}

// The element's whole length in bytes, header included. A master of unknown
// size reaches to the furthest end of its children (at least past its own
// identifier).
uint64_t get_element_size(const libebml::EbmlElement &element);
