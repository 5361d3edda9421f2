// H.264 start codes, NAL units, avcC records and SPS on arbitrary bytes.
#include <VLMedia/bitstream/VLAVCDecoderConfiguration.h>
#include <VLMedia/bitstream/VLH264SequenceParameterSet.h>
#include <VLMedia/bitstream/VLNALUnits.h>

#include <cstddef>
#include <cstdint>

// Passes the input to each parser in turn and ignores the results, so only a crash or a sanitizer
// report ends the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    VLNALUnits::annexBToLengthPrefixed(data, size);
    for (int lengthSize = 1; lengthSize <= 4; ++lengthSize)
        VLNALUnits::splitLengthPrefixed(data, size, lengthSize);
    if (const auto config = VLAVCDecoderConfiguration::parse(data, size))
        config->toBytes();
    VLAVCDecoderConfiguration::fromAnnexB(data, size).toBytes();
    if (size > 0) {
        QByteArray sps(reinterpret_cast<const char *>(data), qsizetype(size));
        // 0x67 & 0x1F is 7, the NAL type of an SPS; the input is const, so the byte is set in a
        // copy.
        sps[0] = char(0x67);
        VLH264SequenceParameterSet::parse(reinterpret_cast<const uint8_t *>(sps.constData()), size);
    }
    return 0;
}
