/*
 * Works out file names that a folder's file system will accept, and explains why a given name
 * would be refused. Questions about a folder go first to its nearest existing ancestor, because
 * neither the length limit nor the file system type can be read from a path that is not there yet.
 * From that come a byte limit and a yes or no for FAT naming, and the refusal text is built from
 * both. The numbering functions do not touch the disk: the caller passes in the byte limit,
 * normally the one measured for the target folder.
 */
#include "VLOutputFileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QStringList>

#include <algorithm>
#include <iterator>

#include <unistd.h>

namespace {

constexpr int kDefaultMaximumNameLength = 255;

// Made absolute first, so a relative folder is resolved against the current directory and the
// climb can end at the root.
QString existingFolderOf(const QString &folder)
{
    QString existing = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // The parent of the root is the root itself, so without the root test the loop could run
    // forever.
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath() && !existing.isEmpty())
        existing = QFileInfo(existing).absolutePath();
    return existing;
}

// The mount table's names of the file systems with FAT's naming rules; FUSE
// drivers of block devices (exFAT, NTFS) show as "fuseblk", others by their
// subtype ("fuse.fusefat").
bool isFATNamingFileSystem(const QByteArray &type)
{
    static const QByteArray types[] = {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk", "cifs", "smb3", "smbfs"};
    if (std::find(std::begin(types), std::end(types), type) != std::end(types))
        return true;
    // Matches "fuse.exfat" through "fat", while "fuse.sshfs" keeps the ordinary rules.
    return type.startsWith("fuse.") && (type.contains("fat") || type.contains("ntfs"));
}

bool isRefusedByFATNaming(QChar c)
{
    // The slash is not listed because validName drops it under either naming rule.
    static const QString refused = QStringLiteral("\"*:<>?\\|");
    return c.unicode() < 0x20 || c.unicode() == 0x7f || refused.contains(c);
}

} // namespace

int VLOutputFileName::maximumLength(const QString &folder)
{
    const QString existing = existingFolderOf(folder);
    const long length = ::pathconf(QFile::encodeName(existing).constData(), _PC_NAME_MAX);
    // pathconf gives -1 on failure or when there is no limit; that, and any answer of 4080 (255 *
    // 16) or more, becomes 255. A FAT driver's 1530 (255 * 6) passes here and is lowered to 255
    // below.
    int maximum = length > 0 && length < kDefaultMaximumNameLength * 16 ? int(length) : kDefaultMaximumNameLength;
    // FAT counts 255 UTF-16 units where Linux's drivers tell a byte count
    // for six bytes a unit; 255 bytes are never more units than that.
    if (maximum > kDefaultMaximumNameLength && hasFATNaming(existing))
        maximum = std::min(maximum, kDefaultMaximumNameLength);
    return maximum;
}

bool VLOutputFileName::hasFATNaming(const QString &folder)
{
    const QStorageInfo volume(existingFolderOf(folder));
    return volume.isValid() && isFATNamingFileSystem(volume.fileSystemType());
}

// Characters are dropped, not replaced: "AC/DC" becomes "ACDC", and with fatNaming "A: B?" becomes
// "A B". The result may be empty, too long or end in a dot, so refusal still has to judge it.
QString VLOutputFileName::validName(const QString &name, bool fatNaming)
{
    QString valid;
    valid.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c.isNull() || (fatNaming && isRefusedByFATNaming(c)))
            continue;
        valid.append(c);
    }
    return valid;
}

// Checks run from general to specific and the first failure is reported: length, then names
// invalid everywhere, then FAT's characters, then FAT's endings.
QString VLOutputFileName::refusal(const QString &fileName, const QString &folder)
{
    const QString where = QDir::cleanPath(folder);
    // Limits count encoded bytes, not characters, so an accented letter can weigh more than one.
    const qsizetype bytes = QFile::encodeName(fileName).size();
    const int maximum = maximumLength(folder);
    if (bytes > maximum)
        return QStringLiteral("The output name %1 is %2 bytes long; the file system of %3 takes at most %4")
            .arg(fileName).arg(bytes).arg(where).arg(maximum);
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..")
        || validName(fileName, false) != fileName)
        return QStringLiteral("The output name \"%1\" is no file name").arg(fileName);
    if (!hasFATNaming(folder))
        return {};
    QStringList refused;
    for (const QChar c : fileName) {
        // All control characters share one label, so the message names them once and never prints
        // them raw.
        const QString shown = c.unicode() < 0x20 || c.unicode() == 0x7f ? QStringLiteral("control characters") : QString(c);
        if (isRefusedByFATNaming(c) && !refused.contains(shown))
            refused.append(shown);
    }
    if (!refused.isEmpty())
        return QStringLiteral("The output name \"%1\" cannot be written in %2: its file system (%3) does not take the "
                              "characters %4")
            .arg(fileName, where, QString::fromLatin1(QStorageInfo(existingFolderOf(folder)).fileSystemType()),
                 refused.join(QLatin1Char(' ')));
    if (fileName.endsWith(QLatin1Char('.')) || fileName.endsWith(QLatin1Char(' ')))
        return QStringLiteral("The output name \"%1\" cannot be written in %2: its file system (%3) does not take a "
                              "name ending in a dot or a blank")
            .arg(fileName, where, QString::fromLatin1(QStorageInfo(existingFolderOf(folder)).fileSystemType()));
    return {};
}

// The tail is fixed first and only the base gives way. For "Film", "m4v", number 2 the tail
// "-2.m4v" takes 6 bytes: a limit of 10 gives "Film-2.m4v", a limit of 9 gives "Fil-2.m4v". An
// empty base also gives an empty result, so callers must test for that.
QString VLOutputFileName::numbered(const QString &base, const QString &extension, int64_t number, int maximumBytes)
{
    QString tail = number == 0 ? QString() : QStringLiteral("-%1").arg(number);
    if (!extension.isEmpty())
        tail += QLatin1Char('.') + extension;
    QString head = base;
    const qsizetype tailBytes = QFile::encodeName(tail).size();
    while (!head.isEmpty() && QFile::encodeName(head).size() + tailBytes > maximumBytes) {
        // A character outside the basic plane is two UTF-16 units.
        const qsizetype cut = head.size() >= 2 && head.at(head.size() - 1).isLowSurrogate() ? 2 : 1;
        head.chop(cut);
    }
    return head.isEmpty() ? QString() : head + tail;
}

QString VLOutputFileName::numbered(const QString &fileName, int64_t number, int maximumBytes)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A leading dot does not start an extension: ".hidden" with number 1 becomes ".hidden-1",
    // while "Film.part.m4v" becomes "Film.part-1.m4v".
    if (dot <= 0)
        return numbered(fileName, QString(), number, maximumBytes);
    return numbered(fileName.left(dot), fileName.mid(dot + 1), number, maximumBytes);
}
