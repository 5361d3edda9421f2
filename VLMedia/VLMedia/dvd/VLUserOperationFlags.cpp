/*
 * Unpacks four stored bytes into separate bools, using tables of field pointers for the three
 * bytes whose bits are all used.
 */
#include "VLUserOperationFlags.h"

#include "VLIFOBytes.h"

VLUserOperationFlags VLUserOperationFlags::initWithData(const VLIFOBytes &data)
{
    VLUserOperationFlags f;
    const uint8_t b0 = data.u8(0), b1 = data.u8(1), b2 = data.u8(2), b3 = data.u8(3);
    // Only the lowest bit of the first byte is kept.
    f.video_pres_mode_change = b0 & 0x01;
    // The position in each array is the bit number, so reordering entries changes their meaning: a
    // byte of 0x09 sets entries 0 and 3, here resume and pause_on.
    bool *const byte1[] = {&f.resume, &f.button_select_or_activate, &f.still_off, &f.pause_on,
                           &f.audio_stream_change, &f.subpic_stream_change, &f.angle_change,
                           &f.karaoke_audio_pres_mode_change};
    bool *const byte2[] = {&f.forward_scan, &f.backward_scan, &f.title_menu_call, &f.root_menu_call,
                           &f.subpic_menu_call, &f.audio_menu_call, &f.angle_menu_call, &f.chapter_menu_call};
    bool *const byte3[] = {&f.title_or_time_play, &f.chapter_search_or_play, &f.title_play, &f.stop,
                           &f.go_up, &f.time_or_chapter_search, &f.prev_or_top_pg_search, &f.next_pg_search};
    for (int bit = 0; bit < 8; ++bit) {
        *byte1[bit] = (b1 >> bit) & 1;
        *byte2[bit] = (b2 >> bit) & 1;
        *byte3[bit] = (b3 >> bit) & 1;
    }
    return f;
}
