/*
 * Splits a flags byte into bools, one per bit from bit 0 up. Bit 7 is dropped, so 0x81 sets only
 * title_or_time_play.
 */
#include "VLPlaybackFlags.h"

VLPlaybackFlags VLPlaybackFlags::initWithByte(uint8_t byte)
{
    VLPlaybackFlags flags;
    flags.title_or_time_play = byte & 0x01;
    flags.chapter_search_or_play = byte & 0x02;
    flags.jlc_exists_in_tt_dom = byte & 0x04;
    flags.jlc_exists_in_button_cmd = byte & 0x08;
    flags.jlc_exists_in_prepost_cmd = byte & 0x10;
    flags.jlc_exists_in_cell_cmd = byte & 0x20;
    flags.multi_or_random_pgc_title = byte & 0x40;
    return flags;
}
