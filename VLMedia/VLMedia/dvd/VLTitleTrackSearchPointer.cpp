/*
 * Decodes one title record by fixed byte offsets counted from the start of `data`, so the caller
 * must pass a view that begins at the record.
 */
#include "VLTitleTrackSearchPointer.h"

#include "VLIFOBytes.h"

std::shared_ptr<VLTitleTrackSearchPointer> VLTitleTrackSearchPointer::initWithData(const VLIFOBytes &data,
                                                                                   uint16_t index)
{
    auto p = std::make_shared<VLTitleTrackSearchPointer>();
    p->playbackFlags = VLPlaybackFlags::initWithByte(data.u8(0));
    p->nr_of_angles = data.u8(1);
    p->nr_of_ptts = data.u16(2);
    p->parental_id = data.u16(4);
    p->title_set_nr = data.u8(6);
    p->vts_ttn = data.u8(7);
    p->title_set_sector = data.u32(8);
    // Not stored in the record; the caller supplies it.
    p->index = index;
    return p;
}
