/*
 * Parses the bytes of a title set information file into attributes and tables, and derives a
 * chapter list from the program chains. Both factories hand the bytes to read(), which takes the
 * fixed header fields and then follows the header's sector pointers to the tables. The table
 * readers share tableAt(), which cuts out the table's bytes, so offsets inside a reader count from
 * the table's start. Damaged input is logged or cut short instead of being reported as an error.
 * chapters() works from the parsed chains alone.
 */
#include "VLTitleSetInformation.h"

#include "VLMedia/VLChapterTrack.h"
#include "VLIFOBytes.h"
#include "VLMedia/VLMedia.h"

#include <QHash>

namespace {

using Sector = int64_t;

// The table at `sector`, or nullopt (with the size warning) when the file
// ends before the table's first sector does or before the table does. The
// table's length is its last-byte field at offset 4, plus one.
std::optional<VLIFOBytes> tableAt(const VLIFOBytes &file, Sector sector, const char *sizeWarning)
{
    const int64_t end = sector * VLIFOBytes::kSectorSize + VLIFOBytes::kSectorSize;
    if (file.size() < end) {
        VLMEDIA_LOG_WARN(QString::fromLatin1(sizeWarning), end, file.size());
        return std::nullopt;
    }
    const VLIFOBytes table = file.mid(sector * VLIFOBytes::kSectorSize);
    // Widened before the addition, so a field of 0xFFFFFFFF gives 4294967296 and not 0.
    const int64_t length = int64_t(table.u32(4)) + 1;
    if (!table.contains(0, length)) {
        VLMEDIA_LOG_WARN(QString::fromLatin1(sizeWarning), length, file.size());
        return std::nullopt;
    }
    return table.mid(0, length);
}

QList<QList<std::shared_ptr<VLPartOfTitle>>> readPartOfTitleSearchTable(const VLIFOBytes &file, Sector sector)
{
    const auto table = tableAt(file, sector, "Part of Title Search Pointer Table Size Error: %d vs. %ld");
    if (!table)
        return {};
    // The count is read before the table's length is checked.
    int count = table->u16(0);
    if (count >= 100) {
        VLMEDIA_LOG_WARN("Part of Title Search Pointer Table Error.");
        count = 99;
    }
    QList<QList<std::shared_ptr<VLPartOfTitle>>> titles;
    // The titles' ranges may overlap in a damaged table: all parts together
    // are no more than the table's bytes hold.
    int64_t partsLeft = table->size() / 4;
    for (int t = 0; t < count; ++t) {
        const int64_t start = table->u32(8 + 4 * int64_t(t));
        // A title's parts run up to the next title's start, the last title's to the table's end.
        // With two titles starting at 16 and 24, the first has its 4-byte parts at 16 and 20.
        const int64_t end = t + 1 < count ? int64_t(table->u32(8 + 4 * int64_t(t + 1))) : table->size();
        QList<std::shared_ptr<VLPartOfTitle>> parts;
        // A title whose own pointer lies outside the table still gets an empty list, so the result
        // keeps one entry per counted title.
        if (table->contains(8 + 4 * int64_t(t), 4)) {
            for (int64_t position = start; position + 4 <= end && table->contains(position, 4) && partsLeft > 0;
                 position += 4, --partsLeft)
                parts.append(VLPartOfTitle::initWithData(table->mid(position, 4)));
        }
        titles.append(parts);
    }
    return titles;
}

QList<std::shared_ptr<VLCellAddress>> readCellAddressTable(const VLIFOBytes &file, Sector sector)
{
    const auto table = tableAt(file, sector, "Cell Address Table Size Error: %d vs. %ld");
    if (!table)
        return {};
    QList<std::shared_ptr<VLCellAddress>> cells;
    // The entries follow an 8-byte header, and a partial one at the end is dropped: 35 bytes give
    // (35 - 8) / 12 = 2 cells, at 8 and 20.
    const int64_t count = (table->size() - 8) / 12;
    for (int64_t i = 0; i < count; ++i)
        cells.append(VLCellAddress::initWithData(table->mid(8 + 12 * i, 12)));
    return cells;
}

QList<std::shared_ptr<VLProgramChainSearchPointer>> readProgramChainInformationTable(const VLIFOBytes &file,
                                                                                     Sector sector)
{
    const auto table = tableAt(file, sector, "Program Chain Information Table Size Error: %d vs. %ld");
    if (!table)
        return {};
    const int count = table->u16(0);
    QList<std::shared_ptr<VLProgramChainSearchPointer>> pointers;
    // Pointers to the same bytes share one chain; chains at other offsets
    // together are no more than the table's bytes hold (a damaged table can
    // point thousands of pointers into one chain of 255 cells).
    QHash<int64_t, std::shared_ptr<VLProgramChain>> chains;
    int64_t bytesLeft = table->size();
    for (int i = 0; i < count; ++i) {
        const int64_t position = 8 + 8 * int64_t(i);
        if (!table->contains(position, 8))
            break;
        const int64_t offset = table->u32(position + 4);
        std::shared_ptr<VLProgramChain> chain;
        // An offset outside the table leaves the chain null, but the pointer is still appended, so
        // list positions match the table's.
        if (table->contains(offset, 0) && offset < table->size()) {
            if (const auto known = chains.constFind(offset); known != chains.cend()) {
                chain = known.value();
            } else {
                chain = VLProgramChain::initWithData(table->mid(offset));
                // Only a newly parsed chain uses up the budget; a shared one was charged when
                // first met, and one that failed to parse costs nothing.
                bytesLeft -= chain ? chain->recordBytes() : 0;
                if (bytesLeft < 0) {
                    VLMEDIA_LOG_WARN("Program Chain Information Table Error: its chains overlap.");
                    // Leaves the loop before the append: pointers read so far are kept, this one
                    // and later ones are dropped.
                    break;
                }
                // A null result is stored too, so a bad offset is parsed only once.
                chains.insert(offset, chain);
            }
        }
        pointers.append(
            VLProgramChainSearchPointer::initWithEntryId(table->u8(position), table->u16(position + 2), chain));
    }
    return pointers;
}

} // namespace

