// The hvcC builder and reader on arbitrary bytes.
#include <VLMedia/bitstream/VLHEVCDecoderConfiguration.h>

#include <cstddef>
#include <cstdint>

// Runs the reader twice: on the record built from the input, if there is one, and on the raw
// input, whatever the builder returned.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (const auto record = VLHEVCDecoderConfiguration::build(data, size, true))
        VLHEVCDecoderConfiguration::units(reinterpret_cast<const uint8_t *>(record->constData()), size_t(record->size()));
    VLHEVCDecoderConfiguration::units(data, size);
    return 0;
}
