/*
 * Finds NAL units in H.264 and HEVC data and converts between their framings. splitAnnexB() moves
 * from one start code to the next with findStartCode(), and annexBToLengthPrefixed() builds on its
 * result. Units point into the caller's buffer, which must outlive them, while the functions
 * returning QByteArray copy.
 */
#include "VLNALUnits.h"

const uint8_t *VLNALUnits::findStartCode(const uint8_t *p, const uint8_t *end)
{
    if (!p || p >= end)
        return end;
    const uint8_t *begin = p;
    for (; end - p >= 3; ++p) {
        if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
            // The zero is looked for only behind the starting point, so no byte before `p` is
            // read.
            if (p > begin && p[-1] == 0)
                return p - 1;
            return p;
        }
    }
    return end;
}

std::vector<VLNALUnits::Unit> VLNALUnits::splitAnnexB(const uint8_t *data, size_t size)
{
    std::vector<Unit> units;
    if (!data)
        return units;
    const uint8_t *end = data + size;
    const uint8_t *start = findStartCode(data, end);
    for (;;) {
        // Skip the start code's zeros and its 01.
        while (start < end && !*start++) {
        }
        // A start code at the very end adds no unit, but two in a row give one of size 0, which
        // callers must expect.
        if (start >= end)
            break;
        const uint8_t *next = findStartCode(start, end);
        units.push_back({start, size_t(next - start)});
        start = next;
    }
    return units;
}

QByteArray VLNALUnits::annexBToLengthPrefixed(const uint8_t *data, size_t size)
{
    QByteArray out;
    for (const Unit &unit : splitAnnexB(data, size)) {
        const uint32_t length = uint32_t(unit.size);
        // A unit of 300 bytes gets the prefix 00 00 01 2C.
        const char prefix[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
        out.append(prefix, 4);
        out.append(reinterpret_cast<const char *>(unit.data), qsizetype(unit.size));
    }
    return out;
}

std::vector<VLNALUnits::Unit> VLNALUnits::splitLengthPrefixed(const uint8_t *data, size_t size, int lengthSize,
                                                              bool *complete)
{
    std::vector<Unit> units;
    bool ok = data || size == 0;
    if (lengthSize < 1 || lengthSize > 4)
        ok = false;
    size_t offset = 0;
    while (ok && offset < size) {
        if (size - offset < size_t(lengthSize)) {
            ok = false;
            break;
        }
        size_t length = 0;
        for (int i = 0; i < lengthSize; ++i)
            length = (length << 8) | data[offset + size_t(i)];
        offset += size_t(lengthSize);
        // Comparing with what is left avoids a sum that could wrap. Units found before the bad
        // length are still returned.
        if (length > size - offset) {
            ok = false;
            break;
        }
        units.push_back({data + offset, length});
        offset += length;
    }
    if (complete)
        *complete = ok;
    return units;
}

bool VLNALUnits::startsWithStartCode(const uint8_t *data, size_t size)
{
    if (!data || size < 3)
        return false;
    if (data[0] == 0 && data[1] == 0 && data[2] == 1)
        return true;
    return size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
}

QByteArray VLNALUnits::removeEmulationPrevention(const uint8_t *data, size_t size)
{
    QByteArray out;
    if (!data)
        return out;
    out.reserve(qsizetype(size));
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            // Counting starts anew after a dropped byte: in 00 00 03 00 03 the second 03 follows a
            // single zero and stays.
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out.append(char(data[i]));
    }
    return out;
}
