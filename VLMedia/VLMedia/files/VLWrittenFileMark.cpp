/*
 * Records how a file looked right after this program wrote it and later tells whether it still
 * looks so. Marking and checking both build their value in currentValue, so place and time are
 * computed alike on both sides, and format and parse carry it through the extended attribute.
 * Where the attribute cannot be set, the shared record takes the entry instead. A process-wide
 * table of held files, under its own mutex, answers first for files still being written.
 */
#include "VLWrittenFileMark.h"

#include "VLWrittenFileRecord.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// A place is a path: PATH_MAX bytes with the numbers in front.
constexpr size_t MaximumWrittenMarkSize = 4096 + 64;

} // namespace

QString VLWrittenFileMark::resolvedLocation(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    // Root already ends in a slash: "/a.mp4" stays so and does not become "//a.mp4".
    return folder.isEmpty() ? info.absoluteFilePath()
                            : (folder == QLatin1String("/") ? folder : folder + QLatin1Char('/')) + info.fileName();
}

std::optional<VLWrittenFileMark::Value> VLWrittenFileMark::currentValue(const QString &path, const QString &location)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    Value value;
    value.size = int64_t(info.st_size);
    // Cut to whole milliseconds: 5 s and 1999999 ns give 5001.
    value.modifiedMs = int64_t(info.st_mtim.tv_sec) * 1000 + int64_t(info.st_mtim.tv_nsec) / 1000000;
    value.inode = uint64_t(info.st_ino);
    // With a location given, the numbers come from the file at its present path but the place is
    // the one it is to be renamed to.
    value.location = resolvedLocation(location.isEmpty() ? path : location);
    return value;
}

QByteArray VLWrittenFileMark::format(const Value &value)
{
    return QByteArray::number(value.size) + ':' + QByteArray::number(value.modifiedMs) + ':'
           + QByteArray::number(value.inode) + ':' + QFile::encodeName(value.location);
}

std::optional<VLWrittenFileMark::Value> VLWrittenFileMark::parse(const QByteArray &text)
{
    // The place comes last and may hold ':' itself.
    const qsizetype first = text.indexOf(':');
    const qsizetype second = first < 0 ? -1 : text.indexOf(':', first + 1);
    const qsizetype third = second < 0 ? -1 : text.indexOf(':', second + 1);
    // A missing colon carries -1 through to here. In "1000:5001:42:/films/a.mp4" the colons are at
    // 4, 9 and 12, and the place must start with the slash at 13.
    if (third < 0 || third + 1 >= text.size() || text.at(third + 1) != '/')
        return std::nullopt;
    bool sizeRead = false;
    bool timeRead = false;
    bool inodeRead = false;
    Value value;
    value.size = text.left(first).toLongLong(&sizeRead);
    value.modifiedMs = text.mid(first + 1, second - first - 1).toLongLong(&timeRead);
    value.inode = text.mid(second + 1, third - second - 1).toULongLong(&inodeRead);
    value.location = QFile::decodeName(text.mid(third + 1));
    if (!sizeRead || !timeRead || !inodeRead || value.size < 0)
        return std::nullopt;
    return value;
}

bool VLWrittenFileMark::mark(const QString &path, const QString &location)
{
    const std::optional<Value> value = currentValue(path, location);
    if (!value)
        return false;
    const QByteArray text = format(*value);
    if (::setxattr(QFile::encodeName(path).constData(), AttributeName, text.constData(), size_t(text.size()), 0) == 0)
        return true;
    // Kept because the record's own file calls may overwrite errno; the caller is to see why the
    // attribute failed.
    const int markError = errno;
    // No user attributes here (or no room for this one): the record stands
    // in for the mark.
    const std::shared_ptr<VLWrittenFileRecord> record = VLWrittenFileRecord::shared();
    if (record && record->add({value->location, value->size, value->modifiedMs}))
        return true;
    errno = markError;
    return false;
}

std::optional<VLWrittenFileMark::Value> VLWrittenFileMark::storedValue(const QString &path)
{
    std::vector<char> buffer(MaximumWrittenMarkSize);
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), AttributeName, buffer.data(), buffer.size());
    // An attribute larger than the buffer fails with ERANGE and so counts as no mark.
    if (size <= 0)
        return std::nullopt;
    return parse(QByteArray(buffer.data(), qsizetype(size)));
}

bool VLWrittenFileMark::isOwnWrite(const QString &path)
{
    // Being written where it lies, by this process: marked once it is through.
    if (isHeld(path))
        return true;
    const std::optional<Value> now = currentValue(path);
    if (!now)
        return false;
    // A mark that parses decides alone: on a mismatch the record is not asked.
    if (const std::optional<Value> stored = storedValue(path))
        return *stored == *now;
    const std::shared_ptr<VLWrittenFileRecord> record = VLWrittenFileRecord::shared();
    return record && record->contains({now->location, now->size, now->modifiedMs});
}

namespace {

std::mutex heldMutex;
// (device, inode) of each file held, with the number of holds (an update and
// the write-back of its optimising both hold the file).
std::map<std::pair<uint64_t, uint64_t>, int> heldFiles;

} // namespace

void VLWrittenFileMark::hold(uint64_t device, uint64_t inode)
{
    std::lock_guard lock(heldMutex);
    ++heldFiles[{device, inode}];
}

void VLWrittenFileMark::release(uint64_t device, uint64_t inode)
{
    std::lock_guard lock(heldMutex);
    const auto held = heldFiles.find({device, inode});
    // isHeld tests only for presence, so the entry must go at zero: two holds need two releases.
    // Releasing a file that is not held does nothing.
    if (held != heldFiles.end() && --held->second <= 0)
        heldFiles.erase(held);
}

bool VLWrittenFileMark::isHeld(const QString &path)
{
    struct stat info = {};
    // Looked at before the lock is taken, so a slow drive does not block other threads' holds and
    // releases.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    std::lock_guard lock(heldMutex);
    return heldFiles.count({uint64_t(info.st_dev), uint64_t(info.st_ino)}) != 0;
}
