#pragma once

// Builders of DVD-Video information files for the tests: big-endian fields
// written at their offsets into a buffer that grows as needed.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

namespace vltest::dvd {

class IFOWriter {
public:
    explicit IFOWriter(qsizetype size = 0) : m_bytes(size, '\0') {}

    IFOWriter &put8(qsizetype offset, uint8_t value);
    IFOWriter &put16(qsizetype offset, uint16_t value);
    IFOWriter &put32(qsizetype offset, uint32_t value);
    IFOWriter &putBytes(qsizetype offset, const QByteArray &bytes);
    QByteArray bytes() const { return m_bytes; }

private:
    void reserve(qsizetype end);
    QByteArray m_bytes;
};

// A BCD cell time of whole seconds (25 frames per second, 0 frames).
QByteArray cellTime(int seconds);

// One program chain of cells of the given lengths whose programs enter at
// the given 1-based cells.
QByteArray programChain(const QList<int> &cellSeconds, const QList<uint8_t> &entryCells);

struct MainMenu {
    uint16_t numberOfVolumes = 1;
    uint16_t volumeNumber = 1;
    QByteArray providerId = "VLTESTDISC";
    // Title set numbers of the disc's titles, in order.
    QList<uint8_t> titleSets = {1};
    // The stored title count, when it differs from titleSets.size().
    int storedTitleCount = -1;
    uint16_t menuAudioStreams = 0;
};
QByteArray mainMenuInformation(const MainMenu &menu);

// A title set whose program chain information table holds these chains.
QByteArray titleSetInformation(const QList<QByteArray> &chains, uint16_t audioStreams = 1);
// A title set around a program chain information table of these bytes.
QByteArray titleSetInformationWithTable(const QByteArray &table, uint16_t audioStreams = 1);

// Writes the bytes to a file; false when that fails.
bool writeFile(const QString &path, const QByteArray &bytes);

} // namespace vltest::dvd
