#include "VLWriteBack.h"

#include <VLMedia/VLMedia.h>
#include "VLTemporaryOutput.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// One write.
constexpr int64_t kWriteBackChunk = int64_t(1) << 20;
// The progress is synced and recorded at every multiple of this.
constexpr int64_t kWriteBackStep = int64_t(16) << 20;
// The former content is checked in pieces of this size (the kernel writes a
// file's pages whole, so a write cut short never splits one).
constexpr int64_t kWriteBackPiece = 4096;
constexpr char kFormerContentMagic[8] = {'V', 'L', 'W', 'B', '1', '\n', 0, 0};

// The pieces a write-back is checked in: 4 KiB each, also cut where the copy
// and the former content end, so that each piece lies wholly inside or
// outside either. The end of the piece that starts at `start`.
int64_t writeBackPieceEnd(int64_t start, int64_t originalSize, int64_t copySize)
{
    int64_t end = (start / kWriteBackPiece + 1) * kWriteBackPiece;
    if (copySize > start)
        end = std::min(end, copySize);
    if (originalSize > start)
        end = std::min(end, originalSize);
    return end;
}

// Reads `size` bytes at `at` (fewer only at the end of the file); -1 on error.
ssize_t writeBackReadFully(int fd, char *buffer, size_t size, off_t at)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t read = ::pread(fd, buffer + got, size - got, at + off_t(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return -1;
        if (read == 0)
            break;
        got += size_t(read);
    }
    return ssize_t(got);
}

bool writeBackWriteFully(int fd, const char *buffer, size_t size, off_t at)
{
    for (size_t written = 0; written < size;) {
        const ssize_t wrote = ::pwrite(fd, buffer + written, size - written, at + off_t(written));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = EIO;
            return false;
        }
        written += size_t(wrote);
    }
    return true;
}

uint32_t writeBackChecksum(const char *data, int64_t size)
{
    return uint32_t(crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef *>(data), z_size_t(size)));
}

// The checksums of the pieces of a file's former content, and the two sizes
// they were cut for.
struct WriteBackFormerContent {
    int64_t originalSize = -1;
    int64_t copySize = -1;
    std::vector<uint32_t> checksums;

    QByteArray encoded() const
    {
        QByteArray data(kFormerContentMagic, sizeof kFormerContentMagic);
        const auto add = [&data](auto value) {
            const auto little = qToLittleEndian(value);
            data.append(reinterpret_cast<const char *>(&little), sizeof little);
        };
        add(quint64(originalSize));
        add(quint64(copySize));
        add(quint64(checksums.size()));
        for (const uint32_t checksum : checksums)
            add(quint32(checksum));
        add(quint32(writeBackChecksum(data.constData(), data.size())));
        return data;
    }

    // None when `data` is not whole.
    static std::optional<WriteBackFormerContent> decoded(const QByteArray &data)
    {
        constexpr qsizetype header = sizeof kFormerContentMagic + 3 * 8;
        if (data.size() < header + 4 || !data.startsWith(QByteArray(kFormerContentMagic, sizeof kFormerContentMagic)))
            return std::nullopt;
        const auto at = [&data](qsizetype offset, auto type) {
            return qFromLittleEndian<decltype(type)>(data.constData() + offset);
        };
        const qsizetype body = data.size() - 4;
        if (at(body, quint32()) != writeBackChecksum(data.constData(), body))
            return std::nullopt;
        WriteBackFormerContent content;
        content.originalSize = qint64(at(8, quint64()));
        content.copySize = qint64(at(16, quint64()));
        const quint64 count = at(24, quint64());
        if (content.originalSize < 0 || content.copySize < 0 || count != quint64(body - header) / 4
            || (body - header) % 4 != 0)
            return std::nullopt;
        content.checksums.reserve(size_t(count));
        for (qsizetype offset = header; offset < body; offset += 4)
            content.checksums.push_back(at(offset, quint32()));
        return content;
    }
};

QString writeBackFormerContentPath(const QString &copy)
{
    return QFileInfo(copy).absolutePath() + QLatin1Char('/') + VLWriteBack::formerContentName();
}

