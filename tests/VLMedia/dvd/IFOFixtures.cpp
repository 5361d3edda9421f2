/*
 * Builds small DVD information files in memory for the tests. Everything goes through the chained
 * put calls of IFOWriter, which zero-fill whatever is not written, so a builder sets only the
 * fields it cares about. Cell times go into program chains, chains into a table, and the table
 * into a title set file, while the main menu file embeds an empty chain. Offsets inside a chain or
 * table count from its own start, so the finished block can be placed anywhere.
 */
#include "IFOFixtures.h"

#include <QFile>

namespace vltest::dvd {

// Only ever grows the buffer, so fields may be written in any order without cutting off later
// ones.
void IFOWriter::reserve(qsizetype end)
{
    if (m_bytes.size() < end)
        m_bytes.append(end - m_bytes.size(), '\0');
}

IFOWriter &IFOWriter::put8(qsizetype offset, uint8_t value)
{
    reserve(offset + 1);
    m_bytes[offset] = char(value);
    return *this;
}

IFOWriter &IFOWriter::put16(qsizetype offset, uint16_t value)
{
    return put8(offset, uint8_t(value >> 8)).put8(offset + 1, uint8_t(value));
}

IFOWriter &IFOWriter::put32(qsizetype offset, uint32_t value)
{
    return put16(offset, uint16_t(value >> 16)).put16(offset + 2, uint16_t(value));
}

IFOWriter &IFOWriter::putBytes(qsizetype offset, const QByteArray &bytes)
{
    reserve(offset + bytes.size());
    m_bytes.replace(offset, bytes.size(), bytes);
    return *this;
}

QByteArray cellTime(int seconds)
{
    // Each decimal digit takes four bits, so 3725 seconds becomes the bytes 01 02 05 and then 40.
    const auto bcd = [](int value) { return char(((value / 10) << 4) | (value % 10)); };
    QByteArray time;
    time.append(bcd(seconds / 3600)).append(bcd(seconds / 60 % 60)).append(bcd(seconds % 60)).append(char(0x40));
    return time;
}

QByteArray programChain(const QList<int> &cellSeconds, const QList<uint8_t> &entryCells)
{
    const qsizetype cells = cellSeconds.size();
    const qsizetype mapOffset = 236;
    // Rounds up to an even offset: three entry cells end at 239 and give 240, two end at 238 and
    // stay there.
    const qsizetype playbackOffset = (mapOffset + entryCells.size() + 1) & ~qsizetype(1);
    const qsizetype positionOffset = playbackOffset + 24 * cells;
    IFOWriter chain(positionOffset + 4 * cells);
    chain.put8(2, uint8_t(entryCells.size())).put8(3, uint8_t(cells));
    chain.put16(0xE6, uint16_t(mapOffset)).put16(0xE8, uint16_t(playbackOffset)).put16(0xEA, uint16_t(positionOffset));
    for (qsizetype i = 0; i < entryCells.size(); ++i)
        chain.put8(mapOffset + i, entryCells[i]);
    int total = 0;
    for (qsizetype i = 0; i < cells; ++i) {
        chain.putBytes(playbackOffset + 24 * i + 4, cellTime(cellSeconds[i]));
        // Written before the cell's own length is added: cells of 10 and 20 seconds store 0 and
        // 10.
        chain.put32(playbackOffset + 24 * i + 8, uint32_t(total));
        total += cellSeconds[i];
        chain.put16(positionOffset + 4 * i, 1).put8(positionOffset + 4 * i + 3, uint8_t(i + 1));
    }
    return chain.bytes();
}

QByteArray mainMenuInformation(const MainMenu &menu)
{
    IFOWriter file(3 * 2048);
    file.putBytes(0, "DVDVIDEO-VMG");
    file.put32(0x1C, 2);
    file.put16(0x26, menu.numberOfVolumes).put16(0x28, menu.volumeNumber).put8(0x2A, 1).put16(0x3E, 1);
    // Cutting to 32 bytes first keeps the padding count from going negative.
    QByteArray provider = menu.providerId.left(32);
    provider.append(32 - provider.size(), '\0');
    file.putBytes(0x40, provider);
    // The header ends at 1024; the first-play chain sits at 512.
    file.put32(0x80, 1023).put32(0x84, 512);
    file.putBytes(512, programChain({}, {}));
    file.put16(0x102, menu.menuAudioStreams);
    file.put32(0xC4, 1);
    // Only the stored count can be overridden; the end offset and the entries still follow the
    // real list.
    const int count = menu.storedTitleCount >= 0 ? menu.storedTitleCount : int(menu.titleSets.size());
    file.put16(2048, uint16_t(count)).put32(2048 + 4, uint32_t(menu.titleSets.size() * 12 + 8 - 1));
    for (qsizetype i = 0; i < menu.titleSets.size(); ++i) {
        const qsizetype entry = 2048 + 8 + 12 * i;
        file.put8(entry + 1, 1).put16(entry + 2, 1).put8(entry + 6, menu.titleSets[i]).put8(entry + 7, 1);
    }
    return file.bytes();
}

QByteArray titleSetInformation(const QList<QByteArray> &chains, uint16_t audioStreams)
{
    IFOWriter table;
    table.put16(0, uint16_t(chains.size()));
    qsizetype offset = 8 + 8 * chains.size();
    for (qsizetype i = 0; i < chains.size(); ++i) {
        // Chain numbers start at 1, so the first entry's byte is 0x81. With two chains the first
        // one starts at 24, right after the entries.
        table.put8(8 + 8 * i, uint8_t(0x80 | (i + 1))).put32(8 + 8 * i + 4, uint32_t(offset));
        table.putBytes(offset, chains[i]);
        offset += chains[i].size();
    }
    table.put32(4, uint32_t(offset - 1));
    return titleSetInformationWithTable(table.bytes(), audioStreams);
}

QByteArray titleSetInformationWithTable(const QByteArray &table, uint16_t audioStreams)
{
    // One header sector plus the table rounded up: 2048 bytes give 2 sectors, 2049 give 3.
    const qsizetype sectors = 1 + (table.size() + 2047) / 2048;
    IFOWriter file(sectors * 2048);
    file.putBytes(0, "DVDVIDEO-VTS");
    file.put32(0x1C, uint32_t(sectors - 1));
    file.put32(0xCC, 1);
    file.put16(0x202, audioStreams);
    file.putBytes(2048, table);
    return file.bytes();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace vltest::dvd
