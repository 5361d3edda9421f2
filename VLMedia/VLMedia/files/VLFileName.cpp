/*
 * Turns raw file name bytes or file URLs into paths, refusing those that would not survive the
 * trip through QString. Both path functions ask canCarry() first and on refusal pass the bytes to
 * refusal(), which words the reason with displayName(). The functions keep no state.
 */
#include "VLMedia/files/VLFileName.h"

#include <QFile>

#include <algorithm>

namespace {

bool isASCIIName(const QByteArray &bytes)
{
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

QString escapedNameByte(unsigned char byte)
{
    // Upper-cased before the prefix is joined, so the x stays small: byte 10 becomes "a", then
    // "A", then "\x0A".
    return QStringLiteral("\\x") + QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// The length of the UTF-8 sequence that starts at `at`, 0 when none does.
qsizetype utf8SequenceLength(const QByteArray &bytes, qsizetype at)
{
    const auto lead = static_cast<unsigned char>(bytes.at(at));
    // The lead byte only suggests a length; a continuation byte (0x80 to 0xBF) cannot start a
    // sequence and gives 0.
    const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || at + length > bytes.size())
        return 0;
    const QByteArray sequence = bytes.mid(at, length);
    // The round trip judges the sequence: C3 A9 comes back unchanged, C3 28 does not and yields 0.
    return VLFileName::canCarry(sequence) ? length : 0;
}

} // namespace

bool VLFileName::canCarry(const QByteArray &bytes)
{
    if (bytes.contains('\0'))
        return false;
    // Most names are ASCII: they need no decoding.
    return isASCIIName(bytes) || QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

std::optional<QString> VLFileName::pathFromBytes(const QByteArray &bytes, QString *reason)
{
    if (!canCarry(bytes)) {
        if (reason)
            *reason = refusal(bytes);
        return std::nullopt;
    }
    return QFile::decodeName(bytes);
}

std::optional<QString> VLFileName::pathFromURL(const QUrl &url, QString *reason)
{
    if (!url.isLocalFile() || url.path().isEmpty()) {
        if (reason)
            *reason = QStringLiteral("%1 names no local file").arg(url.toDisplayString());
        return std::nullopt;
    }
    // The path's own bytes: QUrl would decode %FF to a replacement character.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (!canCarry(bytes)) {
        if (reason)
            *reason = refusal(bytes);
        return std::nullopt;
    }
    return url.toLocalFile();
}

QString VLFileName::refusal(const QByteArray &bytes)
{
    // Expects bytes that canCarry() refused: whatever holds no NUL gets the UTF-8 message below.
    if (bytes.contains('\0'))
        return QStringLiteral("the name \u201c%1\u201d holds a NUL byte, which no file name can hold")
            .arg(displayName(bytes));
    return QStringLiteral("the name \u201c%1\u201d has bytes the program cannot carry (it is not UTF-8): it would "
                          "name another file; rename the file to use it")
        .arg(displayName(bytes));
}

QString VLFileName::displayName(const QByteArray &bytes)
{
    QString shown;
    for (qsizetype at = 0; at < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes.at(at));
        if (byte >= 0x20 && byte < 0x7F) {
            shown.append(QLatin1Char(char(byte)));
            ++at;
        } else if (const qsizetype length = byte >= 0x80 ? utf8SequenceLength(bytes, at) : 0; length > 0) {
            shown.append(QString::fromUtf8(bytes.mid(at, length)));
            at += length;
        } else {
            // Moves on by a single byte, so a valid character right after a bad byte is still
            // shown as text.
            shown.append(escapedNameByte(byte));
            ++at;
        }
    }
    return shown;
}