// Reads the file open at `fd` (its former content, `originalSize` bytes) and
// checksums it piece by piece; false with errno on a read error or a file
// shorter than it was.
bool writeBackMeasureFormerContent(int fd, WriteBackFormerContent &content)
{
    std::vector<char> buffer(static_cast<size_t>(kWriteBackChunk));
    content.checksums.clear();
    for (int64_t window = 0; window < content.originalSize; window += kWriteBackChunk) {
        const int64_t wanted = std::min(kWriteBackChunk, content.originalSize - window);
        const ssize_t got = writeBackReadFully(fd, buffer.data(), size_t(wanted), off_t(window));
        if (got < 0)
            return false;
        if (got != wanted) {
            errno = ESTALE;
            return false;
        }
        // Pieces never cross a window: windows start at multiples of 4 KiB.
        for (int64_t start = window; start < window + wanted;) {
            const int64_t end = writeBackPieceEnd(start, content.originalSize, content.copySize);
            content.checksums.push_back(writeBackChecksum(buffer.data() + (start - window), end - start));
            start = end;
        }
    }
    return true;
}

bool writeBackSyncFolder(const QString &path)
{
    const int folder = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool synced = ::fsync(folder) == 0;
    ::close(folder);
    return synced;
}

// Keeps the checksums beside the copy, synced with the folder's entry.
bool writeBackStoreFormerContent(const QString &copy, const WriteBackFormerContent &content)
{
    const QString path = writeBackFormerContentPath(copy);
    const QByteArray data = content.encoded();
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = writeBackWriteFully(fd, data.constData(), size_t(data.size()), 0) && ::fsync(fd) == 0;
    const int code = errno;
    ::close(fd);
    errno = code;
    return written && writeBackSyncFolder(QFileInfo(copy).absolutePath());
}

std::optional<WriteBackFormerContent> writeBackLoadFormerContent(const QString &copy)
{
    QFile file(writeBackFormerContentPath(copy));
    if (QFileInfo(file.fileName()).isSymLink() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return WriteBackFormerContent::decoded(file.readAll());
}

// Reserves the room the copy needs in `to`: a full disk stops the
// write-back before a byte changed. Without reservations only a copy no
// larger than the file is known to fit in the blocks the file has.
int writeBackReserve(int to, int64_t copySize, int64_t fileSize)
{
    if (copySize <= 0 || ::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, copySize) == 0)
        return 0;
    if ((errno != EOPNOTSUPP && errno != ENOSYS) || copySize > fileSize)
        return errno == EDQUOT ? ENOSPC : errno;
    return 0;
}

// Writes `copy` (its first `copySize` bytes) over `to` from `start` (a
// multiple of the step) to its end, then cuts `to` to that size and syncs
// it. At every step `to` is synced and `progress` told the offset reached;
// `stop` is asked before each write. 0, EINTR when stopped, EIO when
// `progress` failed, or the errno of the failure.
int writeBackCopy(int copy, int to, int64_t start, int64_t copySize, const std::function<bool(int64_t)> &progress,
                  const std::function<bool()> &stop, bool *touched)
{
    std::vector<char> buffer(static_cast<size_t>(kWriteBackChunk));
    for (int64_t at = start; at < copySize; at += kWriteBackChunk) {
        if (at != start && at % kWriteBackStep == 0) {
            if (::fdatasync(to) != 0)
                return errno;
            if (!progress(at))
                return EIO;
        }
        if (stop && stop())
            return EINTR;
        const int64_t wanted = std::min(kWriteBackChunk, copySize - at);
        const ssize_t got = writeBackReadFully(copy, buffer.data(), size_t(wanted), off_t(at));
        if (got != wanted)
            return got < 0 ? errno : EIO;
        if (touched)
            *touched = true;
        if (!writeBackWriteFully(to, buffer.data(), size_t(wanted), off_t(at)))
            return errno;
    }
    // Recorded whole before the file is cut to the copy's size.
    if (::fdatasync(to) != 0)
        return errno;
    if (!progress(copySize))
        return EIO;
    if (::ftruncate(to, copySize) != 0 || ::fsync(to) != 0)
        return errno;
    return 0;
}

