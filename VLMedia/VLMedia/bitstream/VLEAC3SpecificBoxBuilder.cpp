/*
 * Gathers from E-AC-3 frames the fields of the dec3 payload. addPacket() parses a frame header,
 * lets vl_eac3_parse_addbsi() walk the optional metadata behind it, and keeps the highest data
 * rate and complexity seen. A frame that passes the substream checks goes to recordSubstream(),
 * which stores its fields and then walks the dependent frames behind it in the same packet.
 * payload() packs whatever has been gathered, so it belongs after the last addPacket() call.
 */
#include "VLEAC3SpecificBoxBuilder.h"

#include "VLAC3Header.h"
#include "VLBitReader.h"
#include "VLBitWriter.h"

#include <VLMedia/VLMedia.h>

#include <algorithm>

namespace {

// Reads a one-bit flag and skips `count` bits when it is set.
void skipIfFlagged(VLBitReader &reader, size_t count)
{
    if (reader.readBit())
        reader.skipBits(count);
}

// Nothing read here is kept, but each width matters: one wrong bit count would shift every later
// field, including the addbsi data the caller is after.
void skipMixingMetadata(VLBitReader &reader, const VLAC3Header &header)
{
    const unsigned acmod = header.channel_mode;
    // Above mode 2 the low bit of acmod stands for a centre channel and the 4 bit for surround
    // channels, and each brings two 3-bit mix levels. Mode 7 has both and skips 2 + 6 + 6 = 14
    // bits.
    if (acmod > 2) {
        reader.skipBits(2); // dmixmod
        if (acmod & 1)
            reader.skipBits(6); // ltrtcmixlev, lorocmixlev
    }
    if (acmod & 4)
        reader.skipBits(6); // ltrtsurmixlev, lorosurmixlev
    if (header.lfe_on)
        skipIfFlagged(reader, 5); // lfemixlevcode
    // The fields from here on exist only in independent frames.
    if (header.frame_type != VLAC3Header::Independent)
        return;
    skipIfFlagged(reader, 6); // pgmscle
    // Mode 0 is dual mono, two separate programmes in one frame, so the second has its own copy of
    // the field.
    if (acmod == 0)
        skipIfFlagged(reader, 6); // pgmscl2e
    skipIfFlagged(reader, 6); // extpgmscle
    switch (reader.readBits(2)) { // mixdef
    case 1:
        reader.skipBits(5);
        break;
    case 2:
        reader.skipBits(12);
        break;
    case 3: {
        const unsigned mixDefinitionLength = reader.readBits(5);
        if (reader.readBit()) { // mixdata2e
            reader.skipBits(5);
            for (int i = 0; i < 7; ++i)
                skipIfFlagged(reader, 4);
            if (reader.readBit()) { // addche
                skipIfFlagged(reader, 4);
                skipIfFlagged(reader, 4);
            }
        }
        if (reader.readBit()) { // mixdata3e
            reader.skipBits(5);
            if (reader.readBit()) { // addspchdate
                reader.skipBits(7);
                skipIfFlagged(reader, 8); // addspchdat1e
            }
        }
        reader.skipBits(8 * (size_t(mixDefinitionLength) + 2));
        reader.alignToByte();
        break;
    }
    default:
        break;
    }
    // Pan information applies to mono programmes only: one set for mode 1, two for mode 0.
    if (acmod < 2) {
        skipIfFlagged(reader, 14); // paninfoe
        if (acmod == 0)
            skipIfFlagged(reader, 14); // paninfo2e
    }
    if (reader.readBit()) { // frmmixcfginfoe
        // A frame with a single block stores its 5 bits directly, while longer frames put a flag
        // before each block's value. Six blocks with two flags set take 6 + 2 * 5 = 16 bits.
        if (header.num_blocks == 1) {
            reader.skipBits(5);
        } else {
            for (unsigned block = 0; block < header.num_blocks; ++block)
                skipIfFlagged(reader, 5); // blkmixcfginfoe
        }
    }
}

void skipInformationalMetadata(VLBitReader &reader, const VLAC3Header &header)
{
    const unsigned acmod = header.channel_mode;
    reader.skipBits(5); // bsmod, copyrightb, origbs
    // Stereo carries two 2-bit fields here, modes with two surround channels carry one, and other
    // modes none.
    if (acmod == 2)
        reader.skipBits(4);
    else if (acmod >= 6)
        reader.skipBits(2);
    skipIfFlagged(reader, 8); // audprodie
    if (acmod == 0)
        skipIfFlagged(reader, 8); // audprodi2e
    if (header.sr_code < 3)
        reader.skipBits(1); // sourcefscod
}

} // namespace

int vl_eac3_parse_addbsi(VLBitReader &reader, const VLAC3Header &header, uint8_t &extensionType, uint8_t &complexity)
{
    if (header.bitstream_id != 16)
        return 0;
    // The seek is absolute, so it does not matter where the header parser left the reader.
    reader.seek(50);
    skipIfFlagged(reader, 8); // compre
    if (header.channel_mode == 0) {
        reader.skipBits(5); // dialnorm2
        skipIfFlagged(reader, 8); // compr2e
    }
    if (header.frame_type == VLAC3Header::Dependent)
        skipIfFlagged(reader, 16); // chanmape
    if (reader.readBit()) // mixmdate
        skipMixingMetadata(reader, header);
    if (reader.readBit()) // infomdate
        skipInformationalMetadata(reader, header);
    if (header.frame_type == VLAC3Header::Independent && header.num_blocks != 6)
        reader.skipBits(1); // convsync
    // Converted AC-3 frames with six blocks always carry the 6-bit field; with fewer blocks a flag
    // says whether it is there.
    if (header.frame_type == VLAC3Header::AC3Convert) {
        if (header.num_blocks == 6)
            reader.skipBits(6);
        else
            skipIfFlagged(reader, 6); // blkid
    }
    if (!reader.readBit()) // addbsie
        return 0;
    // Six bits plus one give 1 to 64, exactly what the array below can hold.
    const unsigned length = reader.readBits(6) + 1;
    uint8_t additional[64] = {};
    for (unsigned i = 0; i < length; ++i)
        additional[i] = uint8_t(reader.readBits(8));
    if (additional[0] & 1) {
        extensionType = 1;
        complexity = length > 1 ? additional[1] : 0;
    }
    return 0;
}

