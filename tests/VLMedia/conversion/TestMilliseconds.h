#pragma once

#include <VLMedia/platform/VLTime.h>

#include <cstdint>

// Milliseconds as a time, shared by the conversion tests' helper namespaces so
// that a file using several of them sees one ms().
namespace testtime {

inline VLTime ms(int64_t value) { return VLTime::make(value, 1000); }

} // namespace testtime
