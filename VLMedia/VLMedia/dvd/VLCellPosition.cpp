/*
 * Decodes a 4-byte cell position record; byte 2 is skipped and not kept.
 */
#include "VLCellPosition.h"

#include "VLIFOBytes.h"

std::shared_ptr<VLCellPosition> VLCellPosition::initWithData(const VLIFOBytes &data, VLError *)
{
    auto p = std::make_shared<VLCellPosition>();
    p->vobId = data.u16(0);
    p->number = data.u8(3);
    return p;
}
