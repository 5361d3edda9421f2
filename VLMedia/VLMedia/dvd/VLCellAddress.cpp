/*
 * Decodes one 12-byte cell address record; byte 3 is skipped, and missing bytes read as 0.
 */
#include "VLCellAddress.h"

#include "VLIFOBytes.h"

std::shared_ptr<VLCellAddress> VLCellAddress::initWithData(const VLIFOBytes &data)
{
    auto a = std::make_shared<VLCellAddress>();
    a->vob_id = data.u16(0);
    a->cell_id = data.u8(2);
    a->start_sector = data.u32(4);
    a->last_sector = data.u32(8);
    return a;
}
