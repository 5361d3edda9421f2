/*
 * Decodes an 8-byte audio stream record: the first two bytes are split into bit fields, the later
 * ones are copied out whole.
 */
#include "VLAudioAttributes.h"

#include "VLIFOBytes.h"

std::shared_ptr<VLAudioAttributes> VLAudioAttributes::initWithData(const VLIFOBytes &data)
{
    auto a = std::make_shared<VLAudioAttributes>();
    const uint8_t b0 = data.u8(0), b1 = data.u8(1);
    a->application_mode = b0 & 0x03;
    a->lang_type = (b0 >> 2) & 0x03;
    a->has_multichannel_extension = b0 & 0x10;
    a->audio_format = (b0 >> 5) & 0x07;
    // The three bits hold one less than the count, so a stored 5 gives 6 channels.
    a->channels = (b1 & 0x07) + 1;
    a->sample_frequency = (b1 >> 4) & 0x03;
    a->quantization = (b1 >> 6) & 0x03;
    if (a->lang_type == 1)
        a->lang_code = QString::fromLatin1(data.bytes(2, 2));
    a->lang_extension = data.u8(4);
    a->code_extension = data.u8(5);
    a->app_info_value = data.u8(7);
    return a;
}
