/*
 * Decodes the fixed start of an AC-3 or E-AC-3 frame into one structure. The byte overload wraps
 * its input in a bit reader and calls the other one, which checks the sync word, peeks at bsid to
 * choose the syntax, and then reads the fields in bit order. Rates, sizes and channel counts are
 * derived from the codes through the tables. Since each read moves the reader, the order of the
 * reads and skips is part of the format.
 */
#include "VLAC3Header.h"

#include "VLBitReader.h"

namespace {

constexpr uint32_t sampleRates[3] = {48000, 44100, 32000};
// Indexed by half the frame-size code, as two neighbouring codes share a bit rate.
constexpr uint16_t bitRatesKbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                                       192, 224, 256, 320, 384, 448, 512, 576, 640};
// Indexed by channel_mode, without the LFE channel. Mode 0 is two independent mono channels, hence
// 2.
constexpr uint8_t fullBandwidthChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
constexpr uint8_t blocksPerFrame[4] = {1, 2, 3, 6};

// Frame size in 16-bit words of an AC-3 frame (A/52 table 5.18): 44.1 kHz
// frames are rounded down, and odd frame-size codes carry one padding word.
uint32_t ac3FrameWords(unsigned frameSizeCode, unsigned sampleRateCode)
{
    const uint32_t kbps = bitRatesKbps[frameSizeCode >> 1];
    switch (sampleRateCode) {
    case 0:
        return kbps * 2;
    case 1:
        // A frame lasts 1536 samples, so this is kbps * 1000 * 1536 / 44100 / 16. At 128 kbps that
        // is 278 words for the even code and 279 for the odd one.
        return kbps * 1536000u / (44100u * 16u) + (frameSizeCode & 1);
    default:
        return kbps * 3;
    }
}

} // namespace

int VLAC3Header::parse(const uint8_t *data, size_t size, VLAC3Header &header)
{
    VLBitReader reader(data, size);
    return parse(reader, header);
}

int VLAC3Header::parse(VLBitReader &reader, VLAC3Header &header)
{
    // Clears results of an earlier parse; after an error the header holds just the fields read
    // until then.
    header = VLAC3Header();
    if (reader.readBits(16) != 0x0B77)
        return SyncError;
    // bsid sits at the same place in both syntaxes and tells them apart.
    VLBitReader ahead = reader;
    // In both syntaxes 24 bits lie between the sync word and bsid. Peeking with a copy leaves the
    // real reader right behind the sync word.
    ahead.skipBits(24);
    header.bitstream_id = uint8_t(ahead.readBits(5));
    if (header.bitstream_id > 16)
        return BitstreamIdError;

    if (header.bitstream_id <= 10) {
        reader.skipBits(16); // crc1
        header.sr_code = uint8_t(reader.readBits(2));
        if (header.sr_code == 3)
            return SampleRateError;
        const unsigned frameSizeCode = reader.readBits(6);
        // Code 37 halves to 18, the last entry of the bit-rate table.
        if (frameSizeCode > 37)
            return FrameSizeError;
        reader.skipBits(5); // bsid
        header.bitstream_mode = uint8_t(reader.readBits(3));
        header.channel_mode = uint8_t(reader.readBits(3));
        if (header.channel_mode == 2) {
            reader.skipBits(2); // dsurmod
        } else {
            // cmixlev is present only with three front channels, which are the odd modes 3, 5 and
            // 7; mode 1 is a lone centre.
            if ((header.channel_mode & 1) && header.channel_mode != 1)
                reader.skipBits(2); // cmixlev
            if (header.channel_mode & 4)
                reader.skipBits(2); // surmixlev
        }
        header.lfe_on = uint8_t(reader.readBits(1));
        // bsid 9 and 10 are the half- and quarter-rate variants.
        const unsigned rateShift = header.bitstream_id > 8 ? header.bitstream_id - 8u : 0u;
        header.bit_rate_code = uint8_t(frameSizeCode >> 1);
        // For bsid 9 the shift is 1, so 48000 becomes 24000 and the bit rate halves as well.
        header.sample_rate = sampleRates[header.sr_code] >> rateShift;
        header.bit_rate = (uint32_t(bitRatesKbps[header.bit_rate_code]) * 1000u) >> rateShift;
        // Words to bytes: 384 kbps at 48 kHz is 768 words, or 1536 bytes.
        header.frame_size = ac3FrameWords(frameSizeCode, header.sr_code) * 2;
        header.num_blocks = 6;
        header.frame_type = AC3Convert;
        header.substreamid = 0;
    } else {
        header.frame_type = uint8_t(reader.readBits(2));
        if (header.frame_type == 3)
            return FrameTypeError;
        header.substreamid = uint8_t(reader.readBits(3));
        // The field holds the number of 16-bit words less one, so the largest frame is 4096 bytes.
        header.frame_size = (reader.readBits(11) + 1) * 2;
        if (header.frame_size < 7)
            return FrameSizeError;
        header.sr_code = uint8_t(reader.readBits(2));
        if (header.sr_code == 3) {
            // Code 3 selects the half sample rates. These two bits then take the place of the
            // block count, which is fixed at 6.
            const unsigned reducedCode = reader.readBits(2);
            if (reducedCode == 3)
                return SampleRateError;
            header.sample_rate = sampleRates[reducedCode] / 2;
            header.num_blocks = 6;
        } else {
            header.num_blocks = blocksPerFrame[reader.readBits(2)];
            header.sample_rate = sampleRates[header.sr_code];
        }
        header.channel_mode = uint8_t(reader.readBits(3));
        header.lfe_on = uint8_t(reader.readBits(1));
        reader.skipBits(5); // bsid
        // Frame bits divided by frame duration, at 256 samples a block: 768 bytes at 48 kHz with 6
        // blocks is 6144 * 48000 / 1536 = 192000.
        header.bit_rate = uint32_t(8ull * header.frame_size * header.sample_rate / (header.num_blocks * 256u));
    }
    header.channels = uint8_t(fullBandwidthChannels[header.channel_mode] + header.lfe_on);
    return 0;
}
