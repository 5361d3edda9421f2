#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace vl::mp4 {

// A four-character box or handler type held as a big-endian number, so that
// it compares and hashes cheaply. "©nam" is written with the byte 0xA9.
using FourCC = uint32_t;

constexpr FourCC fourCC(const char (&text)[5])
{
    return (FourCC(uint8_t(text[0])) << 24) | (FourCC(uint8_t(text[1])) << 16) | (FourCC(uint8_t(text[2])) << 8)
        | FourCC(uint8_t(text[3]));
}

// The four bytes of a type, as Latin-1 text ("\xA9nam" gives "©nam").
inline QString fourCCToString(FourCC type)
{
    const char bytes[4] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type)};
    return QString::fromLatin1(bytes, 4);
}

// The type for messages: as text when printable (0xA9 allowed), else as
// hex digits in angle brackets, so that logs never carry control bytes.
inline QString fourCCToPrintable(FourCC type)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t byte = uint8_t(type >> shift);
        if (byte != 0xA9 && (byte < 0x20 || byte > 0x7E))
            return QStringLiteral("<%1>").arg(type, 8, 16, QLatin1Char('0'));
    }
    return fourCCToString(type);
}

// The first four Latin-1 characters of a text as a type, or 0 when the text
// is not exactly four Latin-1 characters.
inline FourCC fourCCFromString(const QString &text)
{
    if (text.size() != 4)
        return 0;
    FourCC type = 0;
    for (QChar c : text) {
        if (c.unicode() > 0xFF)
            return 0;
        type = (type << 8) | c.unicode();
    }
    return type;
}

inline FourCC fourCCFromBytes(const QByteArray &bytes)
{
    if (bytes.size() != 4)
        return 0;
    return (FourCC(uint8_t(bytes[0])) << 24) | (FourCC(uint8_t(bytes[1])) << 16) | (FourCC(uint8_t(bytes[2])) << 8)
        | FourCC(uint8_t(bytes[3]));
}

} // namespace vl::mp4
