/*
 * Holds the language and code fields of one subpicture stream; initWithData() builds the shared
 * object from the stored bytes.
 */
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

class VLIFOBytes;

// Attributes of one subpicture stream (6 bytes).
struct VLSubpictureAttributes {
    int32_t lang_type = 0;
    int32_t code_mode = 0;
    QString lang_code;
    uint8_t lang_extension = 0;
    uint8_t code_extension = 0;

    static std::shared_ptr<VLSubpictureAttributes> initWithData(const VLIFOBytes &data);
};