// Whether the file open at `target` is as a write-back left it that had
// recorded `progress`: the copy's before it, the former content from one step
// past it, and one or the other in each piece between (or, once cut to the
// copy's size, the copy's whole). False with `reason`.
bool writeBackLeftAsItWas(int target, int copy, const WriteBackFormerContent &former, int64_t progress, QString *reason)
{
    struct stat info = {};
    if (::fstat(target, &info) != 0) {
        *reason = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    const int64_t size = info.st_size;
    const int64_t originalSize = former.originalSize;
    const int64_t copySize = former.copySize;
    const int64_t stepEnd = std::min(progress + kWriteBackStep, copySize);
    if (size > std::max(originalSize, copySize)) {
        *reason = QStringLiteral("it grew");
        return false;
    }
    // Cut to the copy's size: nothing of the former content is left past it.
    const bool cut = progress == copySize && size == copySize;
    const int64_t end = cut ? copySize : std::max(originalSize, copySize);

    std::vector<char> ours(static_cast<size_t>(kWriteBackChunk));
    std::vector<char> theirs(static_cast<size_t>(kWriteBackChunk));
    size_t piece = 0;
    for (int64_t window = 0; window < end; window += kWriteBackChunk) {
        const int64_t length = std::min(kWriteBackChunk, end - window);
        const ssize_t got = writeBackReadFully(target, theirs.data(), size_t(length), off_t(window));
        if (got < 0) {
            *reason = QString::fromLocal8Bit(strerror(errno));
            return false;
        }
        const int64_t copyLength = window < stepEnd ? std::min(length, copySize - window) : 0;
        if (copyLength > 0 && writeBackReadFully(copy, ours.data(), size_t(copyLength), off_t(window)) != copyLength) {
            *reason = QStringLiteral("the optimized copy cannot be read");
            return false;
        }
        for (int64_t start = window; start < window + length;) {
            const int64_t pieceEnd = writeBackPieceEnd(start, originalSize, copySize);
            const char *here = theirs.data() + (start - window);
            const auto isCopy = [&] {
                return pieceEnd <= copySize && start < stepEnd && size >= pieceEnd
                       && std::memcmp(here, ours.data() + (start - window), size_t(pieceEnd - start)) == 0;
            };
            const auto isFormer = [&] {
                if (pieceEnd > originalSize)
                    return size <= start;
                return size >= pieceEnd && piece < former.checksums.size()
                       && writeBackChecksum(here, pieceEnd - start) == former.checksums[piece];
            };
            const bool fits = pieceEnd <= progress ? isCopy() : start >= stepEnd ? isFormer() : isCopy() || isFormer();
            if (!fits) {
                *reason = QStringLiteral("its bytes at %1 are neither the optimized copy's nor its own from before").arg(start);
                return false;
            }
            if (pieceEnd <= originalSize)
                ++piece;
            start = pieceEnd;
        }
    }
    return true;
}

bool writeBackSameContents(int first, int second)
{
    struct stat a = {};
    struct stat b = {};
    if (::fstat(first, &a) != 0 || ::fstat(second, &b) != 0 || a.st_size != b.st_size)
        return false;
    std::vector<char> one(static_cast<size_t>(kWriteBackChunk));
    std::vector<char> other(static_cast<size_t>(kWriteBackChunk));
    for (int64_t at = 0; at < a.st_size; at += kWriteBackChunk) {
        const int64_t wanted = std::min(kWriteBackChunk, int64_t(a.st_size) - at);
        if (writeBackReadFully(first, one.data(), size_t(wanted), off_t(at)) != wanted
            || writeBackReadFully(second, other.data(), size_t(wanted), off_t(at)) != wanted
            || std::memcmp(one.data(), other.data(), size_t(wanted)) != 0)
            return false;
    }
    return true;
}

} // namespace

QString VLWriteBack::formerContentName()
{
    return QStringLiteral(".vidlore-writeback-original");
}

