/*
 * Turns one film record into a line of text and back. Encoding packs the facts into a CBOR map,
 * writes that as base64 and appends a checksum; decoding checks the checksum before it unpacks
 * anything, then fills in defaults for absent keys and refuses paths that are not absolute. Both
 * directions share the checksum helper and the table of reason names, so a change to either alters
 * how existing lines are read.
 */
#include "VLIncompleteFilmsLine.h"

#include <QCborMap>
#include <QCborValue>
#include <QFileInfo>

#include <utility>

#include <zlib.h>

namespace {

QByteArray incompleteCheckedLine(const QByteArray &body)
{
    // Given a null buffer, crc32_z returns its starting value, which the outer call carries over
    // the body.
    const uLong checksum = crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef *>(body.constData()), z_size_t(body.size()));
    // The width is fixed by padding: a checksum of 0x1a2b ends the line as " c=00001a2b".
    return body + " c=" + QByteArray::number(qulonglong(checksum), 16).rightJustified(8, '0') + '\n';
}

using IncompleteReason = VLIncompleteFilms::Reason;

// The reasons as the file keeps them.
constexpr std::pair<IncompleteReason, const char *> kIncompleteReasonNames[] = {
    {IncompleteReason::Incomplete, "incomplete"},
    {IncompleteReason::MaybeIncomplete, "maybe"},
    {IncompleteReason::Gone, "gone"},
    {IncompleteReason::OtherMachine, "machine"},
    {IncompleteReason::CopyChanged, "copy-changed"},
    {IncompleteReason::CopyMissing, "copy-missing"},
    {IncompleteReason::FolderMissing, "folder-missing"},
    {IncompleteReason::FolderNotTrusted, "folder-untrusted"},
    {IncompleteReason::KeyUnusable, "key"},
    {IncompleteReason::WrittenByAnother, "written"},
    {IncompleteReason::Unrecognized, "unrecognized"},
    {IncompleteReason::WriteBackBegun, "begun"},
};

QString incompleteReasonName(IncompleteReason reason)
{
    for (const auto &[known, name] : kIncompleteReasonNames) {
        if (known == reason)
            return QString::fromLatin1(name);
    }
    // Unknown is not in the table, so it is written as an empty string, which
    // incompleteReasonNamed turns back into Unknown.
    return {};
}

// None (an older version's record, which kept no reason) is Unknown; a
// reason this version does not know is told as such, never as one of its own.
IncompleteReason incompleteReasonNamed(const QString &text)
{
    for (const auto &[reason, name] : kIncompleteReasonNames) {
        if (text == QLatin1String(name))
            return reason;
    }
    return text.isEmpty() ? IncompleteReason::Unknown : IncompleteReason::Unrecognized;
}

// Only facts: what is told is made from them at telling time (a record of
// an older version kept its words as "msg", which is read no more).
} // namespace

QByteArray VLIncompleteFilmsLine::encode(const VLIncompleteFilms::Film &film)
{
    // QCborValue holds signed integers: an inode of 2^64-1 is stored as -1, and the unsigned cast
    // in decode gives the same bits back.
    const QCborMap map{{QStringLiteral("path"), film.path},
                       {QStringLiteral("fs"), film.fileSystem},
                       {QStringLiteral("dev"), qint64(film.device)},
                       {QStringLiteral("ino"), qint64(film.inode)},
                       {QStringLiteral("there"), film.there},
                       {QStringLiteral("fino"), qint64(film.folderInode)},
                       {QStringLiteral("copy"), film.copy},
                       {QStringLiteral("size"), qint64(film.copySize)},
                       {QStringLiteral("sha"), film.copyDigest},
                       {QStringLiteral("why"), incompleteReasonName(film.reason)},
                       {QStringLiteral("seen"), film.lookedAt}};
    return incompleteCheckedLine(map.toCborValue().toCbor().toBase64());
}

std::optional<VLIncompleteFilms::Film> VLIncompleteFilmsLine::decode(const QByteArray &line)
{
    const qsizetype at = line.lastIndexOf(" c=");
    // Base64 has no space, so the last " c=" is the separator. The ending is built anew and
    // compared as text, so a checksum in capitals or short of a digit fails like a wrong one.
    if (at < 0 || incompleteCheckedLine(line.left(at)) != line + '\n')
        return std::nullopt;
    // Content that is no CBOR map yields an empty map, whose empty path is refused below.
    const QCborMap map = QCborValue::fromCbor(QByteArray::fromBase64(line.left(at))).toMap();
    VLIncompleteFilms::Film film;
    film.path = map.value(QStringLiteral("path")).toString();
    film.fileSystem = map.value(QStringLiteral("fs")).toString();
    film.device = uint64_t(map.value(QStringLiteral("dev")).toInteger());
    film.inode = uint64_t(map.value(QStringLiteral("ino")).toInteger());
    film.there = map.value(QStringLiteral("there")).toBool(true);
    film.folderInode = uint64_t(map.value(QStringLiteral("fino")).toInteger());
    film.copy = map.value(QStringLiteral("copy")).toString();
    // A record without a size gets -1, distinct from the 0 of an empty copy.
    film.copySize = map.value(QStringLiteral("size")).toInteger(-1);
    film.copyDigest = map.value(QStringLiteral("sha")).toByteArray();
    film.reason = incompleteReasonNamed(map.value(QStringLiteral("why")).toString());
    film.lookedAt = map.value(QStringLiteral("seen")).toByteArray();
    if (!QFileInfo(film.path).isAbsolute() || (!film.copy.isEmpty() && !QFileInfo(film.copy).isAbsolute()))
        return std::nullopt;
    return film;
}

