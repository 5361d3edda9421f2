/*
 * Decodes a 4-byte chapter record into two big-endian numbers; missing bytes read as 0.
 */
#include "VLPartOfTitle.h"

#include "VLIFOBytes.h"

std::shared_ptr<VLPartOfTitle> VLPartOfTitle::initWithData(const VLIFOBytes &data, VLError *)
{
    auto p = std::make_shared<VLPartOfTitle>();
    p->programChainNumber = data.u16(0);
    p->programNumber = data.u16(2);
    return p;
}
