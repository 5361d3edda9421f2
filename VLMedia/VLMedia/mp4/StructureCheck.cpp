/*
 * Reduces the result of File::checkDamage for a path to a yes or no.
 */
#include "StructureCheck.h"

#include "File.h"

namespace vl::mp4 {

bool StructureCheck::isDamaged(const QString &path)
{
    return File::checkDamage(path).isDamaged();
}

} // namespace vl::mp4
