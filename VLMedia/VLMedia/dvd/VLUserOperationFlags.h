/*
 * Keeps one bool per user operation, filled by initWithData() from the stored bytes; a
 * default-constructed object has none set. The blank lines separate the fields by source byte.
 */
#pragma once

class VLIFOBytes;

// The prohibited user operations of a program chain (4 bytes as stored).
struct VLUserOperationFlags {
    bool video_pres_mode_change = false;

    // Second byte, from bit 0 down to bit 7 in this order.
    bool resume = false;
    bool button_select_or_activate = false;
    bool still_off = false;
    bool pause_on = false;
    bool audio_stream_change = false;
    bool subpic_stream_change = false;
    bool angle_change = false;
    bool karaoke_audio_pres_mode_change = false;

    // Third byte, again lowest bit first.
    bool forward_scan = false;
    bool backward_scan = false;
    bool title_menu_call = false;
    bool root_menu_call = false;
    bool subpic_menu_call = false;
    bool audio_menu_call = false;
    bool angle_menu_call = false;
    bool chapter_menu_call = false;

    // Fourth byte, lowest bit first.
    bool title_or_time_play = false;
    bool chapter_search_or_play = false;
    bool title_play = false;
    bool stop = false;
    bool go_up = false;
    bool time_or_chapter_search = false;
    bool prev_or_top_pg_search = false;
    bool next_pg_search = false;

    static VLUserOperationFlags initWithData(const VLIFOBytes &data);
};
