#pragma once

#include <cstdint>
#include <memory>

class VLIFOBytes;

// Video attributes of a title set or menu (2 bytes).
struct VLVideoAttributes {
    bool allowAutomaticLetterbox = false;
    bool allowAutomaticPanAndScan = false;
    int32_t display_aspect_ratio = 0;
    int32_t video_format = 0;
    int32_t mpeg_version = 0;
    bool film_mode = false;
    bool letterboxed = false;
    // From PICTURE_SIZE_TABLE by format and size code; -1 for formats 2 and 3.
    int32_t picture_size = 0;
    bool constantBitRate = false;
    bool line21_cc_2 = false;
    bool line21_cc_1 = false;

    static std::shared_ptr<VLVideoAttributes> initWithData(const VLIFOBytes &data);
};
