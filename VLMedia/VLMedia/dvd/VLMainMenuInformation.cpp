/*
 * Parses the video manager information file into one object. Both initialisers end in read, which
 * takes the header fields first, then the menu's stream attributes, the first-play program chain
 * and the title table. Bad values are logged and parsing goes on, so callers get an object even
 * from damaged data. The chain and the title table are found through offsets stored in the header,
 * and each is checked against the file before it is read.
 */
#include "VLMainMenuInformation.h"

#include "VLIFOBytes.h"
#include "VLMedia/VLMedia.h"

#include <QStringDecoder>

std::shared_ptr<VLMainMenuInformation> VLMainMenuInformation::initWithURL(const QUrl &url, VLError *error)
{
    auto information = std::make_shared<VLMainMenuInformation>();
    // When the file cannot be read, read is skipped, so none of its corrections to 1 are applied
    // and the numbers stay 0.
    if (const auto file = VLIFOBytes::readFile(url.toLocalFile(), error))
        information->read(*file);
    return information;
}

std::shared_ptr<VLMainMenuInformation> VLMainMenuInformation::initWithData(const QByteArray &data)
{
    auto information = std::make_shared<VLMainMenuInformation>();
    information->read(VLIFOBytes(data));
    return information;
}

// Must run once per object, because the title table is appended to and not cleared first.
void VLMainMenuInformation::read(const VLIFOBytes &file)
{
    // A wrong signature is only logged; the fields are still read.
    if (file.bytes(0, 12) != "DVDVIDEO-VMG")
        VLMEDIA_LOG_WARN("Invalid signature in the Video MainMenu Information (.IFO) data.");
    specificationVersion = file.u16(0x20);
    categoryAndMask = file.u32(0x22);

    numberOfVolumes = file.u16(0x26);
    if (numberOfVolumes == 0) {
        VLMEDIA_LOG_WARN("The number of volumes cannot be zero.");
        numberOfVolumes = 1;
    }
    volumeNumber = file.u16(0x28);
    if (volumeNumber == 0) {
        VLMEDIA_LOG_WARN("The volume number cannot be zero.");
        volumeNumber = 1;
    }
    // Relies on the zero corrections above: 0 volumes with volume number 3 becomes 1 volume, and
    // the number is then lowered to 1.
    if (volumeNumber > numberOfVolumes) {
        VLMEDIA_LOG_WARN("The volume number cannot be greater than the number of volumes.");
        volumeNumber = numberOfVolumes;
    }
    side = file.u8(0x2A);
    if (side != 1 && side != 2) {
        VLMEDIA_LOG_WARN("The disc side must be 1 or 2.");
        side = 1;
    }
    numberOfTitleSets = file.u16(0x3E);
    if (numberOfTitleSets == 0) {
        VLMEDIA_LOG_WARN("The number of title sets cannot be zero.");
        numberOfTitleSets = 1;
    }

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding takes place in the conversion to QString, so hasError can only be asked after
    // this line.
    const QString provider = decoder.decode(file.bytes(0x40, 32));
    if (!decoder.hasError())
        providerId = provider;
    pointOfSaleCode = file.u64(0x60);

    const VLIFOStreamAttributes menu = VLIFOStreamAttributes::read(file, 0x100, VLIFOStreamAttributes::Kind::Menu);
    menuVideoAttributes = menu.video;
    menuAudioAttributes = menu.audio;
    if (!menu.subpictures.isEmpty())
        menuSubpictureAttributes = menu.subpictures.first();

    readFirstPlayProgramChain(file);
    readTitleTrackSearchPointerTable(file);
}

void VLMainMenuInformation::readFirstPlayProgramChain(const VLIFOBytes &file)
{
    // The header stores the index of its last byte, hence the + 1; the 64-bit type keeps
    // 0xFFFFFFFF from wrapping to 0.
    const int64_t headerLength = int64_t(file.u32(0x80)) + 1;
    const int64_t offset = file.u32(0x84);
    // An offset below 512 is logged but does not stop the chain from being read.
    if (offset < 512)
        VLMEDIA_LOG_WARN("The offset of the first-play program chain must be greater than or equal to 512.");
    if (offset >= headerLength)
        VLMEDIA_LOG_WARN("The offset of the first-play program chain must be less than the length of the VMGI header.");
    // The window ends with the header, so the chain's tables cannot take entries from the bytes
    // after it.
    if (file.size() > headerLength && offset < headerLength)
        firstPlayProgramChain = VLProgramChain::initWithData(file.mid(offset, headerLength - offset));
    // Also reached when the window was too short for a chain's fixed part, since initWithData then
    // returns null.
    if (!firstPlayProgramChain)
        VLMEDIA_LOG_WARN("The VMGI must contain a first-play program chain.");
}

void VLMainMenuInformation::readTitleTrackSearchPointerTable(const VLIFOBytes &file)
{
    const int64_t sector = file.u32(0xC4);
    const int64_t lastSector = file.u32(0x1C);
    // A zero sector means there is no table. The table's first sector must lie wholly inside the
    // file, so its count and length below are real bytes.
    if (sector == 0 || sector > lastSector + 1 || !file.contains(sector * VLIFOBytes::kSectorSize, VLIFOBytes::kSectorSize))
        return;
    const VLIFOBytes table = file.mid(sector * VLIFOBytes::kSectorSize);
    int count = table.u16(0);
    if (count >= 100) {
        VLMEDIA_LOG_WARN("Error in Title Track Search Pointer Table.");
        count = 99;
    }
    const int64_t length = int64_t(table.u32(4)) + 1;
    // The stored length is only compared and logged; the count alone drives the loop. For 3
    // titles, 3 * 12 + 8 gives 44.
    const int64_t expected = int64_t(count) * 12 + 8;
    if (length != expected)
        VLMEDIA_LOG_WARN("Corrected last_byte (was %d, is now %d)", length, expected);
    // Titles are numbered from 1 but records start right after the 8-byte header: title 1 is at
    // byte 8, title 3 at byte 32.
    for (int i = 1; i <= count; ++i)
        titleTrackSearchPointerTable.append(
            VLTitleTrackSearchPointer::initWithData(table.mid(8 + 12 * int64_t(i - 1), 12), uint16_t(i)));
}
