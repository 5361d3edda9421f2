#pragma once

#include <QString>

namespace vl::mp4 {

// Answers whether a file's box structure is damaged: a box size below 8 or
// past its parent or the file end, a type with bytes that are not printable
// (0xA9 allowed), or no moov. Unreadable files are damaged. The library
// logs "invalid atom size" (error) and "atom type ... is suspect" (warning)
// for what it finds.
class StructureCheck {
public:
    static bool isDamaged(const QString &path);
};

} // namespace vl::mp4
