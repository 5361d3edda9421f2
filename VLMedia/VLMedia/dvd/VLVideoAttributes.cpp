#include "VLVideoAttributes.h"

#include "VLIFOBytes.h"

namespace {

// Picture size codes by video format (NTSC 0, PAL 1) and size code:
// 720x480, 704x480, 352x480, 352x240 and the same at 576 and 288 lines.
constexpr int32_t PICTURE_SIZE_TABLE[8] = {0, 1, 2, 3, 4, 5, 6, 7};

} // namespace

std::shared_ptr<VLVideoAttributes> VLVideoAttributes::initWithData(const VLIFOBytes &data)
{
    auto a = std::make_shared<VLVideoAttributes>();
    const uint8_t b0 = data.u8(0), b1 = data.u8(1);
    a->allowAutomaticLetterbox = b0 & 0x01;
    a->allowAutomaticPanAndScan = b0 & 0x02;
    a->display_aspect_ratio = (b0 >> 2) & 0x03;
    a->video_format = (b0 >> 4) & 0x03;
    a->mpeg_version = (b0 >> 6) & 0x03;
    a->film_mode = b1 & 0x01;
    a->letterboxed = b1 & 0x02;
    const int sizeCode = (b1 >> 2) & 0x03;
    a->picture_size = a->video_format <= 1 ? PICTURE_SIZE_TABLE[4 * a->video_format + sizeCode] : -1;
    a->constantBitRate = b1 & 0x10;
    a->line21_cc_2 = b1 & 0x40;
    a->line21_cc_1 = b1 & 0x80;
    return a;
}
