/*
 * Bundles a program chain with its entry id and mask. The chain is shared, not copied, and a null
 * one is stored as given.
 */
#include "VLProgramChainSearchPointer.h"

std::shared_ptr<VLProgramChainSearchPointer>
VLProgramChainSearchPointer::initWithEntryId(uint8_t entryId, uint16_t ptl_id_mask,
                                             std::shared_ptr<VLProgramChain> programChain)
{
    auto pointer = std::make_shared<VLProgramChainSearchPointer>();
    pointer->entryId = entryId;
    pointer->ptl_id_mask = ptl_id_mask;
    pointer->programChain = std::move(programChain);
    return pointer;
}
