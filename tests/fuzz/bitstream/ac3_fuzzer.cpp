// AC-3/E-AC-3 headers, dac3 fields and the dec3 builder on arbitrary packets.
#include <VLMedia/bitstream/VLAC3Header.h>
#include <VLMedia/bitstream/VLAC3SpecificBox.h>
#include <VLMedia/bitstream/VLBitReader.h>
#include <VLMedia/bitstream/VLEAC3SpecificBoxBuilder.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    VLAC3Header header;
    VLAC3Header::parse(data, size, header);
    VLAC3SpecificBox::fromFrame(data, size);
    VLAC3SpecificBox::fromPayload(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));

    // The first byte splits the input into packets of the builder.
    VLEAC3SpecificBoxBuilder builder;
    const size_t split = size ? (data[0] * size) / 256 : 0;
    builder.addPacket(data, split);
    builder.addPacket(data + split, size - split);
    builder.payload();

    VLBitReader reader(data, size);
    uint8_t extensionType = 0;
    uint8_t complexity = 0;
    header.bitstream_id = 16;
    vl_eac3_parse_addbsi(reader, header, extensionType, complexity);
    return 0;
}
