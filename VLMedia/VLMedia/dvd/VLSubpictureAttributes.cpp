/*
 * Decodes a 6-byte subpicture record, skipping byte 1. Unlike in the audio record, lang_code is
 * read whatever lang_type holds.
 */
#include "VLSubpictureAttributes.h"

#include "VLIFOBytes.h"

std::shared_ptr<VLSubpictureAttributes> VLSubpictureAttributes::initWithData(const VLIFOBytes &data)
{
    auto a = std::make_shared<VLSubpictureAttributes>();
    a->lang_type = data.u8(0) & 0x03;
    a->code_mode = (data.u8(0) >> 5) & 0x07;
    a->lang_code = QString::fromLatin1(data.bytes(2, 2));
    a->lang_extension = data.u8(4);
    a->code_extension = data.u8(5);
    return a;
}
