/*
 * Turns a write-back record into one block of sealed bytes and back, and tells whether the process
 * named in it can still be writing. The block is a magic, the length of a CBOR header, the header,
 * the number of checksums, the checksums and a 32-byte seal, with its numbers in little-endian.
 * sealed() writes this layout and opened() reads it, so a change to an offset, a width or a header
 * key has to be made in both. opened() asks for the proof of the seal before it reads any length
 * or field.
 */
#include "VLWriteBackRecord.h"

#include "VLRecordOwner.h"
#include "VLTemporaryFileJournal.h"
#include "VLWriteBackTrust.h"

#include <QCborMap>
#include <QCborValue>
#include <QFile>
#include <QtEndian>

namespace {

// "VLWB1" was the record of older versions: checksums without a seal.
constexpr char kRecordMagic[8] = {'V', 'L', 'W', 'B', '2', '\n', 0, 0};
// Known only so that opened() can give such a record its own reason instead of calling it damaged.
// Neither array ends in a terminator meant as one, so their sizes are passed along wherever they
// become a QByteArray.
constexpr char kOlderRecordMagic[6] = {'V', 'L', 'W', 'B', '1', '\n'};
constexpr qsizetype kRecordSealSize = 32;

// A file that cannot be opened and one with an empty first line both give an empty string, which
// lets currentOwner() move on to its next source. At most 256 bytes are read, and trimming takes
// off the line end.
QString recordReadLine(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readLine(256)).trimmed() : QString();
}

// The type of the value decides how many bytes are written, so callers cast to the exact width. A
// quint32 of 258 becomes the bytes 2, 1, 0, 0.
template <typename Value> void recordAppend(QByteArray &data, Value value)
{
    const auto little = qToLittleEndian(value);
    data.append(reinterpret_cast<const char *>(&little), sizeof little);
}

} // namespace

VLWriteBackRecord::Owner VLWriteBackRecord::currentOwner()
{
    // Machine and boot are read once and kept for the life of the process, so its records agree on
    // them even if the host name changes meanwhile. The host name is used only where neither id
    // file yields a line.
    static const QString machine = [] {
        for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
            if (const QString id = recordReadLine(QString::fromLatin1(path)); !id.isEmpty())
                return id;
        }
        return recordReadLine(QStringLiteral("/proc/sys/kernel/hostname"));
    }();
    static const QString boot = recordReadLine(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return {VLTemporaryFileJournal::currentOwner(), machine, boot};
}

// Only the process part goes through parse(); the machine and the boot are stored apart and must
// be filled in before standing() is asked. A standing without a case of its own also ends in
// OtherMachine, the answer that claims least.
VLWriteBackRecord::OwnerStanding VLWriteBackRecord::ownerStanding() const
{
    // Judged as every owner the state folder records is (VLRecordOwner): a
    // copy of this machine under a boot of its own is not an earlier boot.
    VLRecordOwner judged = VLRecordOwner::parse(owner.process);
    judged.machine = owner.machine;
    judged.boot = owner.boot;
    switch (judged.standing()) {
    case VLRecordOwner::Standing::ThisProcess:
        return OwnerStanding::ThisProcess;
    case VLRecordOwner::Standing::Running:
        return OwnerStanding::Running;
    case VLRecordOwner::Standing::Ended:
        return OwnerStanding::Ended;
    case VLRecordOwner::Standing::Elsewhere:
        break;
    }
    return OwnerStanding::OtherMachine;
}

QByteArray VLWriteBackRecord::sealed(VLWriteBackTrust &trust) const
{
    // The keys are the ones opened() looks up by name. Device and inode are unsigned 64-bit
    // numbers stored as signed ones; an inode of 2^63 or more is written as a negative number and
    // becomes the same inode again when it is cast back.
    QCborMap header;
    header.insert(QStringLiteral("film"),
                  QCborMap{{QStringLiteral("path"), film.path},
                           {QStringLiteral("within"), film.pathInFileSystem},
                           {QStringLiteral("fs"), film.fileSystem},
                           {QStringLiteral("medium"), film.medium},
                           {QStringLiteral("device"), qint64(film.device)},
                           {QStringLiteral("inode"), qint64(film.inode)},
                           {QStringLiteral("size"), qint64(film.size)}});
    header.insert(QStringLiteral("copy"), QCborMap{{QStringLiteral("path"), copy.path},
                                                   {QStringLiteral("size"), qint64(copy.size)},
                                                   {QStringLiteral("sha256"), copy.digest}});
    header.insert(QStringLiteral("owner"), QCborMap{{QStringLiteral("process"), owner.process},
                                                    {QStringLiteral("machine"), owner.machine},
                                                    {QStringLiteral("boot"), owner.boot}});
    const QByteArray encodedHeader = header.toCborValue().toCbor();
    QByteArray data(kRecordMagic, sizeof kRecordMagic);
    // The length lets opened() find the checksums without decoding the CBOR first.
    recordAppend(data, quint32(encodedHeader.size()));
    data += encodedHeader;
    recordAppend(data, quint64(checksums.size()));
    data.reserve(data.size() + qsizetype(checksums.size()) * 4 + kRecordSealSize);
    for (const uint32_t checksum : checksums)
        recordAppend(data, quint32(checksum));
    // The seal is made last, over the magic, both lengths, the header and the checksums, so
    // nothing may be appended to the data between this call and the return.
    QByteArray seal = trust.seal(data);
    // The block keeps its 32 bytes at the end even where no seal of that size came back, since
    // opened() finds the end of the body by counting back from there.
    if (seal.size() != kRecordSealSize)
        seal = QByteArray(kRecordSealSize, '\0');
    return data + seal;
}

