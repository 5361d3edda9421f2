/*
 * Builds MP4 boxes as bytes and moves whole files between memory and disk, for tests that craft or
 * compare files byte by byte.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>

namespace mp4test {

// A box of `type` around `payload`, with a 32-bit size.
inline QByteArray box(const char *type, const QByteArray &payload)
{
    QByteArray out;
    // The size counts the eight header bytes, so an empty payload gives 8.
    const uint32_t size = uint32_t(payload.size() + 8);
    out.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
    out.append(type, 4);
    return out + payload;
}

inline QByteArray be32(uint32_t v)
{
    QByteArray out;
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    return out;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace mp4test
