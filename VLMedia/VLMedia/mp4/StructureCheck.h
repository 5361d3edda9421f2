#pragma once

#include <QString>

namespace vl::mp4 {

// Walks the box structure of a file without keeping it and reports damage: a
// box size below 8 or past its parent or the file end, a type with bytes that
// are not printable (0xA9 allowed), or no moov. Unreadable files are damaged.
class StructureCheck {
public:
    static bool isDamaged(const QString &path);
};

} // namespace vl::mp4