std::optional<VLWriteBackRecord> VLWriteBackRecord::opened(const QByteArray &data, VLWriteBackTrust *trust,
                                                           QString *reason)
{
    // Asked before the size, so that a short record of the older kind is still named as one.
    if (data.startsWith(QByteArray(kOlderRecordMagic, sizeof kOlderRecordMagic))) {
        *reason = QStringLiteral("its record was written by an older version of the program, without a seal");
        return std::nullopt;
    }
    // The size of a record with an empty header and no checksums: 8 + 4 + 8 + 32 = 52 bytes.
    // Anything shorter could not be split into body and seal.
    constexpr qsizetype fixed = sizeof kRecordMagic + 4 + 8 + kRecordSealSize;
    if (data.size() < fixed || !data.startsWith(QByteArray(kRecordMagic, sizeof kRecordMagic))) {
        *reason = QStringLiteral("its record is damaged");
        return std::nullopt;
    }
    const qsizetype body = data.size() - kRecordSealSize;
    // Why it proves nothing, in the words of what is wrong: the key, or the record.
    QString keyProblem;
    // No trust at all counts as a missing key. Every case but Usable returns, so `trust` is not
    // null after the switch.
    switch (trust ? trust->keyStanding(&keyProblem) : VLWriteBackTrust::KeyStanding::Missing) {
    case VLWriteBackTrust::KeyStanding::Missing:
        *reason = QStringLiteral("this user's key that proves Vidlore's write-backs is missing (deleted, or the state "
                                 "folder was put back from a time before it was made), so nothing can prove its record");
        return std::nullopt;
    // The first letter is made small because the reason is put inside a sentence by those who show
    // it.
    case VLWriteBackTrust::KeyStanding::Unusable:
        *reason = keyProblem.isEmpty() ? keyProblem : keyProblem.left(1).toLower() + keyProblem.mid(1);
        return std::nullopt;
    case VLWriteBackTrust::KeyStanding::Usable:
        break;
    }
    if (!trust->proves(data.left(body), data.mid(body))) {
        *reason = QStringLiteral("its record is not sealed with this user's key (another key made it: the key was made "
                                 "again since; or the record is damaged)");
        return std::nullopt;
    }
    // Sealed: from here on what is read was written by this user's program.
    // Little-endian, byte by byte: every offset read lies inside the sizes checked.
    const auto at = [&data](qsizetype offset, auto type) {
        quint64 value = 0;
        for (qsizetype i = qsizetype(sizeof type) - 1; i >= 0; --i)
            value = (value << 8) | quint8(data.at(offset + i));
        return decltype(type)(value);
    };
    const qsizetype headerSize = qsizetype(at(sizeof kRecordMagic, quint32()));
    // With a header of 100 bytes the count lies at 8 + 4 + 100 = 112 and the checksums start at
    // 120. Three of them end the body at 132, and the whole record has 164 bytes.
    const qsizetype countAt = qsizetype(sizeof kRecordMagic) + 4 + headerSize;
    if (headerSize < 0 || countAt + 8 > body) {
        *reason = QStringLiteral("its record is damaged");
        return std::nullopt;
    }
    const quint64 count = at(countAt, quint64());
    // The space left is divided by 4 instead of the count being multiplied, so a huge count cannot
    // overflow into one that fits. The remainder is checked too, as the division would hide one to
    // three stray bytes.
    if (count != quint64(body - countAt - 8) / 4 || (body - countAt - 8) % 4 != 0) {
        *reason = QStringLiteral("its record is damaged");
        return std::nullopt;
    }
    // A header that does not decode, or is no map, becomes an empty map. Its fields then take
    // their defaults and the check below refuses them.
    const QCborMap header = QCborValue::fromCbor(data.mid(sizeof kRecordMagic + 4, headerSize)).toMap();
    const QCborMap film = header.value(QStringLiteral("film")).toMap();
    const QCborMap copy = header.value(QStringLiteral("copy")).toMap();
    const QCborMap owner = header.value(QStringLiteral("owner")).toMap();
    VLWriteBackRecord record;
    record.film.path = film.value(QStringLiteral("path")).toString();
    record.film.pathInFileSystem = film.value(QStringLiteral("within")).toString();
    record.film.fileSystem = film.value(QStringLiteral("fs")).toString();
    record.film.medium = film.value(QStringLiteral("medium")).toString();
    record.film.device = uint64_t(film.value(QStringLiteral("device")).toInteger());
    record.film.inode = uint64_t(film.value(QStringLiteral("inode")).toInteger());
    // A missing size becomes -1, not 0, so that it is told from an empty file and refused below.
    record.film.size = film.value(QStringLiteral("size")).toInteger(-1);
    record.copy.path = copy.value(QStringLiteral("path")).toString();
    record.copy.size = copy.value(QStringLiteral("size")).toInteger(-1);
    record.copy.digest = copy.value(QStringLiteral("sha256")).toByteArray();
    record.owner = {owner.value(QStringLiteral("process")).toString(), owner.value(QStringLiteral("machine")).toString(),
                    owner.value(QStringLiteral("boot")).toString()};
    // Only what a write-back cannot be matched without is required. The path within the file
    // system, the file system, the medium, the device and the owner may be empty or 0.
    if (record.film.path.isEmpty() || record.copy.path.isEmpty() || record.film.inode == 0 || record.film.size < 0
        || record.copy.size < 0 || record.copy.digest.size() != 32) {
        *reason = QStringLiteral("its record is damaged");
        return std::nullopt;
    }
    // The count was matched against the bytes present, so this reserves no more than the record
    // really holds. The loop stops at `body`, before the seal.
    record.checksums.reserve(size_t(count));
    for (qsizetype offset = countAt + 8; offset < body; offset += 4)
        record.checksums.push_back(at(offset, quint32()));
    return record;
}