std::shared_ptr<VLTitleSetInformation> VLTitleSetInformation::initWithURL(const QUrl &url, VLError *error)
{
    auto information = std::make_shared<VLTitleSetInformation>();
    if (const auto file = VLIFOBytes::readFile(url.toLocalFile(), error))
        information->read(*file);
    return information;
}

std::shared_ptr<VLTitleSetInformation> VLTitleSetInformation::initWithData(const QByteArray &data)
{
    auto information = std::make_shared<VLTitleSetInformation>();
    information->read(VLIFOBytes(data));
    return information;
}

void VLTitleSetInformation::read(const VLIFOBytes &file)
{
    // A wrong signature is only logged; reading goes on with whatever the bytes hold.
    if (file.bytes(0, 12) != "DVDVIDEO-VTS")
        VLMEDIA_LOG_WARN("Invalid signature in the Video Title Set Information (.IFO) data.");
    const Sector lastSector = file.u32(0x1C);
    specificationVersion = file.u16(0x20);
    categoryAndMask = file.u32(0x22);

    const VLIFOStreamAttributes menu = VLIFOStreamAttributes::read(file, 0x100, VLIFOStreamAttributes::Kind::Menu);
    menuVideoAttributes = menu.video;
    menuAudioAttributes = menu.audio;
    // Only the first menu stream is kept; the pointer stays null when there is none.
    if (!menu.subpictures.isEmpty())
        menuSubpictureAttributes = menu.subpictures.first();
    const VLIFOStreamAttributes title = VLIFOStreamAttributes::read(file, 0x200, VLIFOStreamAttributes::Kind::Title);
    videoAttributes = title.video;
    audioAttributes = title.audio;
    subpictureAttributes = title.subpictures;

    // Zero marks an absent table, whose optional then stays unset. A table that passes can still
    // come out empty, because tableAt() checks it against the real file size.
    const auto present = [lastSector](Sector sector) { return sector != 0 && sector <= lastSector + 1; };
    if (const Sector sector = file.u32(0xC8); present(sector))
        partOfTitleSearchTable = readPartOfTitleSearchTable(file, sector);
    if (const Sector sector = file.u32(0xCC); present(sector))
        programChainInformationTable = readProgramChainInformationTable(file, sector);
    if (const Sector sector = file.u32(0xD8); present(sector))
        menuCellAddressTable = readCellAddressTable(file, sector);
    if (const Sector sector = file.u32(0xE0); present(sector))
        cellAddressTable = readCellAddressTable(file, sector);
}

std::shared_ptr<VLChapterTrack> VLTitleSetInformation::chapters() const
{
    auto chapters = std::make_shared<VLChapterTrack>();
    if (!programChainInformationTable)
        return chapters;
    std::shared_ptr<VLProgramChain> chain;
    for (const auto &pointer : *programChainInformationTable) {
        // The first chain with two programs is taken even if it has no cell table; the list is
        // then empty and later chains are not tried.
        if (pointer->programChain && pointer->programChain->programMap && pointer->programChain->programMap->size() >= 2) {
            chain = pointer->programChain;
            break;
        }
    }
    if (!chain || !chain->cellPlaybackTable)
        return chapters;

    // A chapter starts at each program's entry cell (1-based in the map); the
    // first program's chapter is the automatic one at zero.
    const QList<uint8_t> entryCells = chain->programMap->mid(1);
    double seconds = 0.0;
    long number = 2;
    // `seconds` is the total length of the cells before cell i, since a cell's own time is added
    // after the test. With a map of 1, 3, 5 and 10-second cells, chapter 2 starts at 20 s and
    // chapter 3 at 40 s.
    for (qsizetype i = 0; i < chain->cellPlaybackTable->size(); ++i) {
        if (entryCells.contains(uint8_t(i + 1))) {
            chapters->addChapterWithTimestamp(vlFormat(QStringLiteral("Chapter %ld"), number),
                                              VLTime::makeWithSeconds(seconds, 1000));
            ++number;
        }
        seconds += chain->cellPlaybackTable->at(i)->playbackTime.seconds();
    }
    return chapters;
}
