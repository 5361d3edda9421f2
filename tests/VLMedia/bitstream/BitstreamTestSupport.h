#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <optional>

namespace bitstreamtest {

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The payload of the first box of type `type` found anywhere in an MP4 file
// (a scan for the four-character code behind a plausible 32-bit size).
inline std::optional<QByteArray> findBoxPayload(const QByteArray &file, const char *type)
{
    qsizetype at = 4;
    while ((at = file.indexOf(type, at)) >= 4) {
        const auto *size = reinterpret_cast<const uint8_t *>(file.constData() + at - 4);
        const qsizetype boxSize = qsizetype(uint32_t(size[0]) << 24 | uint32_t(size[1]) << 16 | uint32_t(size[2]) << 8 | size[3]);
        if (boxSize >= 8 && at - 4 + boxSize <= file.size())
            return file.mid(at + 4, boxSize - 8);
        at += 4;
    }
    return std::nullopt;
}

inline const uint8_t *bytes(const QByteArray &data)
{
    return reinterpret_cast<const uint8_t *>(data.constData());
}

} // namespace bitstreamtest