int VLWriteBack::run(const QString &copy, const QString &file, const VLFileState &identified, bool *touched,
                     QString *reason)
{
    *touched = false;
    const int from = ::open(QFile::encodeName(copy).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0)
        return errno;
    // O_NONBLOCK: whatever took the name, opening it never waits.
    const int to = ::open(QFile::encodeName(file).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (to < 0) {
        const int code = errno;
        ::close(from);
        return code == ELOOP ? ESTALE : code;
    }
    const auto finish = [from, to](int code) {
        ::close(from);
        ::close(to);
        return code;
    };
    struct stat copyInfo = {};
    struct stat fileInfo = {};
    if (::fstat(from, &copyInfo) != 0 || ::fstat(to, &fileInfo) != 0)
        return finish(errno);
    // The file that was looked up and optimised, as it was then.
    const VLFileState opened{file,
                             true,
                             uint64_t(fileInfo.st_dev),
                             uint64_t(fileInfo.st_ino),
                             int64_t(fileInfo.st_size),
                             int64_t(fileInfo.st_mtim.tv_sec) * 1000000000 + fileInfo.st_mtim.tv_nsec};
    if (!S_ISREG(fileInfo.st_mode) || !identified.changeTo(opened).isEmpty()) {
        *reason = vlFormat("%@ changed while it was optimized; it is left as it is", file);
        return finish(ESTALE);
    }
    // Synced before the record: a write-back finished after a kill must
    // find the whole copy.
    if (::fsync(from) != 0)
        return finish(errno);
    if (const int code = writeBackReserve(to, copyInfo.st_size, fileInfo.st_size); code != 0)
        return finish(code);
    WriteBackFormerContent former;
    former.originalSize = fileInfo.st_size;
    former.copySize = copyInfo.st_size;
    if (!writeBackMeasureFormerContent(to, former)) {
        if (errno == ESTALE)
            *reason = vlFormat("%@ changed while it was optimized; it is left as it is", file);
        return finish(errno);
    }
    if (!writeBackStoreFormerContent(copy, former))
        return finish(errno);
    // A name of the file's own in the hidden folder: a write-back cut short
    // finds the file by it even once its name was deleted.
    const QString link = QFileInfo(copy).absolutePath() + QLatin1Char('/') + VLTemporaryOutput::writeBackLinkName();
    const QByteArray linkName = QFile::encodeName(link);
    if (::linkat(AT_FDCWD, QFile::encodeName(QStringLiteral("/proc/self/fd/%1").arg(to)).constData(), AT_FDCWD,
                 linkName.constData(), AT_SYMLINK_FOLLOW)
            != 0
        && ::link(QFile::encodeName(file).constData(), linkName.constData()) != 0)
        VLMEDIA_LOG_VERBOSE("No second name for %@ while it is written back: %@", file, QString::fromLocal8Bit(strerror(errno)));

    const VLTemporaryFileJournal::WriteBackTarget target{opened.device, opened.inode, opened.size};
    if (!VLTemporaryFileJournal::recordSharedWriteBack(copy, file, copyInfo.st_size, target, reason))
        return finish(EIO);
    const int code = writeBackCopy(
        from, to, 0, copyInfo.st_size,
        [&copy, reason](int64_t progress) { return VLTemporaryFileJournal::recordSharedProgress(copy, progress, reason); },
        {}, touched);
    if (code == 0 || !*touched)
        VLTemporaryFileJournal::forgetShared(copy);
    return finish(code);
}

VLWriteBack::Outcome VLWriteBack::finish(const VLTemporaryFileJournal::Entry &entry, int target,
                                         VLTemporaryFileJournal &journal, const std::function<bool()> &stop, int *error,
                                         QString *reason)
{
    *error = 0;
    const int copy = ::open(QFile::encodeName(entry.path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (copy < 0) {
        *error = errno;
        return Outcome::Failed;
    }
    const auto done = [copy](Outcome outcome) {
        ::close(copy);
        return outcome;
    };
    const std::optional<WriteBackFormerContent> former = writeBackLoadFormerContent(entry.path);
    const bool known = former && former->originalSize == entry.targetFile.originalSize && former->copySize == entry.size
                       && entry.progress >= 0 && entry.progress <= entry.size
                       && (entry.progress % kWriteBackStep == 0 || entry.progress == entry.size);
    QString detail;
    if (!known || !writeBackLeftAsItWas(target, copy, *former, entry.progress, &detail)) {
        // Finished just before the end, say, and cut short only in the record.
        if (writeBackSameContents(target, copy))
            return done(Outcome::Finished);
        if (known) {
            VLMEDIA_LOG_INFO("%@ is not as the write-back of %@ left it: %@", entry.target, entry.path, detail);
            *reason = QStringLiteral("the file was changed after the program stopped");
        } else {
            *reason = QStringLiteral("the record of what the file was before is missing");
        }
        return done(Outcome::Changed);
    }
    struct stat info = {};
    if (::fstat(target, &info) != 0) {
        *error = errno;
        return done(Outcome::Failed);
    }
    if (const int code = writeBackReserve(target, entry.size, info.st_size); code == ENOSPC) {
        *error = code;
        return done(Outcome::Failed);
    }
    const int code = writeBackCopy(
        copy, target, entry.progress, entry.size,
        [&](int64_t progress) { return journal.recordProgress(entry.owner, entry.path, progress, reason); }, stop,
        nullptr);
    if (code == EINTR)
        return done(Outcome::Stopped);
    *error = code;
    return done(code == 0 ? Outcome::Finished : Outcome::Failed);
}
