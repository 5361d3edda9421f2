#pragma once

#include <cstdint>

// The playback flags byte of a title search pointer, as stored.
struct VLPlaybackFlags {
    bool title_or_time_play = false;
    bool chapter_search_or_play = false;
    bool jlc_exists_in_tt_dom = false;
    bool jlc_exists_in_button_cmd = false;
    bool jlc_exists_in_prepost_cmd = false;
    bool jlc_exists_in_cell_cmd = false;
    bool multi_or_random_pgc_title = false;

    static VLPlaybackFlags initWithByte(uint8_t byte);
};
