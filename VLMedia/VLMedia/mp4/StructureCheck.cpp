#include "StructureCheck.h"

#include "Log.h"

#include <QFile>

#include <cstdint>
#include <cstring>

namespace vl::mp4 {

namespace {

bool isSuspectType(const uint8_t type[4])
{
    for (int i = 0; i < 4; ++i) {
        if (type[i] == 0xA9)
            continue;
        if (type[i] < 0x20 || type[i] > 0x7E)
            return true;
    }
    return false;
}

bool isContainer(const char type[4])
{
    static const char *const containers[] = {"moov", "trak", "mdia", "minf", "stbl", "udta", "edts", "dinf", "mvex", "tref"};
    for (const char *c : containers) {
        if (memcmp(c, type, 4) == 0)
            return true;
    }
    return false;
}

// Walks [begin, end) and returns false on the first damaged box.
bool walk(QFile &file, int64_t begin, int64_t end, int depth, bool *sawMoov)
{
    if (depth > 32)
        return false;
    int64_t offset = begin;
    while (offset < end) {
        if (end - offset < 8) {
            // Trailing bytes shorter than a header: only tolerated at file level when zero.
            return depth == 0 && end - offset == 0;
        }
        uint8_t header[16];
        if (!file.seek(offset) || file.read(reinterpret_cast<char *>(header), 8) != 8)
            return false;
        uint64_t size = (uint64_t(header[0]) << 24) | (uint64_t(header[1]) << 16) | (uint64_t(header[2]) << 8) | header[3];
        int64_t headerSize = 8;
        if (size == 1) {
            if (end - offset < 16 || file.read(reinterpret_cast<char *>(header + 8), 8) != 8)
                return false;
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | header[i];
            headerSize = 16;
        } else if (size == 0) {
            size = uint64_t(end - offset);
        }
        const char *type = reinterpret_cast<const char *>(header + 4);
        if (size < uint64_t(headerSize) || size > uint64_t(end - offset)) {
            Log::write(Log::Error, QStringLiteral("invalid atom size %1 at offset %2").arg(size).arg(offset));
            return false;
        }
        if (isSuspectType(header + 4)) {
            Log::write(Log::Warning, QStringLiteral("atom type %1 is suspect").arg(QString::fromLatin1(type, 4)));
            return false;
        }
        if (depth == 0 && memcmp(type, "moov", 4) == 0)
            *sawMoov = true;
        if (isContainer(type) && !walk(file, offset + headerSize, offset + int64_t(size), depth + 1, sawMoov))
            return false;
        offset += int64_t(size);
    }
    return true;
}

} // namespace

bool StructureCheck::isDamaged(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    bool sawMoov = false;
    if (!walk(file, 0, file.size(), 0, &sawMoov))
        return true;
    return !sawMoov;
}

} // namespace vl::mp4
