#pragma once

#include <QString>

#include <cstdint>
#include <memory>

class VLIFOBytes;

// Attributes of one audio stream (8 bytes).
struct VLAudioAttributes {
    int32_t application_mode = 0;
    int32_t lang_type = 0;
    bool has_multichannel_extension = false;
    int32_t audio_format = 0;
    // 1 to 8.
    int32_t channels = 0;
    int32_t sample_frequency = 0;
    int32_t quantization = 0;
    // Two ASCII letters, read only when lang_type is 1.
    QString lang_code;
    uint8_t lang_extension = 0;
    uint8_t code_extension = 0;
    uint8_t app_info_value = 0;

    static std::shared_ptr<VLAudioAttributes> initWithData(const VLIFOBytes &data);
};
