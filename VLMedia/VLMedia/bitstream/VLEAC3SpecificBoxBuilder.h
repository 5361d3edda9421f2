#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

class VLBitReader;
struct VLAC3Header;

// Reads the additional bit-stream information of an E-AC-3 frame (A/52 Annex
// E bsi, from bit 50 of the frame on) and reports the joint-object-coding
// extension: when the first addbsi byte has its lowest bit set, extensionType
// becomes 1 and complexity the second byte (0 when there is none); otherwise
// both are left alone. Does nothing unless the header's bsid is 16. The
// reader must span the frame; it is moved. Always returns 0.
int vl_eac3_parse_addbsi(VLBitReader &reader, const VLAC3Header &header, uint8_t &extensionType,
                         uint8_t &complexity);

// Builds the payload of the E-AC-3 specific box `dec3` (ETSI TS 102 366
// Annex F) from the first packets of a stream. The caller feeds packets that
// decoded, in stream order, until addPacket says Finished or it runs out;
// any bytes are accepted (a damaged packet is logged and skipped).
// The table holds one independent substream (number 0) and its dependent
// substreams.
class VLEAC3SpecificBoxBuilder {
public:
    enum class Progress { Continue, Finished };

    Progress addPacket(const uint8_t *data, size_t size);

    // 5 to 8 bytes, without the box header.
    QByteArray payload() const;
    // 1 when the last frame examined signals the extension, else 0.
    uint8_t extensionType() const { return m_extensionType; }

private:
    void recordSubstream(const uint8_t *data, size_t size, const VLAC3Header &header);

    uint16_t m_dataRate = 0;
    uint8_t m_extensionFlag = 0;
    uint8_t m_complexityIndex = 0;
    uint8_t m_extensionType = 0;
    uint8_t m_fscod = 0;
    uint8_t m_bsid = 0;
    uint8_t m_bsmod = 0;
    uint8_t m_acmod = 0;
    uint8_t m_lfeon = 0;
    uint8_t m_numDependentSubstreams = 0;
    uint16_t m_channelLocations = 0;
};