VLEAC3SpecificBoxBuilder::Progress VLEAC3SpecificBoxBuilder::addPacket(const uint8_t *data, size_t size)
{
    VLBitReader reader(data, size);
    VLAC3Header header;
    const int result = VLAC3Header::parse(reader, header);
    if (result < 0) {
        VLMEDIA_LOG_INFO("Parsing of EAC3 stream failed: %d!", result);
        return Progress::Continue;
    }

    // The type is reset for each parsed frame, while the flag and the complexity below accumulate.
    // This happens before the substream checks, so frames that are not recorded still contribute
    // to the accumulated values.
    m_extensionType = 0;
    uint8_t complexity = 0;
    vl_eac3_parse_addbsi(reader, header, m_extensionType, complexity);
    m_extensionFlag |= m_extensionType;
    m_complexityIndex = std::max(m_complexityIndex, complexity);
    m_dataRate = std::max(m_dataRate, uint16_t(header.bit_rate / 1000));

    // A bsid of 10 or less marks plain AC-3 syntax, of which only substream 0 is considered.
    if (header.bitstream_id <= 10 && header.substreamid != 0)
        return Progress::Continue;
    if (header.frame_type == VLAC3Header::Independent) {
        if (header.substreamid >= 2) {
            VLMEDIA_LOG_WARN("Substream ids must be incremental");
            return Progress::Continue;
        }
        if (header.substreamid == 1) {
            VLMEDIA_LOG_WARN("Multiple independent substreams");
            return Progress::Continue;
        }
        // A nonzero bsid doubles as the mark that a frame was already recorded, so the next
        // independent frame of substream 0 ends the collection. Its data rate and extension have
        // been merged by then.
        if (m_bsid != 0)
            return Progress::Finished;
    } else if (header.substreamid != 0) {
        VLMEDIA_LOG_WARN("Multiple non EAC3 independent substreams");
        return Progress::Continue;
    }
    recordSubstream(data, size, header);
    return Progress::Continue;
}

void VLEAC3SpecificBoxBuilder::recordSubstream(const uint8_t *data, size_t size, const VLAC3Header &header)
{
    m_fscod = header.sr_code;
    m_bsid = header.bitstream_id;
    m_bsmod = header.bitstream_mode;
    m_acmod = header.channel_mode;
    m_lfeon = header.lfe_on;
    m_numDependentSubstreams = 0;

    // Dependent frames that follow in the same packet add their channel
    // locations. A frame that does not parse, is not dependent or runs past
    // the packet ends the walk.
    size_t offset = header.frame_size;
    while (offset < size) {
        VLBitReader frameReader(data + offset, size - offset);
        VLAC3Header dependent;
        if (VLAC3Header::parse(frameReader, dependent) < 0 || dependent.frame_type != VLAC3Header::Dependent
            || dependent.frame_size > size - offset)
            break;
        // Capped at 15 because payload() stores the count in four bits.
        if (m_numDependentSubstreams < 15)
            ++m_numDependentSubstreams;

        // Relies on the header parser having stopped within the byte in which bsid starts, so that
        // rounding the position down lands on its first bit.
        const size_t byte = frameReader.position() / 8;
        VLBitReader reader(data + offset + byte, size - offset - byte);
        reader.skipBits(5); // bsid
        // Dual mono (mode 0) carries a second dialnorm and compre pair.
        for (int i = 0; i < (dependent.channel_mode ? 1 : 2); ++i) {
            reader.skipBits(5); // dialnorm
            skipIfFlagged(reader, 8); // compre
        }
        if (reader.readBit()) // chanmape
            m_channelLocations |= (reader.readBits(16) >> 5) & 0x1F;
        else
            m_channelLocations |= dependent.channel_mode;
        offset += dependent.frame_size;
    }
}

QByteArray VLEAC3SpecificBoxBuilder::payload() const
{
    VLBitWriter writer;
    // The fields up to the dependent count take 39 bits. Without dependent substreams one more bit
    // makes 5 bytes, with them the 9 location bits make 6, and the extension adds 2 bytes to
    // either. The total is therefore whole bytes in each case.
    writer.writeBits(13, m_dataRate);
    writer.writeBits(3, 0); // num_ind_sub - 1
    writer.writeBits(2, m_fscod);
    writer.writeBits(5, 16);
    writer.writeBits(1, 0);
    writer.writeBits(1, 0); // asvc
    writer.writeBits(3, m_bsmod);
    writer.writeBits(3, m_acmod);
    writer.writeBits(1, m_lfeon);
    writer.writeBits(3, 0);
    writer.writeBits(4, m_numDependentSubstreams);
    if (m_numDependentSubstreams)
        writer.writeBits(9, m_channelLocations);
    else
        writer.writeBits(1, 0);
    // The flag is collected over the frames examined, so a single frame with the extension is
    // enough to write these two bytes.
    if (m_extensionFlag) {
        writer.writeBits(7, 0);
        writer.writeBits(1, 1); // flag_ec3_extension_type_a
        writer.writeBits(8, m_complexityIndex);
    }
    writer.alignToByte();
    return writer.bytes();
}
